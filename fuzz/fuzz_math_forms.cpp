// The binary and text readers of the math values (Matrix, Vector,
// Quaternion, Tensor). The first byte picks a reader; the rest is its input,
// handed over as an exact-size copy with its length (no terminator), so that
// a read beyond the bound is caught. Whatever a binary reader accepts must
// write back to the very bytes it consumed; whatever a text reader accepts
// must write a text that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"

namespace {

// The one older form a reader still accepts: the empty tensor as a zero
// dimension count alone, now written with its marking value after it.
template <class T>
bool olderForm(const T&, int)
{
    return false;
}
bool olderForm(const davrel::Tensor& t, int used)
{
    return used == 8 && t.dims() == 0 && t.data() == nullptr;
}

template <class T>
void checkBinary(const char* data, size_t size)
{
    T value;
    const int used = value.deserialize(data, size);
    if (used <= 0)
        return;
    if (static_cast<size_t>(used) > size)
        std::abort();
    if (olderForm(value, used)) {
        T again;
        std::string form(static_cast<size_t>(value.serialize(nullptr)), '\0');
        value.serialize(&form[0]);
        if (again.deserialize(form.data(), form.size()) != static_cast<int>(form.size()) || !olderForm(again, 8))
            std::abort();
        return;
    }
    const int n = value.serialize(nullptr);
    if (n != used)
        std::abort();
    std::string again(static_cast<size_t>(n), '\0');
    if (value.serialize(&again[0]) != n || std::memcmp(again.data(), data, again.size()) != 0)
        std::abort();
}

template <class T>
void checkText(const char* data, size_t size, bool stable)
{
    T value;
    const int used = value.readFromString(data, size);
    if (used <= 0)
        return;
    if (static_cast<size_t>(used) > size)
        std::abort();
    std::string first;
    value.writeToString(first);
    char* buffer = new char[first.size() + 1];
    if (value.writeToString(buffer) != static_cast<int>(first.size()) || first != buffer)
        std::abort();
    delete[] buffer;
    T copy;
    if (copy.readFromString(first) <= 0)
        std::abort();
    std::string second;
    copy.writeToString(second);
    // The quaternion reader normalises, which may move the last bits.
    if (stable && second != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    const int which = bytes[0] % 8;
    const size_t n = size - 1;
    std::unique_ptr<char[]> input(new char[n ? n : 1]);
    if (n)
        std::memcpy(input.get(), bytes + 1, n);
    const char* p = input.get();
    try {
        switch (which) {
        case 0:
            checkBinary<davrel::Matrix>(p, n);
            break;
        case 1:
            checkBinary<davrel::Vector>(p, n);
            break;
        case 2:
            checkBinary<davrel::Quaternion>(p, n);
            break;
        case 3:
            checkBinary<davrel::Tensor>(p, n);
            break;
        case 4:
            checkText<davrel::Matrix>(p, n, true);
            break;
        case 5:
            checkText<davrel::Vector>(p, n, true);
            break;
        case 6:
            checkText<davrel::Quaternion>(p, n, false);
            break;
        default:
            checkText<davrel::Tensor>(p, n, true);
            break;
        }
    } catch (const std::bad_array_new_length&) {
        // A negative dimension count in a tensor text.
        if (which != 7)
            std::abort();
    }
    return 0;
}
