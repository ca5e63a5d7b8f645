// Helpers shared by the matrix tests: NaN-padded views, deterministic operand
// values with mixed magnitudes, and bit-exact comparison.
#ifndef DAVREL_TEST_MATRIX_UTIL_H
#define DAVREL_TEST_MATRIX_UTIL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "davrel_matrix.h"
#include "dvexception.h"

namespace matrix_test {

using davrel::Matrix;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// x of A x = b (A square) by LU with partial pivoting in long double: the
// reference the scale tests compare solutions and inverses with.
inline std::vector<long double> solveLongDouble(const Matrix& A, const std::vector<double>& b)
{
    const DvSize n = A.rows;
    std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1));
    for (DvSize i = 0; i < n; ++i) {
        for (DvSize j = 0; j < n; ++j)
            a[i][j] = A.data[i * A.stride + j];
        a[i][n] = b[i];
    }
    for (DvSize k = 0; k < n; ++k) {
        DvSize p = k;
        for (DvSize i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k]))
                p = i;
        std::swap(a[k], a[p]);
        for (DvSize i = k + 1; i < n; ++i) {
            const long double f = a[i][k] / a[k][k];
            for (DvSize j = k; j <= n; ++j)
                a[i][j] -= f * a[k][j];
        }
    }
    std::vector<long double> x(n);
    for (DvSize i = n; i-- > 0;) {
        long double t = a[i][n];
        for (DvSize j = i + 1; j < n; ++j)
            t -= a[i][j] * x[j];
        x[i] = t / a[i][i];
    }
    return x;
}

// The text of the DvException (code 256) that f throws, or "" when it throws
// none.
inline std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 256);
        return e.what();
    }
    return "";
}

inline std::vector<double> elements(const DvMatrix& m)
{
    std::vector<double> out;
    for (DvSize i = 0; i < m.rows; ++i)
        for (DvSize j = 0; j < m.cols; ++j)
            out.push_back(m.data[i * m.stride + j]);
    return out;
}

// The elements' bit patterns, row by row (so that -0 differs from 0).
inline std::vector<std::uint64_t> bitsOf(const DvMatrix& m)
{
    std::vector<std::uint64_t> out;
    for (double x : elements(m)) {
        std::uint64_t b = 0;
        std::memcpy(&b, &x, sizeof b);
        out.push_back(b);
    }
    return out;
}

// Equal bits, or both NaN (the payload of a NaN made by an operation is not
// part of the contract).
inline bool sameValue(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A matrix either dense and owned, or a rows x cols view at (1, 2) of a NaN
// filled parent, so that a read of the padding poisons the result and a
// write outside the view shows as a lost NaN.
class Operand
{
public:
    Operand(DvSize r, DvSize c, bool view, const std::vector<double>& values)
        : m_parent(view ? r + 2 : 0, view ? c + 3 : 0), m_view(view)
    {
        if (view) {
            for (DvSize i = 0; i < m_parent.rows; ++i)
                for (DvSize j = 0; j < m_parent.cols; ++j)
                    m_parent(i, j) = kNaN;
            m_matrix.relocate(m_parent.data + 1 * m_parent.stride + 2, 0);
            m_matrix.rows = r;
            m_matrix.cols = c;
            m_matrix.stride = m_parent.stride;
        } else {
            m_matrix.changeSize(r, c);
        }
        if (r != 0 && c != 0)
            m_matrix.setArray(values.data());
    }
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    Matrix& m() { return m_matrix; }
    const Matrix& m() const { return m_matrix; }

    bool paddingIntact() const
    {
        if (!m_view)
            return true;
        for (DvSize i = 0; i < m_parent.rows; ++i)
            for (DvSize j = 0; j < m_parent.cols; ++j) {
                const bool inside = i >= 1 && i < 1 + m_matrix.rows && j >= 2 && j < 2 + m_matrix.cols;
                if (!inside && !std::isnan(m_parent(i, j)))
                    return false;
            }
        return true;
    }

private:
    Matrix m_parent;
    Matrix m_matrix;
    bool m_view;
};

// Deterministic values: signs, magnitudes from 1e-3 to 1e8 and some exact
// zeros, so that a changed order of operations changes the rounding.
inline std::vector<double> values(std::uint64_t seed, DvSize n, bool zeros = true)
{
    std::vector<double> out(n);
    std::uint64_t s = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    static const double scale[] = {1e-3, 1.0, 1.0, 7.0, 1e3, 1e8};
    for (DvSize k = 0; k < n; ++k) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t r = s >> 11;
        if (zeros && r % 13 == 0) {
            out[k] = 0.0;
            continue;
        }
        const double mant = static_cast<double>(r % 1000003) / 1000003.0 + 0.1;
        const double sign = (r >> 20) % 3 == 0 ? -1.0 : 1.0;
        out[k] = sign * mant * scale[(r >> 24) % 6];
    }
    return out;
}

// A DvVector record over caller-owned memory.
struct VecRef : DvVector {
    VecRef(double* p, DvSize n)
    {
        data = p;
        size = n;
        flags = 0;
    }
    ~VecRef()
    {
        data = nullptr;
        size = 0;
    }
    VecRef(const VecRef&) = delete;
    VecRef& operator=(const VecRef&) = delete;
};

} // namespace matrix_test

#endif
