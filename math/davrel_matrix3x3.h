#ifndef DAVREL_MATRIX3X3_H
#define DAVREL_MATRIX3X3_H

// davrel::Matrix3x3: a 3 x 3 Matrix (stride 3) whose nine elements lie
// row-major inside the object, flagged fixed-size and not owned
// (DV_DATA_EMBEDDED), so it is never freed or resized. Copies and
// assignments copy the elements and keep each object's data pointer on its
// own storage. As a Matrix it goes wherever a Matrix or DvMatrix is taken;
// a Matrix copy of it is an ordinary owned matrix.

#include "davrel_matrix.h"

namespace davrel {

// The unit of the Euler extractors: AngleDegrees (1) gives degrees, every
// other value radians.
enum AngleType : int { AngleRadians = 0, AngleDegrees = 1 };

class Matrix3x3 : public Matrix
{
public:
    // The zero matrix.
    Matrix3x3();
    // Nine doubles, row by row.
    explicit Matrix3x3(const double* values);
    // The top-left 3 x 3 block of m (which must have at least that many
    // rows and columns).
    explicit Matrix3x3(const DvMatrix& m);
    Matrix3x3(const Matrix3x3& other);
    Matrix3x3& operator=(const Matrix3x3& other);
    // The top-left 3 x 3 block of m.
    Matrix3x3& operator=(const DvMatrix& m);
    ~Matrix3x3();

    // Angles of this = Ry(ay) Rx(ax) Rz(az); Rx(ax) Rz(az) Ry(ay);
    // Rz(az) Rx(ax) Ry(ay), written in the order of the parameters. The asin
    // argument is clamped to [-1, 1], so a rotation at +-90 degrees whose
    // element rounds just beyond 1 gives +-90 rather than NaN (a NaN element
    // still gives NaN). Where the middle angle's sine lies within 2^-48 of
    // +-1 (about 8.4e-8 rad of +-90 degrees), the last angle is 0 and the
    // first carries the whole remaining turn.
    void toEulerYxz(double& ay, double& ax, double& az, AngleType unit) const;
    void toEulerXzyYup(double& ax, double& az, double& ay, AngleType unit) const;
    void toEulerZxyYup(double& az, double& ax, double& ay, AngleType unit) const;

    // Every element snapped to 0, 1 or -1 (|e - v| < tolerance, tested in
    // that order) when all nine are that near; otherwise nothing changes.
    void setPurified(double tolerance);
    // this = A B^T; neither may be this.
    void setMatMulTransMat(const Matrix3x3& A, const Matrix3x3& B);
    using Matrix::setMatMulTransMat;
    // The inverse of the lower-triangular L (L may be this). A determinant
    // of exactly 0 throws DvException 256 "... matrix is singular". Where
    // the determinant's products of three elements overflow or fall below
    // 2^-968, L is inverted scaled by a power of two.
    void setInverseOfTriL(const Matrix3x3& L);
    using Matrix::setInverseOfTriL;
    // The lower Cholesky factor L (L L^T = A) of a symmetric positive
    // semi-definite A, read from its lower triangle (A may be this); the
    // upper triangle becomes 0. A pivot within 2.220446049250313e-16 of 0
    // counts as 0 (its column below must then be 0 as well); a NaN, a pivot
    // below -2.220446049250313e-16, or a zero pivot over a non-zero column
    // throws DvException 256 "... Input Matrix can't be Cholesky'd".
    void setCholesky(const Matrix3x3& A);
    using Matrix::setCholesky;

private:
    void bind();

    double m_values[9];
};

} // namespace davrel

#endif // DAVREL_MATRIX3X3_H
