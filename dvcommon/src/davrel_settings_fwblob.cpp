// davrel_settings_fwblob.cpp - the firmware blob: a write-only binary form
// of a settings tree for consumers that look settings up by a hash of their
// names.
//
// Entry: u32 LE name hash, u16 LE payload length, payload. A blob (and each
// sub-tree payload) ends with six zero bytes. Sub-trees holding values come
// first, then the node's own values. Values or sub-trees that do not fit the
// form's fields (payloads over 65535 bytes, more than 255 rows, columns or
// elements) are refused with a DvException; nothing is written then.
#include "davrel_settings.h"

#include <cstring>
#include <vector>

#include "davrel_pathhandling.h"
#include "davrel_settings_internal.h"
#include "dvexception.h"
#include "dvprintf.h"

namespace davrel {

namespace {

typedef std::vector<uint8_t> Blob;

// 32-bit FNV-1 over the bytes up to the first NUL, each ANDed with 0xDF.
uint32_t fwNameHash(const std::string& name)
{
    uint32_t h = 0x811C9DC5u;
    for (char c : name) {
        if (c == '\0')
            break;
        h *= 0x01000193u;
        h ^= static_cast<uint8_t>(c) & 0xDFu;
    }
    return h;
}

void put16(Blob& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Blob& b, uint32_t v)
{
    put16(b, v & 0xFFFFu);
    put16(b, v >> 16);
}

void putFloat(Blob& b, double d)
{
    const float f = static_cast<float>(d);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put32(b, bits);
}

[[noreturn]] void refuse(const std::string& text)
{
    throw DvException(DvString(text));
}

void checkCount(std::size_t n, const char* what, const std::string& name)
{
    if (n > 255)
        refuse(dvprintf("Firmware blob: %s of %s exceeds 255", what, name.c_str()));
}

// Builds the payload of one value; false for kinds the form has no place for.
bool valuePayload(const std::string& name, const Variant& v, Blob& p)
{
    switch (v.type) {
    case 'B':
        p.push_back(v.toBool() ? 1 : 0);
        return true;
    case 'F':
        putFloat(p, v.toFloat());
        return true;
    case 'I':
        put32(p, v.toUint32());
        return true;
    case 'J': {
        const uint64_t u = v.toUint64();
        put32(p, static_cast<uint32_t>(u));
        put32(p, static_cast<uint32_t>(u >> 32));
        return true;
    }
    case 'M': {
        const Matrix m = v.toMatrix();
        checkCount(m.rows, "the rows", name);
        checkCount(m.cols, "the columns", name);
        p.push_back(static_cast<uint8_t>(m.rows));
        p.push_back(static_cast<uint8_t>(m.cols));
        for (DvSize r = 0; r < m.rows; ++r)
            for (DvSize c = 0; c < m.cols; ++c)
                putFloat(p, m(r, c));
        return true;
    }
    case 'Q': {
        const Quaternion q = v.toQuaternion();
        putFloat(p, q.w);
        putFloat(p, q.x);
        putFloat(p, q.y);
        putFloat(p, q.z);
        return true;
    }
    case 'S':
    case 'T': {
        const std::string text = v.toStdString();
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
        return true;
    }
    case 'V': {
        const Vector vec = v.toVector();
        checkCount(vec.size, "the elements", name);
        p.push_back(static_cast<uint8_t>(vec.size));
        for (DvSize i = 0; i < vec.size; ++i)
            putFloat(p, vec.data[i]);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

namespace {

void buildBlob(const SettingsFile& node, Blob& b)
{
    for (const auto& child : node.subTreeMap()) {
        if (child.second.empty())
            continue;
        put32(b, fwNameHash(child.first));
        const std::size_t at = b.size();
        put16(b, 0);
        buildBlob(child.second, b);
        const std::size_t length = b.size() - at - 2;
        if (length > 65535)
            refuse(dvprintf("Firmware blob: sub-tree %s exceeds 65535 bytes", child.first.c_str()));
        b[at] = static_cast<uint8_t>(length);
        b[at + 1] = static_cast<uint8_t>(length >> 8);
    }
    Blob payload;
    for (const auto& value : node.valueMap()) {
        payload.clear();
        if (!valuePayload(value.first, value.second, payload))
            continue;
        if (payload.size() > 65535)
            refuse(dvprintf("Firmware blob: value %s exceeds 65535 bytes", value.first.c_str()));
        put32(b, fwNameHash(value.first));
        put16(b, static_cast<uint32_t>(payload.size()));
        b.insert(b.end(), payload.begin(), payload.end());
    }
    for (int i = 0; i < 6; ++i)
        b.push_back(0);
}

} // namespace

void SettingsFile::writeFwBlobContents(DvByteArray& bytes) const
{
    Blob b;
    buildBlob(*this, b);
    const std::size_t at = bytes.size();
    bytes.resize(at + b.size());
    std::memcpy(bytes.elements() + at, b.data(), b.size());
}

int SettingsFile::writeFwBlob(const DvString& fileName) const
{
    const std::string name = fileName.toStdString();
    std::size_t cut = name.rfind('\\');
    if (cut == std::string::npos)
        cut = name.rfind('/');
    if (cut != std::string::npos && cut != 0) {
        DvString full;
        if (DvFile_fullPath(name.substr(0, cut).c_str(), &full) == 0)
            createPath(full);
    }
    Blob b;
    buildBlob(*this, b);
    int createError = 0;
    if (settings_detail::writeFileSafely(name, b.data(), b.size(), false, &createError) != 0)
        return createError > 0 ? createError : 271;
    return 0;
}

} // namespace davrel
