// Variant: the JSON value form, checked as text and with python3's json module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "davrel_variant.h"
#include "dvcommon_test_support.h"

using namespace davrel;

namespace {

using dvtest::mat;
using dvtest::vec;
using dvtest::ints;
using dvtest::tensor23;

LabelList labels(std::vector<std::string> v)
{
    LabelList l;
    for (auto& s : v) {
        Label x;
        // store the text as it is (the label assignment would stop at blanks)
        std::snprintf(x.text, sizeof x.text, "%s", s.c_str());
        l.append(x);
    }
    return l;
}

// JSON has no notation for NaN or the infinities, so the cases below expect null for them, also
// inside a vector.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char* name;
    Variant v;
    std::string json;    // raw false
    std::string rawJson; // raw true
    std::string python;  // json.dumps of the decoded value (ensure_ascii)
};

std::vector<Case> cases()
{
    MatrixArray a;
    a.matrices.push_back(mat(1, 1, {2}));
    return {
        {"true", Variant(true), "true", "true", "true"},
        {"false", Variant(false), "false", "false", "false"},
        {"2.5", Variant(2.5), "2.5", "2.5", "2.5"},
        {"0.1", Variant(0.1), "0.1", "0.1", "0.1"},
        {"-3", Variant(-3), "-3", "-3", "-3"},
        {"J", Variant(-123456789012L), "-123456789012", "-123456789012", "-123456789012"},
        {"1e20", Variant(1e20), "1e+20", "1e+20", "1e+20"},
        {"NaN", Variant(kNaN), "null", "null", "null"},
        {"inf", Variant(kInf), "null", "null", "null"},
        {"-inf", Variant(-kInf), "null", "null", "null"},
        {"L max", Variant(ints({4294967295u})), "[4294967295]", "[4294967295]", "[4294967295]"},
        {"L empty", Variant(ints({})), "[]", "[]", "[]"},
        {"L two", Variant(ints({1, 2})), "[1,2]", "[1,2]", "[1, 2]"},
        {"V", Variant(vec({1, 0.5})), "[1,0.5]", "[1,0.5]", "[1, 0.5]"},
        {"V NaN", Variant(vec({kNaN, 1})), "[null,1]", "[null,1]", "[null, 1]"},
        {"V empty", Variant(Vector()), "[]", "[]", "[]"},
        {"Q", Variant(Quaternion(1, 0, 0, 0)), "[1,0,0,0]", "[1,0,0,0]", "[1, 0, 0, 0]"},
        {"U", Variant(labels({"a", "b"})), "[\"a\",\"b\"]", "[\"a\",\"b\"]", "[\"a\", \"b\"]"},
        {"U empty", Variant(labels({})), "[]", "[]", "[]"},
        {"U quote", Variant(labels({"x\"y"})), "[\"x\\\"y\"]", "[\"x\\\"y\"]", "[\"x\\\"y\"]"},
        {"abc", Variant("abc"), "\"abc\"", "abc", "\"abc\""},
        {"null", Variant("null"), "null", "null", "null"},
        {"empty text", Variant(""), "\"\"", "", "\"\""},
        {"quote", Variant("say \"hi\""), "\"say \\\"hi\\\"\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"backslash", Variant("a\\b"), "\"a\\\\b\"", "a\\b", "\"a\\\\b\""},
        {"controls", Variant("l1\nl2\r\t\x01\x1f\b\f"), "\"l1\\nl2\\r\\t\\u0001\\u001f\\b\\f\"",
         "l1\nl2\r\t\x01\x1f\b\f", "\"l1\\nl2\\r\\t\\u0001\\u001f\\b\\f\""},
        {"utf8", Variant("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"", "caf\xc3\xa9 \xe2\x82\xac",
         "\"caf\\u00e9 \\u20ac\""},
        {"invalid utf8", Variant("a\xff\xc3"), "\"a\\u00ff\\u00c3\"", "a\xff\xc3", "\"a\\u00ff\\u00c3\""},
        {"long text", Variant(std::string(300, 'z')), "\"" + std::string(300, 'z') + "\"", std::string(300, 'z'),
         "\"" + std::string(300, 'z') + "\""},
        {"M", Variant(mat(2, 2, {1, 2, 3, 4})), "\"2,2: 1 2 3 4 \"", "2,2: 1 2 3 4 ", "\"2,2: 1 2 3 4 \""},
        {"M NaN", Variant(mat(1, 1, {kNaN})), "\"1,1: nan \"", "1,1: nan ", "\"1,1: nan \""},
        {"N", Variant(BinaryObject(2, "\x01\xff")), "\"2:01FF\"", "2:01FF", "\"2:01FF\""},
        {"Y", Variant(tensor23()), "\"2:2,3:1 2 3 4 5 6 \"", "2:2,3:1 2 3 4 5 6 ", "\"2:2,3:1 2 3 4 5 6 \""},
        {"A", Variant(a), "\"1: 1,1: 2 \"", "1: 1,1: 2 ", "\"1: 1,1: 2 \""},
    };
}

// A path in the test program's own folder (removed when the program ends).
std::string tempPath(const char* stem)
{
    // Being static, the folder is set up on the first call and shared by later ones.
    static const std::string folder = dvtest::tmpDir("variant_json");
    return folder + "/" + stem;
}

// Runs python3's json module on every line of the file and returns its
// json.dumps of each decoded value, one per line (or the error).
std::string pythonDecode(const std::vector<std::string>& texts)
{
    std::string in = tempPath("variant_json_in");
    {
        // The inner block closes the stream, and so flushes it, before Python opens the file. Each
        // text takes one line, which works only because line breaks within a value are escaped.
        std::ofstream f(in, std::ios::binary);
        for (const std::string& t : texts)
            f << t << '\n';
    }
    // The script stands in double quotes for the shell, so it may contain only single quotes
    // itself. Error output is merged into the result, where it shows up in the failed comparison.
    std::string cmd = "/usr/bin/python3 -c \"import json,sys\n"
                      "for i, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
                      "    print(json.dumps(json.loads(line), ensure_ascii=True))\n\" '" +
                      in + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for Python to finish, so the input file can be removed only after it. A
    // non-zero status is added to the text, so that a failed run cannot pass as a correct result.
    int status = pclose(p);
    std::remove(in.c_str());
    if (status != 0)
        out += "\nexit status " + std::to_string(status);
    return out;
}

} // namespace

TEST(VariantJson, ExactTexts)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v.toJsonString(false), c.json);
        EXPECT_EQ(c.v.toJsonString(true), c.rawJson);
        // Calling without an argument must behave like raw false.
        EXPECT_EQ(c.v.toJsonString(), c.json);
    }
}

TEST(VariantJson, EveryResultParsesWithPythonJson)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    // The two lists run in parallel: each text pushed needs its expected line pushed at the same
    // time.
    std::vector<std::string> texts, expected;
    for (const Case& c : cases()) {
        texts.push_back(c.v.toJsonString(false));
        expected.push_back(c.python);
        // raw output of the kinds that are never quoted is JSON as well
        char k = static_cast<char>(c.v.type);
        // These kinds lose their quotes in raw form, and abc without quotes would not parse.
        if (k != 'S' && k != 'T' && k != 'M' && k != 'N' && k != 'Y' && k != 'A') {
            texts.push_back(c.v.toJsonString(true));
            expected.push_back(c.python);
        }
    }
    std::string want;
    for (const std::string& e : expected)
        want += e + "\n";
    // Comparing the whole output at once also checks the order and the number of lines, and fails
    // on any error text.
    EXPECT_EQ(pythonDecode(texts), want);
}

TEST(VariantJson, EmptyAndUnknownThrowLogicError)
{
    // An empty Variant has no JSON form, not even null, and throws whether raw is set or not. An
    // unknown letter is treated the same way.
    EXPECT_THROW(Variant().toJsonString(false), std::logic_error);
    EXPECT_THROW(Variant().toJsonString(true), std::logic_error);
    Variant z;
    z.set('Z', nullptr, false);
    EXPECT_THROW(z.toJsonString(false), std::logic_error);
}

TEST(VariantJson, EveryByteInATextStaysValid)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    // every single byte value 1..255, and runs of all of them
    std::vector<std::string> texts;
    std::string all;
    // Zero is left out because it ends a text. Values from 128 up are not valid UTF-8 on their
    // own, so Python, which opens the file as UTF-8, would fail on any that were written
    // unescaped.
    for (int b = 1; b < 256; ++b) {
        std::string s(1, static_cast<char>(b));
        all += s;
        texts.push_back(Variant(s).toJsonString(false));
        texts.push_back(Variant(labels({s})).toJsonString(false));
    }
    texts.push_back(Variant(all).toJsonString(false));
    std::string out = pythonDecode(texts);
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    // 255 bytes, once as a text and once as a label, and the combined run make 511 lines. Python
    // stops at the first value it cannot decode, so a failure changes the count or leaves "Error"
    // in the output.
    EXPECT_EQ(lines, texts.size()) << out.substr(0, 400);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out.substr(0, 400);
}
