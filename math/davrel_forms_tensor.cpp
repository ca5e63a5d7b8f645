// The binary and text forms of Tensor.

#include "davrel_tensor.h"

#include "davrel_matfile.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <vector>

namespace davrel {

using namespace forms;

namespace {

// Product of the extents; false when it does not fit 64 bits.
bool checkedProduct(const std::vector<DvSize>& extents, std::uint64_t& n)
{
    n = 1;
    for (DvSize e : extents)
        if (__builtin_mul_overflow(n, std::uint64_t(e), &n))
            return false;
    return true;
}

// The empty tensor (no dimensions and no element) is written as a zero
// dimension count followed by this quiet NaN, so that its form is told apart
// from a scalar's by its own bytes (a reader of the plain eight-byte form
// would otherwise take the next eight bytes of the stream as the element).
// Readers that do not know the mark see a scalar NaN and stay in step.
constexpr std::uint64_t kEmptyTensorMark = 0x7FF80000454D5054ull;

} // namespace

// --- Binary form ----------------------------------------------------------------

int Tensor::serialize(char* out) const
{
    const std::uint64_t elements = m_data ? m_count : 0;
    std::uint64_t words = 0;
    if (__builtin_add_overflow(std::uint64_t(m_dims), elements, &words) || words > (std::uint64_t(INT_MAX) - 8) / 8)
        throw std::length_error("tensor too large for its binary form");
    const bool empty = m_dims == 0 && elements == 0;
    const int size = formSize(8 + 8 * (empty ? 1 : words));
    if (out && empty) {
        bytes::storeU64(out, 0);
        bytes::storeU64(out + 8, kEmptyTensorMark);
    } else if (out) {
        bytes::storeU64(out, static_cast<std::uint64_t>(m_dims));
        for (DvSize k = 0; k < m_dims; ++k)
            bytes::storeU64(out + 8 + 8 * k, static_cast<std::uint64_t>(m_extents[k]));
        if (elements != 0)
            std::memcpy(out + 8 + 8 * m_dims, m_data, elements * sizeof(double));
    }
    return size;
}

int Tensor::deserialize(const char* in, DvSize available)
{
    if (!in || available < 8)
        return 0;
    const std::uint64_t dims = bytes::loadU64(in);
    const std::uint64_t head = fitForm(8, dims, available);
    if (head == 0)
        return 0;
    std::vector<DvSize> extents(dims);
    for (std::uint64_t k = 0; k < dims; ++k)
        extents[k] = static_cast<DvSize>(bytes::loadU64(in + 8 + 8 * k));
    std::uint64_t count = 0;
    if (!checkedProduct(extents, count))
        return 0;
    if (dims == 0 && available - head >= 8 && bytes::loadU64(in + 8) == kEmptyTensorMark) {
        *this = Tensor();
        return 16;
    }
    if (dims == 0 && available - head < 8) {
        // The older form of the empty tensor, a zero dimension count alone,
        // at the end of the data.
        *this = Tensor();
        return 8;
    }
    const std::uint64_t need = fitForm(head, count, available);
    if (need == 0)
        return 0;
    setSize(dims, extents.data());
    if (count != 0)
        std::memcpy(m_data, in + head, count * sizeof(double));
    return static_cast<int>(need);
}

int Tensor::deserialize(const char* in)
{
    return deserialize(in, kUnbounded);
}

// --- Text form --------------------------------------------------------------------

int Tensor::writeToString(char* buffer) const
{
    std::string text;
    writeToString(text);
    return copyTextForm(text, buffer);
}

int Tensor::writeToString(std::string& s) const
{
    appendInteger(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(m_dims)));
    s += ':';
    for (DvSize k = 0; k < m_dims; ++k) {
        if (k != 0)
            s += ',';
        appendInteger(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(m_extents[k])));
    }
    s += ':';
    if (m_data) {
        for (DvSize i = 0; i < m_count; ++i) {
            appendNumber(s, m_data[i]);
            s += ' ';
        }
    }
    return static_cast<int>(s.size());
}

int Tensor::readFromString(const char* text, DvSize available)
{
    TextScanner in(text, available);
    std::int32_t d = 0;
    if (!in.scanInt(d) || !in.literal(':'))
        return 0;
    if (d < 0)
        throw std::bad_array_new_length();
    // Every extent takes at least one character.
    if (DvSize(d) > in.remaining())
        return 0;
    std::vector<DvSize> extents(static_cast<std::size_t>(d));
    for (std::int32_t k = 0; k < d; ++k) {
        std::int32_t e = 0;
        if ((k != 0 && !in.literal(',')) || !in.scanInt(e))
            return 0;
        extents[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(e);
    }
    if (!in.literal(':'))
        return 0;
    const DvSize afterShape = in.consumed();
    std::uint64_t count = 0;
    if (!checkedProduct(extents, count))
        return 0;
    if (d == 0) {
        // "0::" followed by a number is a tensor of no dimensions holding
        // it; followed by anything else it is the empty tensor's form.
        double value = 0;
        if (!in.scanDouble(value)) {
            *this = Tensor();
            return consumedCount(afterShape);
        }
        setSize(0, nullptr);
        m_data[0] = value;
        return consumedCount(in.consumed());
    }
    // Every element takes at least one character.
    if (count > in.remaining())
        return 0;
    setSize(extents.size(), extents.data());
    if (count == 0)
        return consumedCount(afterShape);
    for (std::uint64_t i = 0; i < count; ++i)
        if (!in.scanDouble(m_data[i]))
            return 0;
    return consumedCount(in.consumed());
}

int Tensor::readFromString(const char* text)
{
    return readFromString(text, textLength(text));
}

int Tensor::readFromString(const std::string& s)
{
    return readFromString(s.data(), s.size());
}

} // namespace davrel
