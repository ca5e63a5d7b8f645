// The first byte picks a reader; the rest is its input. Binary readers get
// an exact-size copy and its length; text readers a NUL-terminated copy.
// Whatever a binary reader accepts must serialize and read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binaryobject.h"
#include "davrel_label_list.h"
#include "davrel_list_int.h"
#include "matrix_array.h"

namespace {

template <class T>
void checkBinary(const char* data, size_t size)
{
    T value;
    int used = static_cast<int>(value.deserialize(data, size));
    if (used == 0)
        return;
    if (static_cast<size_t>(used) > size)
        std::abort();
    std::vector<char> again(static_cast<size_t>(value.serialize(nullptr)));
    value.serialize(again.data());
    T copy;
    if (static_cast<size_t>(copy.deserialize(again.data(), again.size())) != again.size())
        std::abort();
    std::vector<char> third(static_cast<size_t>(copy.serialize(nullptr)));
    copy.serialize(third.data());
    if (third != again)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    const int which = bytes[0] % 8;
    std::vector<char> input(bytes + 1, bytes + size);
    std::string text(input.begin(), input.end());
    const char* t = text.c_str();
    try {
        switch (which) {
        case 0:
            checkBinary<davrel::BinaryObject>(input.data(), input.size());
            break;
        case 1:
            checkBinary<davrel::LabelList>(input.data(), input.size());
            break;
        case 2:
            checkBinary<davrel::IntList>(input.data(), input.size());
            break;
        case 3:
            checkBinary<davrel::MatrixArray>(input.data(), input.size());
            break;
        case 4: {
            davrel::BinaryObject b;
            b.readFromString(t);
            break;
        }
        case 5: {
            davrel::LabelList l;
            l.readFromString(t);
            break;
        }
        case 6: {
            davrel::IntList l;
            l.readFromString(t);
            break;
        }
        case 7: {
            davrel::MatrixArray a;
            a.readFromString(t);
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        // a reader may still ask for what the input announces, within bounds
    }
    return 0;
}
