// The math values' forms as Variant uses them: thin forwarding to the value
// classes' own members, with the results normalised to the Variant readers'
// convention (0 for a form that does not fit or does not parse).
#include "davrel_variant_math.h"

#include <new>

namespace davrel {
namespace variant_math {

namespace {

template <class T>
int boundedRead(T& v, const char* in, size_t available)
{
    if (!in)
        return 0;
    int n = v.deserialize(in, static_cast<DvSize>(available));
    return n > 0 && static_cast<size_t>(n) <= available ? n : 0;
}

template <class T>
int boundedText(T& v, const char* text, size_t available)
{
    if (!text)
        return 0;
    int n = 0;
    try {
        n = v.readFromString(text, static_cast<DvSize>(available));
    } catch (const std::bad_array_new_length&) {
        return 0; // a negative count in the text
    }
    return n > 0 && static_cast<size_t>(n) <= available ? n : 0;
}

} // namespace

int serialize(const Matrix& m, char* out) { return m.serialize(out); }
int serialize(const Vector& v, char* out) { return v.serialize(out); }
int serialize(const Quaternion& q, char* out) { return q.serialize(out); }
int serialize(const Tensor& t, char* out) { return t.serialize(out); }

int deserialize(Matrix& m, const char* in, size_t available) { return boundedRead(m, in, available); }
int deserialize(Vector& v, const char* in, size_t available) { return boundedRead(v, in, available); }
int deserialize(Quaternion& q, const char* in, size_t available) { return boundedRead(q, in, available); }
int deserialize(Tensor& t, const char* in, size_t available) { return boundedRead(t, in, available); }

int writeToString(const Matrix& m, char* buffer) { return m.writeToString(buffer); }
int writeToString(const Vector& v, char* buffer) { return v.writeToString(buffer); }
int writeToString(const Quaternion& q, char* buffer) { return q.writeToString(buffer); }
int writeToString(const Tensor& t, char* buffer) { return t.writeToString(buffer); }

int writeToString(const Matrix& m, std::string& out) { return m.writeToString(out); }
int writeToString(const Vector& v, std::string& out) { return v.writeToString(out); }
int writeToString(const Quaternion& q, std::string& out) { return q.writeToString(out); }
int writeToString(const Tensor& t, std::string& out)
{
    // The tensor reports the length of the whole string; the variant counts
    // what was appended, as for the other kinds.
    const std::size_t before = out.size();
    t.writeToString(out);
    return static_cast<int>(out.size() - before);
}

int readFromString(Matrix& m, const char* text, size_t available) { return boundedText(m, text, available); }
int readFromString(Vector& v, const char* text, size_t available) { return boundedText(v, text, available); }
int readFromString(Quaternion& q, const char* text, size_t available) { return boundedText(q, text, available); }
int readFromString(Tensor& t, const char* text, size_t available) { return boundedText(t, text, available); }

} // namespace variant_math
} // namespace davrel
