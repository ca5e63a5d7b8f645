#ifndef DAVREL_MATRIXF_H
#define DAVREL_MATRIXF_H

// davrel::MatrixF<R, C>: a small fixed-size matrix whose R x C doubles lie
// inside the object. It is a DvMatrix record (rows R, cols C, stride C) whose
// data pointer points at its own storage, flagged DV_DATA_EMBEDDED and not
// owned, so the types library never frees or resizes it. Copies and moves
// copy the values and keep each object's pointer on its own storage, so a
// MatrixF can be returned by value and passed wherever a const DvMatrix& is
// taken.

#include <dvtypes.h>

namespace davrel {

template <DvSize R, DvSize C>
class MatrixF : public DvMatrix
{
    static_assert(R > 0 && C > 0, "a fixed-size matrix has at least one row and one column");

public:
    static constexpr DvSize kRows = R;
    static constexpr DvSize kCols = C;

    // All elements 0.
    MatrixF() noexcept : DvMatrix(), m_values{} { bind(); }
    // Elements from a dense row-major array of R x C doubles.
    explicit MatrixF(const double* values) noexcept : DvMatrix(), m_values{}
    {
        bind();
        for (DvSize i = 0; i < R * C; ++i) {
            m_values[i] = values[i];
        }
    }
    MatrixF(const MatrixF& other) noexcept : DvMatrix(), m_values{}
    {
        bind();
        copyValues(other);
    }
    MatrixF(MatrixF&& other) noexcept : DvMatrix(), m_values{}
    {
        bind();
        copyValues(other);
    }
    MatrixF& operator=(const MatrixF& other) noexcept
    {
        if (this != &other) {
            copyValues(other);
        }
        return *this;
    }
    MatrixF& operator=(MatrixF&& other) noexcept
    {
        if (this != &other) {
            copyValues(other);
        }
        return *this;
    }
    ~MatrixF() = default; // DvMatrix_destruct frees nothing that is not owned

    double& operator()(DvSize r, DvSize c) noexcept { return m_values[r * C + c]; }
    double operator()(DvSize r, DvSize c) const noexcept { return m_values[r * C + c]; }

private:
    void bind() noexcept
    {
        data = m_values;
        rows = R;
        cols = C;
        stride = C;
        flags = DV_DATA_EMBEDDED;
    }
    void copyValues(const MatrixF& other) noexcept
    {
        for (DvSize i = 0; i < R * C; ++i) {
            m_values[i] = other.m_values[i];
        }
    }

    double m_values[R * C];
};

} // namespace davrel

#endif // DAVREL_MATRIXF_H
