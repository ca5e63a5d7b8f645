// Helpers shared by the vector tests: construction from lists, bitwise
// comparison of doubles and buffers padded with NaN guards.
#ifndef DAVREL_TEST_VECTOR_UTIL_H
#define DAVREL_TEST_VECTOR_UTIL_H

#include "davrel_vector.h"
#include "dvexception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace vt {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

inline std::uint64_t bitsOf(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Identical bits, or both NaN (the sign and payload of a NaN are not part of
// any result).
inline bool sameDouble(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return bitsOf(a) == bitsOf(b);
}

inline davrel::Vector vec(std::initializer_list<double> values)
{
    std::vector<double> v(values);
    return davrel::Vector(v.size(), v.empty() ? nullptr : v.data());
}

inline std::vector<double> elems(const DvVector& v)
{
    return std::vector<double>(v.data, v.data + v.size);
}

inline ::testing::AssertionResult sameElements(const DvVector& v, const std::vector<double>& expected)
{
    if (v.size != expected.size())
        return ::testing::AssertionFailure() << "size " << v.size << " != " << expected.size();
    for (DvSize i = 0; i < v.size; ++i)
        if (!sameDouble(v.data[i], expected[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << v.data[i] << " (0x" << std::hex << bitsOf(v.data[i])
                   << ") != " << expected[i] << " (0x" << bitsOf(expected[i]) << std::dec << ")";
    return ::testing::AssertionSuccess();
}

// The text of the DvException that f throws, "" when it throws nothing.
template <class F>
std::string thrownText(F&& f, int* code = nullptr)
{
    try {
        f();
    } catch (const DvException& e) {
        if (code)
            *code = e.code();
        return e.what();
    }
    return std::string();
}

// A buffer holding n elements at offset 3 with NaN guards on both sides; a
// Vector wrapping the n elements (a view, as the host's records are).
struct Guarded
{
    explicit Guarded(const std::vector<double>& values) : buffer(values.size() + 6, kNaN)
    {
        for (size_t i = 0; i < values.size(); ++i)
            buffer[i + 3] = values[i];
        view.data = buffer.data() + 3;
        view.size = values.size();
        view.flags = 0;
    }
    bool guardsIntact() const
    {
        const size_t n = buffer.size();
        for (size_t i : {size_t(0), size_t(1), size_t(2), n - 3, n - 2, n - 1})
            if (!std::isnan(buffer[i]))
                return false;
        return true;
    }
    std::vector<double> buffer;
    davrel::Vector view;
};

// A rows x cols matrix record over a buffer with stride >= cols; the padding
// columns and the space after the last row hold NaN, so that any read of
// padding shows in the result.
struct MatrixView
{
    MatrixView(DvSize r, DvSize c, DvSize s, const std::vector<double>& rowMajor)
        : buffer(r * s + 8, kNaN)
    {
        for (DvSize i = 0; i < r; ++i)
            for (DvSize j = 0; j < c; ++j)
                buffer[i * s + j] = rowMajor[i * c + j];
        m.data = buffer.data();
        m.rows = r;
        m.cols = c;
        m.stride = s;
        m.flags = 0;
    }
    ~MatrixView()
    {
        m.data = nullptr;
        m.rows = m.cols = m.stride = 0;
    }
    double at(DvSize i, DvSize j) const { return buffer[i * m.stride + j]; }
    std::vector<double> buffer;
    DvMatrix m;
};

} // namespace vt

#endif
