/*
 * Stores a dense tensor of doubles in contiguous row-major order and does element-wise arithmetic,
 * contraction and symmetrisation on it. Bit 0 of the flags decides whether the tensor frees its
 * elements; the shape arrays are its own in either case. Shape changes all go through updateSize,
 * which allocates before it alters anything. The arithmetic methods do not size their result: they
 * fill the elements this tensor already has, so the caller sets the shape first. General
 * contractions step through operands with AxisWalk, which turns counters into offsets.
 */
#include "davrel_tensor.h"

#include "davrel_math_base.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace davrel {

namespace {

const double kLargestFinite = 1.7976931348623157e308;

// Product of the extents; an array length beyond what a DvSize can count is
// reported the way operator new[] reports it, before anything is allocated.
DvSize checkedShapeSize(DvSize dims, const DvSize* extents)
{
    // Starting from 1 gives a tensor without axes one element, a scalar.
    DvSize n = 1;
    for (DvSize k = 0; k < dims; ++k) {
        // The check runs at each factor, so a zero extent prevents the exception only when it
        // comes before the overflowing product.
        if (__builtin_mul_overflow(n, extents[k], &n)) {
            throw std::bad_array_new_length();
        }
    }
    return n;
}

std::unique_ptr<DvSize[]> newSizes(DvSize n)
{
    return n ? std::unique_ptr<DvSize[]>(new DvSize[n]) : std::unique_ptr<DvSize[]>();
}

std::unique_ptr<double[]> newElements(DvSize n)
{
    // The elements are left uninitialised, so a newly sized tensor must be filled before it is
    // read.
    return n ? std::unique_ptr<double[]>(new double[n]) : std::unique_ptr<double[]>();
}

// Contiguous row-major strides: stride(last) = 1, stride(i) = stride(i + 1) * extent(i + 1).
void computeStrides(DvSize dims, const DvSize* extents, DvSize* strides)
{
    // Extents (2, 3, 4) give strides 12, 4, 1.
    DvSize s = 1;
    for (DvSize k = dims; k-- > 0;) {
        strides[k] = s;
        s *= extents[k];
    }
}

// Walks a list of axes given by (extent, stride) pairs, keeping one counter
// per listed axis and the running offset. The first listed axis varies
// fastest; step() reports true when every counter wrapped (also for an empty
// list).
class AxisWalk
{
public:
    void add(DvSize extent, DvSize stride)
    {
        m_extent.push_back(extent);
        m_stride.push_back(stride);
        m_counter.push_back(0);
    }

    DvSize offset() const { return m_offset; }

    // Product of the listed extents (1 for no axes).
    DvSize count() const
    {
        // A zero extent makes this 0. Callers must test for that before walking, because step()
        // does not restore the offset along such an axis.
        DvSize n = 1;
        for (DvSize e : m_extent) {
            n *= e;
        }
        return n;
    }

    bool step()
    {
        // Works like an odometer: a wrapped axis takes back its whole travel and the next one
        // advances. Axes (3, 1) and (2, 3) visit offsets 0 to 5; the sixth step returns true with
        // the offset back at 0, so the walk can be used again at once.
        for (std::size_t i = 0; i < m_extent.size(); ++i) {
            ++m_counter[i];
            m_offset += m_stride[i];
            if (m_counter[i] < m_extent[i]) {
                return false;
            }
            m_counter[i] = 0;
            m_offset -= m_extent[i] * m_stride[i];
        }
        return true;
    }

private:
    std::vector<DvSize> m_extent;
    std::vector<DvSize> m_stride;
    std::vector<DvSize> m_counter;
    DvSize m_offset = 0;
};

// Adds the axes of t that are not marked, last axis first, so that the walk
// visits them row-major (last axis fastest).
void addFreeAxes(AxisWalk& walk, const Tensor& t, const std::vector<bool>& used)
{
    for (DvSize k = t.dims(); k-- > 0;) {
        if (!used[k]) {
            walk.add(t.extents()[k], t.strides()[k]);
        }
    }
}

} // namespace

// Has no elements, unlike a tensor built with dims = 0, which has one.
Tensor::Tensor()
    : m_dims(0), m_extents(nullptr), m_strides(nullptr), m_count(0), m_flags(1), m_data(nullptr)
{
}

// Copies the extents but adopts data without copying it. If bit 0 of flags is set, the tensor
// later frees data with delete[], so it must come from new[]; otherwise the caller must keep it
// alive.
Tensor::Tensor(DvSize dims, const DvSize* extents, double* data, DvDataFlags flags)
    : m_dims(0), m_extents(nullptr), m_strides(nullptr), m_count(0), m_flags(0), m_data(nullptr)
{
    const DvSize count = checkedShapeSize(dims, extents);
    std::unique_ptr<DvSize[]> ext = newSizes(dims);
    std::unique_ptr<DvSize[]> str = newSizes(dims);
    std::unique_ptr<double[]> elements;
    if (!data) {
        elements = newElements(count);
    }
    if (dims) {
        std::memcpy(ext.get(), extents, dims * sizeof(DvSize));
        computeStrides(dims, ext.get(), str.get());
    }
    // Nothing below can throw; until here the unique_ptrs hold the arrays, so a failed allocation
    // leaks nothing.
    m_dims = dims;
    m_extents = ext.release();
    m_strides = str.release();
    m_count = count;
    if (data) {
        m_data = data;
        m_flags = flags;
    } else {
        // Storage allocated here belongs to the tensor, whatever the caller's flags say.
        m_data = elements.release();
        m_flags = flags | 1u;
    }
}

Tensor::Tensor(const Tensor& other)
    : m_dims(0), m_extents(nullptr), m_strides(nullptr), m_count(0), m_flags(0), m_data(nullptr)
{
    setDeepCopy(other);
}

Tensor::Tensor(Tensor&& other) noexcept
    : m_dims(other.m_dims), m_extents(other.m_extents), m_strides(other.m_strides),
      m_count(other.m_count), m_flags(other.m_flags), m_data(other.m_data)
{
    // The source forgets its pointers, or both destructors would free the same arrays.
    other.setEmpty();
}

Tensor::~Tensor()
{
    releaseAll();
}

// Frees the arrays but leaves m_dims and m_count as they were. A caller that goes on using the
// object must set them, and updateSize tests the pointers as well as the counts for this state.
void Tensor::releaseAll()
{
    delete[] m_extents;
    delete[] m_strides;
    if (m_flags & 1u) {
        delete[] m_data;
    }
    m_extents = nullptr;
    m_strides = nullptr;
    m_data = nullptr;
}

Tensor& Tensor::operator=(const Tensor& other)
{
    if (this != &other) {
        Tensor copy(other); // all allocations happen before this object is touched
        releaseAll();
        m_dims = copy.m_dims;
        m_extents = copy.m_extents;
        m_strides = copy.m_strides;
        m_count = copy.m_count;
        m_flags = copy.m_flags;
        m_data = copy.m_data;
        // The arrays now belong to this object, so the temporary's destructor must find nothing to
        // free.
        copy.setEmpty();
    }
    return *this;
}

// The flags move along with the pointer, so borrowed elements stay borrowed here, whereas copy
// assignment always ends with elements of its own.
Tensor& Tensor::operator=(Tensor&& other) noexcept
{
    if (this != &other) {
        releaseAll();
        m_dims = other.m_dims;
        m_extents = other.m_extents;
        m_strides = other.m_strides;
        m_count = other.m_count;
        m_flags = other.m_flags;
        m_data = other.m_data;
        other.setEmpty();
    }
    return *this;
}

// The pointers are overwritten without freeing what they held, so this is for a tensor that holds
// no arrays, as in the copy constructor. The copy owns its elements even when the source only
// borrows them.
void Tensor::setDeepCopy(const Tensor& other)
{
    std::unique_ptr<DvSize[]> ext = newSizes(other.m_extents ? other.m_dims : 0);
    std::unique_ptr<DvSize[]> str = newSizes(other.m_strides ? other.m_dims : 0);
    std::unique_ptr<double[]> elements = newElements(other.m_data ? other.m_count : 0);
    if (ext) {
        std::memcpy(ext.get(), other.m_extents, other.m_dims * sizeof(DvSize));
    }
    if (str) {
        std::memcpy(str.get(), other.m_strides, other.m_dims * sizeof(DvSize));
    }
    if (elements) {
        std::memcpy(elements.get(), other.m_data, other.m_count * sizeof(double));
    }
    m_dims = other.m_dims;
    m_count = other.m_count;
    m_extents = ext.release();
    m_strides = str.release();
    m_data = elements.release();
    m_flags = 1;
}

void Tensor::deepRelease()
{
    releaseAll();
}

// Forgets the arrays without freeing them; use it only once another object has taken them over.
void Tensor::setEmpty()
{
    m_dims = 0;
    m_extents = nullptr;
    m_strides = nullptr;
    m_count = 0;
    m_flags = 0;
    m_data = nullptr;
}

// Keeps the elements and their order when the count is unchanged: going from (2, 6) to (3, 4) only
// rewrites extents and strides. With another count the storage is replaced by uninitialised
// elements and the old values are lost.
void Tensor::updateSize(DvSize dims, const DvSize* extents)
{
    const DvSize count = checkedShapeSize(dims, extents);

    // Allocate everything first so that a failure leaves the tensor as it was.
    const bool newShapeArrays = dims != m_dims || (dims && !m_extents);
    std::unique_ptr<DvSize[]> ext;
    std::unique_ptr<DvSize[]> str;
    if (newShapeArrays) {
        ext = newSizes(dims);
        str = newSizes(dims);
    }
    const bool newStorage = count != m_count || (count && !m_data);
    std::unique_ptr<double[]> elements;
    if (newStorage) {
        elements = newElements(count);
    }

    if (newShapeArrays) {
        if (dims) {
            // The copy comes before the old arrays are deleted because extents may point at this
            // tensor's own m_extents.
            std::memcpy(ext.get(), extents, dims * sizeof(DvSize));
        }
        delete[] m_extents;
        delete[] m_strides;
        m_extents = ext.release();
        m_strides = str.release();
        m_dims = dims;
    } else if (dims) {
        // memmove rather than memcpy, since extents may be m_extents itself.
        std::memmove(m_extents, extents, dims * sizeof(DvSize));
    }
    if (dims) {
        computeStrides(dims, m_extents, m_strides);
    }

    if (newStorage) {
        // Borrowed elements are left to their owner; setting the bit below records that the new
        // ones are owned.
        if (m_flags & 1u) {
            delete[] m_data;
        }
        m_data = elements.release();
        m_count = count;
        m_flags |= 1u;
    }
}

void Tensor::setSize(DvSize dims, const DvSize* extents)
{
    updateSize(dims, extents);
}

void Tensor::setSize(std::initializer_list<DvSize> extents)
{
    std::vector<DvSize> copy(extents);
    updateSize(copy.size(), copy.data());
}

// Does the same as setSize, so values survive only if the new shape has the same number of
// elements.
void Tensor::reshape(DvSize dims, const DvSize* extents)
{
    updateSize(dims, extents);
}

void Tensor::reshape(std::initializer_list<DvSize> extents)
{
    std::vector<DvSize> copy(extents);
    updateSize(copy.size(), copy.data());
}

DvSize Tensor::shapeToSize(DvSize dims, const DvSize* extents)
{
    DvSize n = 1;
    for (DvSize k = 0; k < dims; ++k) {
        n *= extents[k];
    }
    return n;
}

bool Tensor::isShapeMatch(const Tensor& other) const
{
    return isShapeMatch(other.m_dims, other.m_extents);
}

bool Tensor::isShapeMatch(DvSize dims, const DvSize* extents) const
{
    if (dims != m_dims) {
        return false;
    }
    for (DvSize k = 0; k < dims; ++k) {
        if (m_extents[k] != extents[k]) {
            return false;
        }
    }
    return true;
}

// Needs m_dims indices, none checked against its extent. With extents (2, 3, 4), the index (1, 2,
// 3) gives 12 + 8 + 3 = 23, the last element.
DvSize Tensor::offset(const DvSize* indices) const
{
    DvSize off = 0;
    for (DvSize k = 0; k < m_dims; ++k) {
        off += indices[k] * m_strides[k];
    }
    return off;
}

// Indices missing at the end of a short list count as 0.
DvSize Tensor::offset(std::initializer_list<DvSize> indices) const
{
    DvSize off = 0;
    DvSize k = 0;
    for (DvSize index : indices) {
        if (k >= m_dims) {
            break; // there is no stride for further entries
        }
        off += index * m_strides[k];
        ++k;
    }
    return off;
}

void Tensor::setArray(const double* values)
{
    if (m_count) {
        std::memcpy(m_data, values, m_count * sizeof(double));
    }
}

void Tensor::setZero()
{
    for (DvSize i = 0; i < m_count; ++i) {
        m_data[i] = 0.0;
    }
}

void Tensor::setIdentity(double value)
{
    setZero();
    // c is the product of the first half of the extents. Shape (2, 3, 2, 3) gives c = 6 and step
    // 7, so the ones of a 6 x 6 identity land on 0, 7, ..., 35.
    DvSize c = 1;
    for (DvSize k = 0; k < m_dims / 2; ++k) {
        c *= m_extents[k];
    }
    const DvSize step = c + 1;
    // The diagonal of the tensor read as a c x c matrix: positions k * (c + 1)
    // for k * k < element count, and never beyond the last element.
    for (DvSize k = 0; k * k < m_count; ++k) {
        DvSize pos;
        if (__builtin_mul_overflow(k, step, &pos) || pos >= m_count) {
            break;
        }
        m_data[pos] = value;
    }
}

// Like the other element-wise methods, this pairs elements by flat position without comparing
// shapes. Each operand needs at least m_count elements and may be this tensor itself, as an
// element depends only on its own position.
void Tensor::setScaMulTensor(double a, const Tensor& t)
{
    for (DvSize i = 0; i < m_count; ++i) {
        m_data[i] = a * t.m_data[i];
    }
}

void Tensor::setScaMulTensorAddScaMulTensor(double a, const Tensor& t1, double b, const Tensor& t2)
{
    for (DvSize i = 0; i < m_count; ++i) {
        const double p = a * t1.m_data[i];
        const double q = b * t2.m_data[i];
        m_data[i] = p + q;
    }
}

void Tensor::setTensorAddTensor(const Tensor& t1, const Tensor& t2)
{
    for (DvSize i = 0; i < m_count; ++i) {
        m_data[i] = t1.m_data[i] + t2.m_data[i];
    }
}

void Tensor::setTensorEMulTensor(const Tensor& t1, const Tensor& t2)
{
    for (DvSize i = 0; i < m_count; ++i) {
        m_data[i] = t1.m_data[i] * t2.m_data[i];
    }
}

// Sums over n pairs of axes, one of a and one of b. The result is laid out with the free axes of a
// first, then those of b: shapes (2, 3, 4) and (4, 5) joined over axes 2 and 0 fill (2, 3, 5).
// This tensor must be neither operand, as it is written while they are read.
void Tensor::setTensorDotTensor(const Tensor& a, const Tensor& b, DvSize n, const DvSize* axesA,
                                const DvSize* axesB)
{
    // Null axes mean the last n axes of a against the first n of b, which needs no index walk.
    if (!axesA) {
        makeTensorDotTensorSimple(a, b, n);
        return;
    }
    std::vector<bool> usedA(a.m_dims, false);
    std::vector<bool> usedB(b.m_dims, false);
    AxisWalk contractA;
    AxisWalk contractB;
    for (DvSize m = 0; m < n; ++m) {
        if (axesA[m] >= a.m_dims || axesB[m] >= b.m_dims) {
            return; // no such axis: nothing sensible can be written
        }
        usedA[axesA[m]] = true;
        usedB[axesB[m]] = true;
        contractA.add(a.m_extents[axesA[m]], a.m_strides[axesA[m]]);
        // The extent comes from a on purpose, so that both walks wrap at the same step; b's axis
        // must have the same extent.
        contractB.add(a.m_extents[axesA[m]], b.m_strides[axesB[m]]);
    }
    AxisWalk freeA;
    AxisWalk freeB;
    addFreeAxes(freeA, a, usedA);
    addFreeAxes(freeB, b, usedB);
    if (freeA.count() == 0 || freeB.count() == 0) {
        return; // no output element
    }
    // A contracted axis of extent 0 leaves an empty sum, so the outputs become 0. With no pairs
    // the count is 1, and the single term gives the outer product.
    const bool anyTerm = contractA.count() != 0;

    for (DvSize i = 0; i < m_count; ++i) {
        double sum = 0.0;
        if (anyTerm) {
            bool done;
            do {
                sum += a.m_data[freeA.offset() + contractA.offset()] *
                       b.m_data[freeB.offset() + contractB.offset()];
                contractB.step();
                // Both walks wrap together, so one result is enough, and both offsets are back at
                // 0 for the next element.
                done = contractA.step();
            } while (!done);
        }
        m_data[i] = sum;
        // Short-circuiting moves a's free axes only when b's have wrapped. When both wrap, every
        // output has been written and any further elements keep their values.
        if (freeB.step() && freeA.step()) {
            break;
        }
    }
}

void Tensor::setTensorDotTensor(const Tensor& a, const Tensor& b,
                                std::initializer_list<DvSize> axesA,
                                std::initializer_list<DvSize> axesB)
{
    const DvSize n = axesA.size();
    // One temporary array: the first list, then the second. A shorter second
    // list is padded with a value that names no axis, so nothing is read past it.
    std::vector<DvSize> axes(2 * n, std::numeric_limits<DvSize>::max());
    std::copy(axesA.begin(), axesA.end(), axes.begin());
    // A longer second list is cut to n entries. A padded entry fails the axis check in the general
    // form, which then leaves this tensor unchanged.
    std::copy(axesB.begin(), axesB.size() < n ? axesB.end() : axesB.begin() + n, axes.begin() + n);
    // For an empty vector data() may be null, and the general form reads a null axesA as the
    // request for the simple layout.
    if (n == 0) {
        // No pair to contract: the outer product through the general form.
        static const DvSize none = 0;
        setTensorDotTensor(a, b, 0, &none, &none);
        return;
    }
    setTensorDotTensor(a, b, n, axes.data(), axes.data() + n);
}

// Treats a as a rows x inner matrix and b as inner x cols, which works because the summed axes are
// last in a and first in b. Shapes (2, 3, 4) and (4, 5) with n = 1 become 6 x 4 times 4 x 5. inner
// is taken from b, so a's last n extents must multiply to the same number.
void Tensor::makeTensorDotTensorSimple(const Tensor& a, const Tensor& b, DvSize n)
{
    if (n > a.m_dims || n > b.m_dims) {
        return;
    }
    DvSize rows = 1;
    for (DvSize k = 0; k < a.m_dims - n; ++k) {
        rows *= a.m_extents[k];
    }
    DvSize inner = 1;
    for (DvSize k = 0; k < n; ++k) {
        inner *= b.m_extents[k];
    }
    DvSize cols = 1;
    for (DvSize k = n; k < b.m_dims; ++k) {
        cols *= b.m_extents[k];
    }
    if (rows == 0 || cols == 0) {
        return;
    }
    for (DvSize r = 0; r < rows; ++r) {
        for (DvSize m = 0; m < cols; ++m) {
            const DvSize out = r * cols + m;
            // A result tensor smaller than rows * cols is filled only as far as it reaches.
            if (out >= m_count) {
                return;
            }
            double sum = 0.0;
            for (DvSize k = 0; k < inner; ++k) {
                sum += a.m_data[r * inner + k] * b.m_data[k * cols + m];
            }
            m_data[out] = sum;
        }
    }
}

// Sums a over pairs of its own axes, a generalised trace. For a 3 x 3 matrix the joint stride is 3
// + 1 = 4, so the walk reads offsets 0, 4 and 8. Paired axes must have equal extents, as only the
// first one's is used.
void Tensor::setTensorContraction(const Tensor& a, DvSize n, const DvSize* axes1, const DvSize* axes2)
{
    std::vector<bool> used(a.m_dims, false);
    AxisWalk pairs;
    for (DvSize m = 0; m < n; ++m) {
        if (axes1[m] >= a.m_dims || axes2[m] >= a.m_dims) {
            return; // no such axis
        }
        used[axes1[m]] = true;
        used[axes2[m]] = true;
        // Both indices advance together: one step moves along both axes.
        pairs.add(a.m_extents[axes1[m]], a.m_strides[axes1[m]] + a.m_strides[axes2[m]]);
    }
    AxisWalk free;
    addFreeAxes(free, a, used);
    if (free.count() == 0) {
        return;
    }
    const bool anyTerm = pairs.count() != 0;
    for (DvSize i = 0; i < m_count; ++i) {
        double sum = 0.0;
        if (anyTerm) {
            do {
                sum += a.m_data[free.offset() + pairs.offset()];
            } while (!pairs.step());
        }
        m_data[i] = sum;
        if (free.step()) {
            break;
        }
    }
}

// Averages the tensor with its image under exchange of the last two groups of n axes, which must
// have matching extents. For a 2 x 2 matrix with n = 1, element 1 has its image at offset 2, so
// values 2 and 4 both become 3.
void Tensor::setSymmetric(DvSize n)
{
    const DvSize d = m_dims;
    if (n == 0 || n > d / 2 || m_count == 0) {
        return; // the identity permutation, or no two groups of n axes
    }
    const DvSize first = d - 2 * n; // axes before the two swapped groups
    std::vector<DvSize> index(d, 0);
    for (DvSize i = 0; i < m_count; ++i) {
        // Offset of the element whose index has the two groups exchanged.
        DvSize j = 0;
        for (DvSize k = 0; k < d; ++k) {
            DvSize src = k;
            if (k >= first && k < first + n) {
                src = k + n;
            } else if (k >= first + n) {
                src = k - n;
            }
            j += index[src] * m_strides[k];
        }
        // Each pair is averaged once, from its lower position; an element that
        // is its own image keeps its value. A sum of two finite values beyond
        // the largest double is averaged from the halves instead.
        if (j > i && j < m_count) {
            const double a = m_data[i];
            const double b = m_data[j];
            double x = (a + b) / 2;
            if (std::isinf(x) && std::isfinite(a) && std::isfinite(b)) {
                x = a / 2 + b / 2;
            }
            m_data[i] = x;
            m_data[j] = x;
        }
        // Advances index in step with i, last axis fastest, so that index always belongs to flat
        // position i.
        for (DvSize k = d; k-- > 0;) {
            if (++index[k] < m_extents[k]) {
                break;
            }
            index[k] = 0;
        }
    }
}

bool Tensor::operator==(const Tensor& other) const
{
    return isEqual(other, 1e-16);
}

// Compares element counts and values but not shapes: a (2, 3) and a (3, 2) tensor with the same
// data are equal. Use isShapeMatch as well where the shape matters.
bool Tensor::isEqual(const Tensor& other, double tolerance) const
{
    if (m_count != other.m_count) {
        return false;
    }
    for (DvSize i = 0; i < m_count; ++i) {
        if (!fuzzyIsEqual(m_data[i], other.m_data[i], tolerance)) {
            return false;
        }
    }
    return true;
}

double Tensor::minVal() const
{
    if (m_count == 0 || !m_data) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // A NaN in the first element stays the result because no comparison with it is true, while a
    // NaN further on is skipped. The same holds for maxVal.
    double v = m_data[0];
    for (DvSize i = 1; i < m_count; ++i) {
        if (m_data[i] < v) {
            v = m_data[i];
        }
    }
    return v;
}

double Tensor::maxVal() const
{
    if (m_count == 0 || !m_data) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double v = m_data[0];
    for (DvSize i = 1; i < m_count; ++i) {
        if (m_data[i] > v) {
            v = m_data[i];
        }
    }
    return v;
}

bool Tensor::isValid(double tolerance) const
{
    for (DvSize i = 0; i < m_count; ++i) {
        const double x = m_data[i];
        // Written as a negated <= so that NaN, for which every comparison is false, is rejected
        // together with the infinities.
        if (!(std::fabs(x) <= kLargestFinite)) {
            return false;
        }
        // The tolerance bounds the magnitude of every element; zero or a negative value turns this
        // test off.
        if (tolerance > 0 && !(-tolerance <= x && x <= tolerance)) {
            return false;
        }
    }
    return true;
}

} // namespace davrel
