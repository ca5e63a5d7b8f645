/* Bounded string, file and character functions under the names the rest of
 * the code calls them by. Plain C symbols, hidden inside each module. */
#ifndef DAVREL_COMPAT_H
#define DAVREL_COMPAT_H

#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* vsnprintf into buffer with that size; returns vsnprintf's result. */
int sprintf_s(char* buffer, unsigned int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Bounded copies: 22 (EINVAL) for a null dest or src, 34 (ERANGE) when the
 * result does not fit (dest untouched), else 0. */
int strcpy_s(char* dest, unsigned int size, const char* src);
int strcat_s(char* dest, unsigned int size, const char* src);
int strncpy_s(char* dest, unsigned int size, const char* src, unsigned int count);

/* strtok_r; null with errno EINVAL for missing arguments. */
char* strtok_s(char* text, const char* delimiters, char** context);

/* *file = null, then fopen; 0 and the handle, or errno. */
int fopen_s(FILE** file, const char* path, const char* mode);

/* Wide-text forms of fopen, freopen and realpath. A path or mode that cannot
 * be converted completely into its buffer is refused (null or EINVAL) rather
 * than cut short. */
FILE* compat_wfopen(const wchar_t* path, const wchar_t* mode);
FILE* compat_wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream);
int compat_wfullpath(wchar_t* dest, const wchar_t* path, size_t size);

wchar_t* compat_wcsdup(const wchar_t* text);
int compat_finite(double x);
int compat_tolower(int c);
int compat_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
int IsBadWritePtr(const void* pointer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
