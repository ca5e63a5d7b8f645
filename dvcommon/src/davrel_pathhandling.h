#ifndef DAVREL_PATHHANDLING_H
#define DAVREL_PATHHANDLING_H

// Paths as the common library handles them: making folders, slashes, and
// the parts of a path (folder, name, extension).

#include <wchar.h>

#include "dvtypes.h"

// Path functions on '/'-separated paths. They never throw: failures are
// reported through their results only.
namespace davrel {

// Creates one directory (mode 0755). 0 on success and when it already
// exists, -1 on any other error. The wide form converts to UTF-8 first; a
// null or empty text is an empty path.
int createDirectory(const char* path);
int createDirectory(const wchar_t* path);
int createDirectory(const DvString& path);

// Creates every directory along the path (a/b/c: a, a/b, a/b/c). 0 when all
// exist afterwards, -1 when one cannot be created (the later ones are not
// tried) or when the path is 4096 bytes or longer.
int createPath(const char* path);
int createPath(const wchar_t* path);
int createPath(const DvString& path);

// Replaces every '\\' by '/' in place.
void makeSlashesConsistent(DvString& path);

// The part after the last ':' or '/'; without the extension (from the last
// '.') unless keepExtension is set. "dir/" and "dir/.hidden" (without the
// extension) give the empty text.
DvString getFilenameFromPath(DvString path, bool keepExtension);
// The part up to and including the last ':' or '/'; empty without one.
DvString getDirectoryFromPath(DvString path);

// The working directory, with a '/' appended when trailingSlash is set and
// it does not end in one. On failure the result is empty and *error (when
// given) receives errno; on success *error = 0.
DvString getCurrentDirectory(int* error, bool trailingSlash);
// The working directory with its terminator in buffer. Returns 0, errno of
// getcwd, or EINVAL for a null buffer or one too small for the whole text
// and its terminator (the buffer then holds the empty text when size > 0).
int getCurrentDirectory(char* buffer, unsigned int size);
int getCurrentDirectory(wchar_t* buffer, unsigned int size);

} // namespace davrel

#endif
