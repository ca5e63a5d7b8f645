// Settings tree: the firmware blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "davrel_settings.h"
#include "dvexception.h"
#include "dvcommon_test_support.h"

using davrel::SettingsFile;
using davrel::Variant;

namespace {

typedef std::vector<uint8_t> Bytes;

// Starts from an empty array, so the result holds just what writeFwBlobContents appended. A record
// is a four-byte name hash, a two-byte payload length and the payload, with the low byte first in
// both numbers.
Bytes blob(const SettingsFile& t)
{
    DvByteArray b;
    t.writeFwBlobContents(b);
    return Bytes(b.begin(), b.end());
}

void put32(Bytes& b, uint32_t v)
{
    // Shifting gives the low byte first whatever the byte order of the host: 5 becomes 05 00 00
    // 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void putFloat(Bytes& b, float f)
{
    uint32_t bits;
    // Copying the bits avoids reading a float through a pointer of another type, which the
    // language does not allow.
    std::memcpy(&bits, &f, 4);
    put32(b, bits);
}

// Shaped like a record header with hash 0 and length 0. It closes each tree, nested ones included.
const Bytes kTerminator(6, 0);

// FNV-1 of the names with every byte ANDed with 0xDF, computed with an
// independent script.
constexpr uint32_t kHashOk = 0x4276E4BBu;
// FNV-1 multiplies before it xors in the byte, so one-letter names differ just in the low byte:
// 0x1F ^ 'A' (0x41) = 0x5E, and 0x1F ^ 'X' (0x58) = 0x47.
constexpr uint32_t kHashA = 0x050C5D5Eu;
constexpr uint32_t kHashX = 0x050C5D47u;
constexpr uint32_t kHashM = 0x050C5D52u;
constexpr uint32_t kHashS = 0x050C5D4Cu;
constexpr uint32_t kHashV = 0x050C5D49u;
// With no bytes to mix in, the hash stays at the FNV offset basis.
constexpr uint32_t kHashEmpty = 0x811C9DC5u;

} // namespace

TEST(SettingsFwBlob, EmptyTree)
{
    EXPECT_EQ(blob(SettingsFile()), kTerminator);
    SettingsFile onlyEmpty;
    // Creates three nested sub-trees without a value. They must vanish from the blob entirely, as
    // must the integer and string arrays set below, which leave no record header either.
    onlyEmpty.subTree("a.b.c");
    const int32_t ints[2] = {1, 2};
    onlyEmpty.setSetting("list", Variant(DvIntArray(2, ints)));
    DvStringArray labels;
    labels.push_back(DvString("x"));
    onlyEmpty.setSetting("labels", Variant(labels));
    EXPECT_EQ(blob(onlyEmpty), kTerminator);
}

TEST(SettingsFwBlob, OneBool)
{
    for (const char* name : {"ok", "OK", "oK"}) {
        SettingsFile t;
        t.setSetting(name, Variant(true));
        // The bytes are kHashOk with its low byte first, the length 1, the value 1 and the
        // terminator. The AND with 0xDF clears the bit that tells 'o' (0x6F) from 'O' (0x4F), so
        // the three spellings give one blob.
        EXPECT_EQ(blob(t), (Bytes{0xBB, 0xE4, 0x76, 0x42, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0})) << name;
    }
}

TEST(SettingsFwBlob, SubTreeFirst)
{
    SettingsFile t;
    t.setSetting("a.x", Variant(5));
    t.setSetting("ok", Variant(false));
    Bytes expected;
    put32(expected, kHashA);
    // A sub-tree's payload is a whole blob of its own, and its length counts the inner terminator:
    // 4 (hash) + 2 (length) + 4 (value) + 6 = 16.
    put16(expected, 16);
    put32(expected, kHashX);
    put16(expected, 4);
    put32(expected, 5);
    expected.insert(expected.end(), kTerminator.begin(), kTerminator.end());
    put32(expected, kHashOk);
    put16(expected, 1);
    expected.push_back(0);
    expected.insert(expected.end(), kTerminator.begin(), kTerminator.end());
    EXPECT_EQ(blob(t), expected);
}

TEST(SettingsFwBlob, PayloadLayouts)
{
    struct Row {
        Variant value;
        uint32_t hash;
        Bytes payload;
    };
    std::vector<Row> rows;
    {
        const double m[6] = {1, 2, 3, 4, 5, 6.5};
        // One byte each for rows and columns, then the elements narrowed to float: 2 + 6 x 4 = 26
        // bytes.
        Bytes p{2, 3};
        for (double d : m)
            putFloat(p, static_cast<float>(d));
        rows.push_back({Variant(DvMatrix(2, 3, 0, m)), kHashM, p});
        EXPECT_EQ(p.size(), 26u);
    }
    {
        Bytes p;
        putFloat(p, 0.1f);
        rows.push_back({Variant(0.1), kHashX, p});
    }
    {
        Bytes p;
        put32(p, 0xFFFFFFFEu);
        rows.push_back({Variant(-2), kHashX, p});
    }
    {
        Bytes p;
        // A long takes eight bytes, where the int above takes four.
        put32(p, 0xFFFFFFFFu);
        put32(p, 0xFFFFFFFFu);
        rows.push_back({Variant(-1L), kHashX, p});
    }
    {
        // The closing NUL is part of the payload and of its length, so "hi" takes 3 bytes and an
        // empty text 1.
        Bytes p{'h', 'i', 0};
        rows.push_back({Variant("hi"), kHashS, p});
        Bytes e{0};
        rows.push_back({Variant(""), kHashS, e});
    }
    {
        const double v[3] = {1.5, -2, 3};
        Bytes p{3};
        for (double d : v)
            putFloat(p, static_cast<float>(d));
        rows.push_back({Variant(v, 3), kHashV, p});
    }
    {
        // The four components follow each other with no count byte before them, unlike the vector
        // above.
        Bytes p;
        for (float f : {1.0f, 0.0f, 0.5f, -0.25f})
            putFloat(p, f);
        rows.push_back({Variant(DvQuaternion{1, 0, 0.5, -0.25}), kHashX, p});
    }
    for (const auto& r : rows) {
        SettingsFile t;
        // The name is derived from the hash, so a row with a new hash constant needs a branch
        // here, or it is stored as "x" and the hashes disagree.
        const char* name = r.hash == kHashM ? "m" : r.hash == kHashS ? "s" : r.hash == kHashV ? "v" : "x";
        t.setSetting(name, r.value);
        Bytes expected;
        put32(expected, r.hash);
        put16(expected, static_cast<uint32_t>(r.payload.size()));
        expected.insert(expected.end(), r.payload.begin(), r.payload.end());
        expected.insert(expected.end(), kTerminator.begin(), kTerminator.end());
        EXPECT_EQ(blob(t), expected) << r.value.typeName();
    }
    SettingsFile e;
    e.setSetting("", Variant(true));
    Bytes expected;
    put32(expected, kHashEmpty);
    put16(expected, 1);
    expected.push_back(1);
    expected.insert(expected.end(), kTerminator.begin(), kTerminator.end());
    EXPECT_EQ(blob(e), expected);
}

// The bounds come from the field widths: a matrix dimension or vector count has one byte (at most
// 255), a payload length two (at most 65535).
TEST(SettingsFwBlob, LimitsAreRefused)
{
    struct Row {
        const char* what;
        SettingsFile tree;
        bool refused;
    };
    std::vector<Row> rows;
    auto matrix = [](DvSize r, DvSize c) {
        SettingsFile t;
        t.setSetting("m", Variant(DvMatrix(r, c)));
        return t;
    };
    auto vector = [](DvSize n) {
        SettingsFile t;
        std::vector<double> v(n, 1.0);
        t.setSetting("v", Variant(v.data(), n));
        return t;
    };
    rows.push_back({"255 x 1", matrix(255, 1), false});
    rows.push_back({"256 x 1", matrix(256, 1), true});
    rows.push_back({"1 x 256", matrix(1, 256), true});
    rows.push_back({"255 elements", vector(255), false});
    rows.push_back({"256 elements", vector(256), true});
    {
        // 6600 values of 10 bytes: a sub-tree of 66006 bytes
        SettingsFile t;
        for (int i = 0; i < 6600; ++i)
            t.setSetting("big.v" + std::to_string(i), Variant(i));
        rows.push_back({"big sub-tree", t, true});
        SettingsFile ok;
        // 6000 x 10 + 6 = 60006 bytes, which still fits the two-byte length.
        for (int i = 0; i < 6000; ++i)
            ok.setSetting("big.v" + std::to_string(i), Variant(i));
        rows.push_back({"large sub-tree", ok, false});
    }
    for (auto& r : rows) {
        DvByteArray b;
        // Two bytes are there beforehand, so the size check after a refusal shows both that
        // partial output is gone and that the caller's own bytes remain.
        b.resize(2);
        if (r.refused) {
            EXPECT_THROW(r.tree.writeFwBlobContents(b), DvException) << r.what;
            EXPECT_EQ(b.size(), 2u) << r.what; // nothing appended
        } else {
            EXPECT_NO_THROW(r.tree.writeFwBlobContents(b)) << r.what;
        }
    }
}

TEST(SettingsFwBlob, File)
{
    const std::string dir = dvtest::tmpDir("fw");
    SettingsFile t;
    t.setSetting("ok", Variant(true));
    EXPECT_EQ(t.writeFwBlob(DvString(dir + "/made/blob")), 0); // exact name, directory made
    std::ifstream in(dir + "/made/blob", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, blob(t));
    // "blob" is a regular file by now and cannot serve as a directory. That is reported by the
    // return value, whereas a tree beyond the limits throws.
    EXPECT_NE(t.writeFwBlob(DvString(dir + "/made/blob/under")), 0);
    SettingsFile big;
    big.setSetting("v", Variant(DvMatrix(300, 1)));
    // 300 rows exceed the one-byte count. The exception has to come before the file is created,
    // which the failed open below confirms.
    EXPECT_THROW(big.writeFwBlob(DvString(dir + "/never")), DvException);
    std::ifstream never(dir + "/never");
    EXPECT_FALSE(never.good());
}
