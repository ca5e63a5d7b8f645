/*
 * Gives the rest of the code C-linkage string, file and character helpers built on the C library.
 * The bounded copies measure the result before writing, so a refused call leaves the destination
 * as it was. The wide-text file functions first pass their path and mode through toMultibyte,
 * which depends on the current C locale, and refuse text that does not fit whole. Failures come
 * back as an errno value, or as null with errno set where a pointer is returned.
 */
#include "davrel_compat.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Converts wide text with wcstombs into buf of bufSize bytes. Fails (false)
// when the text cannot be converted or does not fit with its terminator.
bool toMultibyte(const wchar_t* text, char* buf, size_t bufSize)
{
    if (!text || bufSize == 0)
        return false;
    size_t n = std::wcstombs(buf, text, bufSize);
    // wcstombs returns bufSize when the bytes fill buf and leave no room for the NUL, so equality
    // is a failure too: with 5 bytes, a result of 4 passes and 5 is refused.
    if (n == static_cast<size_t>(-1) || n >= bufSize)
        return false;
    buf[n] = '\0';
    return true;
}

} // namespace

extern "C" {

int sprintf_s(char* buffer, unsigned int size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The result is the length of the full text, even when cut: size 4 with the text "12345"
    // stores "123" and returns 5. A result of size or more therefore means truncation.
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int strcpy_s(char* dest, unsigned int size, const char* src)
{
    if (!dest || !src)
        return EINVAL;
    size_t n = std::strlen(src);
    if (size == 0 || size < n + 1)
        return ERANGE;
    std::memcpy(dest, src, n + 1);
    return 0;
}

int strcat_s(char* dest, unsigned int size, const char* src)
{
    if (!dest || !src)
        return EINVAL;
    if (size == 0)
        return ERANGE;
    // The existing text must be terminated within the buffer.
    const void* end = std::memchr(dest, '\0', size);
    if (!end)
        return ERANGE;
    size_t d = static_cast<size_t>(static_cast<const char*>(end) - dest);
    size_t n = std::strlen(src);
    // Old text, new text and one NUL must fit: "ab" plus "cd" needs 5 bytes.
    if (size < d + n + 1)
        return ERANGE;
    std::memcpy(dest + d, src, n + 1);
    return 0;
}

int strncpy_s(char* dest, unsigned int size, const char* src, unsigned int count)
{
    if (!dest || !src)
        return EINVAL;
    size_t m = 0;
    // Stopping at count means src needs no NUL within its first count characters.
    while (m < count && src[m] != '\0')
        ++m;
    if (size == 0 || size < m + 1)
        return ERANGE;
    std::memcpy(dest, src, m);
    dest[m] = '\0';
    return 0;
}

char* strtok_s(char* text, const char* delimiters, char** context)
{
    // A null text continues from *context, so it is accepted only once an earlier call has stored
    // a position there.
    if (!context || !delimiters || (!text && !*context)) {
        errno = EINVAL;
        return nullptr;
    }
    return strtok_r(text, delimiters, context);
}

int fopen_s(FILE** file, const char* path, const char* mode)
{
    if (!file)
        return EINVAL;
    *file = nullptr;
    if (!path || !mode)
        return EINVAL;
    FILE* f = std::fopen(path, mode);
    if (!f)
        return errno;
    *file = f;
    return 0;
}

FILE* compat_wfopen(const wchar_t* path, const wchar_t* mode)
{
    char mbPath[4096];
    char mbMode[5];
    // The null tests must come first, since wcslen reads mode.
    if (!path || !mode || std::wcslen(mode) > 4 || !toMultibyte(path, mbPath, sizeof(mbPath))
        || !toMultibyte(mode, mbMode, sizeof(mbMode))) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(mbPath, mbMode);
}

FILE* compat_wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream)
{
    char mbMode[20];
    char mbPath[512];
    if (!path || !mode || !stream || !toMultibyte(mode, mbMode, sizeof(mbMode))
        || !toMultibyte(path, mbPath, sizeof(mbPath))) {
        errno = EINVAL;
        return nullptr;
    }
    // freopen closes the old file even when the new one cannot be opened; the refusals above leave
    // stream open.
    return std::freopen(mbPath, mbMode, stream);
}

int compat_wfullpath(wchar_t* dest, const wchar_t* path, size_t size)
{
    char mbPath[4096];
    if (!dest || !path || size == 0 || !toMultibyte(path, mbPath, sizeof(mbPath)))
        return EINVAL;
    char resolved[4096];
    if (!realpath(mbPath, resolved))
        return errno;
    // This pass only measures; n excludes the terminator, so n equal to size is refused below
    // before dest is written.
    size_t n = std::mbstowcs(nullptr, resolved, 0);
    if (n == static_cast<size_t>(-1))
        return EILSEQ;
    if (n >= size)
        return EINVAL;
    std::mbstowcs(dest, resolved, size);
    dest[n] = L'\0';
    return 0;
}

wchar_t* compat_wcsdup(const wchar_t* text)
{
    if (!text)
        return nullptr;
    // The caller releases the copy with free().
    size_t n = std::wcslen(text) + 1;
    wchar_t* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text, n);
    return copy;
}

int compat_finite(double x)
{
    // Comparisons with NaN are false, so NaN and the infinities give 0.
    return (x <= DBL_MAX && x >= -DBL_MAX) ? 1 : 0;
}

int compat_tolower(int c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    if (c >= 256)
        return '_';
    return c;
}

int compat_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    for (size_t i = 0; i < count; ++i) {
        int fa = compat_tolower(static_cast<int>(a[i]));
        int fb = compat_tolower(static_cast<int>(b[i]));
        // Equal folded values with a NUL mean both texts end here, giving 0. "ab" against "abc"
        // stops at index 2 with 0 - 'c', which is negative.
        if (fa != fb || a[i] == L'\0' || b[i] == L'\0')
            return fa - fb;
    }
    return 0;
}

int IsBadWritePtr(const void* pointer, size_t size)
{
    (void)pointer;
    (void)size;
    // Kept for source compatibility only: memory is never probed, and every
    // pointer, a null one or an empty range included, is reported usable (0).
    return 0;
}

} // extern "C"
