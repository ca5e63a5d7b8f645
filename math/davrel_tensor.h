#ifndef DAVREL_TENSOR_H
#define DAVREL_TENSOR_H

// davrel::Tensor: an n-dimensional array of doubles in row-major order (last
// index fastest), with reshaping, identity, tensor dot products, contractions,
// symmetrisation, comparisons and element-wise arithmetic.
//
// Storage: the extents and strides arrays are always owned. The elements are
// owned when bit 0 of the flags is set and are then released by the tensor;
// with bit 0 clear the tensor wraps memory that belongs to someone else.
// The empty tensor (default constructor, setEmpty) has no dimensions, no
// elements and no data; a tensor of no dimensions with data holds one scalar.
//
// No member checks indices, shapes or sizes: operands are read by linear
// index over this tensor's element count, and the caller keeps every index
// inside the extents.

#include <dvtypes.h>

#include <initializer_list>
#include <string>

namespace davrel {

class Tensor
{
public:
    // No dimensions, no elements, no data; flags 1 (owned).
    Tensor();
    // Copies the extents and computes strides and element count. With data
    // given the tensor wraps it and keeps the given flags; with data null it
    // allocates element-count doubles (uninitialised) which it owns: bit 0 of
    // the stored flags is then set whatever the given flags say.
    Tensor(DvSize dims, const DvSize* extents, double* data = nullptr, DvDataFlags flags = 1);
    // Deep copy; the copy owns its elements (flags 1).
    Tensor(const Tensor& other);
    // Takes over every field; the source is left as after setEmpty.
    Tensor(Tensor&& other) noexcept;
    ~Tensor();

    // Unless self-assignment: releases this tensor's arrays (the elements only
    // when owned) and becomes an owning deep copy of other. The object is
    // unchanged when an allocation fails.
    Tensor& operator=(const Tensor& other);
    // Unless self-assignment: releases this tensor's arrays (the elements only
    // when owned), takes over other's fields and leaves other empty.
    Tensor& operator=(Tensor&& other) noexcept;

    // Copies dimension count, element count, extents, strides and elements
    // into freshly allocated arrays (flags 1). It does not release what this
    // held: use it after deepRelease or on a fresh object.
    void setDeepCopy(const Tensor& other);
    // Releases extents and strides and, when owned, the elements; the three
    // pointers become null, dimension count, element count and flags stay.
    void deepRelease();
    // Sets every field to zero or null (flags 0) without releasing anything.
    void setEmpty();

    // Gives the tensor the new shape. The elements are kept when the element
    // count is unchanged (a reshape keeps the row-major sequence); otherwise
    // owned elements are released and new uninitialised owned storage is
    // allocated (bit 0 of the flags becomes set). Throws
    // std::bad_array_new_length, leaving the tensor unchanged, when the
    // product of the extents does not fit a DvSize.
    void updateSize(DvSize dims, const DvSize* extents);
    void setSize(DvSize dims, const DvSize* extents);
    void setSize(std::initializer_list<DvSize> extents);
    void reshape(DvSize dims, const DvSize* extents);
    void reshape(std::initializer_list<DvSize> extents);

    // Product of the extents, 1 for no dimensions.
    static DvSize shapeToSize(DvSize dims, const DvSize* extents);
    // Equal dimension counts and equal extents (true for two shapes without
    // dimensions).
    bool isShapeMatch(const Tensor& other) const;
    bool isShapeMatch(DvSize dims, const DvSize* extents) const;

    // Shape and storage.
    DvSize dims() const { return m_dims; }
    const DvSize* extents() const { return m_extents; }
    const DvSize* strides() const { return m_strides; }
    DvSize elementCount() const { return m_count; }
    DvDataFlags flags() const { return m_flags; }
    double* data() { return m_data; }
    const double* data() const { return m_data; }

    // Element addressing: sum of index times stride over the dimensions.
    DvSize offset(const DvSize* indices) const;
    // The same over the entries of the list; entries beyond the dimension
    // count are ignored.
    DvSize offset(std::initializer_list<DvSize> indices) const;
    double& operator[](const DvSize* indices) { return m_data[offset(indices)]; }
    double operator[](const DvSize* indices) const { return m_data[offset(indices)]; }
    double& at(std::initializer_list<DvSize> indices) { return m_data[offset(indices)]; }
    double at(std::initializer_list<DvSize> indices) const { return m_data[offset(indices)]; }
    // Copies element-count doubles into the elements.
    void setArray(const double* values);

    // Element-wise arithmetic over this tensor's element count.
    void setZero();
    // Zeroes the tensor and writes value on the diagonal of the tensor read as
    // a c x c matrix, c being the product of the first dims/2 extents. For a
    // shape that is not square in that sense only positions inside the tensor
    // are written.
    void setIdentity(double value);
    void setScaMulTensor(double a, const Tensor& t);
    void setScaMulTensorAddScaMulTensor(double a, const Tensor& t1, double b, const Tensor& t2);
    void setTensorAddTensor(const Tensor& t1, const Tensor& t2);
    void setTensorEMulTensor(const Tensor& t1, const Tensor& t2);

    // Contraction of a and b over n axis pairs (axesA[m] of a with axesB[m] of
    // b). The result's index is a's free axes then b's free axes, each in
    // ascending axis order, row-major. A null axesA gives
    // makeTensorDotTensorSimple(a, b, n).
    void setTensorDotTensor(const Tensor& a, const Tensor& b, DvSize n, const DvSize* axesA,
                            const DvSize* axesB);
    // The same with n = the length of axesA; axesB must be as long.
    void setTensorDotTensor(const Tensor& a, const Tensor& b, std::initializer_list<DvSize> axesA,
                            std::initializer_list<DvSize> axesB);
    // Contraction of the last n axes of a with the first n axes of b.
    void makeTensorDotTensorSimple(const Tensor& a, const Tensor& b, DvSize n);
    // The generalised trace of a over n axis pairs (axes1[m] with axes2[m]).
    void setTensorContraction(const Tensor& a, DvSize n, const DvSize* axes1, const DvSize* axes2);
    // Averages each element with its image under the exchange of the two
    // trailing groups of n axes (which must have equal extents).
    void setSymmetric(DvSize n);

    // Equal element counts and every element pair within 1e-16 (absolute);
    // the extents are not compared.
    bool operator==(const Tensor& other) const;
    bool operator!=(const Tensor& other) const { return !(*this == other); }
    // Equal element counts and every element pair within tolerance (absolute).
    bool isEqual(const Tensor& other, double tolerance) const;

    // Smallest or largest element, scanning from element 0 with strict
    // comparisons; a quiet NaN when the tensor holds no element.
    double minVal() const;
    double maxVal() const;
    // tolerance <= 0: every element is finite; tolerance > 0: every element is
    // finite and inside [-tolerance, tolerance]. True without elements.
    bool isValid(double tolerance) const;

    // --- Binary and text forms (defined in davrel_forms_tensor.cpp) --------------
    // Binary form, little-endian: i64 dimension count, the i64 extents, then
    // the elements in storage order. Writes it to out unless out is null;
    // returns its size in bytes. The empty tensor (no dimensions, no
    // elements) writes 16 bytes: a zero dimension count and a marking NaN
    // (see deserialize). Throws std::length_error for a tensor the form
    // cannot hold.
    int serialize(char* out) const;
    // Reads one binary form from at most available bytes and returns the bytes
    // consumed; 0, with the tensor unchanged, when the form does not fit. The
    // empty tensor is written as a zero dimension count and a marking NaN
    // (16 bytes); a zero dimension count followed by other bytes is a tensor
    // of no dimensions holding one value, and followed by fewer than eight
    // bytes the empty tensor of the older eight-byte form.
    int deserialize(const char* in, DvSize available);
    // For callers that hand in a complete form they trust: every form our
    // writer makes, the empty tensor's included, is read within its bytes.
    int deserialize(const char* in);
    // Text form "d:e0,e1,...:" then every element and a blank. Writes it and
    // a NUL unless buffer is null; returns its length.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the length of s after appending.
    int writeToString(std::string& s) const;
    // Reads the text form from at most available characters (a NUL also ends
    // it); returns the characters consumed, or 0. A negative dimension count
    // throws std::bad_array_new_length. After the shape was read the tensor
    // keeps it on failure. "0::" not followed by a number reads as the empty
    // tensor.
    int readFromString(const char* text, DvSize available);
    int readFromString(const char* text);
    int readFromString(const std::string& s);

private:
    void releaseAll();

    DvSize m_dims;
    DvSize* m_extents;
    DvSize* m_strides;
    DvSize m_count;
    DvDataFlags m_flags;
    double* m_data;
};

} // namespace davrel

#endif // DAVREL_TENSOR_H
