// ASCII case-insensitive hashing and comparison of the settings tree's keys,
// against a byte-at-a-time reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "davrel_nocase.h"
#include "davrel_settings.h"

namespace nocase = davrel::nocase;

namespace {

// The reference rule changes only 'A' to 'Z', by adding 32: 'A' is 65 and becomes 97, 'a'. Through
// the unsigned cast, bytes from 0x80 up compare as 128 to 255, so they come back unchanged.
char referenceLower(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<char>(u + 32) : c;
}

bool referenceEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (referenceLower(a[i]) != referenceLower(b[i]))
            return false;
    return true;
}

} // namespace

TEST(NoCase, WordLowerMatchesTheByteRuleForEveryByteAtEveryPosition)
{
    for (int position = 0; position < 8; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            // neighbours just outside the letter range on both sides
            for (uint64_t background : {0x4040404040404040ull, 0x5B5B5B5B5B5B5B5Bull, 0xC1C1C1C1C1C1C1C1ull,
                                        0x5A5A5A5A5A5A5A5Aull, 0ull}) {
                // Clears one byte of the background and puts the tested value there. Position 1
                // with byte 0x41 on the 0x40 background gives 0x4040404040404140.
                uint64_t w = background & ~(0xFFull << (8 * position));
                w |= static_cast<uint64_t>(byte) << (8 * position);
                const uint64_t lowered = nocase::lower8(w);
                // All eight bytes are checked, not just the one under test, so a carry or borrow
                // that spills from it into a neighbour would show up.
                for (int i = 0; i < 8; ++i) {
                    const char in = static_cast<char>(w >> (8 * i));
                    ASSERT_EQ(static_cast<char>(lowered >> (8 * i)), referenceLower(in))
                        << "byte " << byte << " at " << position << ", checking " << i;
                }
            }
        }
    }
}

TEST(NoCase, HashAndEqualityAgreeWithTheReference)
{
    std::mt19937 rng(11);
    // The alphabet holds pairs that differ by 32 without being letters: '@' and '`', '[' and '{',
    // 0xC1 and 0xE1. Folding by simply setting that bit would wrongly make them equal.
    const std::string alphabet = "aAzZ@[`{mM09._-\x80\xC1\xE1\xFF";
    for (int it = 0; it < 20000; ++it) {
        const std::size_t n = rng() % 41; // the tail paths 0, 1-3, 4-7 and whole words
        std::string a;
        for (std::size_t i = 0; i < n; ++i)
            a += alphabet[rng() % alphabet.size()];
        std::string b = a;
        for (char& c : b) // the same text in another case
            if (rng() % 2)
                c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        ASSERT_TRUE(nocase::equal(a.data(), b.data(), n));
        // Names that compare equal must also hash equal, or a hashed lookup in another case would
        // search the wrong bucket.
        ASSERT_EQ(nocase::hash(a.data(), n), nocase::hash(b.data(), n)) << a << " / " << b;
        if (n == 0)
            continue;
        // The new byte can be the old one or its other case, so the expected answer comes from the
        // reference instead of being assumed false.
        std::string c = a; // one byte changed
        c[rng() % n] = alphabet[rng() % alphabet.size()];
        ASSERT_EQ(nocase::equal(a.data(), c.data(), n), referenceEqual(a, c)) << a << " / " << c;
    }
    // the length takes part: "a" and "a\0" differ
    EXPECT_NE(nocase::hash("a\0", 1), nocase::hash("a\0", 2));
    // '@' / '`' and '[' / '{' are not letters
    EXPECT_FALSE(nocase::equal("@[", "`{", 2));
}

TEST(NoCase, TheTreeFindsKeysInAnyCase)
{
    davrel::SettingsFile tree;
    const std::string names[] = {"Top.Mid.leafValue", "TOP.mid.Other", "top.MID.LEAFVALUE", "x.AbCdEfGhIjKlMnOp"};
    // Each value is the length of its name. The first and third names both have 17 characters, so
    // the merged key reads 17.
    for (const std::string& n : names)
        tree.setSetting(n, davrel::Variant(static_cast<int>(n.size())));
    EXPECT_EQ(tree.size(), 3u); // the first and third name are the same key
    EXPECT_EQ(tree.setting("tOp.MiD.lEaFvAlUe").toInt32(), 17);
    EXPECT_TRUE(tree.hasSetting("X.abcdefghijklmnop"));
    // Only the last of the 16 letters differs from the stored key, so the comparison has to reach
    // the end of the name.
    EXPECT_FALSE(tree.hasSetting("X.abcdefghijklmnoq"));
    // the spelling first inserted is kept
    EXPECT_EQ(tree.subTree("top").subTrees().count, 1u);
    ASSERT_NE(tree.subTreeMap().find("TOP"), tree.subTreeMap().end());
    EXPECT_EQ(tree.subTreeMap().find("TOP")->first, "Top");
    const auto& mid = tree.subTree("top.mid").valueMap();
    ASSERT_NE(mid.find("leafvalue"), mid.end());
    EXPECT_EQ(mid.find("leafvalue")->first, "leafValue");
}
