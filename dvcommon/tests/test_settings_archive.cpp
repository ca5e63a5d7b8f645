// Settings tree: the binary archive and archive files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "davrel_settings.h"
#include "davrel_settings_internal.h"
#include "davrel_settings_scramble.h"
#include "dvcommon_test_support.h"
#include "dvexception.h"

using davrel::SettingsFile;
using davrel::Variant;

namespace {

typedef std::vector<uint8_t> Bytes;

DvByteArray toArray(const Bytes& b)
{
    // An empty vector passes a null pointer with size 0, so no test depends on what data() returns
    // when there is nothing to point at.
    return DvByteArray(b.size(), b.empty() ? nullptr : b.data());
}

Bytes toBytes(const DvByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

void put32(Bytes& b, uint32_t v)
{
    // Least significant byte first, whatever the host's own byte order: 60 becomes 3C 00 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putText(Bytes& b, const std::string& s)
{
    // The NUL is the only end mark a reader gets, so s must not hold one itself; "hi" takes three
    // bytes.
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// A plain archive of the given records (each already 'W' name NUL value).
Bytes plainArchive(uint32_t count, const Bytes& records)
{
    // The count is written as given and never checked against the records. The malformed-input
    // rows rely on this to announce more records than follow. The header is five bytes: the mark
    // and a 32-bit count.
    Bytes b{'*'};
    put32(b, count);
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Turns a plain archive into its scrambled form. The mark at index 0 stays outside the XOR and is
// replaced by '#', so byte 1 meets table entry 0, and the table starts over once it is used up.
// The input must hold at least the mark, as b[0] is written unconditionally.
Bytes scramble(Bytes b)
{
    for (std::size_t k = 1; k < b.size(); ++k)
        b[k] ^= davrel::kSettingsScrambleTable[(k - 1) % davrel::kSettingsScrambleSize];
    b[0] = '#';
    return b;
}

// A tree with one value of every kind, three levels deep.
SettingsFile everyKind() { return dvtest::everyKindTree(DvQuaternion{1, 0, 0.5, 0}); }

void expectSameValues(const SettingsFile& a, const SettingsFile& b)
{
    dvtest::expectSameValues(a, b, dvtest::Kinds::Compare);
}

using dvtest::tmpDir;

Bytes readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const Bytes& b)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Counts the entries whose names do not start with a dot, which leaves out "." and "..". A
// directory that cannot be opened counts as 0.
int countFiles(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

TEST(SettingsArchive, EmptyTreeBytes)
{
    SettingsFile t;
    DvByteArray plain;
    SettingsFile p;
    // Only p is switched to plain form; t keeps the default and must come out with the '#' mark.
    p.setEncrypted(false);
    p.serialize(plain);
    EXPECT_EQ(toBytes(plain), (Bytes{'*', 0, 0, 0, 0}));
    DvByteArray scrambled;
    t.serialize(scrambled);
    // The count of an empty tree is four zero bytes, and zero XOR a table byte is that byte, so
    // the scrambled header shows the first four table entries unchanged.
    const uint8_t* h = davrel::kSettingsScrambleTable;
    EXPECT_EQ(toBytes(scrambled), (Bytes{'#', h[0], h[1], h[2], h[3]}));

    SettingsFile r;
    // Reading replaces the content rather than merging into it: this value must be gone
    // afterwards, and the tree takes over the plain form and counts as unmodified.
    r.setSetting("old", Variant(1));
    EXPECT_EQ(r.deserialize(plain, 0), 5);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.isEncrypted());
    EXPECT_FALSE(r.isModified());
}

TEST(SettingsArchive, WriterBytesOfOneValue)
{
    SettingsFile t;
    t.setEncrypted(false);
    t.setSetting("k", Variant(7));
    DvByteArray out;
    t.serialize(out);
    // Mark, count 1, then one record: 'W', the name with its NUL, the type letter 'I' and the
    // 32-bit value 7, 13 bytes in all.
    const Bytes expected{'*', 1, 0, 0, 0, 'W', 'k', 0, 'I', 7, 0, 0, 0};
    EXPECT_EQ(toBytes(out), expected);
    t.setEncrypted(true);
    DvByteArray scrambled;
    scrambled.resize(3); // bytes before the archive do not shift the table
    t.serialize(scrambled);
    // serialize appends to what the array already holds, so the archive starts at index 3 and must
    // equal one scrambled from index 0.
    Bytes tail(scrambled.begin() + 3, scrambled.end());
    EXPECT_EQ(tail, scramble(expected));
    // a sub-tree serializes names relative to itself
    SettingsFile n;
    n.setEncrypted(false);
    n.setSetting("a.b.c", Variant(true));
    DvByteArray sub;
    // The sub-tree has a form setting of its own to switch off here; its one name is written as
    // "b.c", without the leading "a.".
    n.subTree("a").setEncrypted(false);
    n.subTree("a").serialize(sub);
    EXPECT_EQ(toBytes(sub), (Bytes{'*', 1, 0, 0, 0, 'W', 'b', '.', 'c', 0, 'B', 1}));
}

TEST(SettingsArchive, HandMadeArchive)
{
    // Built byte by byte instead of by the writer, so a mistake shared by writer and reader cannot
    // hide. "Video" and "video" differ in case on purpose.
    Bytes records;
    records.push_back('W');
    putText(records, "Video.Rate");
    records.push_back('I');
    put32(records, 60);
    records.push_back('W');
    putText(records, "name");
    records.push_back('S');
    putText(records, "hi");
    records.push_back('W');
    putText(records, "video.on");
    records.insert(records.end(), {'B', 1});
    const Bytes plain = plainArchive(3, records);
    for (const Bytes& archive : {plain, scramble(plain)}) {
        // Seven bytes in front show that the offset is honoured. The result is the number of bytes
        // consumed from there, not the end position, and the scramble table also starts at the
        // archive.
        Bytes withJunk{1, 2, 3, 4, 5, 6, 7};
        withJunk.insert(withJunk.end(), archive.begin(), archive.end());
        SettingsFile t;
        EXPECT_EQ(t.deserialize(toArray(withJunk), 7), static_cast<int>(archive.size()));
        EXPECT_EQ(t.isEncrypted(), archive[0] == '#');
        // Names are matched without regard to case, so both spellings land in one sub-tree. It
        // keeps the spelling that came first, "Video", as checked below.
        EXPECT_EQ(t.setting("VIDEO.rate").toInt32(), 60);
        EXPECT_EQ(t.setting("name").toStdString(), "hi");
        EXPECT_TRUE(t.setting("Video.On").toBool());
        EXPECT_EQ(t.size(), 3u);
        EXPECT_STREQ(t.subTrees().get(0).text, "Video");
    }
}

TEST(SettingsArchive, RoundTripEveryKindAtOffset)
{
    for (bool encrypted : {true, false}) {
        SettingsFile t = everyKind();
        t.setEncrypted(encrypted);
        DvByteArray bytes;
        bytes.resize(7);
        for (int k = 0; k < 7; ++k)
            bytes[k] = static_cast<uint8_t>(0xA0 + k);
        t.serialize(bytes);
        SettingsFile r;
        // The reader starts with the opposite form, so the check below passes only if the form is
        // taken from the archive's mark.
        r.setEncrypted(!encrypted);
        EXPECT_EQ(r.deserialize(bytes, 7), static_cast<int>(bytes.size()) - 7);
        EXPECT_EQ(r.isEncrypted(), encrypted);
        expectSameValues(t, r);
        EXPECT_FALSE(r.isModified());
    }
}

TEST(SettingsArchive, EmptyTensorBetweenOtherRecords)
{
    // The empty tensor's form is read from its own bytes: the records after
    // it keep their names and values.
    SettingsFile t;
    t.setSetting("a.first", Variant(true));
    t.setSetting("a.tensor", Variant(davrel::Tensor()));
    t.setSetting("a.last", Variant(true));
    t.setSetting("b", Variant(2.5));
    DvByteArray bytes;
    t.serialize(bytes);
    SettingsFile r;
    // The consumed length has to equal the whole array; a tensor read with the wrong length would
    // shift the start of each later record.
    ASSERT_EQ(r.deserialize(bytes, 0), static_cast<int>(bytes.size()));
    EXPECT_EQ(r.count(), t.count());
    expectSameValues(t, r);
}

TEST(SettingsArchive, LabelsHoldingOtherWhiteSpaceKeepTheRecordsInStep)
{
    // A label list made from text keeps carriage returns, vertical tabs and
    // form feeds inside its labels; the archive must read them back as
    // written, and the records after them with their own names.
    SettingsFile t;
    t.setSetting("a", Variant(1));
    // Only the blanks and the newline split this text, giving four labels: "alpha", "beta\r",
    // "gamma\vx" and "\fdelta". A reader that split at the other white space too would find more
    // labels than were written.
    t.setSetting("labels", Variant(Variant("alpha beta\r\ngamma\vx \fdelta").toLabelList()));
    t.setSetting("z", Variant(2.5));
    DvByteArray bytes;
    t.serialize(bytes);
    SettingsFile r;
    ASSERT_EQ(r.deserialize(bytes, 0), static_cast<int>(bytes.size()));
    EXPECT_EQ(r.count(), 3u);
    expectSameValues(t, r);
    const davrel::LabelList back = r.setting("labels").toLabelList();
    ASSERT_EQ(back.count, 4u);
    EXPECT_STREQ(back.data[1].text, "beta\r");
    EXPECT_STREQ(back.data[2].text, "gamma\vx");
    EXPECT_STREQ(back.data[3].text, "\fdelta");
}

TEST(SettingsArchive, EmptyAndDotNamesReadBackAsWritten)
{
    // A value with the empty name, or named ".", in a sub-tree and at the top
    // comes back under its own name, round trip after round trip.
    SettingsFile t;
    t.subTree("a").setSetting("", Variant(1));
    t.subTree("a").setSetting(".", Variant(2));
    t.subTree("a.b").setSetting("", Variant(3));
    t.setSetting("", Variant(4));
    t.subTree("c").setSetting("v", Variant(5));
    // Each round reads what the last one wrote, so a name that gains or loses a dot on the way
    // would show up at the latest in a following round.
    for (int round = 0; round < 3; ++round) {
        DvByteArray bytes;
        t.serialize(bytes);
        SettingsFile r;
        ASSERT_EQ(r.deserialize(bytes, 0), static_cast<int>(bytes.size()));
        ASSERT_NE(r.findSubTree("a"), nullptr);
        const auto& a = r.findSubTree("a")->valueMap();
        EXPECT_EQ(a.size(), 2u);
        EXPECT_EQ(a.count(""), 1u);
        EXPECT_EQ(a.count("."), 1u);
        // The EXPECT checks above do not end the test, so the lookups run only when both names are
        // there; a missing one is then reported as a failed count.
        if (a.count("") != 0 && a.count(".") != 0) {
            EXPECT_EQ(a.at("").toInt32(), 1);
            EXPECT_EQ(a.at(".").toInt32(), 2);
        }
        ASSERT_NE(r.findSubTree("a.b"), nullptr);
        EXPECT_EQ(r.findSubTree("a.b")->valueMap().count(""), 1u);
        EXPECT_EQ(r.valueMap().count(""), 1u);
        EXPECT_EQ(r.count(), t.count());
        t = r;
    }
}

TEST(SettingsArchive, ShortLongTextsTakeMemoryByWhatTheyHold)
{
    // Long-text values (T) are sized by their text: an archive of many short
    // ones takes a small multiple of its size, not 16 KiB a value.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no malloc statistics";
#else
    // The records take 208,895 bytes with the header, so the limit of 64 times the input is about
    // 13 MB. At 16 KiB a value the same tree would need over 320 MB, far beyond it.
    constexpr int kRecords = 20000;
    Bytes records;
    for (int i = 0; i < kRecords; ++i) {
        records.push_back('W');
        putText(records, "k" + std::to_string(i));
        records.push_back('T');
        putText(records, "x");
    }
    const DvByteArray bytes = toArray(plainArchive(kRecords, records));
    // Taken after the input array is built, so the difference covers the tree and not its source
    // bytes.
    const std::size_t before = mallinfo2().uordblks;
    SettingsFile t;
    ASSERT_EQ(t.deserialize(bytes, 0), static_cast<int>(bytes.size()));
    const std::size_t used = mallinfo2().uordblks - before;
    EXPECT_EQ(t.count(), static_cast<std::size_t>(kRecords));
    EXPECT_LT(used, 64 * bytes.size()) << used << " bytes for " << bytes.size();
    EXPECT_EQ(t.setting("k7").toStdString(), "x");
#endif
}

TEST(SettingsArchive, ARecordWithoutItsMarkerFails)
{
    // A desynchronised archive fails instead of reading on.
    Bytes records;
    records.push_back('W');
    putText(records, "a");
    records.push_back('B');
    records.push_back(1);
    records.push_back('X'); // not a record marker
    putText(records, "b");
    records.push_back('B');
    records.push_back(1);
    SettingsFile t;
    // The first record is valid and is read before the second one fails. The old value checked at
    // the end shows that a partly read archive does not replace the tree.
    t.setSetting("old", Variant(7));
    try {
        t.deserialize(toArray(plainArchive(2, records)), 0);
        FAIL() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 278);
        EXPECT_STREQ(e.what(), "Setting record does not start with its marker");
    }
    EXPECT_EQ(t.setting("old").toInt32(), 7);
}

TEST(SettingsArchive, ManyShortRecordsAreRead)
{
    // 100 bools with two-character names: 605 bytes, more than 20 records of
    // 6 bytes each
    SettingsFile t;
    t.setEncrypted(false);
    for (int i = 0; i < 100; ++i)
        t.setSetting("a" + std::to_string(i), Variant(true));
    SettingsFile e;
    // operator[] adds the name without giving it a value, so this tree consists of short records
    // with empty values.
    for (int i = 0; i < 30; ++i)
        e["e" + std::to_string(i)];
    for (SettingsFile* tree : {&t, &e}) {
        DvByteArray bytes;
        tree->serialize(bytes);
        SettingsFile r;
        EXPECT_EQ(r.deserialize(bytes, 0), static_cast<int>(bytes.size()));
        EXPECT_EQ(r.size(), tree->size());
    }
}

// Each row is read into a tree that already holds one value. The row must fail in the stated way
// and leave that value alone, so reading cannot change the tree before the whole archive has been
// accepted.
TEST(SettingsArchive, MalformedInputTable)
{
    struct Row {
        const char* what;
        Bytes bytes;
        int code; // DvException code, -2 any DvException, -1 std::out_of_range
        // Null where the code alone is checked and the wording is left open.
        const char* text;
    };
    // Builds one record with its marker and name in order, so that a row's fault lies in the value
    // bytes or in the name it passes.
    auto rec = [](const std::string& name, const Bytes& value) {
        Bytes b{'W'};
        putText(b, name);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    // The largest 32-bit length, placed where a list or text length belongs. Adding to it or
    // multiplying it in 32 bits would wrap to a small number and slip past a size check.
    Bytes huge;
    put32(huge, 0xFFFFFFFFu);
    Bytes bigMatrix{'M'};
    // 65536 times 65536 is 2^32, which is 0 in 32-bit arithmetic; a size check done on that
    // product would let the matrix through.
    put32(bigMatrix, 0x10000);
    put32(bigMatrix, 0x10000);
    Bytes bigTensor{'Y'};
    put32(bigTensor, 1);
    put32(bigTensor, 0);
    put32(bigTensor, 0x100); // 2^40 split over the fields a reader may take
    Bytes deepName;
    std::string deep;
    // 300 levels and a final "v" make 301 name parts, more than the reader accepts.
    for (int i = 0; i < 300; ++i)
        deep += "d.";
    deep += "v";
    // The zeros are added after scrambling, so they are zeros as stored. Eight of them are
    // refused, while the seven in the next array are let through, which fixes the limit from both
    // sides.
    Bytes zeros8 = scramble(plainArchive(0, {}));
    zeros8.insert(zeros8.end(), 8, 0);
    Bytes zeros7 = scramble(plainArchive(0, {}));
    zeros7.insert(zeros7.end(), 7, 0);
    // 62 bytes in all for 21 records is refused by the count check itself. The rows with count 20,
    // and with 21 and 141 bytes, get past that check and fail at the first record's marker.
    Bytes count21(plainArchive(21, Bytes(57, 0)));
    const std::vector<Row> rows = {
        {"four bytes", {'*', 0, 0, 0}, 41, "Not enough data to deserialize SettingsFile"},
        {"nothing", {}, 41, "Not enough data to deserialize SettingsFile"},
        {"count 21, 57 bytes", count21, 278, "Number of reported settings in file exceeds sensible boundaries"},
        {"count 2^32-1", plainArchive(0xFFFFFFFFu, Bytes(100, 'W')), 278,
         "Number of reported settings in file exceeds sensible boundaries"},
        {"count 20, 11 bytes", plainArchive(20, Bytes(6, 0)), 278, "Setting record does not start with its marker"},
        {"count 21 plus 141 zero bytes", plainArchive(21, Bytes(141, 0)), 278,
         "Setting record does not start with its marker"},
        {"eight stored zeros", zeros8, 278, "Unacceptably long stretch of empty elements"},
        {"name without NUL", plainArchive(1, Bytes{'W', 'a', 'b', 'c'}), 278, nullptr},
        {"name NUL at the end", plainArchive(1, Bytes{'W', 'a', 0}), 278, nullptr},
        {"I cut short", plainArchive(1, rec("a", {'I', 1, 2})), 278, nullptr},
        {"S without NUL", plainArchive(1, rec("a", {'S', 'x', 'y'})), 278, nullptr},
        {"L of 2^32-1", plainArchive(1, rec("a", cat({'L'}, huge))), 278, nullptr},
        {"U of 2^32-1", plainArchive(1, rec("a", cat({'U'}, huge))), 278, nullptr},
        {"N of 2^32-1", plainArchive(1, rec("a", cat({'N'}, huge))), 278, nullptr},
        {"A of 2^31-1", plainArchive(1, rec("a", cat({'A'}, Bytes{0xFF, 0xFF, 0xFF, 0x7F}))), 278, nullptr},
        {"M 65536 x 65536", plainArchive(1, rec("a", bigMatrix)), -2, nullptr},
        {"Y huge", plainArchive(1, rec("a", bigTensor)), -2, nullptr},
        {"too deep", plainArchive(1, rec(deep, {'B', 1})), 278, nullptr},
        {"second record missing", plainArchive(2, rec("a", {'B', 1})), -1, nullptr},
    };
    for (const auto& r : rows) {
        SettingsFile t;
        t.setSetting("keep.me", Variant(42));
        // Clears the modified mark left by setSetting, so the tree looks like one already saved.
        t.setDirty(false);
        const DvByteArray bytes = toArray(r.bytes);
        try {
            t.deserialize(bytes, 0);
            // Records the failure without leaving the loop, so one row that is wrongly accepted
            // does not hide the rows after it.
            ADD_FAILURE() << r.what << ": no exception";
        } catch (const DvException& e) {
            // For -2 the class of the exception is enough. A row expecting -1 fails here as well,
            // since it must end in the other handler.
            if (r.code != -2) {
                EXPECT_EQ(e.code(), r.code) << r.what << ": " << e.what();
            }
            if (r.text != nullptr) {
                EXPECT_STREQ(e.what(), r.text) << r.what;
            }
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(r.code, -1) << r.what;
            EXPECT_STREQ(e.what(), "index out of range");
        }
        // the old content survives a failed read
        EXPECT_EQ(t.size(), 1u) << r.what;
        EXPECT_TRUE(t.setting("keep.me") == Variant(42)) << r.what;
    }
    SettingsFile ok;
    // Seven stored zeros after a complete archive are left unread: the result is 5, the header
    // alone.
    EXPECT_EQ(ok.deserialize(toArray(zeros7), 0), 5);
    EXPECT_EQ(ok.deserialize(toArray(Bytes{'*', 0, 0, 0, 0}), 0), 5);
}

// Cuts a valid archive at every length from 0 to one byte short, in both forms. A cut may fail
// with one of the two exceptions caught below; any other exception fails the test.
TEST(SettingsArchive, TruncationSweep)
{
    SettingsFile t = everyKind();
    for (bool encrypted : {true, false}) {
        t.setEncrypted(encrypted);
        DvByteArray full;
        t.serialize(full);
        for (std::size_t n = 0; n < full.size(); ++n) {
            // exactly n bytes on the heap, so that any over-read is caught
            std::unique_ptr<uint8_t[]> block(new uint8_t[n == 0 ? 1 : n]);
            std::memcpy(block.get(), full.elements(), n);
            DvByteArray part(n, block.get());
            SettingsFile r;
            try {
                const int used = r.deserialize(part, 0);
                // Should a shortened archive be accepted, it must not claim more bytes than it was
                // given.
                EXPECT_LE(static_cast<std::size_t>(used), n);
            } catch (const DvException&) {
            } catch (const std::out_of_range&) {
            }
        }
    }
}

TEST(SettingsArchive, DeserializeSettingMarksModified)
{
    Bytes rec{'W'};
    putText(rec, "a.b");
    rec.insert(rec.end(), {'B', 1});
    SettingsFile t;
    // A single record carries no header: 'W', "a.b", NUL, 'B' and 1 make the 7 bytes consumed. It
    // is added to the tree as an edit, so the sub-tree counts as modified, unlike after
    // deserialize.
    EXPECT_EQ(t.deserializeSetting(toArray(rec), 0), 7);
    EXPECT_TRUE(t.setting("a.b").toBool());
    EXPECT_TRUE(t.subTree("a").isModified());
    // Offset 6 leaves one byte, too few for a record.
    EXPECT_THROW(t.deserializeSetting(toArray(rec), 6), std::out_of_range);
}

TEST(SettingsArchiveFiles, ResultCodes)
{
    const std::string dir = tmpDir("codes");
    {
        SettingsFile t;
        // The extension is added to a name without one, and the name is kept even though opening
        // failed.
        EXPECT_EQ(t.open(DvString(dir + "/missing")), 262);
        DvString name;
        t.getFilename(name);
        EXPECT_EQ(name.toStdString(), dir + "/missing.dvb");
    }
    {
        SettingsFile t;
        t.setSetting("v", Variant(5));
        EXPECT_EQ(t.create(DvString(dir + "/made")), 0);
        // Creating a file does not store the values yet, so the tree stays modified until save
        // succeeds.
        EXPECT_TRUE(t.isModified());
        // A tree holds one file at a time: until close, create and open both answer 269 and leave
        // the current file attached.
        EXPECT_EQ(t.create(DvString(dir + "/other")), 269);
        EXPECT_EQ(t.open(DvString(dir + "/other")), 269);
        EXPECT_EQ(t.save(), 0);
        EXPECT_FALSE(t.isModified());
        // The second save overwrites an existing file, the first one wrote a new one; reading back
        // must find both values.
        t.setSetting("w", Variant(6));
        EXPECT_EQ(t.save(), 0);
        t.close();
        EXPECT_EQ(countFiles(dir), 1); // no temporary file left
        SettingsFile r;
        EXPECT_EQ(r.open(DvString(dir + "/made.dvb")), 0);
        EXPECT_EQ(r.size(), 2u);
        EXPECT_EQ(r.setting("w").toInt32(), 6);
        EXPECT_FALSE(r.isModified());
    }
    {
        writeFile(dir + "/empty.kora", {});
        SettingsFile t;
        // A name that has an extension keeps it. An empty file gives 270 but stays attached, which
        // is why the same call then gives 269.
        EXPECT_EQ(t.open(DvString(dir + "/empty.kora")), 270);
        EXPECT_EQ(t.open(DvString(dir + "/empty.kora")), 269); // still open
    }
    {
        SettingsFile t;
        // Missing parent directories are not made, so create fails. Saving a tree that never got a
        // file name has a code of its own.
        EXPECT_EQ(t.create(DvString(dir + "/no/such/dir/x")), 271);
        SettingsFile u;
        EXPECT_EQ(u.save(), 287);
    }
    {
        // Claims five records but stops after the first marker; open passes on the reader's code
        // and the tree keeps its old value.
        writeFile(dir + "/bad.dvb", {'*', 5, 0, 0, 0, 'W'});
        SettingsFile t;
        t.setSetting("keep", Variant(1));
        EXPECT_EQ(t.open(DvString(dir + "/bad")), 278);
        EXPECT_EQ(t.setting("keep").toInt32(), 1);
    }
    {
        // the constructor reads at once; autoSave writes on destruction
        {
            // The inner block ends the tree's life, and with it triggers the save, before the file
            // is read again below.
            SettingsFile t(DvString(dir + "/made.dvb"), true);
            EXPECT_EQ(t.size(), 2u);
            t.setSetting("x", Variant(7));
        }
        SettingsFile r(DvString(dir + "/made"), false);
        EXPECT_EQ(r.setting("x").toInt32(), 7);
    }
}

TEST(SettingsArchiveFiles, SaveFailureIsReported)
{
    const std::string dir = tmpDir("vanishing");
    mkdir(dir.c_str(), 0755);
    SettingsFile t;
    t.setSetting("v", Variant(1));
    ASSERT_EQ(t.create(DvString(dir + "/f")), 0);
    ASSERT_EQ(t.save(), 0);
    const Bytes saved = readFile(dir + "/f.dvb");
    // '#', four count bytes, 'W', "v" with its NUL, 'I' and four value bytes: 1 + 4 + 1 + 2 + 1 +
    // 4 = 13.
    EXPECT_EQ(saved.size(), 13u);
    // the directory disappears: the new content cannot be written
    std::remove((dir + "/f.dvb").c_str());
    rmdir(dir.c_str());
    t.setSetting("v", Variant(2));
    EXPECT_NE(t.save(), 0);
    // A failed save must leave the modified mark set, or the unsaved 2 would pass for stored.
    EXPECT_TRUE(t.isModified());
}

TEST(SettingsArchiveFiles, DvfNamesAndImport)
{
    const std::string dir = tmpDir("dvfnames");
    {
        SettingsFile t;
        t.setSetting("a.b", Variant(3));
        // Writing the text also makes its name the tree's own, so the later save needs no create
        // or open.
        EXPECT_EQ(t.writeDvf(DvString(dir + "/text"), "", "-"), 0);
        DvString name;
        t.getFilename(name);
        EXPECT_EQ(name.toStdString(), dir + "/text.dvf");
        t.setSetting("c", Variant(4));
        EXPECT_EQ(t.save(), 0); // the name ends in "vf": DVF text
        EXPECT_FALSE(t.isModified());
        const Bytes text = readFile(dir + "/text.dvf");
        EXPECT_EQ(std::string(text.begin(), text.end()), "; DVF file created by Davrel (tm)\n"
                                                         "; Copyright (c) Davrel. All rights reserved.\n"
                                                         "a.b=I:3\nc=I:4\n");
    }
    {
        SettingsFile t;
        EXPECT_EQ(t.import(DvString(dir + "/text.dvf"), ""), 0);
        EXPECT_EQ(t.size(), 2u);
        // Imported sub-trees must belong to the importing tree: root() leads back to t itself.
        EXPECT_EQ(&t.subTree("a").root(), &t);
        SettingsFile u;
        u.setSetting("z", Variant(1));
        // Importing adds to what is there. The prefix "a" lets "a.b" in and leaves "c" out, so
        // with "z" the tree holds two values.
        EXPECT_EQ(u.import(DvString(dir + "/text.dvf"), "a"), 0);
        EXPECT_EQ(u.size(), 2u);
        EXPECT_TRUE(u.hasSetting("a.b"));
        EXPECT_FALSE(u.hasSetting("c"));
        // Both files are missing, yet the code depends on the name: 271 with the .dvf extension,
        // 262 without one.
        EXPECT_EQ(u.import(DvString(dir + "/none.dvf"), ""), 271);
        EXPECT_EQ(u.import(DvString(dir + "/none"), ""), 262);
    }
}

TEST(SettingsArchiveFiles, DevicesAreWrittenInPlace)
{
    // A device is written as it is, never replaced by a renamed file, and a
    // failed write leaves its reason in errno.
    const char data[] = "abc";
    struct stat st;
    // The checks run only where the device exists, so a system without it skips them. Writes to
    // /dev/full fail for lack of space.
    if (::stat("/dev/full", &st) == 0) {
        // Cleared first, so that the ENOSPC seen below comes from this write and not from an
        // earlier call.
        errno = 0;
        EXPECT_EQ(davrel::settings_detail::writeFileSafely("/dev/full", data, 3, false, nullptr), -1);
        EXPECT_EQ(errno, ENOSPC);
        ASSERT_EQ(::stat("/dev/full", &st), 0);
        // Still a character device: a renamed temporary file would have left a regular file under
        // this name.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    if (::stat("/dev/null", &st) == 0) {
        EXPECT_EQ(davrel::settings_detail::writeFileSafely("/dev/null", data, 3, true, nullptr), 0);
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST(SettingsArchiveFiles, SavesKeepModesLinksAndFitLongNames)
{
    // Every save goes through one writer: binary archives, DVF text and
    // firmware blobs alike keep an old file's permissions, write a link's
    // target (the link stays) and take target names up to the longest the
    // system allows.
    const std::string dir = tmpDir("keep");
    struct Case {
        const char* name;
        std::string file;   // what the tree saves to
        std::string target; // the regular file that must end up written
        const char* link;   // made as file -> link first, or null
        mode_t mode;        // of the old target
    };
    // 251 letters and the four of the extension make 255, the usual limit for one file name. A
    // temporary name formed by adding to it would be too long to create.
    const std::string longName = std::string(255 - 4, 'n') + ".dvb";
    const std::string longDvf = std::string(255 - 4, 't') + ".dvf";
    const Case cases[] = {
        {"private file", dir + "/private.dvb", dir + "/private.dvb", nullptr, 0600},
        {"link", dir + "/link.dvb", dir + "/real.dvb", "real.dvb", 0640},
        {"absolute link", dir + "/abs.dvb", dir + "/real2.dvb", nullptr, 0644},
        {"longest name", dir + "/" + longName, dir + "/" + longName, nullptr, 0600},
        {"longest dvf name", dir + "/" + longDvf, dir + "/" + longDvf, nullptr, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An old file with known content and mode has to be there first. The mode is set by chmod
        // because the umask would alter one given at creation.
        writeFile(c.target, {'o', 'l', 'd'});
        ASSERT_EQ(::chmod(c.target.c_str(), c.mode), 0);
        if (c.file != c.target) {
            // Without a link text of its own, a case links to the target's full path. The relative
            // "real.dvb" is resolved from the link's directory, not from the working directory.
            const std::string link = c.link != nullptr ? c.link : c.target;
            ASSERT_EQ(::symlink(link.c_str(), c.file.c_str()), 0);
        }
        SettingsFile t;
        t.setSetting("v", Variant(5));
        const bool dvf = c.file.size() > 4 && c.file.compare(c.file.size() - 4, 4, ".dvf") == 0;
        if (dvf) {
            EXPECT_EQ(t.writeDvf(DvString(c.file), "", ""), 0);
        } else {
            ASSERT_EQ(t.create(DvString(c.file)), 0);
            EXPECT_EQ(t.save(), 0);
            t.close();
        }
        struct stat st;
        // lstat looks at the link itself and shows that it was not replaced by a file; the stat
        // that follows checks the file actually written.
        ASSERT_EQ(::lstat(c.file.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.file != c.target);
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permission bits to compare.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        const Bytes written = readFile(c.target);
        EXPECT_NE(written, (Bytes{'o', 'l', 'd'}));
        SettingsFile r;
        const int read = dvf ? r.readDvf(DvString(c.file), "", "") : r.open(DvString(c.file));
        EXPECT_EQ(read, 0);
        EXPECT_EQ(r.setting("v").toInt32(), 5);
    }
    // Nothing but the files and links of the cases.
    EXPECT_EQ(countFiles(dir), 7);
}
