// davrel_settings_archive.cpp - the binary settings archive and the archive
// files of a settings tree.
//
// Archive: kind byte ('#' scrambled, '*' plain), u32 LE record count, then
// one record per value: 'W', the dotted name, NUL, the value's binary form.
#include "davrel_settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "davrel_settings_log.h"
#include "davrel_bytes.h"
#include "davrel_settings_internal.h"
#include "davrel_settings_scramble.h"
#include "davrel_safewrite.h"
#include "dvexception.h"

namespace davrel {

namespace {

constexpr uint8_t kKindScrambled = '#';
constexpr uint8_t kKindPlain = '*';
constexpr uint8_t kRecordMarker = 'W';
// 'W', an empty name's NUL and an empty value's letter: no record is shorter
constexpr std::size_t kSmallestRecord = 3;

void ensureCapacity(DvByteArray& bytes, std::size_t needed)
{
    if (bytes.capacity() < needed)
        bytes.reserve(2 * needed);
}

void appendRaw(DvByteArray& bytes, const void* data, std::size_t n)
{
    if (n == 0)
        return;
    const std::size_t at = bytes.size();
    ensureCapacity(bytes, at + n);
    bytes.resize(at + n);
    std::memcpy(bytes.elements() + at, data, n);
}

[[noreturn]] void throwArchiveError(const char* text)
{
    throw DvException(278, DvString(text));
}

} // namespace

void SettingsFile::serialize(DvByteArray& bytes) const
{
    const std::size_t start = bytes.size();
    bytes.reserve(start + 200 * size() + 5);
    const uint8_t header[5] = {m_encrypted ? kKindScrambled : kKindPlain, 0, 0, 0, 0};
    appendRaw(bytes, header, sizeof header);
    std::string prefix;
    int records = 0;
    serializeRecords(bytes, prefix, records);
    const uint32_t n = static_cast<uint32_t>(records);
    uint8_t* archive = bytes.elements() + start;
    archive[1] = static_cast<uint8_t>(n);
    archive[2] = static_cast<uint8_t>(n >> 8);
    archive[3] = static_cast<uint8_t>(n >> 16);
    archive[4] = static_cast<uint8_t>(n >> 24);
    if (m_encrypted) {
        // one table period at a time (the inner loop vectorizes)
        const std::size_t length = bytes.size() - start;
        for (std::size_t k = 1; k < length; k += kSettingsScrambleSize) {
            const std::size_t n = std::min(kSettingsScrambleSize, length - k);
            uint8_t* p = archive + k;
            for (std::size_t j = 0; j < n; ++j)
                p[j] ^= kSettingsScrambleTable[j];
        }
    }
}

int SettingsFile::serializeSubTree(DvByteArray& bytes, const std::string& prefix) const
{
    std::string p = prefix;
    int records = 0;
    serializeRecords(bytes, p, records);
    return records;
}

void SettingsFile::serializeRecords(DvByteArray& bytes, std::string& prefix, int& records) const
{
    for (const auto& value : m_values) {
        serializeSetting(value, bytes, prefix);
        ++records;
    }
    const std::size_t length = prefix.size();
    for (const auto& child : *m_subTrees) {
        prefix.append(child.first).push_back('.');
        child.second.serializeRecords(bytes, prefix, records);
        prefix.resize(length);
    }
}

void SettingsFile::serializeSetting(const std::pair<const std::string, Variant>& setting, DvByteArray& bytes,
                                    const std::string& prefix) const
{
    const std::size_t at = bytes.size();
    const std::size_t nameLength = prefix.size() + setting.first.size();
    ensureCapacity(bytes, at + nameLength + 11);
    bytes.resize(at + nameLength + 2);
    uint8_t* p = bytes.elements() + at;
    *p++ = kRecordMarker;
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size(), setting.first.data(), setting.first.size());
    p[nameLength] = 0;
    setting.second.serialize(bytes);
}

// Reads one record from data[offset ..< size] into this tree; returns its
// length. Throws std::out_of_range when no record starts there and
// DvException 278 when the name or value runs past the end. cache holds the
// sub-tree path of the previous record and its node: records of one node
// follow each other, so most records skip the path walk.
std::size_t SettingsFile::deserializeRecord(const char* data, std::size_t size, std::size_t offset,
                                            RecordCache* cache)
{
    if (offset + 1 >= size)
        throw std::out_of_range("index out of range");
    // every record starts with its marker: anything else means the reader
    // has lost step with the records (a value read with the wrong length)
    if (static_cast<uint8_t>(data[offset]) != kRecordMarker)
        throwArchiveError("Setting record does not start with its marker");
    const char* name = data + offset + 1;
    const std::size_t left = size - offset - 1;
    const void* nul = std::memchr(name, 0, left);
    if (nul == nullptr)
        throwArchiveError("Setting name runs past the end of the data");
    const std::size_t nameLength = static_cast<const char*>(nul) - name;
    const std::size_t valueAt = offset + nameLength + 2;
    const std::size_t available = size - valueAt;
    if (available == 0)
        throwArchiveError("Setting value runs past the end of the data");

    // the sub-tree path and the value's own name (as findValue splits them:
    // a name ending in "." is the value "." of the path before it, else the
    // value's name follows the last dot)
    std::size_t pathLength;
    const char* valueName;
    std::size_t valueNameLength;
    SettingsFile* node = nullptr;
    if (cache != nullptr && cache->node != nullptr) {
        // most records continue the previous record's sub-tree: the name is
        // that path, a dot and a name without dots
        const std::size_t cached = cache->path.size();
        const char* rest = nullptr;
        if (cached == 0)
            rest = name;
        else if (nameLength > cached && name[cached] == '.' && std::memcmp(cache->path.data(), name, cached) == 0)
            rest = name + cached + 1;
        if (rest != nullptr) {
            const std::size_t restLength = nameLength - static_cast<std::size_t>(rest - name);
            if (restLength == 0 && cached != 0) {
                node = cache->node; // "path." : the value with the empty name
                valueName = rest;
                valueNameLength = 0;
            } else if (std::memchr(rest, '.', restLength) == nullptr) {
                node = cache->node;
                valueName = rest;
                valueNameLength = restLength;
            }
        }
    }
    if (node == nullptr) {
        if (nameLength > 0 && name[nameLength - 1] == '.') {
            // the writer spells the value "." of a sub-tree "path.." and its
            // value with the empty name "path." (a lone "." is the value "."
            // at the top)
            if (nameLength == 1 || name[nameLength - 2] == '.') {
                pathLength = nameLength >= 2 ? nameLength - 2 : 0;
                valueName = ".";
                valueNameLength = 1;
            } else {
                pathLength = nameLength - 1;
                valueName = name + nameLength;
                valueNameLength = 0;
            }
        } else {
            const char* dot = static_cast<const char*>(memrchr(name, '.', nameLength));
            pathLength = dot != nullptr ? static_cast<std::size_t>(dot - name) : 0;
            valueName = dot != nullptr ? dot + 1 : name;
            valueNameLength = nameLength - (dot != nullptr ? pathLength + 1 : 0);
        }
        // the path's parts one by one, empty parts skipped (as findSubTree)
        node = this;
        const char* part = name;
        const char* const pathEnd = name + pathLength;
        std::string key;
        int level = depth(); // of node
        while (part < pathEnd) {
            const void* dot = std::memchr(part, '.', static_cast<std::size_t>(pathEnd - part));
            const char* partEnd = dot != nullptr ? static_cast<const char*>(dot) : pathEnd;
            if (partEnd > part) {
                key.assign(part, static_cast<std::size_t>(partEnd - part));
                // as createChild, with one look-up: a child is made only
                // when the name is new and would not nest too deeply
                SubTreeMap& children = *node->m_subTrees;
                if (level + 1 > kMaxDepth) {
                    auto child = children.find(key);
                    if (child == children.end())
                        throw DvException(278, DvString("Settings nested too deeply"));
                    node = &child->second;
                } else {
                    node = &children.try_emplace(key, node, key).first->second;
                }
                ++level;
            }
            part = partEnd + 1;
        }
        if (cache != nullptr) {
            cache->path.assign(name, pathLength);
            cache->node = node;
        }
    }
    // the key is made inside the new map node (no temporary text)
    Variant* slot = &node->m_values
                         .emplace(std::piecewise_construct, std::forward_as_tuple(valueName, valueNameLength),
                                  std::forward_as_tuple())
                         .first->second;
    std::size_t used;
    if (slot->empty()) {
        used = static_cast<std::size_t>(slot->deserialize(data + valueAt, available));
    } else {
        Variant fresh;
        used = static_cast<std::size_t>(fresh.deserialize(data + valueAt, available));
        if (used != 0)
            *slot = fresh;
    }
    if (used == 0 || used > available)
        throwArchiveError("Setting value runs past the end of the data");
    if (cache == nullptr)
        node->setDirty(true);
    return 1 + nameLength + 1 + used;
}

int SettingsFile::deserializeSetting(const DvByteArray& data, int offset)
{
    if (offset < 0)
        throw std::out_of_range("index out of range");
    const char* bytes = reinterpret_cast<const char*>(data.elements());
    return static_cast<int>(deserializeRecord(bytes, data.size(), static_cast<std::size_t>(offset), nullptr));
}

int SettingsFile::deserializeRecords(const char* data, std::size_t size, std::size_t offset, uint32_t count)
{
    RecordCache cache;
    for (uint32_t i = 0; i < count; ++i)
        offset += deserializeRecord(data, size, offset, &cache);
    return static_cast<int>(offset);
}

// Puts the values and sub-trees of other (a freshly read tree) into this
// tree, whose values were all erased; sub-trees of this tree that other
// lacks stay, empty, and existing keys keep their spelling.
void SettingsFile::mergeFrom(SettingsFile& other)
{
    m_values.swap(other.m_values);
    if (m_subTrees->empty()) {
        m_subTrees.swap(other.m_subTrees);
        reparentChildren();
        return;
    }
    for (auto it = other.m_subTrees->begin(); it != other.m_subTrees->end();) {
        auto mine = m_subTrees->find(it->first);
        if (mine != m_subTrees->end()) {
            mine->second.mergeFrom(it->second);
            ++it;
        } else {
            auto next = std::next(it);
            auto node = other.m_subTrees->extract(it);
            node.mapped().m_parent = this;
            m_subTrees->insert(std::move(node));
            it = next;
        }
    }
}

int SettingsFile::deserialize(const DvByteArray& bytes, int offset)
{
    const std::size_t total = bytes.size();
    if (offset < 0 || static_cast<std::size_t>(offset) > total || total - static_cast<std::size_t>(offset) <= 4)
        throw DvException(41, DvString("Not enough data to deserialize SettingsFile"));
    const std::size_t n = total - static_cast<std::size_t>(offset);
    const char* data = reinterpret_cast<const char*>(bytes.elements()) + offset;

    std::unique_ptr<char[]> copy; // the unscrambled data
    if (static_cast<uint8_t>(data[0]) == kKindScrambled) {
        m_encrypted = true;
        copy.reset(new char[n]);
        copy[0] = data[0];
        // unscramble one table period at a time, then look for a run of
        // eight stored zeros
        const uint8_t* stored = reinterpret_cast<const uint8_t*>(data);
        uint8_t* out = reinterpret_cast<uint8_t*>(copy.get());
        for (std::size_t k = 1; k < n; k += kSettingsScrambleSize) {
            const std::size_t m = std::min(kSettingsScrambleSize, n - k);
            for (std::size_t j = 0; j < m; ++j)
                out[k + j] = stored[k + j] ^ kSettingsScrambleTable[j];
        }
        const void* zero = std::memchr(stored + 1, 0, n - 1);
        while (zero != nullptr) {
            const uint8_t* z = static_cast<const uint8_t*>(zero);
            const uint8_t* end = stored + n;
            const uint8_t* run = z;
            while (run < end && *run == 0 && run - z < 8)
                ++run;
            if (run - z == 8)
                throwArchiveError("Unacceptably long stretch of empty elements");
            zero = run < end ? std::memchr(run, 0, static_cast<std::size_t>(end - run)) : nullptr;
        }
        data = copy.get();
    } else {
        m_encrypted = false;
    }

    const uint32_t count = bytes::loadU32(data + 1);
    // every record takes at least kSmallestRecord bytes
    if (count > 20 && static_cast<uint64_t>(count) * kSmallestRecord > n - 5)
        throwArchiveError("Number of reported settings in file exceeds sensible boundaries");

    // Read into a scratch tree; the old values are replaced only when the
    // whole archive was read.
    SettingsFile scratch;
    const int end = scratch.deserializeRecords(data, n, 5, count);

    clear(std::string());
    mergeFrom(scratch);
    setDirty(false);
    return end;
}

// ---- archive files ------------------------------------------------------------------

namespace settings_detail {

int writeFileSafely(const std::string& fileName, const void* data, std::size_t size, bool text, int* createError)
{
    (void)text; // text and binary files are the same bytes here
    bool createFailed = false;
    // A failed sync of the folder after the rename fails the write too.
    const int reason = davrel::writeFileReplacing(fileName, data, size, &createFailed);
    if (createError != nullptr)
        *createError = createFailed ? reason : 0;
    errno = reason;
    return reason == 0 ? 0 : -1;
}

} // namespace settings_detail

namespace {

DvString withArchiveExtension(const DvString& fileName)
{
    if (DvString_endsWith(&fileName, ".dvb", 0) || DvString_endsWith(&fileName, ".kora", 0))
        return fileName;
    DvString name(fileName);
    name << ".dvb";
    return name;
}

} // namespace

int SettingsFile::open(const DvString& fileName)
{
    if (fileOpen())
        return 269;
    m_fileName = withArchiveExtension(fileName);
    setDirty(false);
    if (DvFile_open(&m_file, m_fileName.c_str(), 1) != 0 || !fileOpen()) {
        DvFile_close(&m_file);
        return 262;
    }
    int64_t size = -1;
    if (DvFile_seek_r(&m_file, 0) == 0)
        size = DvFile_tell(&m_file);
    DvFile_seek(&m_file, 0);
    if (size < 1)
        return 270;
    try {
        DvByteArray bytes(static_cast<DvSize>(size));
        if (DvFile_read(&m_file, bytes.elements(), 1, bytes.size()) != bytes.size())
            throw DvException(278, DvString("Archive file could not be read"));
        deserialize(bytes, 0);
    } catch (...) {
        DvFile_close(&m_file);
        return 278;
    }
    return 0;
}

int SettingsFile::create(const DvString& fileName)
{
    if (fileOpen())
        return 269;
    m_fileName = withArchiveExtension(fileName);
    if (DvFile_create(&m_file, m_fileName.c_str(), 1) != 0 || !fileOpen()) {
        DvFile_close(&m_file);
        return 271;
    }
    setDirty(true);
    return 0;
}

int SettingsFile::save()
{
    if (m_fileName.length() >= 2 && settings_detail::endsWithNoCase(m_fileName.toStdString(), "vf")) {
        const int result = writeDvf(m_fileName, std::string(), std::string());
        if (result == 0)
            setDirty(false);
        return result;
    }
    if (!fileOpen())
        return 287;
    return saveArchive();
}

// Writes the archive under a temporary name and renames it over the file, so
// that the old content stays until the new one is complete; then the tree's
// file is opened again on the new content.
int SettingsFile::saveArchive()
{
    DvByteArray bytes;
    serialize(bytes);
    const std::string name = m_fileName.toStdString();
    int createError = 0;
    if (settings_detail::writeFileSafely(name, bytes.elements(), bytes.size(), false, &createError) != 0)
        return createError != 0 ? createError : 271;
    DvFile_close(&m_file);
    DvFile_open(&m_file, name.c_str(), 1);
    setDirty(false);
    return 0;
}

int SettingsFile::close()
{
    if (!fileOpen())
        return 0;
    int result = 0;
    if (m_autoSaveOnExit && m_modified) {
        result = save();
        if (result != 0 && settings_detail::logAutoSaveFailure)
            settings_detail::logAutoSaveFailure(m_fileName.toStdString(), result);
    }
    closeFile();
    return result;
}

void SettingsFile::closeFile()
{
    DvFile_close(&m_file);
    setDirty(false);
}

int SettingsFile::import(const DvString& fileName, const std::string& filter)
{
    SettingsFile scratch;
    const int result = DvString_endsWith(&fileName, ".dvf", 0) ? scratch.readDvf(fileName, filter, std::string())
                                                                : scratch.open(fileName);
    if (result != 0)
        return result;
    if (empty() && filter.empty())
        takeContent(scratch);
    else
        scratch.copyTo(*this, filter);
    return 0;
}

} // namespace davrel
