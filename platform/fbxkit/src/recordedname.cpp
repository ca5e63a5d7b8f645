/*
 * Keeps a process-wide table from the path a file is written to to the name recorded for it.
 * Entries are set, read and cleared under one normalised key, and a path without an entry is
 * returned as it was given.
 */
#include "fbxkit/recordedname.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

namespace fbxkit {
namespace {

std::mutex gMutex;
std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> names;
    return names;
}

// The path with its folder resolved; the file itself need not exist yet.
std::string key(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (folder.empty())
        folder = "/";
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    // If the folder can't be resolved, the key is the path as spelled, so only the same spelling
    // finds the entry.
    if (!::realpath(folder.c_str(), resolved))
        return path;
    std::string out(resolved);
    if (out.back() != '/')
        out += '/';
    return out + name;
}

} // namespace

void setRecordedName(const std::string& written, const std::string& recorded)
{
    const std::string k = key(written);
    const std::lock_guard<std::mutex> lock(gMutex);
    table()[k] = recorded;
}

void clearRecordedName(const std::string& written)
{
    const std::string k = key(written);
    const std::lock_guard<std::mutex> lock(gMutex);
    table().erase(k);
}

std::string recordedName(const std::string& written)
{
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        if (table().empty())
            return written;
    }
    // Resolving the folder touches the file system, so it is done without holding the lock.
    const std::string k = key(written);
    const std::lock_guard<std::mutex> lock(gMutex);
    const auto it = table().find(k);
    return it == table().end() ? written : it->second;
}

} // namespace fbxkit
