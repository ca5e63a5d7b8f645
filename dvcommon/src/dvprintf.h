#ifndef DAVREL_DVPRINTF_H
#define DAVREL_DVPRINTF_H

// dvprintf: printf-style formatting into a std::string, for messages.

#include <cstdarg>
#include <string>

// printf-style formatting into a std::string. A formatting error yields the
// format string itself; the function never fails otherwise.
std::string _dvprintf_ap(const char* format, va_list args);

// Formats the arguments that follow the int (which is not used: it lets a
// call have no further arguments). Call through the dvprintf macro.
std::string _dvprintf_b(const char* format, int, ...) __attribute__((format(printf, 1, 3)));
std::string _dvprintf_b(const std::string& format, int, ...);

// dvprintf("Setting %s not found", name) gives the formatted std::string.
// The format must be a literal or trusted text, never data.
#define dvprintf(format, ...) _dvprintf_b(format, 0, ##__VA_ARGS__)

#endif
