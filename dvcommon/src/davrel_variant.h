// davrel_variant.h - davrel::Variant, the common library's typed value.
//
// A Variant holds one value of one of fourteen kinds, each named by a capital
// letter, or nothing (kind 0, empty):
//
//   B bool            I int32_t          J int64_t          F double
//   S text <= 255     T text <= 16383    M Matrix           V Vector
//   Q Quaternion      Y Tensor           L IntList          U LabelList
//   N BinaryObject    A MatrixArray
//
// A Variant either owns its value (B, I, J, F inline, the others on the heap:
// their objects and the short text buffers from the small-block pool of
// davrel_pool.h) or is a reference to a variable of the caller
// (fromReference), through which assignments write; a reference never
// changes its kind and never frees its referent.
//
// Forms: a binary form (letter byte, then the payload, little-endian), a text
// form ("letter:contents") and a JSON value. Readers of untrusted bytes take
// the number of bytes that remain and never read beyond them.
//
// Every conversion refusal is a DvException with code 256 and a fixed text.
// Numbers in every text form are written and read independently of the
// process locale.
#ifndef DAVREL_VARIANT_H
#define DAVREL_VARIANT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "binaryobject.h"
#include "davrel_label_list.h"
#include "davrel_list_int.h"
#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "dvtypes.h"
#include "matrix_array.h"

namespace davrel {

// ASCII-only character functions.
inline bool isLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 32) : c; }
inline char toLower(char c) { return isUpper(c) ? static_cast<char>(c + 32) : c; }

// The number in text read in decimal by a standard input string stream
// (leading white space skipped, optional sign, reading stops at the first
// character that cannot continue the number); 0 without a number, the
// nearest limit beyond the range of T.
template <typename T>
T convertString(const std::string& text);
template <>
long convertString<long>(const std::string& text);

class Variant
{
public:
    // The kind: the character code of its letter ('B' is 66), 0 for empty.
    typedef uint32_t Type;

    // Inline storage of B, I, J and F; constructed and cleared as 8 zero bytes.
    struct VariantValue {
        union {
            bool b;
            int32_t i;
            int64_t j;
            double f;
        };
        VariantValue() : j(0) {}
        void clear() { j = 0; }
    };

    // Capacities of the two text kinds, terminating NUL included.
    static constexpr size_t kShortTextCapacity = 256;
    static constexpr size_t kLongTextCapacity = 16384;

    // ---- fields, in this order -------------------------------------------
    VariantValue value;
    // The held value: &value for an owned B, I, J, F; the owned heap object
    // of the other kinds; the referent of a reference; null when empty.
    void* data;
    Type type;
    // Non-zero: data designates a variable of the caller.
    uint8_t reference;
    // The release operation; always &Variant::clear.
    void (Variant::*deleter)();

    // ---- construction --------------------------------------------------------
    Variant() : value(), data(nullptr), type(0), reference(0), deleter(&Variant::clear) {}
    Variant(bool v);
    Variant(float v);
    Variant(double v);
    Variant(int v);
    Variant(unsigned int v);
    Variant(long v);
    Variant(unsigned long v);
    Variant(const DvMatrix& m);
    Variant(const Tensor& t);
    Variant(const DvQuaternion& q);
    Variant(const DvVector& v);
    // V of count elements copied from values (not read when count is 0).
    Variant(const double* values, unsigned long count);
    Variant(const DvIntArray& values);
    Variant(const DvStringArray& texts);
    Variant(const BinaryObject& object);
    Variant(const MatrixArray& matrices);
    Variant(const IntList& list);
    Variant(const LabelList& list);
    // S for up to 255 characters, else T holding at most 16383 of them.
    Variant(const char* text);
    Variant(const std::string& text);
    Variant(const DvString& text);
    // A reference stays a reference to the same variable; otherwise a deep copy.
    Variant(const Variant& other);
    ~Variant();

    // ---- storage -------------------------------------------------------------
    // Makes the Variant hold a value of type from data. serialized true: data
    // is the kind's binary form (the heap kinds) and is trusted to be
    // complete; false: data points to an object of the held type (S and T: a
    // NUL-terminated text). A reference keeps its kind: the value is converted
    // into the referent, or DvException 256 "Reference type mismatch,
    // expected <kind> got <kind>" leaves it unchanged.
    void set(Type type, const void* data, bool serialized);
    // Stores other's value converted to this Variant's kind.
    void setValueKeepType(const Variant& other);
    Variant& operator=(const Variant& other);
    // Copies the held value to out. B, I, J, F: 1, 4, 8, 8 bytes. S, T: the
    // text with its NUL, cut to outSize - 1 characters (nothing for outSize
    // 0). Heap kinds: serialized true writes the kind's binary form (no
    // letter) when it fits in outSize bytes, else nothing; serialized false
    // copies into the object of the held type at out (outSize unused).
    // Returns the size the whole value needs (text length + 1, form size,
    // 1, 4 or 8), or 0 when nothing is held.
    size_t get(void* out, bool serialized, size_t outSize) const;
    void* getData() { return data; }
    const void* getDataConst() const { return data; }
    // Releases the held value; the Variant becomes empty and owning.
    void clear();
    bool empty() const { return type == 0; }
    // Same type, or this is T and other is S.
    bool typeMatches(const Variant& other) const;

    static Variant fromReference(bool& variable);
    static Variant fromReference(double& variable);
    static Variant fromReference(int& variable);
    static Variant fromReference(unsigned int& variable);
    static Variant fromReference(long& variable);
    static Variant fromReference(unsigned long& variable);
    static Variant fromReference(DvMatrix& variable);
    static Variant fromReference(Tensor& variable);
    static Variant fromReference(DvQuaternion& variable);
    static Variant fromReference(DvVector& variable);
    static Variant fromReference(IntList& variable);
    static Variant fromReference(LabelList& variable);
    static Variant fromReference(BinaryObject& variable);
    static Variant fromReference(MatrixArray& variable);
    // A reference, and (p null, or referring to p).
    bool isReference(const void* p = nullptr) const;

    // Exact equality; two empty Variants are unequal, S and T compare with
    // each other, label lists compare without case.
    bool operator==(const Variant& other) const;
    bool fuzzyIsEqual(const Variant& other, double tolerance) const;
    // The kind's zero in place (Q becomes (1, 0, 0, 0)).
    void zeroValue();
    // "bool", "int32_t", ..., "" for 0 and every unknown code.
    static std::string nameOfType(Type type);
    std::string typeName() const { return nameOfType(type); }

    // ---- binary form -----------------------------------------------------------
    // Writes the binary form when buffer is not null; returns its size.
    int serialize(char* buffer) const;
    // Appends the binary form. Throws std::bad_alloc.
    void serialize(DvByteArray& bytes) const;
    // Reads one binary form from at most `available` bytes; returns the bytes
    // consumed, letter included. A form that does not fit in `available`
    // bytes throws DvException 278 "Variant value exceeds the data" and
    // leaves the Variant unchanged. Use this form for untrusted data.
    int deserialize(const char* buffer, size_t available);
    // Trusting form for callers that hand in a complete form.
    int deserialize(const char* buffer);
    // Reads one binary form at bytes[offset], bounded by the array's end;
    // 0 when fewer than 2 bytes remain or offset is negative (nothing
    // changes); a form running past the end throws DvException 278 as above.
    // A reference Variant reads the form as the kind its letter names and
    // then takes the value converted into its own kind.
    int deserialize(const DvByteArray& bytes, int offset);

    // ---- text form ---------------------------------------------------------------
    // "letter:contents" and a NUL; a null buffer only measures. Returns 2 +
    // the contents writer's result for B, F, I, J and the structured kinds,
    // 3 + the text length for S and T.
    int writeToString(char* buffer) const;
    // Appends the letter, ':' and the contents; returns 2 + the contents
    // writer's result (nothing is appended for an empty Variant, still 2).
    int writeToString(std::string& out) const;
    // The contents only (hex: I by "0x%X", J by "0x%lX"; texts stay plain).
    int writeContentsToString(std::string& out, bool hex) const;
    // The contents and a NUL; a null buffer only measures. Texts with hex as
    // "%02X " per byte, the last blank replaced by the NUL (3 x length).
    int writeContentsToString(char* buffer, bool hex) const;
    int writeContentsToStringHex(char* buffer) const { return writeContentsToString(buffer, true); }
    // Reads one text form (NUL-terminated); returns the characters consumed
    // as counted for each kind (B 3, texts 3 + their length, the others 2 +
    // what the contents reader took). A text of one character has empty
    // contents and counts 1 instead of 2 for its prefix; the empty text
    // empties the Variant and returns 0.
    int readFromString(const char* text, bool hex);
    // Decodes hexadecimal byte values from text into buffer (at most
    // size - 1 bytes, then a NUL); returns the bytes stored.
    static int hexToText(char* buffer, int size, const char* text);

    // ---- conversions (DvException 256 when refused; the Variant is unchanged)
    bool toBool() const;
    int toInt32() const;
    unsigned int toUint32() const;
    long toInt64() const;
    unsigned long toUint64() const;
    float toFloat() const;
    double toDouble() const;
    DvReal toDvReal() const { return toDouble(); }
    std::string toStdString() const;
    DvString toDvString() const;
    Matrix toMatrix() const;
    Vector toVector() const;
    Quaternion toQuaternion() const;
    Tensor toTensor() const;
    IntList toIntList() const;
    DvIntArray toDvIntArray() const;
    LabelList toLabelList() const;
    DvStringArray toDvStringArray() const;
    MatrixArray toMatrixArray() const;
    BinaryObject toBinaryObject() const;

    operator bool() const { return toBool(); }
    operator int() const { return toInt32(); }
    operator unsigned int() const { return toUint32(); }
    operator long() const { return toInt64(); }
    operator unsigned long() const { return toUint64(); }
    operator float() const { return toFloat(); }
    operator double() const { return toDouble(); }
    operator davrel::Matrix() const { return toMatrix(); }
    // Takes over the converted value's storage.
    operator DvMatrix() const;
    operator davrel::Vector() const { return toVector(); }
    operator DvVector() const;
    operator davrel::Quaternion() const { return toQuaternion(); }
    operator DvQuaternion() const;
    operator davrel::Tensor() const { return toTensor(); }
    operator davrel::IntList() const { return toIntList(); }
    operator DvIntArray() const { return toDvIntArray(); }
    operator davrel::LabelList() const { return toLabelList(); }
    operator DvStringArray() const { return toDvStringArray(); }
    operator davrel::MatrixArray() const { return toMatrixArray(); }
    operator davrel::BinaryObject() const { return toBinaryObject(); }

    // Read-only access to the held value (the referent of a reference)
    // without conversion; DvException 256 "Contained data is not ..." for
    // another kind.
    const bool& toConstBool() const;
    const int32_t& toConstInt32() const;
    const uint32_t& toConstUint32() const;
    const int64_t& toConstInt64() const;
    const uint64_t& toConstUint64() const;
    const double& toConstDouble() const;
    const DvReal& toConstDvReal() const { return toConstDouble(); }
    const Vector& toConstVector() const;
    const Matrix& toConstMatrix() const;
    const Tensor& toConstTensor() const;
    const MatrixArray& toConstMatrixArray() const;
    const Quaternion& toConstQuaternion() const;
    const IntList& toConstIntList() const;
    const LabelList& toConstLabelList() const;
    const BinaryObject& toConstBinaryObject() const;
    // A read-only reference to the pointer to the text (S or T).
    const char* const& toConstCString() const;

    // ---- JSON -----------------------------------------------------------------------
    // One JSON value. raw only decides whether texts and the text forms of
    // the structured kinds are quoted; quoted texts and labels are escaped,
    // a NaN or infinity is written as null. An empty Variant or an unknown
    // code throws std::logic_error.
    std::string toJsonString(bool raw = false) const;

private:
    void createEmpty(Type type);
    void createFrom(Type type, const void* source, bool serialized);
    void assignInPlace(const void* source, bool serialized);
    void storeText(const char* text);
    void releaseOwned();
    void takeOver(Variant& other);
    int readPayload(const char* buffer, size_t available);
    int readContents(const char* contents, bool hex);
};

} // namespace davrel

#endif
