/*
 * Renders printf-style arguments into a std::string, trying a stack buffer first and a heap buffer
 * of the reported length when the text is longer; both variadic overloads pass their arguments on
 * to the va_list function.
 */
#include "dvprintf.h"

#include <cstdio>
#include <vector>

std::string _dvprintf_ap(const char* format, va_list args)
{
    if (!format)
        return std::string();
    va_list again;
    // The first vsnprintf consumes args, so a second pass needs its own copy.
    va_copy(again, args);
    char first[256];
    int n = std::vsnprintf(first, sizeof(first), format, args);
    // 255 characters and the NUL just fill the array; 256 characters already go to the heap.
    if (n >= 0 && n <= 255) {
        va_end(again);
        return std::string(first);
    }
    if (n < 0) {
        va_end(again);
        return std::string(format);
    }
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    int m = std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    if (m < 0)
        return std::string(format);
    return std::string(buffer.data());
}

// va_start takes the last named parameter: the unused int.
std::string _dvprintf_b(const char* format, int unused, ...)
{
    va_list ap;
    va_start(ap, unused);
    std::string s = _dvprintf_ap(format, ap);
    va_end(ap);
    return s;
}

std::string _dvprintf_b(const std::string& format, int unused, ...)
{
    va_list ap;
    va_start(ap, unused);
    std::string s = _dvprintf_ap(format.c_str(), ap);
    va_end(ap);
    return s;
}
