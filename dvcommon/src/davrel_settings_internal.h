// davrel_settings_internal.h - helpers shared by the settings tree's sources.
#ifndef DAVREL_SETTINGS_INTERNAL_H
#define DAVREL_SETTINGS_INTERNAL_H

#include <cstddef>
#include <string>

#include "davrel_nocase.h"

namespace davrel {
namespace settings_detail {

inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// text begins with prefix, ASCII letters compared without case
inline bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    return true;
}

inline bool endsWithNoCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::size_t offset = text.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (asciiLower(text[offset + i]) != asciiLower(suffix[i]))
            return false;
    return true;
}

inline bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && nocase::equal(a.data(), b.data(), a.size());
}

// Writes data to a file under a temporary name beside fileName, checking
// every write, the flush and the close, then renames it over fileName (a
// target that exists and is not a regular file, such as a device, is written
// directly). 0 on success; on failure -1 with errno holding the reason of the
// first failed step. createError receives the file layer's result when the
// temporary file cannot be created (else 0). text selects a text file.
int writeFileSafely(const std::string& fileName, const void* data, std::size_t size, bool text, int* createError);

} // namespace settings_detail
} // namespace davrel

#endif
