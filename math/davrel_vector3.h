#ifndef DAVREL_VECTOR3_H
#define DAVREL_VECTOR3_H

// davrel::VectorF<E>: a Vector whose E elements live inside the object itself
// (no heap storage). The header always points at the object's own elements,
// with size E and flags 2 (not owned), so every size change is refused.
// Copies and assignments copy the elements and keep the header pointing at
// the object's own storage. davrel::Vector3 is the three-element form, with
// the layout of the types library's DvVector3.

#include "davrel_vector.h"

namespace davrel {

namespace detail {
// Throws DvException 256 with the text of VectorF<E>'s conversion from a
// DvVector whose size is not E.
[[noreturn]] void throwVectorFSizeError(DvSize e, bool tooSmall);
} // namespace detail

template <DvSize E>
class VectorF : public Vector
{
public:
    static constexpr DvDataFlags kInlineFlags = DV_DATA_EMBEDDED;

    // E zeros.
    VectorF()
    {
        bindInline();
        for (DvSize i = 0; i < E; ++i)
            m_elements[i] = 0.0;
    }

    VectorF(const VectorF& other) : VectorF() { Vector::operator=(other.data); }

    // Copies the elements of a source of exactly E elements; throws
    // DvException 256 "... Source vector too small" / "... too large".
    VectorF(const DvVector& other) : VectorF()
    {
        if (other.size < E)
            detail::throwVectorFSizeError(E, true);
        if (other.size > E)
            detail::throwVectorFSizeError(E, false);
        Vector::operator=(other.data);
    }

    ~VectorF() { DvVector_destruct(this); }

    VectorF& operator=(const VectorF& other)
    {
        bindInline();
        if (this != &other)
            Vector::operator=(other.data);
        return *this;
    }

    // Copies E elements from values (nothing when values is null).
    VectorF& operator=(const double* values)
    {
        Vector::operator=(values);
        return *this;
    }

private:
    void bindInline()
    {
        data = m_elements;
        size = E;
        flags = kInlineFlags;
    }

    double m_elements[E];
};

class Vector3 : public VectorF<3>
{
public:
    using VectorF<3>::VectorF;
    Vector3() = default;
    Vector3(const Vector3&) = default;
    Vector3(const VectorF<3>& other) : VectorF<3>(other) {}
    // Assignment from any DvVector goes through the checked conversion.
    Vector3& operator=(const Vector3&) = default;
    Vector3& operator=(const double* values)
    {
        VectorF<3>::operator=(values);
        return *this;
    }

    // The constant unit vectors (1, 0, 0) and (0, 1, 0), made on first use.
    static const Vector3& unitX();
    static const Vector3& unitY();
};

static_assert(sizeof(Vector3) == sizeof(DvVector3), "Vector3 has the layout of DvVector3");

// (values[0], values[1], values[2]) / 2^exponent: fixed-point integers with
// exponent fractional bits (each rounded once, for any exponent).
Vector3 toVector3(const int* values, int exponent);

} // namespace davrel

#endif // DAVREL_VECTOR3_H
