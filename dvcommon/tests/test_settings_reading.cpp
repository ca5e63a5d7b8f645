// The name hash of the settings maps, the path walk of the archive reader
// and reading binary forms into empty Variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "davrel_settings.h"
#include "dvexception.h"

namespace {

using davrel::SettingsFile;
using davrel::Variant;

// The key's bytes, each with bit 0x20 set, taken as little-endian 64-bit
// words (the last one filled with bytes 0x20), each mixed in by xor,
// multiply and shift, then finished; written byte by byte from its
// definition.
std::size_t referenceHash(const std::string& key)
{
    const uint64_t k = 0xFF51AFD7ED558CCDull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    for (std::size_t at = 0; at < key.size(); at += 8) {
        uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const unsigned char byte = at + i < key.size() ? static_cast<unsigned char>(key[at + i]) : 0;
            w |= static_cast<uint64_t>(byte | 0x20) << (8 * i);
        }
        h = (h ^ w) * k;
        if (at + 8 <= key.size())
            h ^= h >> 32;
    }
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

TEST(SettingsNameHash, KnownValues)
{
    // computed independently (python3)
    const struct {
        const char* key;
        uint64_t hash;
    } cases[] = {
        {"", 0x8632f0229a99a2d8ull},
        {"Device12", 0x17e968079aa2809dull},
        {"channel1234", 0x418abb8fbd9d4b57ull},
        {"ORIENTATION.Rotation.x", 0x9de3d14645550377ull},
        {"aZ@[`{", 0xb28726fe8e88bb49ull},
    };
    const SettingsFile::CaseInsensitiveHash hash;
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint64_t>(hash(c.key)), c.hash) << c.key;
}

// Every byte value at every position of keys of 0 to 24 bytes (the hash
// treats whole words and the tail apart).
TEST(SettingsNameHash, EveryByteAtEveryPosition)
{
    const SettingsFile::CaseInsensitiveHash hash;
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string key(length, 'q');
            for (int b = 0; b < 256; ++b) {
                key[at] = static_cast<char>(b);
                ASSERT_EQ(hash(key), referenceHash(key)) << "length " << length << " at " << at << " byte " << b;
            }
        }
    }
    // neighbouring bytes that border on the letters
    const std::string edges = "@AZ[`az{\x7f\x80\xc1\xda\xff";
    for (char a : edges)
        for (char b : edges) {
            std::string key = std::string(7, a) + std::string(9, b);
            EXPECT_EQ(hash(key), referenceHash(key));
        }
    // names differing only in case hash alike
    EXPECT_EQ(hash("Video.Codec.BitRate.Maximum"), hash("video.codec.bitrate.maximum"));
}

std::vector<uint8_t> plainArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records)
{
    std::vector<uint8_t> a = {'*', static_cast<uint8_t>(records.size()), 0, 0, 0};
    for (const auto& r : records) {
        a.push_back('W');
        a.insert(a.end(), r.first.begin(), r.first.end());
        a.push_back(0);
        a.insert(a.end(), r.second.begin(), r.second.end());
    }
    return a;
}

DvByteArray toArray(const std::vector<uint8_t>& bytes)
{
    DvByteArray a(bytes.size(), bytes.data());
    return a;
}

// The archive reader places every record where setSetting puts the same name.
TEST(SettingsArchiveReading, NamesLandWhereSetSettingPutsThem)
{
    const std::vector<std::string> names = {
        "a.b.c", "a..b.d", ".a.b.e", "a.b.", "a.b..", "top", ".", "A.B.C", "x.y.z.w", "x.", "..x..y",
        // runs that continue, leave and re-enter the previous record's sub-tree
        "a.b.f", "A.B.g", "a.b.", "a.b.g.h", "a.bx", "a.b", "", "plain", "", ".", "a.b.c.", "a.b.c..",
        "q.r", "q.r.", "q.r.s", "q.rs", "q..r.t", "q.r..u", ".q.r.v",
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> records;
    SettingsFile expected;
    int k = 0;
    for (const auto& n : names) {
        records.push_back({n, {'I', static_cast<uint8_t>(k), 0, 0, 0}});
        // as setSetting puts them, except that the writer's "path." is the
        // sub-tree's value with the empty name (setSetting's "path." is the
        // value ".", which the writer spells "path..")
        if (n.size() > 1 && n.back() == '.' && n[n.size() - 2] != '.')
            expected.subTree(n.substr(0, n.size() - 1)).setSetting("", Variant(k));
        else
            expected.setSetting(n, Variant(k));
        ++k;
    }
    const auto bytes = plainArchive(records);
    SettingsFile read;
    EXPECT_EQ(read.deserialize(toArray(bytes), 0), static_cast<int>(bytes.size()));
    EXPECT_EQ(read.size(), expected.size());
    SettingsFile::SortedValueMap want, got;
    expected.getAll(want, std::string());
    read.getAll(got, std::string());
    ASSERT_EQ(got.size(), want.size());
    for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g) {
        EXPECT_EQ(g->first, w->first);
        EXPECT_TRUE(g->second == w->second) << w->first;
    }
    // the later of two records with one name (in any case) wins
    EXPECT_EQ(read.setting("a.b.c").toInt32(), 7);
    EXPECT_FALSE(read.isModified());
}

TEST(SettingsArchiveReading, NestingBeyondTheLimitIsRefused)
{
    std::string deep;
    for (int i = 0; i < SettingsFile::kMaxDepth; ++i)
        deep += "n.";
    const std::string ok = deep + "v"; // kMaxDepth levels of sub-trees: the deepest allowed
    deep += "n.";
    SettingsFile t;
    t.setSetting("keep", Variant(1));
    const auto fine = plainArchive({{ok, {'B', 1}}});
    EXPECT_EQ(t.deserialize(toArray(fine), 0), static_cast<int>(fine.size()));
    EXPECT_TRUE(t.hasSetting(ok));

    const auto tooDeep = plainArchive({{"keep", {'B', 0}}, {deep + "v", {'B', 1}}});
    try {
        t.deserialize(toArray(tooDeep), 0);
        FAIL() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 278);
        EXPECT_STREQ(e.what(), "Settings nested too deeply");
    }
    // the tree keeps what it had
    EXPECT_TRUE(t.hasSetting(ok));
    EXPECT_FALSE(t.hasSetting("keep"));
    EXPECT_EQ(t.size(), 1u);
}

// A form that does not fit leaves an empty Variant empty, and a held value
// unchanged; one that fits is read whole.
TEST(VariantReading, FormsThatDoNotFit)
{
    const std::vector<std::vector<uint8_t>> forms = {
        {'B'},
        {'I', 1, 2, 3},
        {'J', 1, 2, 3, 4, 5, 6, 7},
        {'F', 0, 0, 0, 0, 0, 0, 0xF0},
        {'S', 'a', 'b'},
        {'T', 'a'},
        {'M', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0},
        {'V', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'Q', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
        {'L', 5, 0, 0, 0, 1, 0, 0, 0},
    };
    for (const auto& f : forms) {
        const char* p = reinterpret_cast<const char*>(f.data());
        Variant empty;
        try {
            empty.deserialize(p, f.size());
            ADD_FAILURE() << "no exception for " << char(f[0]);
        } catch (const DvException& e) {
            EXPECT_EQ(e.code(), 278);
            EXPECT_STREQ(e.what(), "Variant value exceeds the data");
        }
        EXPECT_TRUE(empty.empty()) << char(f[0]);
        EXPECT_EQ(empty.getDataConst(), nullptr);

        Variant held(42);
        EXPECT_THROW(held.deserialize(p, f.size()), DvException);
        EXPECT_EQ(held.toInt32(), 42);

        // the same form completed with enough zeros reads
        std::vector<uint8_t> whole = f;
        whole.resize(f.size() + 24, 0);
        Variant v;
        EXPECT_GT(v.deserialize(reinterpret_cast<const char*>(whole.data()), whole.size()), 0);
        EXPECT_EQ(v.type, static_cast<Variant::Type>(f[0]));
    }
}

} // namespace
