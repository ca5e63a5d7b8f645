// Variant: storage, construction, assignment, references and equality. The
// binary and text forms are in davrel_variant_forms.cpp.
#include "davrel_variant.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <strings.h>

#include "davrel_bytes.h"
#include "davrel_pool.h"
#include "davrel_variant_internal.h"
#include "davrel_variant_math.h"

namespace davrel {

namespace vi = variant_internal;
using namespace vi::kinds;

namespace variant_internal {

namespace {
constexpr size_t kTextHeader = 16; // keeps the text 16-byte aligned, as pool blocks are
}

// Short text gets a block of one fixed size. Long text gets a block sized to its length, with the
// capacity stored in a header in front of the characters, and the returned pointer is past that
// header. The buffer is not terminated here, so the caller has to write the NUL.
char* newTextBuffer(Variant::Type t, size_t length)
{
    if (t == kindS)
        return static_cast<char*>(pool::allocate(Variant::kShortTextCapacity));
    // The capacity counts the terminator and is capped, so length 0 gives capacity 1 and a block
    // of 17 bytes, 16 of them header.
    const size_t capacity = length + 1 < Variant::kLongTextCapacity ? length + 1 : Variant::kLongTextCapacity;
    char* block = static_cast<char*>(pool::allocate(kTextHeader + capacity));
    std::memcpy(block, &capacity, sizeof capacity);
    return block + kTextHeader;
}

// The type must be the one the buffer was allocated with. It decides whether the pointer is the
// start of the block or lies 16 bytes into it, and which size goes back to the pool.
void freeTextBuffer(void* text, Variant::Type t)
{
    if (t == kindS) {
        pool::deallocate(text, Variant::kShortTextCapacity);
        return;
    }
    char* block = static_cast<char*>(text) - kTextHeader;
    size_t capacity;
    std::memcpy(&capacity, block, sizeof capacity);
    pool::deallocate(block, kTextHeader + capacity);
}

// The result includes room for the terminator, so a buffer can hold text of at most this value
// minus one.
size_t bufferCapacity(const void* text, Variant::Type t)
{
    if (t == kindS)
        return Variant::kShortTextCapacity;
    size_t capacity;
    std::memcpy(&capacity, static_cast<const char*>(text) - kTextHeader, sizeof capacity);
    return capacity;
}

// Makes room for length characters and a terminator, limited to what the kind can hold. A large
// enough buffer is reused and never shrunk. A replaced buffer loses its old characters, so callers
// must write the whole text afterwards.
char* reserveText(void*& text, Variant::Type t, size_t length)
{
    const size_t limit = textCapacity(t) - 1;
    if (length > limit)
        length = limit;
    if (text == nullptr || bufferCapacity(text, t) < length + 1) {
        // The new buffer is obtained before the old one is released, so an exception from the
        // allocation leaves text pointing at a valid buffer.
        char* fresh = newTextBuffer(t, length);
        if (text != nullptr)
            freeTextBuffer(text, t);
        text = fresh;
    }
    return static_cast<char*>(text);
}

} // namespace variant_internal

namespace {

char* newText(Variant::Type t, size_t length = 0)
{
    return vi::newTextBuffer(t, length);
}

void freeText(void* buffer, Variant::Type t)
{
    vi::freeTextBuffer(buffer, t);
}

// Matrix equality, with shapes that hold no element settled here: equal
// when the shapes are equal (without walking a dimension of billions).
bool sameMatrix(const DvMatrix& a, const DvMatrix& b)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    if (a.rows == 0 || a.cols == 0)
        return true;
    return static_cast<const Matrix&>(a) == b;
}

bool sameMatrix(const DvMatrix& a, const DvMatrix& b, double tolerance)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    if (a.rows == 0 || a.cols == 0)
        return true;
    return static_cast<const Matrix&>(a).isEqual(b, tolerance);
}

// Objects made here come from the pool and must go back through pool::destroy with the same type,
// as releaseOwned() does.
template <class T>
T* newObject()
{
    return pool::create<T>();
}

} // namespace

// ---- construction ------------------------------------------------------------


Variant::Variant(bool v) : Variant() { set(kindB, &v, false); }
// Once the delegated default constructor has finished, the object counts as constructed, so its
// destructor still runs if set() throws. The value is widened first because kindF copies eight
// bytes from the source.
Variant::Variant(float v) : Variant()
{
    double d = v;
    set(kindF, &d, false);
}
Variant::Variant(double v) : Variant() { set(kindF, &v, false); }
Variant::Variant(int v) : Variant() { set(kindI, &v, false); }
// Unsigned values share the signed kinds and only their bits are kept: 4294967295 is stored as the
// same four bytes as -1.
Variant::Variant(unsigned int v) : Variant() { set(kindI, &v, false); }
Variant::Variant(long v) : Variant() { set(kindJ, &v, false); }
Variant::Variant(unsigned long v) : Variant() { set(kindJ, &v, false); }
Variant::Variant(const DvMatrix& m) : Variant() { set(kindM, &m, false); }
Variant::Variant(const Tensor& t) : Variant() { set(kindY, &t, false); }
Variant::Variant(const DvQuaternion& q) : Variant() { set(kindQ, &q, false); }
Variant::Variant(const DvVector& v) : Variant() { set(kindV, &v, false); }
Variant::Variant(const double* values, unsigned long count) : Variant()
{
    // With a count of zero the values pointer is not passed on, so it may then be anything.
    Vector v(count, count ? values : nullptr);
    set(kindV, &v, false);
}
Variant::Variant(const DvIntArray& values) : Variant()
{
    // createFrom() casts a kindL source to IntList, so the plain array has to be wrapped in one
    // first.
    IntList l(values);
    set(kindL, &l, false);
}
Variant::Variant(const DvStringArray& texts) : Variant()
{
    LabelList l(texts);
    set(kindU, &l, false);
}
Variant::Variant(const BinaryObject& object) : Variant() { set(kindN, &object, false); }
Variant::Variant(const MatrixArray& matrices) : Variant() { set(kindA, &matrices, false); }
Variant::Variant(const IntList& list) : Variant() { set(kindL, &list, false); }
Variant::Variant(const LabelList& list) : Variant() { set(kindU, &list, false); }
// A null pointer is stored as empty text, since a null source would mean something else to set().
Variant::Variant(const char* text) : Variant() { set(kindT, text ? text : "", false); }
// The text travels as a C string and is measured with strlen, so anything after an embedded NUL is
// dropped.
Variant::Variant(const std::string& text) : Variant() { set(kindT, text.c_str(), false); }
Variant::Variant(const DvString& text) : Variant() { set(kindT, text.c_str(), false); }

// Copying a reference gives a second reference to the same variable, while copying an owned value
// makes an independent one. Assignment differs: it writes a value and does not rebind.
Variant::Variant(const Variant& other) : Variant()
{
    if (other.reference) {
        reference = 1;
        type = other.type;
        data = other.data;
    } else {
        set(other.type, other.data, false);
    }
}

Variant::~Variant()
{
    // A reference does not own its variable, so nothing is released, not even through a custom
    // deleter.
    if (reference)
        return;
    // A deleter equal to clear() marks the default case. releaseOwned() is then enough, because
    // the fields need no reset in an object that is ending.
    if (deleter != &Variant::clear)
        (this->*deleter)();
    else
        releaseOwned();
}

// ---- storage -------------------------------------------------------------------

void Variant::releaseOwned()
{
    // Only the storage is released here; type and data keep their old values, so the caller must
    // reset them or be the destructor.
    if (reference || !data)
        return;
    switch (type) {
    case kindS:
    case kindT:
        freeText(data, type);
        break;
    // The cast must name the class that createEmpty() and createFrom() construct for this kind,
    // since destroy needs the exact type.
    case kindM:
        pool::destroy(static_cast<Matrix*>(data));
        break;
    case kindV:
        pool::destroy(static_cast<Vector*>(data));
        break;
    case kindQ:
        pool::destroy(static_cast<Quaternion*>(data));
        break;
    case kindY:
        pool::destroy(static_cast<Tensor*>(data));
        break;
    case kindL:
        pool::destroy(static_cast<IntList*>(data));
        break;
    case kindU:
        pool::destroy(static_cast<LabelList*>(data));
        break;
    case kindN:
        pool::destroy(static_cast<BinaryObject*>(data));
        break;
    case kindA:
        pool::destroy(static_cast<MatrixArray*>(data));
        break;
    default:
        break; // inline kinds and unknown codes own nothing
    }
}

void Variant::clear()
{
    // Clearing a reference only detaches it; the variable it was bound to keeps its value.
    if (reference) {
        type = 0;
        reference = 0;
        data = nullptr;
        return;
    }
    if (deleter != &Variant::clear) {
        // The default deleter is put back before the call, so a custom deleter may itself call
        // clear() and reach releaseOwned() without recursing. Resetting type and data is left to
        // the custom deleter, as this path returns right after it.
        void (Variant::*d)() = deleter;
        deleter = &Variant::clear;
        (this->*d)();
        return;
    }
    releaseOwned();
    type = 0;
    data = nullptr;
}

// Gives the variant a default value of kind t. The old data pointer is overwritten without being
// released, so the variant must own nothing when this is called; set() ensures that by clearing
// first.
void Variant::createEmpty(Type t)
{
    void* p = nullptr;
    switch (t) {
    case kindB:
    case kindI:
    case kindJ:
    case kindF:
        // Scalars live inside the Variant itself, so data points into this object. That is why
        // takeOver() has to redirect the pointer when a value moves.
        p = &value;
        break;
    case kindS:
    case kindT: {
        char* buffer = newText(t);
        buffer[0] = '\0';
        p = buffer;
        break;
    }
    case kindM:
        p = newObject<Matrix>();
        break;
    case kindV:
        p = newObject<Vector>();
        break;
    case kindQ:
        // All four components start at zero, which is not the identity rotation that zeroValue()
        // writes.
        p = pool::create<Quaternion>(0.0, 0.0, 0.0, 0.0);
        break;
    case kindY:
        p = newObject<Tensor>();
        break;
    case kindL:
        p = newObject<IntList>();
        break;
    case kindU:
        p = newObject<LabelList>();
        break;
    case kindN:
        p = newObject<BinaryObject>();
        break;
    case kindA:
        p = newObject<MatrixArray>();
        break;
    // An unknown code is still recorded as the type, with null data.
    default:
        break;
    }
    data = p;
    type = t;
}

// Builds an owned value of kind t from source, which must not be null. Like createEmpty() it
// releases nothing, so the variant must be empty beforehand. The source is a raw scalar, a C
// string, an object of the kind's class or, when serialized is set, that object's binary payload.
void Variant::createFrom(Type t, const void* source, bool serialized)
{
    switch (t) {
    case kindB:
        // Reading a byte instead of a bool lets any nonzero value in a binary source count as
        // true.
        value.b = *static_cast<const unsigned char*>(source) != 0;
        data = &value;
        type = t;
        return;
    case kindI:
        // memcpy places no alignment demand on the source, which may point into the middle of a
        // byte stream.
        std::memcpy(&value.i, source, 4);
        data = &value;
        type = t;
        return;
    case kindJ:
    case kindF:
        // Both eight-byte kinds are copied as raw bits through the same member, so a double
        // arrives unchanged.
        std::memcpy(&value.j, source, 8);
        data = &value;
        type = t;
        return;
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(source);
        size_t n = std::strlen(text);
        // The length decides the kind, not the requested t: short text asked for as kindT is
        // stored as kindS. Code that needs to know the stored kind must look at type afterwards.
        Type kind = n < kShortTextCapacity ? kindS : kindT;
        // Text too long for the kind is cut to leave room for the terminator.
        size_t keep = n < vi::textCapacity(kind) ? n : vi::textCapacity(kind) - 1;
        char* buffer = newText(kind, keep);
        std::memcpy(buffer, text, keep);
        buffer[keep] = '\0';
        data = buffer;
        type = kind;
        return;
    }
    default:
        break;
    }
    if (!vi::isKnownKind(t)) {
        data = nullptr;
        type = t;
        return;
    }
    if (serialized) {
        // The payload is decoded into a temporary, so when it proves truncated the temporary's
        // destructor frees the partly read object and this variant stays empty.
        Variant temporary;
        temporary.createEmpty(t);
        if (temporary.readPayload(static_cast<const char*>(source), SIZE_MAX) < 0)
            vi::throwTruncated();
        takeOver(temporary);
        return;
    }
    void* p = nullptr;
    switch (t) {
    case kindM:
        p = pool::create<Matrix>(*static_cast<const DvMatrix*>(source));
        break;
    case kindV: {
        // The smart pointer holds the new vector until the copy is checked, so the throw below
        // does not leak it.
        pool::Ptr<Vector> v(pool::create<Vector>());
        const DvVector* s = static_cast<const DvVector*>(source);
        DvVector_copy(v.get(), s);
        // The C copy function does not throw; a source with elements but a result without data
        // means its allocation failed.
        if (s->size && !v->data)
            throw std::bad_alloc();
        p = v.release();
        break;
    }
    case kindQ:
        p = pool::create<Quaternion>(*static_cast<const DvQuaternion*>(source));
        break;
    case kindY:
        p = pool::create<Tensor>(*static_cast<const Tensor*>(source));
        break;
    case kindL:
        p = pool::create<IntList>(*static_cast<const IntList*>(source));
        break;
    case kindU:
        p = pool::create<LabelList>(*static_cast<const LabelList*>(source));
        break;
    case kindN: {
        const BinaryObject* s = static_cast<const BinaryObject*>(source);
        p = pool::create<BinaryObject>(s->size, s->data);
        break;
    }
    case kindA:
        p = pool::create<MatrixArray>(*static_cast<const MatrixArray*>(source));
        break;
    default:
        break;
    }
    // The fields are set only after the object exists, so an exception while creating it leaves
    // the variant empty.
    data = p;
    type = t;
}

void Variant::storeText(const char* text)
{
    // The source may lie inside the buffer that is about to be replaced.
    std::string copy;
    const char* base = static_cast<const char*>(data);
    // The capacity is read from the current buffer by its current type, so this test must come
    // before either of them changes.
    if (base && text >= base && text < base + vi::bufferCapacity(base, type)) {
        copy.assign(text);
        text = copy.c_str();
    }
    size_t n = std::strlen(text);
    Type kind = n < kShortTextCapacity ? kindS : kindT;
    size_t keep = n < vi::textCapacity(kind) ? n : vi::textCapacity(kind) - 1;
    // Crossing the length limit in either direction switches the kind, because short and long
    // buffers have different layouts.
    if (kind != type) {
        char* buffer = newText(kind, keep);
        // The old buffer is freed under the old type, so type may change only after this line.
        freeText(data, type);
        data = buffer;
        type = kind;
    } else {
        vi::reserveText(data, type, keep);
    }
    std::memmove(data, text, keep);
    static_cast<char*>(data)[keep] = '\0';
}

// Overwrites the current value without changing its kind, except that text may move between its
// short and long kinds. Writing goes through data, so for a reference this changes the bound
// variable itself.
void Variant::assignInPlace(const void* source, bool serialized)
{
    switch (type) {
    case kindB:
        *static_cast<bool*>(data) = *static_cast<const unsigned char*>(source) != 0;
        return;
    case kindI:
        // memmove allows the source to be the very storage being written, as when a value is
        // assigned through a reference to itself.
        std::memmove(data, source, 4);
        return;
    case kindJ:
    case kindF:
        std::memmove(data, source, 8);
        return;
    case kindS:
    case kindT:
        storeText(static_cast<const char*>(source));
        return;
    default:
        break;
    }
    if (!vi::isKnownKind(type) || !data) {
        data = nullptr;
        return;
    }
    if (serialized) {
        // Decoding into a temporary first means that a truncated payload throws before the current
        // value, or the variable behind a reference, has been touched.
        Variant temporary;
        temporary.createEmpty(type);
        if (temporary.readPayload(static_cast<const char*>(source), SIZE_MAX) < 0)
            vi::throwTruncated();
        assignInPlace(temporary.data, false);
        return;
    }
    // The cases below resize the destination before copying, which would damage the source if both
    // were the same object.
    if (source == data)
        return;
    switch (type) {
    case kindM: {
        DvMatrix* d = static_cast<DvMatrix*>(data);
        const DvMatrix* s = static_cast<const DvMatrix*>(source);
        DvMatrix_assign(d, s->rows, s->cols, 0, nullptr, 0);
        DvMatrix_copy(d, s);
        // Failure of the C functions shows only as missing data. An empty shape has no elements
        // and may rightly have none.
        if (s->rows && s->cols && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindV: {
        DvVector* d = static_cast<DvVector*>(data);
        const DvVector* s = static_cast<const DvVector*>(source);
        DvVector_assign(d, s->size, nullptr);
        DvVector_copy(d, s);
        if (s->size && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindY: {
        Tensor* d = static_cast<Tensor*>(data);
        const Tensor* s = static_cast<const Tensor*>(source);
        d->setSize(s->dims(), s->extents());
        *d = *s;
        break;
    }
    case kindQ:
        *static_cast<DvQuaternion*>(data) = *static_cast<const DvQuaternion*>(source);
        break;
    case kindN:
        *static_cast<BinaryObject*>(data) = *static_cast<const BinaryObject*>(source);
        break;
    case kindL:
        static_cast<IntList*>(data)->IntList::operator=(*static_cast<const IntList*>(source));
        break;
    case kindU:
        static_cast<LabelList*>(data)->isShallowCopyOf(*static_cast<const LabelList*>(source));
        break;
    case kindA:
        // Only the list of matrices is assigned; the destination object itself stays in place.
        static_cast<MatrixArray*>(data)->matrices = static_cast<const MatrixArray*>(source)->matrices;
        break;
    default:
        break;
    }
}

// Moves the value without copying pool objects. The other variant must be a different one that
// owns its value, because neither its reference flag nor its deleter is carried over.
void Variant::takeOver(Variant& other)
{
    // this becomes other's owned value; other becomes empty.
    clear();
    value = other.value;
    type = other.type;
    // An inline scalar's pointer leads into the other object and would dangle once that is gone,
    // so it is redirected to this object's copy. Pool pointers are simply handed over.
    if (other.data == &other.value)
        data = &value;
    else
        data = other.data;
    // Emptying the other variant keeps its destructor from releasing the storage that now belongs
    // here.
    other.data = nullptr;
    other.type = 0;
}

// Central entry for changing a value. An empty variant takes on kind t, an equal kind is
// overwritten in place, and an owned value of another kind is replaced. A reference keeps its
// kind, so a differing source is converted to it. With t of 0 a given source is read as the
// current kind, and a null source clears an owned value.
void Variant::set(Type t, const void* source, bool serialized)
{
    Type current = type;
    if (current == 0) {
        if (t == 0)
            return;
        if (source)
            createFrom(t, source, serialized);
        else
            createEmpty(t);
        return;
    }
    if (t == 0) {
        if (source) {
            assignInPlace(source, serialized);
            return;
        }
        if (!reference) {
            clear();
            return;
        }
        // a reference cannot become empty: the conversion below fails
    } else if (t == current) {
        // A null source of the same kind leaves the value as it is, whereas a null source of a
        // different kind yields a default value below.
        if (source)
            assignInPlace(source, serialized);
        return;
    }
    if (!reference) {
        // The old value is released before the source is read, so source must not point into this
        // variant's own storage.
        clear();
        if (source)
            createFrom(t, source, serialized);
        else
            createEmpty(t);
        return;
    }
    Variant temporary;
    try {
        // The temporary is empty, so this call takes the creation path. The next one converts the
        // result and comes back to set() with the reference's own kind, ending in assignInPlace().
        // For a bound int given a double, the temporary holds the double, toInt32() converts it
        // and four bytes are written to the int.
        temporary.set(t, source, serialized);
        setValueKeepType(temporary);
    } catch (const std::bad_alloc&) {
        // Running out of memory is not a type mismatch, so it passes through unchanged; other
        // exceptions become the mismatch message.
        throw;
    } catch (...) {
        temporary.clear();
        DvString text(std::string("Reference type mismatch, expected ") + nameOfType(current) + " got " +
                      nameOfType(t));
        throw DvException(256, text);
    }
}

// Assigning to a reference writes into its variable, converting if the kinds differ. Assigning
// from a reference copies the value it refers to, not the binding.
Variant& Variant::operator=(const Variant& other)
{
    if (this != &other)
        set(other.type, other.data, false);
    return *this;
}

// Takes the other value but converts it to this variant's kind. An empty variant has no kind to
// keep and adopts the other's. Each case converts into a local first, so a failed conversion
// throws before the destination is changed, and then calls set() with the unchanged type.
void Variant::setValueKeepType(const Variant& other)
{
    if (other.type == type || (other.type == kindS && type == kindT) || type == 0) {
        if (&other != this)
            set(other.type, other.data, false);
        return;
    }
    switch (type) {
    case kindB: {
        bool v = other.toBool();
        set(type, &v, false);
        break;
    }
    case kindF: {
        double v = other.toDouble();
        set(type, &v, false);
        break;
    }
    case kindI: {
        int v = other.toInt32();
        set(type, &v, false);
        break;
    }
    case kindJ: {
        long v = other.toInt64();
        set(type, &v, false);
        break;
    }
    case kindL: {
        IntList v = other.toIntList();
        set(type, &v, false);
        break;
    }
    case kindM: {
        Matrix v = other.toMatrix();
        set(type, &v, false);
        break;
    }
    case kindN: {
        BinaryObject v = other.toBinaryObject();
        set(type, &v, false);
        break;
    }
    case kindQ: {
        Quaternion v = other.toQuaternion();
        set(type, &v, false);
        break;
    }
    case kindU: {
        LabelList v = other.toLabelList();
        set(type, &v, false);
        break;
    }
    case kindV: {
        Vector v = other.toVector();
        set(type, &v, false);
        break;
    }
    case kindY: {
        Tensor v = other.toTensor();
        set(type, &v, false);
        break;
    }
    case kindA: {
        // A source that is no matrix (an order-3 tensor, say) or whose matrix
        // the array cannot take is converted to a matrix array as a whole.
        try {
            Matrix m = other.toMatrix();
            // The matrix is loaded into the existing array. The fallback assigns a value of the
            // same kind, which also goes in place, so a reference stays bound either way.
            static_cast<MatrixArray*>(data)->fromMatrix(m);
        } catch (const DvException&) {
            *this = Variant(other.toMatrixArray());
        }
        break;
    }
    case kindS:
    // The local string is independent of both variants, so it survives the release of the old
    // buffer. set() then picks the short or long kind by length.
    case kindT: {
        // A text destination takes the source's text.
        std::string text = other.toStdString();
        set(kindT, text.c_str(), false);
        break;
    }
    default:
        break; // an unknown destination stays as it is
    }
}

// Copies the value to out. Scalars return their byte count, text its full length plus one,
// serialized objects their payload size, and plain objects 0. For a plain object, out must already
// be a constructed object of the matching class.
size_t Variant::get(void* out, bool serialized, size_t outSize) const
{
    // A null out yields 0 even for text, so it cannot be used to ask for the needed size; pass a
    // valid pointer with outSize 0 instead.
    if (!out || type == 0 || !data)
        return 0;
    switch (type) {
    case kindB:
        *static_cast<bool*>(out) = vi::boolAt(data);
        return 1;
    case kindI:
        std::memcpy(out, data, 4);
        return 4;
    case kindJ:
    case kindF:
        std::memcpy(out, data, 8);
        return 8;
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(data);
        size_t n = std::strlen(text);
        if (outSize > 0) {
            // Text is cut to fit, but the result still reports the full need: "matrix" with
            // outSize 5 writes "matr" and a terminator and returns 7.
            size_t keep = n < outSize ? n : outSize - 1;
            std::memmove(out, text, keep);
            static_cast<char*>(out)[keep] = '\0';
        }
        return n + 1;
    }
    default:
        break;
    }
    if (!vi::isKnownKind(type))
        return 0;
    if (serialized) {
        // The first byte of the serialized form is left out, so a form of 41 bytes gives a payload
        // of 40. This matches what set() expects with serialized, where the kind is passed
        // separately.
        int size = serialize(nullptr) - 1;
        // A payload is copied whole or not at all. The size is returned in both cases, so the
        // caller has to compare it with outSize.
        if (size_t(size) <= outSize) {
            std::unique_ptr<char[]> buffer(new char[size_t(size) + 1]);
            serialize(buffer.get());
            std::memcpy(out, buffer.get() + 1, size_t(size));
        }
        return size_t(size);
    }
    if (out == data)
        return 0;
    switch (type) {
    case kindM: {
        DvMatrix* d = static_cast<DvMatrix*>(out);
        const DvMatrix* s = static_cast<const DvMatrix*>(data);
        DvMatrix_copy(d, s);
        if (s->rows && s->cols && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindV: {
        DvVector* d = static_cast<DvVector*>(out);
        const DvVector* s = static_cast<const DvVector*>(data);
        DvVector_copy(d, s);
        if (s->size && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindQ:
        *static_cast<DvQuaternion*>(out) = *static_cast<const DvQuaternion*>(data);
        break;
    case kindN: {
        const BinaryObject* s = static_cast<const BinaryObject*>(data);
        static_cast<BinaryObject*>(out)->setData(s->size, s->data);
        break;
    }
    case kindY:
        *static_cast<Tensor*>(out) = *static_cast<const Tensor*>(data);
        break;
    case kindL:
        static_cast<IntList*>(out)->IntList::operator=(*static_cast<const IntList*>(data));
        break;
    case kindU:
        static_cast<LabelList*>(out)->isShallowCopyOf(*static_cast<const LabelList*>(data));
        break;
    case kindA:
        static_cast<MatrixArray*>(out)->matrices = static_cast<const MatrixArray*>(data)->matrices;
        break;
    default:
        break;
    }
    // Copied objects return 0 just as an empty variant does, so the result does not tell success
    // from nothing copied.
    return 0;
}

// The text rule works in one direction: a kindT variant accepts kindS, but a kindS variant does
// not accept kindT. setValueKeepType() uses the same rule for direct assignment.
bool Variant::typeMatches(const Variant& other) const
{
    return type == other.type || (type == kindT && other.type == kindS);
}

// ---- references ----------------------------------------------------------------

namespace {
// Binds directly to the variable without going through set(), which would copy it. The variable
// must outlive the reference and its copies.
Variant makeReference(Variant::Type t, void* p)
{
    Variant v;
    v.reference = 1;
    v.type = t;
    v.data = p;
    // Even if this return copies the object, the copy constructor carries the binding along.
    return v;
}
} // namespace

Variant Variant::fromReference(bool& variable) { return makeReference(kindB, &variable); }
Variant Variant::fromReference(double& variable) { return makeReference(kindF, &variable); }
Variant Variant::fromReference(int& variable) { return makeReference(kindI, &variable); }
// Signed and unsigned variables share a kind because reads and writes move only raw bytes of the
// same width.
Variant Variant::fromReference(unsigned int& variable) { return makeReference(kindI, &variable); }
Variant Variant::fromReference(long& variable) { return makeReference(kindJ, &variable); }
Variant Variant::fromReference(unsigned long& variable) { return makeReference(kindJ, &variable); }
Variant Variant::fromReference(DvMatrix& variable) { return makeReference(kindM, &variable); }
Variant Variant::fromReference(Tensor& variable) { return makeReference(kindY, &variable); }
Variant Variant::fromReference(DvQuaternion& variable) { return makeReference(kindQ, &variable); }
Variant Variant::fromReference(DvVector& variable) { return makeReference(kindV, &variable); }
Variant Variant::fromReference(IntList& variable) { return makeReference(kindL, &variable); }
Variant Variant::fromReference(LabelList& variable) { return makeReference(kindU, &variable); }
Variant Variant::fromReference(BinaryObject& variable) { return makeReference(kindN, &variable); }
Variant Variant::fromReference(MatrixArray& variable) { return makeReference(kindA, &variable); }

// A null p asks whether this is a reference at all; any other p asks whether it is bound to
// exactly that address.
bool Variant::isReference(const void* p) const { return reference != 0 && (p == nullptr || data == p); }

// ---- equality ------------------------------------------------------------------------

bool Variant::operator==(const Variant& other) const
{
    // An empty variant equals nothing, not even another empty one or itself.
    if (type == 0)
        return false;
    // The two text kinds differ only in storage, so they may be compared with each other.
    bool texts = vi::isText(type) && vi::isText(other.type);
    if (type != other.type && !texts)
        return false;
    if (!data || !other.data)
        return false;
    switch (type) {
    case kindB:
        return vi::boolAt(data) == vi::boolAt(other.data);
    case kindF:
        // Exact comparison: a NaN is unequal even to itself, and 0.0 equals -0.0.
        return *static_cast<const double*>(data) == *static_cast<const double*>(other.data);
    case kindI:
        return vi::int32At(data) == vi::int32At(other.data);
    case kindJ:
        return vi::int64At(data) == vi::int64At(other.data);
    case kindS:
    case kindT:
        return std::strcmp(static_cast<const char*>(data), static_cast<const char*>(other.data)) == 0;
    case kindL: {
        const IntList& a = *static_cast<const IntList*>(data);
        const IntList& b = *static_cast<const IntList*>(other.data);
        if (a.count != b.count)
            return false;
        for (uint64_t i = 0; i < a.count; ++i)
            if (a.data[i] != b.data[i])
                return false;
        return true;
    }
    case kindU: {
        const LabelList& a = *static_cast<const LabelList*>(data);
        const LabelList& b = *static_cast<const LabelList*>(other.data);
        if (a.count != b.count)
            return false;
        // Entries of string lists are compared without regard to case, unlike single texts above,
        // where case matters.
        for (uint64_t i = 0; i < a.count; ++i)
            if (strcasecmp(a.data[i].text, b.data[i].text) != 0)
                return false;
        return true;
    }
    case kindM:
        return sameMatrix(vi::matrixAt(data), *static_cast<const DvMatrix*>(other.data));
    case kindV:
        return vi::vectorAt(data) == *static_cast<const DvVector*>(other.data);
    case kindQ:
        return vi::quaternionAt(data) == *static_cast<const DvQuaternion*>(other.data);
    case kindN:
        return *static_cast<const BinaryObject*>(data) == *static_cast<const BinaryObject*>(other.data);
    case kindY:
        return *static_cast<const Tensor*>(data) == *static_cast<const Tensor*>(other.data);
    case kindA: {
        const MatrixArray& a = *static_cast<const MatrixArray*>(data);
        const MatrixArray& b = *static_cast<const MatrixArray*>(other.data);
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameMatrix(a[i], b[i]))
                return false;
        return true;
    }
    default:
        return false;
    }
}

bool Variant::fuzzyIsEqual(const Variant& other, double tolerance) const
{
    // Tolerance applies only between equal kinds. An int 1 and a double 1.0 go to the exact
    // comparison and are unequal.
    if (type == 0 || type != other.type || !data || !other.data)
        return *this == other;
    switch (type) {
    case kindF: {
        double a = *static_cast<const double*>(data), b = *static_cast<const double*>(other.data);
        // The limit is inclusive: 1.0 and 1.5 are equal at tolerance 0.5. A NaN on either side
        // gives false.
        return std::fabs(a - b) <= tolerance;
    }
    case kindM:
        return sameMatrix(vi::matrixAt(data), *static_cast<const DvMatrix*>(other.data), tolerance);
    case kindV:
        return vi::vectorAt(data).isEqual(*static_cast<const DvVector*>(other.data), tolerance);
    case kindY:
        return static_cast<const Tensor*>(data)->isEqual(*static_cast<const Tensor*>(other.data), tolerance);
    case kindA: {
        const MatrixArray& a = *static_cast<const MatrixArray*>(data);
        const MatrixArray& b = *static_cast<const MatrixArray*>(other.data);
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameMatrix(a[i], b[i], tolerance))
                return false;
        return true;
    }
    case kindQ:
        return DvQuaternion_compare(static_cast<const DvQuaternion*>(data),
                                    static_cast<const DvQuaternion*>(other.data), tolerance) == 0;
    // Integers, booleans, text, lists and binary objects have no tolerance and are compared
    // exactly.
    default:
        return *this == other;
    }
}

// Resets the value but keeps the kind. It writes through data, so a reference resets its bound
// variable.
void Variant::zeroValue()
{
    if (!data)
        return;
    switch (type) {
    case kindB:
        *static_cast<bool*>(data) = false;
        break;
    case kindI:
        std::memset(data, 0, 4);
        break;
    case kindJ:
        std::memset(data, 0, 8);
        break;
    case kindF:
        *static_cast<double*>(data) = 0.0;
        break;
    case kindS:
    case kindT:
        static_cast<char*>(data)[0] = '\0';
        break;
    case kindL:
        // Only the count is reset; the list's data pointer is left alone.
        static_cast<IntList*>(data)->count = 0;
        break;
    case kindU:
        static_cast<LabelList*>(data)->count = 0;
        break;
    case kindM:
        DvMatrix_setZero(static_cast<DvMatrix*>(data));
        break;
    case kindV:
        DvVector_setZero(static_cast<DvVector*>(data));
        break;
    case kindY:
        static_cast<Tensor*>(data)->setZero();
        break;
    case kindA:
        static_cast<MatrixArray*>(data)->zeroAll();
        break;
    case kindN:
        static_cast<BinaryObject*>(data)->clear();
        break;
    case kindQ: {
        DvQuaternion* q = static_cast<DvQuaternion*>(data);
        // The neutral quaternion is the identity rotation, w of 1 and the rest 0, not four zeros.
        q->w = 1.0;
        q->x = q->y = q->z = 0.0;
        break;
    }
    default:
        break;
    }
}

// These names appear in the mismatch message of set(), so both text kinds read the same there.
std::string Variant::nameOfType(Type t)
{
    switch (t) {
    case kindB:
        return "bool";
    case kindI:
        return "int32_t";
    case kindJ:
        return "int64_t";
    case kindF:
        return "double";
    case kindS:
    case kindT:
        return "String";
    case kindM:
        return "Matrix";
    case kindV:
        return "Vector";
    case kindQ:
        return "Quaternion";
    case kindY:
        return "Tensor";
    case kindL:
        return "Integer list";
    case kindU:
        return "String list";
    case kindN:
        return "Binary object";
    case kindA:
        return "MatrixArray";
    default:
        // An unknown code gives an empty name, which leaves a blank at that place in the message.
        return std::string();
    }
}

} // namespace davrel
