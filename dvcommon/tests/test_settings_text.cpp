// Settings tree: the DVF text form and the JSON form.
#include <gtest/gtest.h>

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "davrel_settings.h"
#include "dvcommon_test_support.h"
#include "dvexception.h"

using davrel::SettingsFile;
using davrel::Variant;

namespace {

// The tree shared by the round-trip, file and python tests. The quaternion has unit length (4 x
// 0.25 = 1), and its components are exact in binary.
SettingsFile everyKind() { return dvtest::everyKindTree(DvQuaternion{0.5, -0.5, 0.5, 0.5}); }

void expectSameValues(const SettingsFile& a, const SettingsFile& b)
{
    dvtest::expectSameValues(a, b, dvtest::Kinds::Ignore);
}

using dvtest::tmpDir;

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, so a comparison with expected text fails.
std::string readText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// python3's json reads the text; returns its canonical dump, or "ERROR".
std::string pythonJson(const std::string& json)
{
    // The text goes through a file and not the command line, so quotes and control bytes in it
    // need no shell escaping.
    const std::string file = tmpDir("json") + "/in.json";
    {
        // The inner block closes the stream, and so flushes it, before python opens the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << json;
    }
    const std::string cmd = "/usr/bin/python3 -c \"import json,sys; "
                            "print(json.dumps(json.load(open(sys.argv[1],'rb')),sort_keys=True,ensure_ascii=True))\" " +
                            file + " 2>/dev/null || echo ERROR";
    FILE* p = popen(cmd.c_str(), "r");
    std::string result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        result.append(buffer, n);
    pclose(p);
    // print ends its output with a newline, which would spoil the comparison with the expected
    // dump.
    while (!result.empty() && result.back() == '\n')
        result.pop_back();
    return result;
}

// The DVF text of tree (without header) and that text read into a new tree.
SettingsFile throughDvf(const SettingsFile& tree, std::string& text)
{
    tree.writeDvfString("", text, "-");
    SettingsFile back;
    back.readDvfString(text, "", "");
    return back;
}

} // namespace

// ---- DVF ------------------------------------------------------------------------------

TEST(SettingsDvf, WriterOrderAndHeader)
{
    SettingsFile t;
    t.setSetting("x", Variant(5));
    t.setSetting("a.y", Variant(true));
    t.setSetting("B.z", Variant(1.5));
    t.setSetting("W", Variant("text"));
    std::string out;
    t.writeDvfString("", out, "-");
    // Sub-trees come before values, and each group is sorted without regard to case: "a" before
    // "B", then "W" before "x". The program name "-" suppresses the header, an empty one gives the
    // default header. The same string is passed again below without clearing, so each call has to
    // replace its content.
    EXPECT_EQ(out, "a.y=B:Y\nB.z=F:1.5\nW=S:text\nx=I:5\n");
    t.writeDvfString("", out, "");
    EXPECT_EQ(out, "; DVF file created by Davrel (tm)\n; Copyright (c) Davrel. All rights reserved.\n"
                   "a.y=B:Y\nB.z=F:1.5\nW=S:text\nx=I:5\n");
    t.writeDvfString("", out, "Tool 1.0");
    EXPECT_EQ(out.substr(0, out.find('\n')), "; DVF file created by Tool 1.0");
    SettingsFile f;
    f.setSetting("abc", Variant(1));
    f.setSetting("q.ABx", Variant(2));
    f.setSetting("ab.z", Variant(3));
    f.setSetting("a", Variant(4));
    // The writer's filter is matched against a value's own name, not its path, and ignores case.
    // "q.ABx" passes through "ABx", while "ab.z" is dropped because its own name is "z".
    f.writeDvfString("ab", out, "-");
    EXPECT_EQ(out, "q.ABx=I:2\nabc=I:1\n");
}

TEST(SettingsDvf, ReaderTable)
{
    // Lines without "=", or with a number that is missing or malformed, are skipped and the rest
    // is still read. The filter here is matched against the whole path, unlike the writer's: "ab"
    // takes "AB.x" but not "a.b". The prefix is put before the name, so "x" with "p." becomes
    // "p.x".
    struct Row {
        const char* text;
        const char* filter;
        const char* prefix;
        std::vector<std::pair<const char*, int>> values;
    } rows[] = {
        {"; comment\n\nk=I:1\n", "", "", {{"k", 1}}},
        {"k==I:2\n", "", "", {{"k", 2}}},
        {"=I:3\n", "", "", {{"", 3}}},
        {"abc=I:1\nAB.x=I:2\na.b=I:3\n", "ab", "", {{"abc", 1}, {"AB.x", 2}}},
        {"x=I:1\n", "", "p.", {{"p.x", 1}}},
        {"no equals sign\nk=I:4", "", "", {{"k", 4}}},
        {"a=I:5\nb=I:x\n", "", "", {{"a", 5}}},
        {"a=F:4.0\nb=F:\nc=I:\n", "", "", {{"a", 4}}},
        {"k=I:7\r\n", "", "", {{"k", 7}}},
    };
    for (const auto& r : rows) {
        SettingsFile t;
        EXPECT_EQ(t.readDvfString(r.text, r.filter, r.prefix), 0);
        // Comparing the size as well catches a skipped line that left a value behind, which
        // looking up the expected names would miss.
        EXPECT_EQ(t.size(), r.values.size()) << r.text;
        for (const auto& v : r.values) {
            ASSERT_TRUE(t.hasSetting(v.first)) << r.text << " " << v.first;
            EXPECT_EQ(t.setting(v.first).toInt32(), v.second) << r.text;
        }
        EXPECT_TRUE(t.isModified());
    }
}

TEST(SettingsDvf, TooDeepNamesAreSkipped)
{
    std::string deep;
    // 300 levels are more than a tree may have. The reader drops just that line, still returns 0
    // and goes on with "ok".
    for (int i = 0; i < 300; ++i)
        deep += "d.";
    SettingsFile t;
    EXPECT_EQ(t.readDvfString(deep + "v=I:1\nok=I:2\n", "", ""), 0);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.setting("ok").toInt32(), 2);
    // the skipped line leaves no empty sub-trees behind
    EXPECT_TRUE(t.subTreeMap().empty());
    std::string out;
    t.writeDvfString("", out, "-");
    EXPECT_EQ(out, "ok=I:2\n");
}

TEST(SettingsDvf, LineBreaksInTextsCannotInject)
{
    SettingsFile t;
    // Written as plain text, the part after the break would form a line of its own and set "foo".
    // Texts with a line feed or carriage return are therefore written as "S#" and hexadecimal
    // bytes, others as "S:".
    t.setSetting("subject", Variant("x\nfoo=I:1"));
    t.setSetting("cr", Variant("a\rb\r"));
    t.setSetting("end", Variant("line\n"));
    t.setSetting("plain", Variant("no break"));
    std::string out;
    const SettingsFile r = throughDvf(t, out);
    EXPECT_EQ(out, "cr=S#61 0D 62 0D\nend=S#6C 69 6E 65 0A\nplain=S:no break\nsubject=S#78 0A 66 6F 6F 3D 49 3A 31\n");
    EXPECT_EQ(r.size(), 4u);
    EXPECT_FALSE(r.hasSetting("foo"));
    EXPECT_EQ(r.setting("subject").toStdString(), "x\nfoo=I:1");
    EXPECT_EQ(r.setting("cr").toStdString(), "a\rb\r");
    EXPECT_EQ(r.setting("end").toStdString(), "line\n");
    EXPECT_EQ(r.setting("plain").toStdString(), "no break");
    // a malformed hexadecimal text is skipped
    SettingsFile bad;
    // "6G" holds a character that is no hexadecimal digit, and "61 0" ends in half a byte. Neither
    // line may set a value, not even from the bytes that did parse.
    bad.readDvfString("a=S#6G\nb=S#61 0\n", "", "");
    EXPECT_EQ(bad.size(), 0u);
}

TEST(SettingsDvf, NamesThatWouldSetOtherSettingsAreLeftOut)
{
    // Names from an archive may hold any byte but NUL; a line break or "="
    // in one would make its line set another setting when read back.
    SettingsFile t;
    // An archive is "*", a four-byte count with the low byte first (6 here), then for each record
    // "W", the name with its NUL, a kind letter and the value.
    const char archive[] = "*\x06\0\0\0"
                           "Wkeep\0I\x01\0\0\0"
                           "Wx\nadmin.enabled\0B\x01"
                           "Wpw=S:hack\0S:real\0"
                           "Ws\rt.inner\0I\x02\0\0\0"
                           "Wok.v=w.z\0I\x03\0\0\0"
                           "Wok.fine\0I\x04\0\0\0";
    // The size is passed explicitly because the data contains NULs. Subtracting 1 leaves out the
    // one the compiler adds to the literal.
    DvByteArray bytes(sizeof archive - 1, reinterpret_cast<const uint8_t*>(archive));
    ASSERT_EQ(t.deserialize(bytes, 0), static_cast<int>(sizeof archive - 1));
    // All six names are in the tree at this point, so those absent from the text below were left
    // out by the writer and not by the archive reader.
    ASSERT_EQ(t.size(), 6u);
    std::string out;
    const SettingsFile r = throughDvf(t, out);
    // The test covers a bad character in a value's name ("pw=S:hack"), in a top sub-tree
    // ("x\nadmin", "s\rt") and in a nested one ("ok.v=w"). "ok.fine" remains although its sibling
    // sub-tree is dropped.
    EXPECT_EQ(out, "ok.fine=I:4\nkeep=I:1\n");
    EXPECT_EQ(r.size(), 2u);
    EXPECT_FALSE(r.hasSetting("admin.enabled"));
    EXPECT_FALSE(r.hasSetting("pw"));
}

TEST(SettingsDvf, NamesThatWouldReadAsCommentsAreLeftOut)
{
    // A line beginning with ";" is a comment: a value or sub-tree at the top
    // whose name begins so is left out; deeper down the name is safe.
    SettingsFile t;
    t.setSetting(";note", Variant(1));
    t.setSetting(";sub.v", Variant(2));
    t.setSetting("a.;inner", Variant(3));
    t.setSetting("b", Variant(4));
    std::string out;
    const SettingsFile r = throughDvf(t, out);
    EXPECT_EQ(out, "a.;inner=I:3\nb=I:4\n");
    EXPECT_EQ(r.setting("a.;inner").toInt32(), 3);
    EXPECT_EQ(r.size(), 2u);
}

TEST(SettingsDvf, RoundTripEveryKind)
{
    const SettingsFile t = everyKind();
    std::string out;
    t.writeDvfString("", out, "");
    SettingsFile r;
    r.readDvfString(out, "", "");
    expectSameValues(t, r);
    // The comparison above is asked to ignore kinds. Writing the tree again and comparing the
    // texts also covers the kind letters and the spelling of numbers.
    std::string again;
    r.writeDvfString("", again, "");
    EXPECT_EQ(again, out);
}

TEST(SettingsDvf, Files)
{
    const std::string dir = tmpDir("dvf");
    SettingsFile t = everyKind();
    EXPECT_EQ(t.writeDvf(DvString(dir + "/sub/dir/f.dvf"), "", "me"), 0);
    std::string expected;
    t.writeDvfString("", expected, "me");
    EXPECT_EQ(readText(dir + "/sub/dir/f.dvf"), expected);
    {
        SettingsFile r;
        // The name is given without its extension. The reader finds f.dvf, and getFilename then
        // reports the completed name.
        EXPECT_EQ(r.readDvf(DvString(dir + "/sub/dir/f"), "", ""), 0);
        expectSameValues(t, r);
        EXPECT_FALSE(r.isModified());
        DvString name;
        r.getFilename(name);
        EXPECT_EQ(name.toStdString(), dir + "/sub/dir/f.dvf");
    }
    {
        SettingsFile r;
        r.setSetting("already", Variant(1));
        // Clears the mark left by setSetting, so that isModified below reports the effect of
        // readDvf alone.
        r.setDirty(false);
        // The filter sees the name as it stands in the file, before the prefix is added: "one.s"
        // passes and lands at "p.one.s", while "b" is filtered out.
        EXPECT_EQ(r.readDvf(DvString(dir + "/sub/dir/f.dvf"), "one.", "p."), 0);
        EXPECT_TRUE(r.isModified());
        EXPECT_TRUE(r.hasSetting("p.one.s"));
        EXPECT_FALSE(r.hasSetting("p.b"));
    }
    SettingsFile m;
    EXPECT_EQ(m.readDvf(DvString(dir + "/missing"), "", ""), 271);
    // a file name under a regular file cannot be created
    EXPECT_NE(t.writeDvf(DvString(dir + "/sub/dir/f.dvf/x.dvf"), "", ""), 0);
}

// ---- JSON ------------------------------------------------------------------------------

TEST(SettingsJson, WriterForms)
{
    SettingsFile e;
    std::string out;
    e.writeJsonString(out);
    EXPECT_EQ(out, "{}");

    SettingsFile t;
    t.setSetting("a", Variant(1));
    t.setSetting("b.c", Variant("x"));
    out.clear();
    t.writeJsonString(out);
    EXPECT_EQ(out, "{\"a\":1,\"b\":{\"c\":\"x\"}}");

    SettingsFile l;
    // A sub-tree with an itemCount is written as an array of its children item0, item1 and so on.
    // Its other values have no place in an array and are dropped.
    l.setSetting("list.itemCount", Variant(2));
    l.setSetting("list.item0.v", Variant(1));
    l.setSetting("list.item1.v", Variant(2));
    l.setSetting("list.other", Variant(3)); // not written
    l.subTree("none");
    out.clear();
    l.writeJsonString(out);
    // Either order of the two sub-trees is accepted, so the test does not tie the JSON writer to
    // one.
    EXPECT_TRUE(out == "{\"list\":[{\"v\":1},{\"v\":2}],\"none\":[]}" ||
                out == "{\"none\":[],\"list\":[{\"v\":1},{\"v\":2}]}")
        << out;

    // a count far beyond the items does not drive the output
    SettingsFile big;
    // The array ends at the last item present, item2, and the gap at item1 is filled with an empty
    // object so that later items keep their index.
    big.setSetting("l.itemCount", Variant(2147483647));
    big.setSetting("l.item0.v", Variant(1));
    big.setSetting("l.item2.v", Variant(2));
    out.clear();
    big.writeJsonString(out);
    EXPECT_EQ(out, "{\"l\":[{\"v\":1},{},{\"v\":2}]}");

    // only empty sub-trees below: an object of empty arrays
    SettingsFile nested;
    nested.subTree("o.p");
    out.clear();
    nested.writeJsonString(out);
    // "o" holds a sub-tree and is written as an object, while "p" holds nothing at all and becomes
    // an empty array.
    EXPECT_EQ(out, "{\"o\":{\"p\":[]}}");
}

TEST(SettingsJson, ReaderTable)
{
    // In these rows 278 stands for a text that does not both begin with "{" and end with "}", and
    // 271 for an error found inside. Values read before such an error stay in the tree, as in
    // "{"a":1}}". An array of numbers counts as one value.
    struct Row {
        const char* text;
        int result;
        std::size_t values;
    } rows[] = {
        {"{}", 0, 0},
        {"  {  \t }  ", 0, 0},
        {"", 0, 0},
        {"{\n}", 0, 0},
        {"[1]", 278, 0},
        {"{\"a\":1} x", 278, 0},
        {"{\"a\":1}}", 271, 1},
        {"{\"a\":\"x}", 271, 0},
        {"{\"a\":[x]}", 271, 0},
        {"{\"a\":}", 0, 0},
        {"{\"a", 278, 0},
        {"{\"a\":[1,2}", 271, 0},
        {"{\"a\" 1}", 271, 0},
        {"{\"a\":1,\"b\":{\"c\":2},\"d\":[3,4]}", 0, 3},
    };
    for (const auto& r : rows) {
        SettingsFile t;
        EXPECT_EQ(t.readJsonString(r.text), r.result) << r.text;
        EXPECT_EQ(t.size(), r.values) << r.text;
    }
}

TEST(SettingsJson, KindsAfterRoundTrip)
{
    SettingsFile t;
    t.setSetting("b", Variant(true));
    t.setSetting("i", Variant(5));
    t.setSetting("j", Variant(-(static_cast<long>(1) << 40)));
    // JSON does not tell 2.0 from 2, so this comes back as an integer of kind 'J', like the 32-bit
    // 5 above.
    t.setSetting("f2", Variant(2.0));
    t.setSetting("f25", Variant(2.5));
    // Beyond the 64-bit integer range (about 9.2e18), so it has to stay a floating-point value.
    t.setSetting("e20", Variant(1e20));
    t.setSetting("em7", Variant(1e-7));
    t.setSetting("s", Variant("te\"x\\t"));
    const double v[2] = {1, 0.5};
    t.setSetting("v", Variant(v, 2));
    DvStringArray labels;
    labels.push_back(DvString("x"));
    labels.push_back(DvString("y"));
    t.setSetting("u", Variant(labels));
    t.subTree("empty");
    std::string out;
    t.writeJsonString(out);
    SettingsFile r;
    ASSERT_EQ(r.readJsonString(out), 0) << out;
    struct Row {
        const char* name;
        char kind;
    } rows[] = {{"b", 'B'}, {"i", 'J'}, {"j", 'J'}, {"f2", 'J'}, {"f25", 'F'}, {"e20", 'F'},
                {"em7", 'F'}, {"s", 'S'}, {"v", 'V'}, {"u", 'U'}};
    for (const auto& row : rows) {
        ASSERT_TRUE(r.hasSetting(row.name)) << row.name << " in " << out;
        EXPECT_EQ(r.setting(row.name).type, static_cast<Variant::Type>(row.kind)) << row.name;
    }
    // Compared exactly, so the written text must carry enough digits to restore the same double.
    EXPECT_EQ(r.setting("e20").toDouble(), 1e20);
    EXPECT_EQ(r.setting("em7").toDouble(), 1e-7);
    EXPECT_EQ(r.setting("j").toInt64(), -(static_cast<long>(1) << 40));
    EXPECT_EQ(r.setting("s").toStdString(), "te\"x\\t");
    EXPECT_TRUE(r.hasSubTree("empty", true));
    // Ten values were set. The empty sub-tree survives the trip but does not count.
    EXPECT_EQ(r.size(), 10u);
}

TEST(SettingsJson, ArraysAndNumbers)
{
    SettingsFile t;
    // A true among numbers becomes 1.0 in the vector. An exponent makes 1e5 floating-point
    // although it is whole, and 21 digits are too many for a 64-bit integer. An array of objects
    // becomes itemCount and item0, item1, and null is kept as the text "null".
    ASSERT_EQ(t.readJsonString("{\"v\":[1, 2.5, true],\"u\":[\"x\",\"y\"],\"e\":[],\"n\":1e5,\"m\":-0.5,"
                               "\"big\":123456789012345678901,\"l\":[{\"a\":1},{\"b\":2}],\"t\":null}"),
              0);
    const davrel::Vector v = t.setting("v").toVector();
    // Stops the test on a wrong size, since the lines below index up to element 2.
    ASSERT_EQ(v.size, 3u);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 2.5);
    EXPECT_EQ(v[2], 1.0);
    EXPECT_EQ(t.setting("u").type, static_cast<Variant::Type>('U'));
    EXPECT_EQ(t.setting("u").toLabelList().count, 2u);
    EXPECT_TRUE(t.hasSubTree("e", true));
    EXPECT_EQ(t.setting("n").type, static_cast<Variant::Type>('F'));
    EXPECT_EQ(t.setting("n").toDouble(), 100000.0);
    EXPECT_EQ(t.setting("m").toDouble(), -0.5);
    EXPECT_EQ(t.setting("big").type, static_cast<Variant::Type>('F'));
    EXPECT_EQ(t.setting("l.itemCount").toInt32(), 2);
    EXPECT_EQ(t.setting("l.item1.b").toInt32(), 2);
    EXPECT_EQ(t.setting("t").toStdString(), "null");
}

TEST(SettingsJson, DepthIsCapped)
{
    // Of the three depths just 200 is accepted. The largest one shows that the reader gives up at
    // its limit and does not exhaust the call stack.
    for (int levels : {200, 300, 100000}) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "{\"a\":";
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += "}";
        text = "{\"r\":" + text + "}";
        SettingsFile t;
        EXPECT_EQ(t.readJsonString(text), levels < 255 ? 0 : 271) << levels;
    }
    // The same for arrays: 50000 opening brackets have to come back as an error code and not as a
    // crash.
    std::string arrays(50000, '[');
    SettingsFile t;
    EXPECT_EQ(t.readJsonString("{\"a\":" + arrays + "}"), 271);
}

TEST(SettingsJson, PythonReadsTheWriterOutput)
{
    struct Row {
        std::vector<std::pair<std::string, Variant>> values;
        const char* expected; // python's canonical dump, or null: only parse
    };
    std::vector<Row> rows;
    rows.push_back({{{"a", Variant(1)}, {"b.c", Variant("x")}}, "{\"a\": 1, \"b\": {\"c\": \"x\"}}"});
    rows.push_back({{{"q\"uote", Variant("back\\slash \"q\"")}}, "{\"q\\\"uote\": \"back\\\\slash \\\"q\\\"\"}"});
    rows.push_back({{{"ctl", Variant("a\nb\tc\x01")}}, "{\"ctl\": \"a\\nb\\tc\\u0001\"}"});
    rows.push_back({{{"name with blanks", Variant(2)}}, "{\"name with blanks\": 2}"});
    rows.push_back({{{std::string(300, 'n'), Variant(3)}}, nullptr});
    rows.push_back({{{"utf", Variant("\xC3\xA9")}}, "{\"utf\": \"\\u00e9\"}"});
    // Neither a lone 0xFF nor a lone 0xC3 is valid UTF-8, and python refuses such bytes, so the
    // writer cannot pass them through unchanged.
    rows.push_back({{{"bad\xFF", Variant("\xC3")}}, nullptr});
    // JSON has no number for these two. The row asks just that python accepts the output and that
    // both settings are still there after reading back.
    rows.push_back({{{"nan", Variant(std::nan(""))}, {"inf", Variant(HUGE_VAL)}}, nullptr});
    rows.push_back({{{"l.itemCount", Variant(1)}, {"l.item0.x", Variant(true)}}, "{\"l\": [{\"x\": true}]}"});
    std::vector<std::pair<std::string, Variant>> kinds;
    {
        SettingsFile k = everyKind();
        SettingsFile::SortedValueMap all;
        // getAll flattens the tree into full paths and values, the form the rows use. setSetting
        // rebuilds the sub-trees from the paths in the loop below.
        k.getAll(all, "");
        for (const auto& v : all)
            kinds.push_back(v);
    }
    rows.push_back({kinds, nullptr});
    for (const auto& r : rows) {
        SettingsFile t;
        for (const auto& v : r.values)
            t.setSetting(v.first, v.second);
        std::string out;
        t.writeJsonString(out);
        const std::string parsed = pythonJson(out);
        EXPECT_NE(parsed, "ERROR") << out;
        if (r.expected != nullptr) {
            EXPECT_EQ(parsed, r.expected) << out;
        }
        // and our reader takes it back
        SettingsFile back;
        EXPECT_EQ(back.readJsonString(out), 0) << out;
        // Holds for the list row too: its two values, itemCount and item0.x, are written as an
        // array, and the reader makes the count again from the array's length.
        EXPECT_EQ(back.size(), t.size()) << out;
    }
}

TEST(SettingsJson, EscapedNamesAndTextsRoundTrip)
{
    SettingsFile t;
    t.setSetting("we\"ird\\name", Variant("va\"l\\ue\nnext"));
    std::string out;
    t.writeJsonString(out);
    SettingsFile r;
    ASSERT_EQ(r.readJsonString(out), 0);
    EXPECT_EQ(r.setting("we\"ird\\name").toStdString(), "va\"l\\ue\nnext");
    SettingsFile u;
    // The surrogate pair has to be joined into one character: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, which is F0 9F 98 80 in UTF-8. The escaped slash becomes a plain one.
    ASSERT_EQ(u.readJsonString("{\"x\":\"\\u00e9\\ud83d\\ude00\\/\"}"), 0);
    EXPECT_EQ(u.setting("x").toStdString(), "\xC3\xA9\xF0\x9F\x98\x80/");
}
