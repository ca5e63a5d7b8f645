// Variant: conversions between kinds, read-only accessors and the JSON form.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "davrel_variant.h"
#include "davrel_text.h"
#include "davrel_variant_internal.h"

namespace davrel {

namespace vi = variant_internal;
using namespace vi::kinds;

template <>
long convertString<long>(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    long v = 0;
    in >> v; // on failure 0, beyond the range the nearest limit
    return v;
}

namespace {

[[noreturn]] void fail(const char* text)
{
    throw DvException(256, DvString(text));
}

const char* const kScalarType = "Type does not allow conversion to scalar";
const char* const kScalarSize = "Size does not allow conversion to scalar";

double strtodC(const char* text)
{
    return strtod_l(text, nullptr, vi::cLocale());
}

// strtol in base 10, then its low 32 bits.
uint32_t strtolLow32(const char* text)
{
    long v = std::strtol(text, nullptr, 10);
    return static_cast<uint32_t>(static_cast<unsigned long>(v));
}

// The single element of M (1 x 1), V (size 1), Y (element count 1) or A
// (one 1 x 1 matrix); false when the value has no single element.
bool oneElement(const Variant& v, double& x)
{
    const void* d = v.data;
    switch (v.type) {
    case kindM: {
        const DvMatrix& m = *static_cast<const DvMatrix*>(d);
        if (m.rows != 1 || m.cols != 1 || !m.data)
            return false;
        x = m.data[0];
        return true;
    }
    case kindV: {
        const DvVector& s = *static_cast<const DvVector*>(d);
        if (s.size != 1 || !s.data)
            return false;
        x = s.data[0];
        return true;
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(d);
        if (t.elementCount() != 1 || !t.data())
            return false;
        x = t.data()[0];
        return true;
    }
    case kindA: {
        const MatrixArray& a = *static_cast<const MatrixArray*>(d);
        if (a.size() != 1 || a[0].rows != 1 || a[0].cols != 1 || !a[0].data)
            return false;
        x = a[0].data[0];
        return true;
    }
    default:
        return false;
    }
}

const IntList& intList(const Variant& v) { return *static_cast<const IntList*>(v.data); }
const LabelList& labelList(const Variant& v) { return *static_cast<const LabelList*>(v.data); }
const BinaryObject& binary(const Variant& v) { return *static_cast<const BinaryObject*>(v.data); }
const char* text(const Variant& v) { return static_cast<const char*>(v.data); }

uint32_t singleL(const Variant& v)
{
    if (intList(v).count != 1)
        fail(kScalarSize);
    return intList(v).data[0];
}

const char* singleU(const Variant& v)
{
    if (labelList(v).count != 1)
        fail(kScalarSize);
    return labelList(v).data[0].text;
}

uint32_t binary32(const Variant& v)
{
    const BinaryObject& b = binary(v);
    if (b.size != 4 || !b.data)
        fail(kScalarSize);
    uint32_t x;
    std::memcpy(&x, b.data, 4);
    return x;
}

uint64_t binary64(const Variant& v)
{
    const BinaryObject& b = binary(v);
    if (b.size != 8 || !b.data)
        fail(kScalarSize);
    uint64_t x;
    std::memcpy(&x, b.data, 8);
    return x;
}

double elementOrFail(const Variant& v)
{
    double x = 0;
    if (!oneElement(v, x))
        fail(kScalarSize);
    return x;
}

// Rows and columns rule: column 0 of a one-column matrix, else row 0 of a
// one-row matrix, else the size error given.
std::vector<double> rowOrColumn(const DvMatrix& m, const char* sizeError)
{
    std::vector<double> out;
    if (m.cols == 1) {
        for (DvSize r = 0; r < m.rows; ++r)
            out.push_back(m.data[r * m.stride]);
    } else if (m.rows == 1) {
        for (DvSize c = 0; c < m.cols; ++c)
            out.push_back(m.data[c]);
    } else {
        fail(sizeError);
    }
    return out;
}

Label makeLabel(const std::string& s)
{
    Label l;
    size_t n = s.size() < 255 ? s.size() : 255;
    std::memcpy(l.text, s.data(), n);
    l.text[n] = '\0';
    return l;
}

void appendMatrixLabels(LabelList& out, const DvMatrix& m)
{
    if (!m.data)
        return;
    for (DvSize r = 0; r < m.rows; ++r)
        for (DvSize c = 0; c < m.cols; ++c)
            out.append(makeLabel(vi::fixed6(m.data[r * m.stride + c])));
}

Matrix rowMatrix(const std::vector<double>& values)
{
    Matrix m(1, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        m.data[i] = values[i];
    return m;
}

Vector vectorOf(const std::vector<double>& values)
{
    return Vector(values.size(), values.empty() ? nullptr : values.data());
}

Tensor tensorOf(const std::vector<DvSize>& extents, const std::vector<double>& values)
{
    Tensor t(extents.size(), extents.data());
    for (size_t i = 0; i < values.size(); ++i)
        t.data()[i] = values[i];
    return t;
}

// The scalar value of B, I, J and F as a double.
double scalarValue(const Variant& v)
{
    switch (v.type) {
    case kindB:
        return vi::boolAt(v.data) ? 1.0 : 0.0;
    case kindI:
        return static_cast<double>(vi::int32At(v.data));
    case kindJ:
        return static_cast<double>(vi::int64At(v.data));
    default:
        return *static_cast<const double*>(v.data);
    }
}

bool isScalarKind(Variant::Type t) { return t == kindB || t == kindI || t == kindJ || t == kindF; }

bool known(const Variant& v) { return v.data != nullptr && vi::isKnownKind(v.type); }

bool matrixIsZero(const DvMatrix& m)
{
    if (m.rows == 0 || m.cols == 0)
        return false; // no element: maxVal and minVal are NaN
    const Matrix& mm = static_cast<const Matrix&>(m);
    return mm.maxVal() == 0.0 && mm.minVal() == 0.0;
}

} // namespace

// ---- scalars ------------------------------------------------------------------------

bool Variant::toBool() const
{
    if (!known(*this))
        fail("Type does not allow conversion to bool");
    switch (type) {
    case kindB:
        return vi::boolAt(data);
    case kindI:
        return vi::int32At(data) != 0;
    case kindJ:
        return vi::int64At(data) != 0;
    case kindF:
        return *static_cast<const double*>(data) != 0.0;
    case kindS:
    case kindT:
        return text(*this)[0] != '\0';
    case kindU:
        for (uint64_t i = 0; i < labelList(*this).count; ++i)
            if (labelList(*this).data[i].text[0] != '\0')
                return true;
        return false;
    case kindL:
        for (uint64_t i = 0; i < intList(*this).count; ++i)
            if (intList(*this).data[i] != 0)
                return true;
        return false;
    case kindM:
        return !matrixIsZero(*static_cast<const DvMatrix*>(data));
    case kindV: {
        const Vector& v = vi::vectorAt(data);
        return !(v.maxVal() == 0.0 && v.minVal() == 0.0);
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(data);
        return !(t.maxVal() == 0.0 && t.minVal() == 0.0);
    }
    case kindA: {
        Matrix m = static_cast<const MatrixArray*>(data)->toMatrix();
        return !matrixIsZero(m);
    }
    case kindN:
        return binary(*this).size > 0;
    case kindQ:
        return vi::quaternionAt(data).isValid(0.0);
    default:
        fail("Type does not allow conversion to bool");
    }
}

int Variant::toInt32() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
        return vi::boolAt(data) ? 1 : 0;
    case kindI:
        return vi::int32At(data);
    case kindJ:
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(vi::int64At(data))));
    case kindF:
        return vi::roundTo<int32_t>(*static_cast<const double*>(data));
    case kindS:
    case kindT:
        return static_cast<int32_t>(strtolLow32(text(*this)));
    case kindM:
    case kindV:
    case kindY:
    case kindA:
        return vi::truncTo<int32_t>(elementOrFail(*this));
    case kindL:
        return static_cast<int32_t>(singleL(*this));
    case kindU:
        return static_cast<int32_t>(strtolLow32(singleU(*this)));
    case kindN:
        return static_cast<int32_t>(binary32(*this));
    default:
        fail(kScalarType);
    }
}

unsigned int Variant::toUint32() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
        return vi::boolAt(data) ? 1u : 0u;
    case kindI:
        return static_cast<uint32_t>(vi::int32At(data));
    case kindJ:
        return static_cast<uint32_t>(static_cast<uint64_t>(vi::int64At(data)));
    case kindF:
        return static_cast<uint32_t>(vi::roundTo<int32_t>(*static_cast<const double*>(data)));
    case kindS:
    case kindT:
        return strtolLow32(text(*this));
    case kindM:
    case kindV:
    case kindA:
        return vi::roundTo<uint32_t>(elementOrFail(*this));
    case kindY:
        return static_cast<uint32_t>(static_cast<uint64_t>(vi::truncTo<int64_t>(elementOrFail(*this))));
    case kindL:
        return singleL(*this);
    case kindU:
        return strtolLow32(singleU(*this));
    case kindN:
        return binary32(*this);
    default:
        fail(kScalarType);
    }
}

long Variant::toInt64() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
        return vi::boolAt(data) ? 1 : 0;
    case kindI:
        return vi::int32At(data);
    case kindJ:
        return vi::int64At(data);
    case kindF:
        return vi::roundTo<int64_t>(*static_cast<const double*>(data));
    case kindS:
    case kindT:
        return convertString<long>(text(*this));
    case kindM:
    case kindV:
    case kindA:
        return vi::roundTo<int64_t>(elementOrFail(*this));
    case kindY:
        return vi::truncTo<int64_t>(elementOrFail(*this));
    case kindL:
        return static_cast<long>(singleL(*this));
    case kindU:
        return convertString<long>(singleU(*this));
    case kindN:
        return static_cast<long>(binary64(*this));
    default:
        fail(kScalarType);
    }
}

unsigned long Variant::toUint64() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
        return vi::boolAt(data) ? 1u : 0u;
    case kindI:
        return static_cast<uint64_t>(static_cast<int64_t>(vi::int32At(data)));
    case kindJ:
        return static_cast<uint64_t>(vi::int64At(data));
    case kindF:
        return static_cast<uint64_t>(vi::roundTo<int64_t>(*static_cast<const double*>(data)));
    case kindS:
    case kindT:
        return static_cast<uint64_t>(convertString<long>(text(*this)));
    case kindM:
    case kindV:
    case kindA:
        return vi::roundTo<uint64_t>(elementOrFail(*this));
    case kindY:
        return vi::truncTo<uint64_t>(elementOrFail(*this));
    case kindL:
        return singleL(*this);
    case kindU:
        return static_cast<uint64_t>(convertString<long>(singleU(*this)));
    case kindN:
        return binary64(*this);
    default:
        fail(kScalarType);
    }
}

float Variant::toFloat() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
        return vi::boolAt(data) ? 1.0f : 0.0f;
    case kindI:
        return static_cast<float>(vi::int32At(data));
    case kindJ:
        return static_cast<float>(vi::int64At(data));
    case kindF:
        return vi::narrow(*static_cast<const double*>(data));
    case kindS:
    case kindT:
        return vi::narrow(strtodC(text(*this)));
    case kindM:
    case kindV:
    case kindY:
    case kindA:
        return vi::narrow(elementOrFail(*this));
    case kindL:
        return static_cast<float>(singleL(*this));
    case kindU:
        return vi::narrow(strtodC(singleU(*this)));
    case kindN: {
        uint32_t bits = binary32(*this);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    default:
        fail(kScalarType);
    }
}

double Variant::toDouble() const
{
    if (!known(*this))
        fail(kScalarType);
    switch (type) {
    case kindB:
    case kindI:
    case kindJ:
    case kindF:
        return scalarValue(*this);
    case kindS:
    case kindT:
        return strtodC(text(*this));
    case kindM:
    case kindV:
    case kindY:
    case kindA:
        return elementOrFail(*this);
    case kindL:
        return static_cast<double>(singleL(*this));
    case kindU:
        return strtodC(singleU(*this));
    case kindN: {
        uint64_t bits = binary64(*this);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default:
        fail(kScalarType);
    }
}

// ---- texts ------------------------------------------------------------------------------

std::string Variant::toStdString() const
{
    if (data && (type == kindS || type == kindT))
        return std::string(text(*this));
    if (data && type == kindU && labelList(*this).count == 1)
        return std::string(labelList(*this).data[0].text);
    fail("Type does not allow conversion to String");
}

DvString Variant::toDvString() const { return DvString(toStdString()); }

// ---- math values ----------------------------------------------------------------------------

Matrix Variant::toMatrix() const
{
    const char* typeError = "Type does not allow conversion to Matrix";
    if (!known(*this))
        fail(typeError);
    if (isScalarKind(type)) {
        Matrix m(1, 1);
        m.data[0] = scalarValue(*this);
        return m;
    }
    switch (type) {
    case kindA:
        return static_cast<const MatrixArray*>(data)->toMatrix();
    case kindL: {
        std::vector<double> values;
        for (uint64_t i = 0; i < intList(*this).count; ++i)
            values.push_back(static_cast<double>(static_cast<int32_t>(intList(*this).data[i])));
        return rowMatrix(values);
    }
    case kindM:
        return Matrix(*static_cast<const DvMatrix*>(data));
    case kindQ: {
        Matrix m(3, 3);
        m.setQuat(*static_cast<const DvQuaternion*>(data));
        return m;
    }
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        return Matrix(1, v.size, v.data);
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(data);
        DvSize n = t.data() ? t.elementCount() : 0;
        if (t.dims() <= 1)
            return Matrix(1, n, t.data());
        if (t.dims() == 2)
            return Matrix(t.extents()[0], t.extents()[1], t.data());
        fail("Order does not allow conversion to Matrix");
    }
    default:
        fail(typeError);
    }
}

Vector Variant::toVector() const
{
    const char* typeError = "Type does not allow conversion to Vector";
    const char* sizeError = "Size does not allow conversion to Vector";
    if (!known(*this))
        fail(typeError);
    if (isScalarKind(type))
        return vectorOf({scalarValue(*this)});
    switch (type) {
    case kindA: {
        Matrix m = static_cast<const MatrixArray*>(data)->toMatrix();
        return vectorOf(rowOrColumn(m, sizeError));
    }
    case kindL: {
        std::vector<double> values;
        for (uint64_t i = 0; i < intList(*this).count; ++i)
            values.push_back(static_cast<double>(static_cast<int32_t>(intList(*this).data[i])));
        return vectorOf(values);
    }
    case kindM:
        return vectorOf(rowOrColumn(*static_cast<const DvMatrix*>(data), sizeError));
    case kindQ: {
        const DvQuaternion& q = *static_cast<const DvQuaternion*>(data);
        return vectorOf({q.w, q.x, q.y, q.z});
    }
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        return Vector(v.size, v.size ? v.data : nullptr);
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(data);
        if (t.dims() != 1)
            fail("Order does not allow conversion to Vector");
        return Vector(t.elementCount(), t.data());
    }
    default:
        fail(typeError);
    }
}

namespace {
Quaternion quaternionFromMatrix(const DvMatrix& m)
{
    const char* sizeError = "Size does not allow conversion to Quaternion";
    if (m.rows == 1 && m.cols == 4)
        return Quaternion(m.data[0], m.data[1], m.data[2], m.data[3]);
    if (m.rows == 4 && m.cols == 1)
        return Quaternion(m.data[0], m.data[m.stride], m.data[2 * m.stride], m.data[3 * m.stride]);
    if (m.rows == 3 && m.cols == 3) {
        Quaternion q;
        q.setRmat(m);
        return q;
    }
    fail(sizeError);
}
} // namespace

Quaternion Variant::toQuaternion() const
{
    const char* sizeError = "Size does not allow conversion to Quaternion";
    if (!known(*this))
        fail("Type does not allow conversion to Quaternion");
    switch (type) {
    case kindA: {
        Matrix m = static_cast<const MatrixArray*>(data)->toMatrix();
        return quaternionFromMatrix(m);
    }
    case kindL: {
        const IntList& l = intList(*this);
        if (l.count != 4)
            fail(sizeError);
        Quaternion q(static_cast<double>(l.data[0]), static_cast<double>(l.data[1]),
                     static_cast<double>(l.data[2]), static_cast<double>(l.data[3]));
        q.setNormalizeSelf();
        return q;
    }
    case kindM:
        return quaternionFromMatrix(*static_cast<const DvMatrix*>(data));
    case kindQ:
        return Quaternion(*static_cast<const DvQuaternion*>(data));
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        if (v.size != 4)
            fail(sizeError);
        return Quaternion(v.data[0], v.data[1], v.data[2], v.data[3]);
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(data);
        if (t.elementCount() != 4 || !t.data())
            fail(sizeError);
        return Quaternion(t.data()[0], t.data()[1], t.data()[2], t.data()[3]);
    }
    default:
        fail("Type does not allow conversion to Quaternion");
    }
}

Tensor Variant::toTensor() const
{
    const char* typeError = "Type does not allow conversion to Matrix";
    if (!known(*this))
        fail(typeError);
    if (isScalarKind(type))
        return tensorOf({1}, {scalarValue(*this)});
    switch (type) {
    case kindA:
        return static_cast<const MatrixArray*>(data)->toTensor();
    case kindL: {
        std::vector<double> values;
        for (uint64_t i = 0; i < intList(*this).count; ++i)
            values.push_back(static_cast<double>(intList(*this).data[i]));
        return tensorOf({DvSize(values.size())}, values);
    }
    case kindM: {
        const DvMatrix& m = *static_cast<const DvMatrix*>(data);
        std::vector<double> values;
        if (m.data)
            for (DvSize r = 0; r < m.rows; ++r)
                for (DvSize c = 0; c < m.cols; ++c)
                    values.push_back(m.data[r * m.stride + c]);
        return tensorOf({m.rows, m.cols}, values);
    }
    case kindQ: {
        const DvQuaternion& q = *static_cast<const DvQuaternion*>(data);
        return tensorOf({4}, {q.w, q.x, q.y, q.z});
    }
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        return tensorOf({v.size}, std::vector<double>(v.data, v.data + v.size));
    }
    case kindY:
        return Tensor(*static_cast<const Tensor*>(data));
    default:
        fail(typeError);
    }
}

// ---- lists ----------------------------------------------------------------------------------------

IntList Variant::toIntList() const
{
    const char* sizeError = "Size does not allow conversion to IntList";
    if (!known(*this))
        fail("Type does not allow conversion to IntList");
    IntList out;
    auto roundedFrom = [&out](const std::vector<double>& values) {
        for (double x : values)
            out.append(static_cast<uint32_t>(vi::roundTo<int32_t>(x)));
    };
    switch (type) {
    case kindA: {
        Matrix m = static_cast<const MatrixArray*>(data)->toMatrix();
        roundedFrom(rowOrColumn(m, sizeError));
        break;
    }
    case kindM:
        roundedFrom(rowOrColumn(*static_cast<const DvMatrix*>(data), sizeError));
        break;
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        roundedFrom(std::vector<double>(v.data, v.data + v.size));
        break;
    }
    case kindQ: {
        const DvQuaternion& q = *static_cast<const DvQuaternion*>(data);
        roundedFrom({q.w, q.x, q.y, q.z});
        break;
    }
    case kindF:
        out.append(static_cast<uint32_t>(vi::truncTo<int32_t>(*static_cast<const double*>(data))));
        break;
    case kindB:
        out.append(vi::boolAt(data) ? 1u : 0u);
        break;
    case kindI:
        out.append(static_cast<uint32_t>(vi::int32At(data)));
        break;
    case kindJ:
        out.append(static_cast<uint32_t>(static_cast<uint64_t>(vi::int64At(data))));
        break;
    case kindL:
        return IntList(intList(*this));
    default:
        fail("Type does not allow conversion to IntList");
    }
    return out;
}

DvIntArray Variant::toDvIntArray() const { return toIntList().toDvIntArray(); }

LabelList Variant::toLabelList() const
{
    if (!known(*this))
        fail("Type does not allow conversion to LabelList");
    LabelList out;
    switch (type) {
    case kindA: {
        Matrix m = static_cast<const MatrixArray*>(data)->toMatrix();
        appendMatrixLabels(out, m);
        break;
    }
    case kindB:
        out.append(makeLabel(vi::boolAt(data) ? "true" : "false"));
        break;
    case kindF:
        out.append(makeLabel(vi::fixed6(*static_cast<const double*>(data))));
        break;
    case kindI: {
        std::string s;
        vi::appendInt(s, vi::int32At(data));
        out.append(makeLabel(s));
        break;
    }
    case kindJ: {
        std::string s;
        vi::appendInt(s, vi::int64At(data));
        out.append(makeLabel(s));
        break;
    }
    case kindL:
        for (uint64_t i = 0; i < intList(*this).count; ++i) {
            std::string s;
            vi::appendInt(s, static_cast<int32_t>(intList(*this).data[i]));
            out.append(makeLabel(s));
        }
        break;
    case kindM:
        appendMatrixLabels(out, *static_cast<const DvMatrix*>(data));
        break;
    case kindQ: {
        const DvQuaternion& q = *static_cast<const DvQuaternion*>(data);
        for (double x : {q.w, q.x, q.y, q.z})
            out.append(makeLabel(vi::fixed6(x)));
        break;
    }
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        for (DvSize i = 0; i < v.size; ++i)
            out.append(makeLabel(vi::fixed6(v.data[i])));
        break;
    }
    case kindY: {
        const Tensor& t = *static_cast<const Tensor*>(data);
        if (t.data())
            for (DvSize i = 0; i < t.elementCount(); ++i)
                out.append(makeLabel(vi::fixed6(t.data()[i])));
        break;
    }
    case kindS:
    case kindT: {
        // split at tab, line feed and blank only
        const char* p = text(*this);
        while (*p) {
            while (*p == '\t' || *p == '\n' || *p == ' ')
                ++p;
            const char* start = p;
            while (*p && *p != '\t' && *p != '\n' && *p != ' ')
                ++p;
            if (p > start)
                out.append(makeLabel(std::string(start, p)));
        }
        break;
    }
    case kindU:
        return LabelList(labelList(*this));
    default:
        fail("Type does not allow conversion to LabelList");
    }
    return out;
}

DvStringArray Variant::toDvStringArray() const { return toLabelList().toDvStringArray(); }

MatrixArray Variant::toMatrixArray() const
{
    if (data && type == kindA)
        return MatrixArray(*static_cast<const MatrixArray*>(data));
    if (data && type == kindY) {
        const Tensor& t = *static_cast<const Tensor*>(data);
        if (t.dims() == 3 && t.data()) {
            DvSize e0 = t.extents()[0], e1 = t.extents()[1], e2 = t.extents()[2];
            MatrixArray out;
            out.matrices.reserve(e0);
            for (DvSize i = 0; i < e0; ++i)
                out.matrices.push_back(Matrix(e1, e2, t.data() + i * e1 * e2));
            return out;
        }
    }
    MatrixArray out;
    out.matrices.push_back(toMatrix());
    return out;
}

BinaryObject Variant::toBinaryObject() const
{
    if (data && type == kindN)
        return BinaryObject(binary(*this));
    fail("Type does not allow conversion to BinaryObject");
}

// ---- operators that take over storage ---------------------------------------------------------------

Variant::operator DvMatrix() const
{
    Matrix m = toMatrix();
    DvMatrix out;
    if (m.flags & 1u)
        DvMatrix_swap(&out, &m);
    else
        out = m;
    return out;
}

Variant::operator DvVector() const
{
    Vector v = toVector();
    DvVector out;
    if (v.flags & 1u)
        DvVector_swap(&out, &v);
    else
        out = v;
    return out;
}

Variant::operator DvQuaternion() const
{
    Quaternion q = toQuaternion();
    return DvQuaternion{q.w, q.x, q.y, q.z};
}

// ---- read-only accessors -------------------------------------------------------------------------

namespace {
const void* expect(const Variant& v, Variant::Type t, const char* message)
{
    if (v.type != t || !v.data)
        fail(message);
    return v.data;
}
} // namespace

const bool& Variant::toConstBool() const
{
    return *static_cast<const bool*>(expect(*this, kindB, "Contained data is not a bool"));
}
const int32_t& Variant::toConstInt32() const
{
    return *static_cast<const int32_t*>(expect(*this, kindI, "Contained data is not an integer"));
}
const uint32_t& Variant::toConstUint32() const
{
    return *static_cast<const uint32_t*>(expect(*this, kindI, "Contained data is not an integer"));
}
const int64_t& Variant::toConstInt64() const
{
    return *static_cast<const int64_t*>(expect(*this, kindJ, "Contained data is not a 64-bit integer"));
}
const uint64_t& Variant::toConstUint64() const
{
    return *static_cast<const uint64_t*>(expect(*this, kindJ, "Contained data is not a 64-bit integer"));
}
const double& Variant::toConstDouble() const
{
    return *static_cast<const double*>(expect(*this, kindF, "Contained data is not a floating point number"));
}
const Vector& Variant::toConstVector() const
{
    return vi::vectorAt(expect(*this, kindV, "Contained data is not a Vector"));
}
const Matrix& Variant::toConstMatrix() const
{
    return vi::matrixAt(expect(*this, kindM, "Contained data is not a Matrix"));
}
const Tensor& Variant::toConstTensor() const
{
    return *static_cast<const Tensor*>(expect(*this, kindY, "Contained data is not a Tensor"));
}
const MatrixArray& Variant::toConstMatrixArray() const
{
    return *static_cast<const MatrixArray*>(expect(*this, kindA, "Contained data is not a MatrixArray"));
}
const Quaternion& Variant::toConstQuaternion() const
{
    return vi::quaternionAt(expect(*this, kindQ, "Contained data is not a Quaternion"));
}
const IntList& Variant::toConstIntList() const
{
    return *static_cast<const IntList*>(expect(*this, kindL, "Contained data is not an IntList"));
}
const LabelList& Variant::toConstLabelList() const
{
    return *static_cast<const LabelList*>(expect(*this, kindU, "Contained data is not a String List"));
}
const BinaryObject& Variant::toConstBinaryObject() const
{
    return *static_cast<const BinaryObject*>(expect(*this, kindN, "Contained data is not a Binary Object"));
}
const char* const& Variant::toConstCString() const
{
    if (!data || (type != kindS && type != kindT))
        fail("Contained data is not a String");
    return *reinterpret_cast<const char* const*>(&data);
}

// ---- JSON ------------------------------------------------------------------------------------------------

namespace {

void appendJsonString(std::string& out, const char* s)
{
    vi::appendJsonText(out, s, std::strlen(s));
}

// A JSON number: the shortest round-trip text; null for NaN and infinities.
void appendJsonNumber(std::string& out, double d)
{
    if (!std::isfinite(d))
        out += "null";
    else
        vi::appendShortest(out, d);
}

} // namespace

std::string Variant::toJsonString(bool raw) const
{
    if (!known(*this))
        throw std::logic_error("Variant::toJsonString: an empty or unknown value has no JSON form");
    std::string out;
    switch (type) {
    case kindB:
        out = vi::boolAt(data) ? "true" : "false";
        break;
    case kindI:
        vi::appendInt(out, vi::int32At(data));
        break;
    case kindJ:
        vi::appendInt(out, vi::int64At(data));
        break;
    case kindF:
        appendJsonNumber(out, *static_cast<const double*>(data));
        break;
    case kindL:
        out += '[';
        for (uint64_t i = 0; i < intList(*this).count; ++i) {
            if (i)
                out += ',';
            vi::appendInt(out, static_cast<uint32_t>(intList(*this).data[i]));
        }
        out += ']';
        break;
    case kindV: {
        const DvVector& v = *static_cast<const DvVector*>(data);
        out += '[';
        for (DvSize i = 0; i < v.size; ++i) {
            if (i)
                out += ',';
            appendJsonNumber(out, v.data[i]);
        }
        out += ']';
        break;
    }
    case kindQ: {
        const DvQuaternion& q = *static_cast<const DvQuaternion*>(data);
        out += '[';
        appendJsonNumber(out, q.w);
        out += ',';
        appendJsonNumber(out, q.x);
        out += ',';
        appendJsonNumber(out, q.y);
        out += ',';
        appendJsonNumber(out, q.z);
        out += ']';
        break;
    }
    case kindU:
        out += '[';
        for (uint64_t i = 0; i < labelList(*this).count; ++i) {
            if (i)
                out += ',';
            appendJsonString(out, labelList(*this).data[i].text);
        }
        out += ']';
        break;
    case kindS:
    case kindT:
        if (std::strcmp(text(*this), "null") == 0)
            out = "null";
        else if (raw)
            out = text(*this);
        else
            appendJsonString(out, text(*this));
        break;
    default: {
        // M, N, Y, A: the value's text form
        std::string form;
        writeContentsToString(form, false);
        if (raw)
            out = form;
        else
            appendJsonString(out, form.c_str());
        break;
    }
    }
    return out;
}

namespace variant_internal {

namespace {

} // namespace

void appendJsonText(std::string& out, const char* text, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        const char* escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
        }
        if (escape) {
            out += escape;
            ++p;
            continue;
        }
        const size_t n = (c < 0x20 || c == 0x7F) ? 0 : utf8SequenceLength(p, end);
        if (n == 0) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    out += '"';
}

} // namespace variant_internal

} // namespace davrel
