// davrel_variant_math.h - internal: the binary and text forms of the math
// values (Matrix, Vector, Quaternion, Tensor) as Variant uses them.
//
// Each function forwards to the value class's own member of the same name.
// Readers take the number of bytes (binary) or characters (text) that
// remain, never read beyond them and return 0 when the form does not fit or
// does not parse.
#ifndef DAVREL_VARIANT_MATH_H
#define DAVREL_VARIANT_MATH_H

#include <cstddef>
#include <string>

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"

namespace davrel {
namespace variant_math {

int serialize(const Matrix& m, char* out);
int serialize(const Vector& v, char* out);
int serialize(const Quaternion& q, char* out);
int serialize(const Tensor& t, char* out);

int deserialize(Matrix& m, const char* in, size_t available);
int deserialize(Vector& v, const char* in, size_t available);
int deserialize(Quaternion& q, const char* in, size_t available);
int deserialize(Tensor& t, const char* in, size_t available);

int writeToString(const Matrix& m, char* buffer);
int writeToString(const Vector& v, char* buffer);
int writeToString(const Quaternion& q, char* buffer);
int writeToString(const Tensor& t, char* buffer);

// Matrix, Vector, Quaternion: characters appended; Tensor: length of out
// after appending.
int writeToString(const Matrix& m, std::string& out);
int writeToString(const Vector& v, std::string& out);
int writeToString(const Quaternion& q, std::string& out);
int writeToString(const Tensor& t, std::string& out);

int readFromString(Matrix& m, const char* text, size_t available);
int readFromString(Vector& v, const char* text, size_t available);
int readFromString(Quaternion& q, const char* text, size_t available);
int readFromString(Tensor& t, const char* text, size_t available);

} // namespace variant_math
} // namespace davrel

#endif
