// MatrixArray: an ordered array of dense matrices with its binary and text
// forms, one of the typed values.
#ifndef DAVREL_MATRIX_ARRAY_H
#define DAVREL_MATRIX_ARRAY_H

#include <cstddef>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_tensor.h"

namespace davrel {

// An ordered array of dense matrices.
//
// Binary form: i32 count (little-endian), then each matrix's binary form
// (u32 rows, u32 cols, rows x cols doubles row by row).
// Text form:   "%d: " with the count, then each matrix's text form
// ("%d,%d: " with rows and cols, then "%.16g " per element, row by row).
// Numbers are written and read independently of the process locale.
class MatrixArray
{
public:
    std::vector<Matrix> matrices;

    MatrixArray() = default;
    // count matrices of rows x cols; a negative count throws std::length_error.
    MatrixArray(int rows, int cols, int count);
    MatrixArray(size_t rows, size_t cols, size_t count);

    size_t size() const { return matrices.size(); }
    Matrix& operator[](size_t i) { return matrices[i]; }
    const Matrix& operator[](size_t i) const { return matrices[i]; }

    // count matrices of rows x cols: -1 keeps the number of matrices (an
    // empty array stays empty), below -1 empties the array.
    void resizeAll(int rows, int cols, int count);
    void zeroAll();
    // Same number of matrices, each equal within tolerance (Matrix::isEqual).
    bool isEqual(const MatrixArray& other, double tolerance) const;

    // The matrices stacked vertically; DvException 256 "Size mismatch in
    // MatrixArray::toMatrix" when their shapes differ.
    Matrix toMatrix() const;
    // The matrices as an order-3 tensor (count, rows, cols); DvException 256
    // "Size mismatch in MatrixArray::toTensor" when their shapes differ.
    Tensor toTensor() const;
    // Cuts m into the array's matrices (the array must be pre-sized).
    void fromMatrix(const Matrix& m);

    // Writes the binary form when buffer is not null; returns its size.
    int serialize(char* buffer) const;
    // Reads one binary form from at most `available` bytes; returns the bytes
    // consumed, or 0 when the form does not fit (the array is then
    // unchanged). Use this form for untrusted data.
    int deserialize(const char* buffer, size_t available);
    // Trusting form for callers that hand in a complete form.
    int deserialize(const char* buffer);

    // Writes the text form and a NUL when buffer is not null; returns the
    // number of characters without the NUL.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the number of characters appended.
    int writeToString(std::string& out) const;
    // Reads the text form; returns the characters consumed, 0 when the count
    // or any matrix cannot be read (reading stops at the first matrix that
    // fails; the matrices before it keep what they read).
    int readFromString(const char* text);
    int readFromString(const std::string& text);
};

} // namespace davrel

#endif
