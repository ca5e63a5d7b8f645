/* dvtypes_wrappers.h - header-inline C++ value wrappers over the records of
 * dvtypes.h. Included by dvtypes.h in C++; do not include it on its own.
 *
 * The wrappers give the records value semantics (deep copies) and turn a
 * storage failure of the library (a null data pointer after a non-empty
 * request) into std::bad_alloc. Empty requests never throw.
 */
#ifndef DVTYPES_WRAPPERS_H
#define DVTYPES_WRAPPERS_H

#ifndef DVTYPES_H
#error "include dvtypes.h instead"
#endif

#include <cstring>
#include <new>
#include <ostream>
#include <string>

/* ---- DvArray ----------------------------------------------------------- */

inline DvArray::DvArray(const DvArrayDescriptor* d, DvSize n, const void* source)
    : data(nullptr), count(0), reserved(0), flags(0), descriptor(nullptr)
{
    // The initialisers above matter: the check after this call reads data, so every field holds a
    // defined value whatever the library does with the record.
    DvArray_construct(this, d, n, source);
    // With n == 0 a null data pointer is a normal result, which is why the default constructors of
    // the typed arrays, passing 0, cannot throw here.
    if (n > 0 && data == nullptr)
        throw std::bad_alloc();
}

inline DvArray::DvArray(const DvArray& other)
    : data(nullptr), count(0), reserved(0), flags(0), descriptor(nullptr)
{
    DvArray_copyConstruct(this, &other);
    if (other.count > 0 && data == nullptr)
        throw std::bad_alloc();
}

inline DvArray& DvArray::operator=(const DvArray& other)
{
    // Self-assignment is skipped, so the library is not handed one record as both source and
    // destination.
    if (&other != this) {
        DvArray_copy(this, &other);
        // The throw happens only once data is null, so after a failed assignment the previous
        // elements are no longer reachable. Callers must not count on the old value surviving.
        if (other.count > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    return *this;
}

/* ---- DvArrayImpl: the typed array ------------------------------------- */

template <typename T, const DvArrayDescriptor* D, typename Derived>
class DvArrayImpl : public DvArray {
public:
    typedef T value_type;

    DvArrayImpl() : DvArray(D, 0, nullptr) {}
    // n counts elements of T, not bytes. The constructor is explicit so that a plain number does
    // not convert silently to an array.
    explicit DvArrayImpl(DvSize n, const T* source = nullptr) : DvArray(D, n, source) {}
    DvArrayImpl(const DvArrayImpl& other) : DvArray(other) {}
    // The derived types call DvArray_destruct in their own destructors as well, so it runs twice
    // on the same record. This depends on the first call leaving the record in a state that a
    // second call accepts.
    ~DvArrayImpl() { DvArray_destruct(this); }

    Derived& operator=(const DvArrayImpl& other)
    {
        if (&other != this) {
            DvArray_copy(this, &other);
            if (other.count > 0 && data == nullptr)
                throw std::bad_alloc();
        }
        // The cast is valid because Derived is the type that inherits from this instantiation; a
        // new typed array must pass itself as the third template argument.
        return static_cast<Derived&>(*this);
    }

    void reserve(DvSize n)
    {
        DvArray_reserve(this, n);
        // Failure is recognised by a null data pointer alone, and a request for 0 elements never
        // throws.
        if (n > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    void resize(DvSize n)
    {
        DvArray_resize(this, n);
        if (n > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    void setSize(DvSize n) { resize(n); }
    void append(const Derived& other)
    {
        DvArray_append(this, &other);
        if (other.count > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    /* inserts n items before index; index DV_SIZE_ALL_ONES appends */
    void insert(const T* items, DvSize index, DvSize n)
    {
        // The library takes index, count and items in that order, unlike this method's own
        // parameters.
        DvArray_insert(this, index, n, items);
        if (n > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    void swap(Derived& other) noexcept { DvArray_swap(this, &other); }

    DvSize size() const noexcept { return count; }
    DvSize capacity() const noexcept { return reserved; }
    bool isEmpty() const noexcept { return count == 0; }
    T* elements() noexcept { return static_cast<T*>(data); }
    const T* elements() const noexcept { return static_cast<const T*>(data); }
    // There is no bounds check: i must be below count, and an empty array has no valid index.
    T& operator[](DvSize i) noexcept { return static_cast<T*>(data)[i]; }
    const T& operator[](DvSize i) const noexcept { return static_cast<const T*>(data)[i]; }
    T* begin() noexcept { return static_cast<T*>(data); }
    // For an empty array with null data this is null plus 0, equal to begin(), so loops run zero
    // times. For a DvString the range includes the terminating NUL, because count does.
    T* end() noexcept { return static_cast<T*>(data) + count; }
    const T* begin() const noexcept { return static_cast<const T*>(data); }
    const T* end() const noexcept { return static_cast<const T*>(data) + count; }

    // DvArray_compare returns 0 for equal arrays; both operators rest on that one result.
    bool operator==(const Derived& other) const { return DvArray_compare(this, &other) == 0; }
    bool operator!=(const Derived& other) const { return DvArray_compare(this, &other) != 0; }

protected:
    /* leaves the five fields zero without calling the library */
    struct NoConstruct {};
    explicit DvArrayImpl(NoConstruct) noexcept : DvArray() {}
};

/* ---- DvString ---------------------------------------------------------- */

/* UTF-8 text; count includes the terminating NUL (0 for the empty string). */
struct DvString : public DvArrayImpl<char, &g_dvStringDescriptor, DvString> {
    DvString() : DvArrayImpl() {}
    DvString(const char* text) : DvArrayImpl()
    {
        // Null and "" both leave the record empty with count 0. Without this test they could reach
        // the null check below and throw although nothing was requested.
        if (text != nullptr && text[0] != '\0') {
            DvString_assignCharArray(this, text);
            if (data == nullptr)
                throw std::bad_alloc();
        }
    }
    DvString(const std::string& s) : DvArrayImpl()
    {
        if (!s.empty()) {
            // The extra 1 takes in the NUL that std::string keeps after its characters, so "abc"
            // is passed as 4 chars and count keeps its meaning.
            DvString_assign(this, s.size() + 1, s.data());
            if (data == nullptr)
                throw std::bad_alloc();
        }
    }
    DvString(const DvString& other) : DvArrayImpl(other) {}
    ~DvString() { DvArray_destruct(this); }
    DvString& operator=(const DvString& other)
    {
        // The qualified name selects the base operator, which does the self-check, copy and throw;
        // an unqualified assignment here would call this function again.
        DvArrayImpl::operator=(other);
        return *this;
    }

    /* appends text; nothing for null or empty text */
    DvString& operator<<(const char* text)
    {
        if (text == nullptr || text[0] == '\0')
            return *this;
        // DvString_append wants a record, not a char pointer, so the text is wrapped in place
        // rather than copied to the heap first. The tag selects the private constructor over the
        // public copying one.
        DvString temporary{WrapTag(), text};
        DvString_append(this, &temporary);
        if (data == nullptr)
            throw std::bad_alloc();
        return *this;
    }

    /* the characters, "" for the empty string; never null */
    const char* c_str() const noexcept { return (data != nullptr && count > 0) ? static_cast<const char*>(data) : ""; }
    /* number of bytes before the terminator */
    DvSize length() const noexcept { return count > 0 ? count - 1 : 0; }
    // The length is passed explicitly, so NUL bytes inside the text are kept.
    std::string toStdString() const { return std::string(c_str(), length()); }

    bool operator==(const DvString& other) const { return DvArray_compare(this, &other) == 0; }
    bool operator!=(const DvString& other) const { return DvArray_compare(this, &other) != 0; }

private:
    struct WrapTag {};
    /* a non-owning view of text: frees nothing when destroyed */
    DvString(WrapTag, const char* text) noexcept : DvArrayImpl(DvArrayImpl::NoConstruct())
    {
        // The const_cast only satisfies the field's type; the view must be used as a read-only
        // source.
        data = const_cast<char*>(text);
        count = reserved = std::strlen(text) + 1;
        flags = 0;
        descriptor = &g_dvStringDescriptor;
    }
};

/* ---- other typed arrays ----------------------------------------------- */

struct DvByteArray : public DvArrayImpl<uint8_t, &g_dvByteArrayDescriptor, DvByteArray> {
    DvByteArray() : DvArrayImpl() {}
    explicit DvByteArray(DvSize n, const uint8_t* source = nullptr) : DvArrayImpl(n, source) {}
    DvByteArray(const DvByteArray& other) : DvArrayImpl(other) {}
    ~DvByteArray() { DvArray_destruct(this); }
    DvByteArray& operator=(const DvByteArray& other)
    {
        DvArrayImpl::operator=(other);
        return *this;
    }
};

struct DvIntArray : public DvArrayImpl<int32_t, &g_dvIntArrayDescriptor, DvIntArray> {
    DvIntArray() : DvArrayImpl() {}
    explicit DvIntArray(DvSize n, const int32_t* source = nullptr) : DvArrayImpl(n, source) {}
    DvIntArray(const DvIntArray& other) : DvArrayImpl(other) {}
    ~DvIntArray() { DvArray_destruct(this); }
    DvIntArray& operator=(const DvIntArray& other)
    {
        DvArrayImpl::operator=(other);
        return *this;
    }
};

/* An array of DvString elements; copies are deep. */
struct DvStringArray : public DvArrayImpl<DvString, &g_dvStringArrayDescriptor, DvStringArray> {
    DvStringArray() : DvArrayImpl() {}
    explicit DvStringArray(DvSize n, const DvString* source = nullptr) : DvArrayImpl(n, source) {}
    DvStringArray(const DvStringArray& other) : DvArrayImpl(other) {}
    ~DvStringArray() { DvArray_destruct(this); }
    DvStringArray& operator=(const DvStringArray& other)
    {
        DvArrayImpl::operator=(other);
        return *this;
    }
    /* appends one string at the end */
    void push_back(const DvString& s) { insert(&s, DV_SIZE_ALL_ONES, 1); }
};

/* ---- DvMatrix, DvVector ---------------------------------------------- */

inline DvMatrix::DvMatrix(DvSize r, DvSize c, DvSize s, const double* source)
    : data(nullptr), rows(0), cols(0), stride(0), flags(0)
{
    // If either dimension is 0, nothing is constructed and both stay 0, so a 5 by 0 request gives
    // a 0 by 0 matrix.
    if (r != 0 && c != 0) {
        // A stride of 0 means tightly packed rows: r = 2, c = 3, s = 0 gives stride 3.
        DvMatrix_construct(this, r, c, s != 0 ? s : c, source, 0);
        if (data == nullptr)
            throw std::bad_alloc();
    }
}

inline DvMatrix::DvMatrix(const DvMatrix& other) : data(nullptr), rows(0), cols(0), stride(0), flags(0)
{
    DvMatrix_copy(this, &other);
    // A source with a zero dimension has no elements, so null data is accepted for it.
    if (other.rows != 0 && other.cols != 0 && data == nullptr)
        throw std::bad_alloc();
}

inline DvMatrix& DvMatrix::operator=(const DvMatrix& other)
{
    if (&other != this) {
        DvMatrix_copy(this, &other);
        if (other.rows != 0 && other.cols != 0 && data == nullptr)
            throw std::bad_alloc();
    }
    return *this;
}

inline DvVector::DvVector(DvSize n, const double* source) : data(nullptr), size(0), flags(0)
{
    DvVector_construct(this, n, source);
    // As with the arrays, null data is an error only when n is above 0.
    if (n > 0 && data == nullptr)
        throw std::bad_alloc();
}

inline DvVector::DvVector(const DvVector& other) : data(nullptr), size(0), flags(0)
{
    DvVector_copy(this, &other);
    if (other.size > 0 && data == nullptr)
        throw std::bad_alloc();
}

inline DvVector& DvVector::operator=(const DvVector& other)
{
    if (&other != this) {
        DvVector_copy(this, &other);
        // A throw here leaves the vector with null data, not with its former values.
        if (other.size > 0 && data == nullptr)
            throw std::bad_alloc();
    }
    return *this;
}

/* ---- text output -------------------------------------------------------- */

namespace std {
/* writes the text up to its terminating NUL; nothing for an empty string */
inline ostream& operator<<(ostream& os, const DvString& s)
{
    if (s.data != nullptr && s.count > 0)
        os.write(static_cast<const char*>(s.data), static_cast<streamsize>(std::strlen(static_cast<const char*>(s.data))));
    return os;
}
} // namespace std

#endif /* DVTYPES_WRAPPERS_H */
