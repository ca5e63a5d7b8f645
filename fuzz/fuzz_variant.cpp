// Arbitrary bytes for Variant::deserialize and arbitrary text for
// Variant::readFromString. The first byte picks the reader: bit 0 clear the
// binary reader (given an exact-size copy and its length), bit 0 set the text
// reader (given a NUL-terminated copy; bit 1 selects hexadecimal texts).
// Whatever the binary reader accepts must serialize and read back to the
// same bytes; every value read goes through the writers and conversions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "davrel_variant.h"

namespace {

void exercise(const davrel::Variant& v)
{
    std::string text;
    v.writeToString(text);
    int n = v.writeToString(static_cast<char*>(nullptr));
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    v.writeToString(buffer.data());
    try {
        (void)v.toJsonString(false);
        (void)v.toJsonString(true);
    } catch (const std::logic_error&) {
    }
    try {
        (void)v.toDouble();
    } catch (const DvException&) {
    }
    try {
        (void)v.toInt64();
    } catch (const DvException&) {
    }
    try {
        (void)v.toBool();
    } catch (const DvException&) {
    }
    try {
        (void)v.toLabelList();
    } catch (const DvException&) {
    }
    davrel::Variant copy(v);
    if (!v.empty() && v.type != 'F' && !(copy == v) && v.typeName() != "" && v.type != 'M' && v.type != 'V' &&
        v.type != 'Q' && v.type != 'Y' && v.type != 'A')
        std::abort(); // a copy of a value without NaN semantics equals it
}

void binary(const char* data, size_t size)
{
    davrel::Variant v;
    int used = 0;
    try {
        used = v.deserialize(data, size);
    } catch (const DvException& e) {
        if (e.code() != 278)
            std::abort();
        if (!v.empty())
            std::abort(); // a refused form leaves the Variant unchanged
        return;
    }
    if (used <= 0 || static_cast<size_t>(used) > size)
        std::abort();
    std::vector<char> again(static_cast<size_t>(v.serialize(nullptr)));
    v.serialize(again.data());
    davrel::Variant w;
    if (static_cast<size_t>(w.deserialize(again.data(), again.size())) != again.size())
        std::abort();
    std::vector<char> third(static_cast<size_t>(w.serialize(nullptr)));
    w.serialize(third.data());
    if (third != again)
        std::abort();
    exercise(v);
}

void text(const char* data, size_t size, bool hex)
{
    std::string s(data, size);
    davrel::Variant v;
    int used = v.readFromString(s.c_str(), hex);
    if (used < 0 || static_cast<size_t>(used) > std::strlen(s.c_str()) + 1)
        std::abort();
    exercise(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<char> rest(bytes + 1, bytes + size);
    if ((bytes[0] & 1) == 0)
        binary(rest.empty() ? nullptr : rest.data(), rest.size());
    else
        text(rest.data(), rest.size(), (bytes[0] & 2) != 0);
    return 0;
}
