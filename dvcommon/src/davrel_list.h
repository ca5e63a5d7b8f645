// The maker's growable array template List (contiguous, with the copy and
// search operations the settings and values code uses) and JanitorClassFunc,
// a deferred member call.
#ifndef DAVREL_LIST_H
#define DAVREL_LIST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvexception.h"

namespace davrel {

// A deferred call: runs object->*function() when destroyed while enabled.
template <class C, typename R>
class JanitorClassFunc
{
public:
    typedef R (C::*Function)();

    JanitorClassFunc(C* object, Function function) : m_object(object), m_function(function), m_enabled(true) {}
    JanitorClassFunc(const JanitorClassFunc&) = delete;
    JanitorClassFunc& operator=(const JanitorClassFunc&) = delete;
    ~JanitorClassFunc()
    {
        if (m_enabled && m_object && m_function)
            (m_object->*m_function)();
    }

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

private:
    C* m_object;
    Function m_function;
    bool m_enabled;
};

// A growable array of plain values (copied byte for byte), in malloc'ed
// storage that never holds fewer than one element.
//
// Growth: a full list grows to count + count / 2 + 1 elements (16, 25, 38,
// 58, ...). Every allocation failure throws std::bad_alloc and leaves the
// list as it was; so does any reallocation of a list that does not own its
// storage.
template <class T>
class List
{
public:
    T* data;
    uint64_t capacity;
    uint64_t count;
    JanitorClassFunc<List<T>, void>* janitor;
    bool ownsData;

    List() : data(nullptr), capacity(0), count(0), janitor(nullptr), ownsData(true) { allocate(16); }
    explicit List(uint64_t n) : data(nullptr), capacity(0), count(0), janitor(nullptr), ownsData(true)
    {
        allocate(n < 1 ? 1 : n);
    }
    List(const List& other) : data(nullptr), capacity(0), count(0), janitor(nullptr), ownsData(true)
    {
        allocate(other.capacity < 1 ? 1 : other.capacity);
        copyElements(other);
    }
    // Element copy: the capacity grows to other's count when smaller.
    List& operator=(const List& other)
    {
        if (this != &other) {
            if (capacity < other.count)
                reallocate(other.count);
            copyElements(other);
        }
        return *this;
    }
    virtual ~List()
    {
        if (janitor) {
            JanitorClassFunc<List<T>, void>* j = janitor;
            janitor = nullptr;
            delete j;
        }
        if (ownsData)
            std::free(data);
        data = nullptr;
    }

    // Changes the capacity only: it becomes max(n, count), at least 1.
    void resize(uint64_t n)
    {
        if (n == capacity)
            return;
        uint64_t c = n < count ? count : n;
        if (c < 1)
            c = 1;
        if (c != capacity)
            reallocate(c);
    }

    void append(const T& value)
    {
        if (count == capacity) {
            // value may live inside the storage that is about to move
            T copy = value;
            reallocate(count + count / 2 + 1);
            data[count] = copy;
        } else {
            data[count] = value;
        }
        ++count;
    }

    // Element min(i, count - 1); an empty list throws DvException 33.
    T& get(uint64_t i)
    {
        if (count == 0)
            throwEmpty();
        return data[i < count ? i : count - 1];
    }
    const T& get(uint64_t i) const
    {
        if (count == 0)
            throwEmpty();
        return data[i < count ? i : count - 1];
    }

    // List<Label> only (defined beside Label): makes this list an
    // element-by-element copy of other, and the case-insensitive stable sort.
    void isShallowCopyOf(const List& other);
    void sortAscending();

protected:
    void copyElements(const List& other)
    {
        count = 0;
        if (other.count)
            std::memcpy(static_cast<void*>(data), static_cast<const void*>(other.data), other.count * sizeof(T));
        count = other.count;
    }

    // Storage for exactly n (>= 1) elements, keeping the used ones.
    void reallocate(uint64_t n)
    {
        if (!ownsData || n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = std::realloc(static_cast<void*>(data), static_cast<size_t>(n * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        data = static_cast<T*>(p);
        capacity = n;
    }

private:
    void allocate(uint64_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = std::malloc(static_cast<size_t>(n * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        data = static_cast<T*>(p);
        capacity = n;
    }

    [[noreturn]] static void throwEmpty() { throw DvException(33, DvString("List.get: list is empty")); }
};

} // namespace davrel

#endif
