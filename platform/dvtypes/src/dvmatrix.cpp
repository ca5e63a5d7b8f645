// Matrices, vectors and quaternions of the types library.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dvtypes.h"
#include "dvtypes_internal.h"

using dvtypes_detail::allocate;
using dvtypes_detail::mulSize;
using dvtypes_detail::RawRecord;
using dvtypes_detail::release;

namespace {

inline bool owned(DvDataFlags f) { return (f & DV_DATA_OWNED) != 0; }
inline bool embedded(DvDataFlags f) { return (f & DV_DATA_EMBEDDED) != 0; }

void releaseMatrix(DvMatrix* m)
{
    if (owned(m->flags) && m->data != nullptr)
        release(m->data);
    m->data = nullptr;
}

void emptyMatrix(DvMatrix* m)
{
    m->data = nullptr;
    m->rows = m->cols = m->stride = 0;
    m->flags = DV_DATA_OWNED;
}

bool overlaps(const double* block, DvSize n, const double* p)
{
    return block != nullptr && p != nullptr && p >= block && p < block + n;
}

void releaseVector(DvVector* v)
{
    if (owned(v->flags) && v->data != nullptr)
        release(v->data);
    v->data = nullptr;
}

} // namespace

extern "C" {

DVTYPES_API int DvMatrix_construct(DvMatrix* m, DvSize rows, DvSize cols, DvSize stride, const double* source,
                                   DvSize sourceStride)
{
    if (stride < cols)
        stride = cols;
    m->data = nullptr;
    m->rows = rows;
    m->cols = cols;
    m->stride = stride;
    m->flags = DV_DATA_OWNED;
    if (rows == 0 || cols == 0)
        return 0;
    DvSize n = 0, bytes = 0;
    if (!mulSize(rows, stride, &n) || !mulSize(n, sizeof(double), &bytes)) {
        emptyMatrix(m);
        return -1;
    }
    double* p = static_cast<double*>(allocate(bytes));
    if (p == nullptr) {
        emptyMatrix(m);
        return -1;
    }
    if (source == nullptr) {
        std::memset(p, 0, bytes);
    } else {
        const DvSize ss = sourceStride != 0 ? sourceStride : cols;
        for (DvSize r = 0; r < rows; ++r) {
            std::memcpy(p + r * stride, source + r * ss, cols * sizeof(double));
            if (stride > cols)
                std::memset(p + r * stride + cols, 0, (stride - cols) * sizeof(double));
        }
    }
    m->data = p;
    return 0;
}

DVTYPES_API int DvMatrix_assign(DvMatrix* m, DvSize rows, DvSize cols, DvSize stride, const double* source,
                                DvSize sourceStride)
{
    DvSize st = stride != 0 ? stride : cols;
    if (st < cols)
        st = cols;
    // Reuse owned storage of the same rows x stride when the source does not live in it.
    if (owned(m->flags) && m->data != nullptr && rows != 0 && cols != 0 && m->rows == rows && m->stride == st &&
        !overlaps(m->data, m->rows * m->stride, source)) {
        m->cols = cols;
        if (source == nullptr) {
            std::memset(m->data, 0, rows * st * sizeof(double));
        } else {
            const DvSize ss = sourceStride != 0 ? sourceStride : cols;
            for (DvSize r = 0; r < rows; ++r)
                std::memcpy(m->data + r * st, source + r * ss, cols * sizeof(double));
        }
        return 0;
    }
    // Storage embedded in the record keeps its place when the shape stays.
    if (embedded(m->flags) && m->data != nullptr && rows != 0 && cols != 0 && m->rows == rows && m->cols == cols) {
        const DvSize ss = sourceStride != 0 ? sourceStride : cols;
        if (source == nullptr) {
            DvMatrix_setZero(m);
            return 0;
        }
        if (source == m->data && ss == m->stride)
            return 0;
        if (!overlaps(m->data, (m->rows - 1) * m->stride + m->cols, source) &&
            !overlaps(source, (rows - 1) * ss + cols, m->data)) {
            for (DvSize r = 0; r < rows; ++r)
                std::memcpy(m->data + r * m->stride, source + r * ss, cols * sizeof(double));
            return 0;
        }
    }
    RawRecord<DvMatrix> tmp;
    const int rc = DvMatrix_construct(tmp.get(), rows, cols, st, source, sourceStride);
    releaseMatrix(m);
    m->data = tmp->data;
    m->rows = tmp->rows;
    m->cols = tmp->cols;
    m->stride = tmp->stride;
    m->flags = tmp->flags;
    return rc;
}

DVTYPES_API int DvMatrix_copy(DvMatrix* destination, const DvMatrix* source)
{
    if (destination == source)
        return 0;
    return DvMatrix_assign(destination, source->rows, source->cols, source->cols, source->data, source->stride);
}

DVTYPES_API void DvMatrix_swap(DvMatrix* a, DvMatrix* b)
{
    if (a == b)
        return;
    if (embedded(a->flags) || embedded(b->flags)) {
        // Embedded storage cannot change hands: exchange the elements when the
        // shapes agree; otherwise give the embedded side owned storage first.
        if (a->rows == b->rows && a->cols == b->cols && a->data != nullptr && b->data != nullptr) {
            for (DvSize r = 0; r < a->rows; ++r)
                for (DvSize c = 0; c < a->cols; ++c)
                    std::swap(a->data[r * a->stride + c], b->data[r * b->stride + c]);
            return;
        }
        DvMatrix* sides[2] = {a, b};
        for (DvMatrix* m : sides) {
            if (embedded(m->flags)) {
                RawRecord<DvMatrix> tmp;
                if (DvMatrix_construct(tmp.get(), m->rows, m->cols, m->cols, m->data, m->stride) != 0)
                    return; // storage failure: both left unchanged
                m->data = tmp->data;
                m->stride = tmp->stride;
                m->flags = tmp->flags;
            }
        }
    }
    std::swap(a->data, b->data);
    std::swap(a->rows, b->rows);
    std::swap(a->cols, b->cols);
    std::swap(a->stride, b->stride);
    std::swap(a->flags, b->flags);
}

DVTYPES_API void DvMatrix_destruct(DvMatrix* m)
{
    releaseMatrix(m);
    m->rows = m->cols = m->stride = 0;
    m->flags = 0;
}

DVTYPES_API void DvMatrix_setZero(DvMatrix* m)
{
    if (m->data == nullptr)
        return;
    for (DvSize r = 0; r < m->rows; ++r)
        std::memset(m->data + r * m->stride, 0, m->cols * sizeof(double));
}

DVTYPES_API DvSize DvMatrix_offset(const DvMatrix* m, DvSize row, DvSize col) { return row * m->stride + col; }

DVTYPES_API int DvMatrix_empty(const DvMatrix* m) { return (m->rows == 0 || m->cols == 0) ? 1 : 0; }

// ---- vectors ------------------------------------------------------------

DVTYPES_API int DvVector_construct(DvVector* v, DvSize size, const double* source)
{
    v->data = nullptr;
    v->size = 0;
    v->flags = DV_DATA_OWNED;
    if (size == 0)
        return 0;
    DvSize bytes = 0;
    if (!mulSize(size, sizeof(double), &bytes))
        return -1;
    double* p = static_cast<double*>(allocate(bytes));
    if (p == nullptr)
        return -1;
    if (source != nullptr)
        std::memcpy(p, source, bytes);
    else
        std::memset(p, 0, bytes);
    v->data = p;
    v->size = size;
    return 0;
}

DVTYPES_API int DvVector_assign(DvVector* v, DvSize size, const double* source)
{
    // Owned or embedded storage of the same size is written in place.
    if ((owned(v->flags) || embedded(v->flags)) && v->data != nullptr && v->size == size && size != 0) {
        if (source == nullptr)
            std::memset(v->data, 0, size * sizeof(double));
        else
            std::memmove(v->data, source, size * sizeof(double));
        return 0;
    }
    RawRecord<DvVector> tmp;
    const int rc = DvVector_construct(tmp.get(), size, source);
    releaseVector(v);
    v->data = tmp->data;
    v->size = tmp->size;
    v->flags = tmp->flags;
    return rc;
}

DVTYPES_API int DvVector_copy(DvVector* destination, const DvVector* source)
{
    if (destination == source)
        return 0;
    return DvVector_assign(destination, source->size, source->data);
}

DVTYPES_API void DvVector_swap(DvVector* a, DvVector* b)
{
    if (a == b)
        return;
    if (embedded(a->flags) || embedded(b->flags)) {
        // Embedded storage cannot change hands: exchange the elements when the
        // sizes agree; otherwise give the embedded side heap storage first.
        if (a->size == b->size && a->data != nullptr && b->data != nullptr) {
            for (DvSize i = 0; i < a->size; ++i)
                std::swap(a->data[i], b->data[i]);
            return;
        }
        DvVector* sides[2] = {a, b};
        for (DvVector* s : sides) {
            if (embedded(s->flags)) {
                RawRecord<DvVector> tmp;
                if (DvVector_construct(tmp.get(), s->size, s->data) != 0 && s->size != 0)
                    return; // storage failure: both left unchanged
                s->data = tmp->data;
                s->size = tmp->size;
                s->flags = tmp->flags;
            }
        }
    }
    std::swap(a->data, b->data);
    std::swap(a->size, b->size);
    std::swap(a->flags, b->flags);
}

DVTYPES_API void DvVector_destruct(DvVector* v)
{
    releaseVector(v);
    v->size = 0;
    v->flags = 0;
}

DVTYPES_API void DvVector_setZero(DvVector* v)
{
    if (v->data != nullptr && v->size != 0)
        std::memset(v->data, 0, v->size * sizeof(double));
}

DVTYPES_API double DvVector_dotProduct(const DvVector* a, const DvVector* b)
{
    const DvSize n = std::min(a->size, b->size);
    double sum = 0.0;
    for (DvSize i = 0; i < n; ++i) {
        const double p = a->data[i] * b->data[i];
        sum += p;
    }
    return sum;
}

DVTYPES_API double DvVector_cartesianLength(const DvVector* v) { return std::sqrt(DvVector_dotProduct(v, v)); }

DVTYPES_API double DvVector_normalize(DvVector* v)
{
    const double len = DvVector_cartesianLength(v);
    if (len == 0.0)
        return 0.0;
    const double f = 1.0 / len;
    for (DvSize i = 0; i < v->size; ++i)
        v->data[i] *= f;
    return len;
}

DVTYPES_API int DvVector_empty(const DvVector* v) { return v->size == 0 ? 1 : 0; }

// ---- quaternions ----------------------------------------------------------

DVTYPES_API void DvQuaternion_normalized(const DvQuaternion* s, DvQuaternion* d)
{
    const double n = std::sqrt(s->w * s->w + s->x * s->x + s->y * s->y + s->z * s->z);
    if (n == 0.0 || !std::isfinite(n)) {
        *d = *s;
        return;
    }
    const DvQuaternion q = {s->w / n, s->x / n, s->y / n, s->z / n};
    *d = q;
}

DVTYPES_API void DvQuaternion_inverse(const DvQuaternion* s, DvQuaternion* d)
{
    const double n2 = s->w * s->w + s->x * s->x + s->y * s->y + s->z * s->z;
    if (n2 == 0.0) {
        *d = *s;
        return;
    }
    const DvQuaternion q = {s->w / n2, -s->x / n2, -s->y / n2, -s->z / n2};
    *d = q;
}

DVTYPES_API int DvQuaternion_compare(const DvQuaternion* a, const DvQuaternion* b, double tolerance)
{
    const bool equal = std::fabs(a->w - b->w) <= tolerance && std::fabs(a->x - b->x) <= tolerance &&
                       std::fabs(a->y - b->y) <= tolerance && std::fabs(a->z - b->z) <= tolerance;
    return equal ? 0 : 1;
}

} // extern "C"
