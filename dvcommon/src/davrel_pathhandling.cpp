/*
 * Creates directories, normalises and splits paths, and reports the working directory. The wide
 * and DvString overloads of the creating functions hand their text to the char version, which does
 * the work and leaves the reason for a failure in errno. The splitting functions turn backslashes
 * into '/' on a copy first, while the creating functions take the path as given and treat only '/'
 * as a separator.
 */
#include "davrel_pathhandling.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace davrel {

namespace {

const size_t kPathBufferSize = 4096;

std::string wideToUtf8(const wchar_t* path)
{
    if (!path || path[0] == L'\0')
        return std::string();
    DvString s;
    DvString_assignWCharArray(&s, path);
    return s.toStdString();
}

// The working directory, or false with errno set.
bool currentDirectory(std::string& result)
{
    std::vector<char> buffer(kPathBufferSize);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            result.assign(buffer.data());
            return true;
        }
        // ERANGE means the buffer is too small: it doubles from 4096 bytes, and the last try is
        // made with 1 MiB. Other errors end the search at once.
        if (errno != ERANGE || buffer.size() >= (size_t(1) << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

void slashes(std::string& path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
}

} // namespace

int createDirectory(const char* path)
{
    // Null becomes the empty path, for which mkdir fails, so the result is -1; createPath finds no
    // component to make in that case and returns 0.
    const char* p = path ? path : "";
    if (mkdir(p, 0755) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

int createDirectory(const wchar_t* path)
{
    return createDirectory(wideToUtf8(path).c_str());
}

int createDirectory(const DvString& path)
{
    return createDirectory(path.c_str());
}

int createPath(const char* path)
{
    const char* p = path ? path : "";
    size_t length = std::strlen(p);
    if (length >= kPathBufferSize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char buffer[kPathBufferSize];
    std::memcpy(buffer, p, length + 1);
    char* context = nullptr;
    for (char* part = strtok_r(buffer, "/", &context); part; part = strtok_r(nullptr, "/", &context)) {
        // strtok_r ended the component with a NUL (unless it is the last):
        // the buffer now names the whole prefix up to this component.
        char* end = part + std::strlen(part);
        // False for a component that ends the text, where writing '/' back would destroy the
        // terminator. For "/a/b" mkdir sees "/a", the slash is restored, then it sees "/a/b";
        // passing buffer rather than part keeps the leading slash.
        bool cut = (end < buffer + length);
        if (mkdir(buffer, 0755) != 0 && errno != EEXIST)
            return -1;
        if (cut)
            *end = '/';
    }
    return 0;
}

int createPath(const wchar_t* path)
{
    return createPath(wideToUtf8(path).c_str());
}

int createPath(const DvString& path)
{
    return createPath(path.c_str());
}

void makeSlashesConsistent(DvString& path)
{
    if (!path.data)
        return;
    char* p = static_cast<char*>(path.data);
    // Comparing i + 1 with count avoids a subtraction that could wrap for a count of 0; the last
    // element counted is left alone.
    for (DvSize i = 0; i + 1 < path.count; ++i)
        if (p[i] == '\\')
            p[i] = '/';
}

DvString getFilenameFromPath(DvString path, bool keepExtension)
{
    std::string s = path.toStdString();
    slashes(s);
    if (s.empty())
        return DvString();
    size_t sep = s.find_last_of(":/");
    if (sep != std::string::npos) {
        if (sep + 1 == s.size())
            return DvString();
        s.erase(0, sep + 1);
    }
    if (!keepExtension) {
        // Searched after the folder is cut off, so dots in folder names do not matter:
        // "a.d/b.tar.gz" gives "b.tar" and "a.d/b" gives "b".
        size_t dot = s.rfind('.');
        if (dot == 0)
            return DvString();
        if (dot != std::string::npos)
            s.erase(dot);
    }
    return DvString(s);
}

DvString getDirectoryFromPath(DvString path)
{
    std::string s = path.toStdString();
    slashes(s);
    size_t sep = s.find_last_of(":/");
    if (s.empty() || sep == std::string::npos)
        return DvString();
    // Keeps the separator: "C:\dir\a.txt" gives "C:/dir/" and "C:a.txt" gives "C:".
    s.erase(sep + 1);
    return DvString(s);
}

DvString getCurrentDirectory(int* error, bool trailingSlash)
{
    std::string cwd;
    if (!currentDirectory(cwd)) {
        if (error)
            *error = errno;
        return DvString();
    }
    if (trailingSlash && (cwd.empty() || cwd.back() != '/'))
        cwd.push_back('/');
    if (error)
        *error = 0;
    return DvString(cwd);
}

int getCurrentDirectory(char* buffer, unsigned int size)
{
    if (!buffer)
        return EINVAL;
    std::string cwd;
    if (!currentDirectory(cwd))
        return errno;
    if (cwd.size() + 1 > size) {
        if (size > 0)
            buffer[0] = '\0';
        return EINVAL;
    }
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return 0;
}

int getCurrentDirectory(wchar_t* buffer, unsigned int size)
{
    if (!buffer)
        return EINVAL;
    std::string cwd;
    if (!currentDirectory(cwd))
        return errno;
    DvString text(cwd);
    // The null target asks for the length without the terminator. It is measured in wchar_t
    // elements, as size is; the UTF-8 byte count of cwd would overstate the need for non-ASCII
    // names.
    DvSize needed = DvString_copyToWCharArray(&text, nullptr, 0);
    if (needed + 1 > size) {
        if (size > 0)
            buffer[0] = L'\0';
        return EINVAL;
    }
    DvString_copyToWCharArray(&text, buffer, size);
    return 0;
}

} // namespace davrel
