// Arrays, strings and string arrays of the types library.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "dvtypes.h"
#include "dvtypes_internal.h"

using dvtypes_detail::allocate;
using dvtypes_detail::mulSize;
using dvtypes_detail::RawRecord;
using dvtypes_detail::release;

namespace {

std::atomic<int> g_failAllocations{0};
std::atomic<int> g_skipAllocations{0};

typedef unsigned char byte;

inline bool isOwned(const DvArray* a) { return (a->flags & DV_DATA_OWNED) != 0; }
inline bool isText(const DvArrayDescriptor* d) { return d != nullptr && (d->flags & DV_DESCRIPTOR_TEXT) != 0; }
inline DvSize elementSize(const DvArrayDescriptor* d) { return d != nullptr ? d->elementSize : 0; }

byte* at(const DvArray* a, DvSize i) { return static_cast<byte*>(a->data) + i * a->descriptor->elementSize; }

void initRange(const DvArrayDescriptor* d, byte* p, DvSize n)
{
    if (n == 0)
        return;
    if (d->init != nullptr) {
        for (DvSize i = 0; i < n; ++i)
            d->init(p + i * d->elementSize);
    } else {
        std::memset(p, 0, n * d->elementSize);
    }
}

void destroyRange(const DvArrayDescriptor* d, byte* p, DvSize n)
{
    if (d == nullptr || d->destroy == nullptr)
        return;
    for (DvSize i = 0; i < n; ++i)
        d->destroy(p + i * d->elementSize);
}

// copy-constructs n elements into raw memory; on failure nothing is left to destroy
bool copyRange(const DvArrayDescriptor* d, byte* dst, const byte* src, DvSize n)
{
    if (n == 0)
        return true;
    if (d->copy == nullptr) {
        std::memcpy(dst, src, n * d->elementSize);
        return true;
    }
    for (DvSize i = 0; i < n; ++i) {
        if (d->copy(dst + i * d->elementSize, src + i * d->elementSize) != 0) {
            destroyRange(d, dst, i);
            return false;
        }
    }
    return true;
}

// moves n elements from src into raw dst (distinct blocks, or dst < src, or dst > src: element order chosen so overlap is safe)
void moveRange(const DvArrayDescriptor* d, byte* dst, byte* src, DvSize n)
{
    if (n == 0 || dst == src)
        return;
    if (d->move == nullptr) {
        std::memmove(dst, src, n * d->elementSize);
        return;
    }
    const DvSize es = d->elementSize;
    if (dst < src) {
        for (DvSize i = 0; i < n; ++i)
            d->move(dst + i * es, src + i * es);
    } else {
        for (DvSize i = n; i-- > 0;)
            d->move(dst + i * es, src + i * es);
    }
}

// releases owned storage and its elements; the record keeps its descriptor
void releaseAll(DvArray* a)
{
    if (isOwned(a) && a->data != nullptr) {
        if (a->descriptor != nullptr)
            destroyRange(a->descriptor, static_cast<byte*>(a->data), a->count);
        release(a->data);
    }
    a->data = nullptr;
    a->count = 0;
    a->reserved = 0;
}

// allocation failure: the array is left empty with a null data pointer
int fail(DvArray* a)
{
    releaseAll(a);
    a->flags = DV_DATA_OWNED;
    return -1;
}

// moves the contents of src (a library temporary) into a, releasing a's old contents
void adopt(DvArray* a, DvArray* src)
{
    releaseAll(a);
    a->data = src->data;
    a->count = src->count;
    a->reserved = src->reserved;
    a->flags = src->flags;
    a->descriptor = src->descriptor;
}

// Ensures owned storage for at least minCount elements, keeping the elements.
// Wrapped storage is copied, never freed. geometric: grow by half again.
int grow(DvArray* a, DvSize minCount, bool geometric)
{
    const DvArrayDescriptor* d = a->descriptor;
    if (d == nullptr || d->elementSize == 0)
        return -1;
    if (isOwned(a) && a->data != nullptr && a->reserved >= minCount)
        return 0;
    if (minCount == 0) {
        if (!isOwned(a)) {
            a->data = nullptr;
            a->count = a->reserved = 0;
            a->flags = DV_DATA_OWNED;
        }
        return 0;
    }
    DvSize newReserved = minCount;
    if (geometric && isOwned(a) && a->data != nullptr) {
        DvSize g = a->reserved + a->reserved / 2;
        if (g > newReserved && g >= a->reserved)
            newReserved = g;
    }
    DvSize bytes = 0;
    if (!mulSize(newReserved, d->elementSize, &bytes)) {
        newReserved = minCount;
        if (!mulSize(newReserved, d->elementSize, &bytes))
            return fail(a);
    }
    byte* p = static_cast<byte*>(allocate(bytes));
    if (p == nullptr)
        return fail(a);
    if (a->data != nullptr && a->count > 0) {
        if (isOwned(a)) {
            moveRange(d, p, static_cast<byte*>(a->data), a->count);
            release(a->data);
        } else if (!copyRange(d, p, static_cast<const byte*>(a->data), a->count)) {
            release(p);
            return fail(a);
        }
    } else if (isOwned(a) && a->data != nullptr) {
        release(a->data);
    }
    a->data = p;
    a->reserved = newReserved;
    a->flags = DV_DATA_OWNED;
    return 0;
}

// gives a wrapped array owned storage of its own
int makeOwned(DvArray* a)
{
    if (isOwned(a))
        return 0;
    return grow(a, a->count, false);
}

// number of characters of a text array (before its terminator)
inline DvSize textLength(const DvArray* a) { return a->count > 0 ? a->count - 1 : 0; }

bool pointsInto(const DvArray* a, const void* p)
{
    if (a->data == nullptr || p == nullptr || a->descriptor == nullptr)
        return false;
    const byte* b = static_cast<const byte*>(a->data);
    const byte* q = static_cast<const byte*>(p);
    return q >= b && q < b + a->reserved * a->descriptor->elementSize;
}

// ---- string-array element hooks -------------------------------------

void stringInit(void* e)
{
    DvArray* s = static_cast<DvArray*>(e);
    s->data = nullptr;
    s->count = 0;
    s->reserved = 0;
    s->flags = DV_DATA_OWNED;
    s->descriptor = &g_dvStringDescriptor;
}

int stringCopy(void* dst, const void* src)
{
    const DvArray* s = static_cast<const DvArray*>(src);
    DvArray* t = static_cast<DvArray*>(dst);
    DvArray_construct(t, &g_dvStringDescriptor, s->count, s->data);
    return (s->count > 0 && t->data == nullptr) ? -1 : 0;
}

void stringDestroy(void* e) { DvArray_destruct(static_cast<DvArray*>(e)); }

int stringCompare(const void* a, const void* b)
{
    return DvArray_compare(static_cast<const DvArray*>(a), static_cast<const DvArray*>(b));
}

} // namespace

namespace dvtypes_detail {
void* allocate(std::size_t bytes) noexcept
{
    int skip = g_skipAllocations.load(std::memory_order_relaxed);
    while (skip > 0) {
        if (g_skipAllocations.compare_exchange_weak(skip, skip - 1, std::memory_order_relaxed))
            return std::malloc(bytes);
    }
    int n = g_failAllocations.load(std::memory_order_relaxed);
    while (n > 0) {
        if (g_failAllocations.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return nullptr;
    }
    return std::malloc(bytes);
}
} // namespace dvtypes_detail

extern "C" {

const DvArrayDescriptor g_dvStringDescriptor = {
    1, DV_DESCRIPTOR_TEXT, nullptr, nullptr, nullptr, nullptr, nullptr, "DvString"};
const DvArrayDescriptor g_dvByteArrayDescriptor = {
    1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "DvByteArray"};
const DvArrayDescriptor g_dvIntArrayDescriptor = {
    sizeof(int32_t), 0, nullptr, nullptr, nullptr, nullptr, nullptr, "DvIntArray"};
const DvArrayDescriptor g_dvStringArrayDescriptor = {
    sizeof(DvArray), 0, stringInit, stringCopy, stringDestroy, nullptr, stringCompare, "DvStringArray"};

DVTYPES_API void dvtypes_testFailAllocations(int n)
{
    g_skipAllocations.store(0);
    g_failAllocations.store(n > 0 ? n : 0);
}

DVTYPES_API void dvtypes_testFailAllocationsAfter(int skip, int n)
{
    g_failAllocations.store(n > 0 ? n : 0);
    g_skipAllocations.store(n > 0 && skip > 0 ? skip : 0);
}

DVTYPES_API int DvArray_construct(DvArray* a, const DvArrayDescriptor* d, DvSize n, const void* source)
{
    a->data = nullptr;
    a->count = 0;
    a->reserved = 0;
    a->flags = DV_DATA_OWNED;
    a->descriptor = d;
    if (n == 0)
        return 0;
    DvSize bytes = 0;
    if (d == nullptr || d->elementSize == 0 || !mulSize(n, d->elementSize, &bytes))
        return -1;
    byte* p = static_cast<byte*>(allocate(bytes));
    if (p == nullptr)
        return -1;
    if (source != nullptr) {
        if (!copyRange(d, p, static_cast<const byte*>(source), n)) {
            release(p);
            return -1;
        }
    } else {
        initRange(d, p, n);
    }
    if (isText(d))
        p[n - 1] = 0;
    a->data = p;
    a->count = n;
    a->reserved = n;
    return 0;
}

DVTYPES_API int DvArray_copyConstruct(DvArray* destination, const DvArray* source)
{
    return DvArray_construct(destination, source->descriptor, source->count, source->data);
}

DVTYPES_API int DvArray_copy(DvArray* destination, const DvArray* source)
{
    if (destination == source)
        return 0;
    const DvArrayDescriptor* d = source->descriptor != nullptr ? source->descriptor : destination->descriptor;
    RawRecord<DvArray> tmp;
    if (DvArray_construct(tmp.get(), d, source->count, source->data) != 0) {
        fail(destination);
        destination->descriptor = d;
        return -1;
    }
    adopt(destination, tmp.get());
    return 0;
}

DVTYPES_API int DvArray_assign(DvArray* a, DvSize n, const void* items)
{
    if (n > 0 && (a->descriptor == nullptr || items == nullptr))
        return -1;
    RawRecord<DvArray> tmp;
    if (DvArray_construct(tmp.get(), a->descriptor, n, items) != 0)
        return fail(a);
    adopt(a, tmp.get());
    return 0;
}

DVTYPES_API int DvArray_reserve(DvArray* a, DvSize n)
{
    if (n == 0)
        return 0;
    return grow(a, std::max(n, a->count), false);
}

DVTYPES_API int DvArray_resize(DvArray* a, DvSize n)
{
    const DvArrayDescriptor* d = a->descriptor;
    if (n == a->count)
        return 0;
    if (d == nullptr || d->elementSize == 0)
        return -1;
    if (n < a->count) {
        if (makeOwned(a) != 0)
            return -1;
        destroyRange(d, at(a, n), a->count - n);
        a->count = n;
    } else {
        if (grow(a, n, false) != 0)
            return -1;
        initRange(d, at(a, a->count), n - a->count);
        a->count = n;
    }
    if (isText(d) && n > 0)
        static_cast<char*>(a->data)[n - 1] = 0;
    return 0;
}

DVTYPES_API int DvArray_insert(DvArray* a, DvSize index, DvSize n, const void* items)
{
    if (n == 0)
        return 0;
    const DvArrayDescriptor* d = a->descriptor;
    if (d == nullptr || d->elementSize == 0 || items == nullptr)
        return -1;
    const bool text = isText(d);
    const DvSize len = text ? textLength(a) : a->count;
    const DvSize idx = std::min(index, len);
    DvSize newCount = 0;
    if (__builtin_add_overflow(len, n, &newCount) || (text && __builtin_add_overflow(newCount, 1, &newCount)))
        return fail(a);
    DvSize bytes = 0;
    if (!mulSize(n, d->elementSize, &bytes))
        return fail(a);

    // Items that live in this array, or that need a fallible copy, are copied first.
    byte* staged = nullptr;
    if (d->copy != nullptr || pointsInto(a, items)) {
        staged = static_cast<byte*>(allocate(bytes));
        if (staged == nullptr)
            return fail(a);
        if (!copyRange(d, staged, static_cast<const byte*>(items), n)) {
            release(staged);
            return fail(a);
        }
    }
    if (grow(a, newCount, true) != 0) {
        if (staged != nullptr) {
            destroyRange(d, staged, n);
            release(staged);
        }
        return -1;
    }
    // a text array that had no terminator gets one below; the tail includes the old terminator
    const DvSize tail = text ? (a->count > 0 ? a->count - idx : 0) : a->count - idx;
    moveRange(d, at(a, idx + n), at(a, idx), tail);
    if (staged != nullptr) {
        moveRange(d, at(a, idx), staged, n);
        release(staged);
    } else {
        std::memcpy(at(a, idx), items, bytes);
    }
    a->count = newCount;
    if (text)
        static_cast<char*>(a->data)[newCount - 1] = 0;
    return 0;
}

DVTYPES_API int DvArray_append(DvArray* a, const DvArray* other)
{
    if (other->count == 0)
        return 0;
    if (a->descriptor == nullptr)
        a->descriptor = other->descriptor;
    if (other->descriptor != nullptr && elementSize(other->descriptor) != elementSize(a->descriptor))
        return -1;
    DvSize n = other->count;
    if (isText(a->descriptor)) {
        n = textLength(other);
        if (n == 0)
            return 0;
    }
    return DvArray_insert(a, DV_SIZE_ALL_ONES, n, other->data);
}

DVTYPES_API void DvArray_swap(DvArray* a, DvArray* b)
{
    std::swap(a->data, b->data);
    std::swap(a->count, b->count);
    std::swap(a->reserved, b->reserved);
    std::swap(a->flags, b->flags);
    std::swap(a->descriptor, b->descriptor);
}

DVTYPES_API int DvArray_compare(const DvArray* a, const DvArray* b)
{
    if (a == b)
        return 0;
    const bool textA = isText(a->descriptor), textB = isText(b->descriptor);
    const DvSize na = textA ? textLength(a) : a->count;
    const DvSize nb = textB ? textLength(b) : b->count;
    if (na == 0 || nb == 0)
        return na == nb ? 0 : (na < nb ? -1 : 1);
    if (a->descriptor != b->descriptor) {
        if (elementSize(a->descriptor) != elementSize(b->descriptor) || textA != textB)
            return std::less<const void*>()(a->descriptor, b->descriptor) ? -1 : 1;
    }
    const DvArrayDescriptor* d = a->descriptor;
    const DvSize n = std::min(na, nb);
    if (d->compare != nullptr) {
        for (DvSize i = 0; i < n; ++i) {
            int c = d->compare(at(a, i), at(b, i));
            if (c != 0)
                return c < 0 ? -1 : 1;
        }
    } else {
        int c = std::memcmp(a->data, b->data, n * d->elementSize);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

DVTYPES_API void DvArray_destruct(DvArray* a)
{
    releaseAll(a);
    a->flags = 0;
}

// ---- strings ---------------------------------------------------------

DVTYPES_API int DvString_assign(DvString* s, DvSize n, const char* characters)
{
    DvArray* a = s;
    if (a->descriptor == nullptr)
        a->descriptor = &g_dvStringDescriptor;
    if (n <= 1 || characters == nullptr) {
        if (isOwned(a) && a->data != nullptr) {
            a->count = 0;
        } else {
            a->data = nullptr;
            a->count = a->reserved = 0;
            a->flags = DV_DATA_OWNED;
        }
        return 0;
    }
    const DvSize len = n - 1;
    if (isOwned(a) && a->data != nullptr && a->reserved >= n) {
        std::memmove(a->data, characters, len);
        static_cast<char*>(a->data)[len] = 0;
        a->count = n;
        return 0;
    }
    char* p = static_cast<char*>(allocate(n));
    if (p == nullptr)
        return fail(a);
    std::memcpy(p, characters, len);
    p[len] = 0;
    releaseAll(a);
    a->data = p;
    a->count = a->reserved = n;
    a->flags = DV_DATA_OWNED;
    return 0;
}

DVTYPES_API int DvString_assignCharArray(DvString* s, const char* text)
{
    if (text == nullptr)
        return DvString_assign(s, 0, nullptr);
    return DvString_assign(s, std::strlen(text) + 1, text);
}

DVTYPES_API int DvString_append(DvString* s, const DvString* other)
{
    if (s->descriptor == nullptr)
        s->descriptor = &g_dvStringDescriptor;
    return DvArray_append(s, other);
}

DVTYPES_API int DvString_empty(const DvString* s) { return (s->data == nullptr || s->count <= 1) ? 1 : 0; }

DVTYPES_API int DvString_endsWith(const DvString* s, const char* suffix, int flags)
{
    if (suffix == nullptr)
        return 1;
    const DvSize n = std::strlen(suffix);
    if (n == 0)
        return 1;
    const DvSize len = (s->data != nullptr) ? textLength(s) : 0;
    if (n > len)
        return 0;
    const char* tail = static_cast<const char*>(s->data) + (len - n);
    if (flags == 0)
        return std::memcmp(tail, suffix, n) == 0 ? 1 : 0;
    for (DvSize i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(tail[i]), y = static_cast<unsigned char>(suffix[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return 0;
    }
    return 1;
}

DVTYPES_API int DvString_erase(DvString* s, DvSize start, DvSize n)
{
    const DvSize len = (s->data != nullptr) ? textLength(s) : 0;
    if (start >= len || n == 0)
        return 0;
    if (n > len - start)
        n = len - start;
    if (makeOwned(s) != 0)
        return -1;
    char* p = static_cast<char*>(s->data);
    std::memmove(p + start, p + start + n, len - start - n + 1);
    s->count -= n;
    if (s->count <= 1)
        s->count = 0;
    return 0;
}

DVTYPES_API int DvString_push_back(DvString* s, char c)
{
    if (s->descriptor == nullptr)
        s->descriptor = &g_dvStringDescriptor;
    return DvArray_insert(s, DV_SIZE_ALL_ONES, 1, &c);
}

DVTYPES_API DvSize DvString_replaceAll(DvString* s, const char* before, const char* after)
{
    if (before == nullptr || before[0] == '\0' || s->data == nullptr || s->count <= 1)
        return 0;
    if (after == nullptr)
        after = "";
    const DvSize nb = std::strlen(before), na = std::strlen(after);
    const char* src = static_cast<const char*>(s->data);
    const DvSize len = textLength(s);
    DvSize hits = 0;
    for (DvSize i = 0; i + nb <= len;) {
        if (std::memcmp(src + i, before, nb) == 0) {
            ++hits;
            i += nb;
        } else {
            ++i;
        }
    }
    if (hits == 0)
        return 0;
    // new length = len - hits * nb + hits * na (cannot exceed memory if it fits)
    DvSize grown = 0, newLen = len - hits * nb;
    if (!mulSize(hits, na, &grown) || __builtin_add_overflow(newLen, grown, &newLen) || newLen == DV_SIZE_ALL_ONES) {
        fail(s);
        return 0;
    }
    if (newLen == 0) {
        DvString_assign(s, 0, nullptr);
        return hits;
    }
    char* p = static_cast<char*>(allocate(newLen + 1));
    if (p == nullptr) {
        fail(s);
        return 0;
    }
    DvSize o = 0;
    for (DvSize i = 0; i < len;) {
        if (i + nb <= len && std::memcmp(src + i, before, nb) == 0) {
            std::memcpy(p + o, after, na);
            o += na;
            i += nb;
        } else {
            p[o++] = src[i++];
        }
    }
    p[o] = 0;
    releaseAll(s);
    s->data = p;
    s->count = s->reserved = newLen + 1;
    s->flags = DV_DATA_OWNED;
    return hits;
}

DVTYPES_API int DvString_trimmed(const DvString* source, DvString* destination)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    const DvSize len = (source->data != nullptr) ? textLength(source) : 0;
    const char* p = static_cast<const char*>(source->data);
    DvSize b = 0, e = len;
    while (b < e && blank(p[b]))
        ++b;
    while (e > b && blank(p[e - 1]))
        --e;
    if (e == b)
        return DvString_assign(destination, 0, nullptr);
    return DvString_assign(destination, e - b + 1, p + b);
}

DVTYPES_API int DvStringArray_fromSplicedString(DvStringArray* destination, const char* text, const char* separators)
{
    DvArray* dst = destination;
    if (separators == nullptr)
        separators = "";
    auto isSep = [separators](char c) { return c != '\0' && std::strchr(separators, c) != nullptr; };
    DvSize pieces = 0;
    if (text != nullptr) {
        for (const char* q = text; *q != '\0';) {
            while (*q != '\0' && isSep(*q))
                ++q;
            if (*q == '\0')
                break;
            ++pieces;
            while (*q != '\0' && !isSep(*q))
                ++q;
        }
    }
    RawRecord<DvArray> tmp;
    if (DvArray_construct(tmp.get(), &g_dvStringArrayDescriptor, pieces, nullptr) != 0) {
        fail(dst);
        dst->descriptor = &g_dvStringArrayDescriptor;
        return -1;
    }
    DvSize k = 0;
    if (pieces > 0) {
        for (const char* q = text; *q != '\0';) {
            while (*q != '\0' && isSep(*q))
                ++q;
            if (*q == '\0')
                break;
            const char* start = q;
            while (*q != '\0' && !isSep(*q))
                ++q;
            DvArray* element = reinterpret_cast<DvArray*>(at(tmp.get(), k++));
            if (DvString_assign(static_cast<DvString*>(element), static_cast<DvSize>(q - start) + 1, start) != 0) {
                DvArray_destruct(tmp.get());
                fail(dst);
                dst->descriptor = &g_dvStringArrayDescriptor;
                return -1;
            }
        }
    }
    adopt(dst, tmp.get());
    return 0;
}

} // extern "C"
