// Files of the types library (stdio underneath).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dvtypes.h"
#include "dvtypes_internal.h"

namespace {

FILE* fp(const DvFile* f) { return static_cast<FILE*>(f->handle); }

int openWith(DvFile* f, const char* name, const char* mode, int text)
{
    if (f->handle != nullptr || f->path != nullptr)
        DvFile_destruct(f);
    f->lastError = 0;
    if (name == nullptr || name[0] == '\0') {
        f->lastError = ENOENT;
        return ENOENT;
    }
    char* copy = strdup(name);
    if (copy == nullptr) {
        f->lastError = ENOMEM;
        return ENOMEM;
    }
    FILE* h = std::fopen(name, mode);
    if (h == nullptr) {
        const int e = errno != 0 ? errno : EIO;
        std::free(copy);
        f->lastError = e;
        return e;
    }
    f->handle = h;
    f->path = copy;
    f->text = text;
    return 0;
}

} // namespace

extern "C" {

DVTYPES_API int DvFile_open(DvFile* f, const char* name, int readOnly)
{
    return openWith(f, name, readOnly != 0 ? "rb" : "r+b", 0);
}

DVTYPES_API int DvFile_openText(DvFile* f, const char* name, int readOnly)
{
    return openWith(f, name, readOnly != 0 ? "r" : "r+", 1);
}

DVTYPES_API int DvFile_create(DvFile* f, const char* name, int writeOnly)
{
    return openWith(f, name, writeOnly != 0 ? "wb" : "w+b", 0);
}

DVTYPES_API int DvFile_createText(DvFile* f, const char* name, int writeOnly)
{
    return openWith(f, name, writeOnly != 0 ? "w" : "w+", 1);
}

DVTYPES_API int DvFile_reopen(DvFile* f, int readOnly)
{
    if (f->path == nullptr) {
        f->lastError = EBADF;
        return EBADF;
    }
    std::string name(f->path);
    const int text = f->text;
    if (f->handle != nullptr) {
        if (std::fclose(fp(f)) != 0)
            f->lastError = errno;
        f->handle = nullptr;
    }
    const char* mode = readOnly != 0 ? (text ? "r" : "rb") : (text ? "r+" : "r+b");
    return openWith(f, name.c_str(), mode, text);
}

DVTYPES_API int DvFile_isOpen(const DvFile* f) { return f->handle != nullptr ? 0 : 1; }

DVTYPES_API DvSize DvFile_read(DvFile* f, void* data, DvSize elementSize, DvSize count)
{
    if (f->handle == nullptr || data == nullptr || elementSize == 0 || count == 0)
        return 0;
    return std::fread(data, elementSize, count, fp(f));
}

DVTYPES_API DvSize DvFile_write(DvFile* f, const void* data, DvSize elementSize, DvSize count)
{
    if (f->handle == nullptr || data == nullptr || elementSize == 0 || count == 0)
        return 0;
    const DvSize n = std::fwrite(data, elementSize, count, fp(f));
    if (n != count)
        f->lastError = errno != 0 ? errno : EIO;
    return n;
}

DVTYPES_API int DvFile_seek(DvFile* f, int64_t offset)
{
    if (f->handle == nullptr)
        return EBADF;
    if (fseeko(fp(f), static_cast<off_t>(offset), SEEK_SET) != 0)
        return f->lastError = errno != 0 ? errno : EINVAL;
    return 0;
}

DVTYPES_API int DvFile_seek_r(DvFile* f, int64_t offset)
{
    if (f->handle == nullptr)
        return EBADF;
    if (offset < 0)
        return f->lastError = EINVAL;
    if (fseeko(fp(f), -static_cast<off_t>(offset), SEEK_END) != 0)
        return f->lastError = errno != 0 ? errno : EINVAL;
    return 0;
}

DVTYPES_API int64_t DvFile_tell(DvFile* f)
{
    if (f->handle == nullptr)
        return -1;
    return static_cast<int64_t>(ftello(fp(f)));
}

DVTYPES_API int DvFile_eof(DvFile* f) { return (f->handle == nullptr || std::feof(fp(f)) != 0) ? 1 : 0; }

DVTYPES_API int DvFile_error(DvFile* f) { return (f->handle == nullptr || std::ferror(fp(f)) != 0) ? 1 : 0; }

DVTYPES_API int DvFile_getline(DvFile* f, DvString* line)
{
    DvString_assign(line, 0, nullptr);
    if (f->handle == nullptr)
        return -1;
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t n = ::getline(&buffer, &capacity, fp(f));
    if (n <= 0) {
        std::free(buffer);
        return -1;
    }
    const int rc = DvString_assign(line, static_cast<DvSize>(n) + 1, buffer);
    std::free(buffer);
    return rc;
}

DVTYPES_API int DvFile_puts(DvFile* f, const char* text)
{
    if (f->handle == nullptr)
        return EBADF;
    if (text == nullptr || text[0] == '\0')
        return 0;
    const size_t n = std::strlen(text);
    if (std::fwrite(text, 1, n, fp(f)) != n)
        return f->lastError = errno != 0 ? errno : EIO;
    return 0;
}

DVTYPES_API int DvFile_flush(DvFile* f)
{
    if (f->handle == nullptr)
        return EBADF;
    if (std::fflush(fp(f)) != 0)
        return f->lastError = errno != 0 ? errno : EIO;
    return 0;
}

DVTYPES_API int DvFile_close(DvFile* f)
{
    int rc = 0;
    if (f->handle != nullptr) {
        if (std::fclose(fp(f)) != 0)
            rc = f->lastError = errno != 0 ? errno : EIO;
        f->handle = nullptr;
    }
    std::free(f->path);
    f->path = nullptr;
    return rc;
}

DVTYPES_API void DvFile_destruct(DvFile* f)
{
    DvFile_close(f);
    f->text = 0;
    f->lastError = 0;
}

DVTYPES_API int DvFile_fullPath(const char* path, DvString* result)
{
    try {
        std::string in = path != nullptr ? path : "";
        std::string full;
        if (in.empty() || in[0] != '/') {
            std::vector<char> cwd(4096);
            while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
                if (errno != ERANGE || cwd.size() > (1u << 20)) {
                    DvString_assign(result, 0, nullptr);
                    return errno != 0 ? errno : EIO;
                }
                cwd.resize(cwd.size() * 2);
            }
            full = cwd.data();
            full += '/';
        }
        full += in;
        // lexical normalisation
        std::vector<std::string> parts;
        size_t i = 0;
        while (i <= full.size()) {
            size_t j = full.find('/', i);
            if (j == std::string::npos)
                j = full.size();
            std::string part = full.substr(i, j - i);
            if (part.empty() || part == ".") {
                // skip
            } else if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else {
                parts.push_back(part);
            }
            i = j + 1;
        }
        std::string out;
        for (const std::string& p : parts) {
            out += '/';
            out += p;
        }
        if (out.empty())
            out = "/";
        return DvString_assign(result, out.size() + 1, out.c_str());
    } catch (...) {
        DvString_assign(result, 0, nullptr);
        return ENOMEM;
    }
}

} // extern "C"
