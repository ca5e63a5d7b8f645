// Whether the head of a file holds the start tag of a KORX document's
// element korx or of its application element kor (with or without a
// namespace prefix). A file without either is no KORX document; a KORX
// document without head elements still has them. Header only (the standard
// library), for korinfo and for the host, which refuses such a file before
// its importer reads it.
#pragma once

#include <cstddef>
#include <cstring>

namespace korinfo {

// The bytes of a file's head that korinfo reads and the test looks at.
constexpr std::size_t kKorxHeadBytes = 10240;

inline bool hasKorElement(const char* text, std::size_t size)
{
    const auto endsName = [&](std::size_t i) {
        return i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                            text[i] == '>' || text[i] == '/');
    };
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    };
    for (std::size_t at = 1; at + 3 <= size; ++at) {
        if (std::memcmp(text + at, "kor", 3) != 0)
            continue;
        const std::size_t after = at + 3;
        if (!endsName(after) && !(after < size && text[after] == 'x' && endsName(after + 1)))
            continue;
        if (text[at - 1] == '<')
            return true;
        if (text[at - 1] != ':')
            continue;
        // a prefixed name, <prefix:kor
        std::size_t i = at - 1;
        while (i > 0 && isNameChar(text[i - 1]))
            --i;
        if (i > 0 && i < at - 1 && text[i - 1] == '<')
            return true;
    }
    return false;
}

} // namespace korinfo
