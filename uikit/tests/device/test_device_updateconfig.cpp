// The firmware-update job configuration: the reader's failures and their
// journal lines, the selection table, malformed documents (never a crash)
// and the jobs of a unit from the configuration resource. The reader is
// compiled into this test, so that its journal lines reach the test's own
// additional logger.
#include "device/updateconfigloader.h"

#include <journaller.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dv::ui::fwu;

namespace {

// One captured journal line. The source line number is dropped, so the expectations survive edits
// to the reader.
struct Entry {
    davrel::JournalLogLevel level;
    std::string source;
    std::string function;
    std::string message;
};

class CapturingLogger : public davrel::AbstractAdditionalLogger
{
public:
    // Every level is accepted, so a test that expects no entries, or exactly one, also notices
    // lines of the lower levels.
    bool accepts(davrel::JournalLogLevel) const override { return true; }
    void write(davrel::JournalLogLevel level, const char* sourceFile, int, const char* function,
               const std::string& message) override
    {
        entries.push_back({level, sourceFile, function, message});
    }
    std::vector<Entry> entries;
};

// Gives each test its own folder and its own logger. The journaller holds a plain pointer to
// m_logger, so TearDown must unregister it before the fixture's members are destroyed.
class UpdateConfig : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        davrel::Journaller::setAdditionalLogger(&m_logger);
    }
    void TearDown() override { davrel::Journaller::setAdditionalLogger(nullptr); }

    // Returns the path of the new file. The checks are EXPECT because ASSERT needs a function
    // returning void. The QFile closes on return, so the bytes are on disk before the reader opens
    // the path.
    std::string write(const char* name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path.toStdString();
    }

    QTemporaryDir m_dir;
    CapturingLogger m_logger;
};

// A document with a syntax error would come out as an empty object, and tests that expect empty
// results would then pass for the wrong reason. The check on the parse error prevents that.
QJsonObject parse(const char* json)
{
    QJsonParseError e;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray(json), &e).object();
    EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
    return o;
}

} // namespace

TEST(UpdateConfigPath, IsTheResource)
{
    EXPECT_EQ(UPDATE_CONFIG_FILE, ":/firmwareupdater/resources/update.config");
}

// Each unusable file must give an empty object and exactly one error line. The cases differ in the
// text, which tells a maintainer at which stage the reader gave up.
TEST_F(UpdateConfig, LoaderFailuresAreLoggedWithTheirTexts)
{
    const std::string missing = m_dir.filePath(QStringLiteral("missing.config")).toStdString();
    const std::string empty = write("empty.config", QByteArray());
    const std::string broken = write("broken.config", "{\"ProductMeta\": [");
    const std::string array = write("array.config", "[{\"ProductMeta\": []}]");
    // Valid JSON, yet treated like the array above: an object without members counts as an empty
    // document.
    const std::string nothing = write("nothing.config", "{}");
    // 200,000 bytes are far below the size limit, so this input does reach the parser, which has
    // to end with an error instead of exhausting the stack.
    const std::string deep = write("deep.config", QByteArray(200000, '['));
    const std::string null = write("null.config", "null");
    const std::string folder = m_dir.path().toStdString();
    // Valid JSON, but more than a configuration may hold; and a device that
    // never ends.
    const std::string huge = write("huge.config", QByteArray(9 << 20, ' ') + "{\"ProductMeta\": []}");
    // The device reports a size of 0 but delivers bytes without end, so the limit has to hold for
    // the bytes actually read. The expected text is the one for size, not the one for an empty
    // file.
    const std::string zero = "/dev/zero";
    struct Case {
        std::string path;
        std::string text; // the start of the line, or all of it
        bool prefixOnly;
    };
    // A folder exists but cannot be read as a file, so it shares the text of the missing path. For
    // huge, 9 MiB of leading spaces (9,437,184 bytes) exceed the limit of 8,388,608 before the
    // JSON begins.
    const Case cases[] = {
        {missing, "File does not exist or unreadable: " + missing, false},
        {folder, "File does not exist or unreadable: " + folder, false},
        {empty, empty + " file is empty", false},
        {broken, broken + " is parsed with error - ", true},
        {deep, deep + " is parsed with error - ", true},
        // Qt refuses a bare null, so it is a parse error too.
        {null, null + " is parsed with error - ", true},
        {array, array + " file has empty json document", false},
        {nothing, nothing + " file has empty json document", false},
        {huge, huge + " file is larger than 8 MiB", false},
        {zero, zero + " file is larger than 8 MiB", false},
    };
    for (const Case& k : cases) {
        // Without this the entries of earlier cases would add up and the count of one below would
        // fail from the second case on.
        m_logger.entries.clear();
        EXPECT_TRUE(loadUpdateConfigFile(k.path).isEmpty()) << k.path;
        // Must be an ASSERT: entries[0] is read next and does not exist if nothing was logged.
        ASSERT_EQ(m_logger.entries.size(), 1u) << k.path;
        const Entry& e = m_logger.entries[0];
        EXPECT_EQ(e.level, davrel::JL_ERROR);
        EXPECT_EQ(e.source, "updateconfigloader");
        EXPECT_EQ(e.function, "loadUpdateConfigFile");
        // Parse errors are compared by their start only, since the rest is Qt's wording and not
        // fixed by this code.
        if (k.prefixOnly) {
            EXPECT_EQ(e.message.substr(0, k.text.size()), k.text);
            // The parser's own text follows.
            EXPECT_GT(e.message.size(), k.text.size()) << e.message;
        } else {
            EXPECT_EQ(e.message, k.text);
        }
    }
}

TEST_F(UpdateConfig, AGoodFileLoadsWithoutAJournalLine)
{
    // An empty ProductMeta array is enough for a good file: the document counts as empty only when
    // the object itself has no members.
    const std::string path = write("good.config", R"({"ProductMeta": [], "Other": 1})");
    const QJsonObject o = loadUpdateConfigFile(path);
    EXPECT_TRUE(o.contains(QStringLiteral("ProductMeta")));
    EXPECT_TRUE(m_logger.entries.empty());
}

// A lookup has two steps, and in both the first hit wins. "ABC123" matches "^ABC" and also "B",
// but the earlier entry gives "First". The first update listing "First" then gives boot and app,
// so the later entry for the same series is not reached.
TEST_F(UpdateConfig, SelectionTable)
{
    const QJsonObject config = parse(R"({
        "ProductMeta": [
            {"ProductCodePattern": "[unclosed", "ProductSeries": "Broken"},
            {"ProductCodePattern": "^ABC", "ProductSeries": "First"},
            {"ProductCodePattern": "B", "ProductSeries": "Second"},
            {"ProductCodePattern": "^Q$", "ProductSeries": "Q"},
            {"ProductCodePattern": "^LONE", "ProductSeries": "Lonely"},
            {"ProductCodePattern": "^STR", "ProductSeries": "Strings"}
        ],
        "FirmwareUpdate": [
            {"ProductSeries": ["Other", "First"], "UpdateJobs": ["boot", "app"]},
            {"ProductSeries": "Second", "UpdateJobs": "single"},
            {"ProductSeries": "First", "UpdateJobs": ["never reached"]},
            {"ProductSeries": ["q"], "UpdateJobs": ["lower case only"]},
            {"ProductSeries": "Strings", "UpdateJobs": ["a", 1, null, {"x": 1}, "b"]}
        ]})");
    const UpdateConfigProcessor p(config);
    struct Case {
        const char* code;
        const char* series;
        QStringList jobs;
    };
    const Case cases[] = {
        {"ABC123", "First", {"boot", "app"}},
        {"XBZ", "Second", {"single"}},
        {"xABC", "Second", {"single"}}, // ^ABC is anchored; B matches anywhere
        {"Q", "Q", {}},                 // series compared case-sensitively
        {"QQ", "", {}},
        {"LONE-1", "Lonely", {}},       // a series no update lists
        {"ZZZ", "", {}},                // no pattern matches
        {"", "", {}},
        {"STR", "Strings", {"a", "b"}}, // only the strings of a list
        {"[unclosed", "", {}},          // the invalid pattern is skipped, not matched literally
    };
    // Both steps are checked for each code, so a failure shows whether the series or the job list
    // went wrong. A series without jobs, such as "Lonely", is still reported by the first call.
    for (const Case& k : cases) {
        EXPECT_EQ(p.findProductSeries(QString::fromUtf8(k.code)), QString::fromUtf8(k.series)) << k.code;
        EXPECT_EQ(p.findUpdateJobs(QString::fromUtf8(k.code)), k.jobs) << k.code;
    }
}

// An empty regular expression matches any text. If the first three entries were not skipped, they
// would come before "^BH" and give every unit the jobs "wrong firmware". The number 7 is no string
// and counts as a missing pattern too.
TEST_F(UpdateConfig, EntryWithoutPatternIsSkippedAndLogged)
{
    const QJsonObject config = parse(R"({
        "ProductMeta": [
            {"ProductSeries": "NoPattern"},
            {"ProductCodePattern": "", "ProductSeries": "EmptyPattern"},
            {"ProductCodePattern": 7, "ProductSeries": "NumberPattern"},
            {"ProductCodePattern": "^BH", "ProductSeries": "BodyHub"}
        ],
        "FirmwareUpdate": [
            {"ProductSeries": ["NoPattern", "EmptyPattern", "NumberPattern"], "UpdateJobs": "wrong firmware"},
            {"ProductSeries": "BodyHub", "UpdateJobs": "hub"}
        ]})");
    const UpdateConfigProcessor p(config);
    EXPECT_EQ(p.findUpdateJobs(QStringLiteral("BH10")), QStringList{QStringLiteral("hub")});
    // No valid pattern matches MT20, so a job here could only come from one of the entries without
    // a pattern.
    EXPECT_TRUE(p.findUpdateJobs(QStringLiteral("MT20")).isEmpty());
    ASSERT_FALSE(m_logger.entries.empty());
    // The index in the message is zero-based, and the function is findProductSeries although the
    // test called findUpdateJobs, which looks up the series through it. Only the first entry is
    // compared; how many lines follow is left open.
    EXPECT_EQ(m_logger.entries[0].function, "findProductSeries");
    EXPECT_EQ(m_logger.entries[0].message, "ProductMeta entry 0 has no ProductCodePattern and is skipped");
}

TEST_F(UpdateConfig, WrongTypesGiveEmptyListsWithoutAnError)
{
    // Where the pattern is intact it matches "A1", so the empty result comes from the damaged part
    // alone. In the fifth document the series 5 is not a string, and it must not pair with the
    // update whose series is "". In the last one only the case of the key "productmeta" is wrong.
    const char* const documents[] = {
        R"({"ProductMeta": {"ProductCodePattern": "^A", "ProductSeries": "S"}, "FirmwareUpdate": []})",
        R"({"ProductMeta": "^A", "FirmwareUpdate": "S"})",
        R"({"ProductMeta": 12, "FirmwareUpdate": true})",
        R"({"ProductMeta": ["^A", 1, null, [], true], "FirmwareUpdate": [{"ProductSeries": "S", "UpdateJobs": "j"}]})",
        R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": 5}],
            "FirmwareUpdate": [{"ProductSeries": "", "UpdateJobs": "j"}]})",
        R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": ["S"]}],
            "FirmwareUpdate": [{"ProductSeries": "S", "UpdateJobs": "j"}]})",
        R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": "S"}],
            "FirmwareUpdate": ["S", 3, null, {"ProductSeries": 9, "UpdateJobs": "j"}]})",
        R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": "S"}],
            "FirmwareUpdate": [{"ProductSeries": "S", "UpdateJobs": {"a": "b"}}]})",
        R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": "S"}],
            "FirmwareUpdate": [{"ProductSeries": {"S": 1}, "UpdateJobs": "j"}]})",
        R"({"productmeta": [{"ProductCodePattern": "^A", "ProductSeries": "S"}],
            "FirmwareUpdate": [{"ProductSeries": "S", "UpdateJobs": "j"}]})",
    };
    for (const char* d : documents) {
        const UpdateConfigProcessor p(parse(d));
        EXPECT_TRUE(p.findUpdateJobs(QStringLiteral("A1")).isEmpty()) << d;
    }
    // An empty object is what the loader returns on failure, so its result can go straight into a
    // processor. The braces matter: with parentheses this line would declare a function.
    const UpdateConfigProcessor none{QJsonObject()};
    EXPECT_TRUE(none.findProductSeries(QStringLiteral("A1")).isEmpty());
    EXPECT_TRUE(none.findUpdateJobs(QStringLiteral("A1")).isEmpty());
}

// Covers size and depth separately: a large flat document must give its full result, and a deep
// one must give an empty list or a parse error.
TEST_F(UpdateConfig, HugeArraysAndDeepNesting)
{
    // 100,000 patterns that do not match before the one that does, and a
    // job list of 100,000 names.
    QByteArray json = "{\"ProductMeta\": [";
    // The patterns run from "^N0$" to "^N99999$", and none matches BH10. Each entry can end with a
    // comma because the "^BH" entry follows the last one.
    for (int i = 0; i < 100000; ++i)
        json += "{\"ProductCodePattern\": \"^N" + QByteArray::number(i) + "$\", \"ProductSeries\": \"S\"},";
    json += "{\"ProductCodePattern\": \"^BH\", \"ProductSeries\": \"Hub\"}], \"FirmwareUpdate\": [";
    json += "{\"ProductSeries\": \"Hub\", \"UpdateJobs\": [";
    // The comma goes in front of each name but the first, since JSON allows none after the last.
    for (int i = 0; i < 100000; ++i)
        json += (i ? ",\"j" : "\"j") + QByteArray::number(i) + "\"";
    json += "]}]}";
    // The file comes to about 6.6 million bytes, below the reader's 8 MiB. Much higher counts
    // above would be refused for size and leave no jobs.
    const UpdateConfigProcessor big(loadUpdateConfigFile(write("big.config", json)));
    const QStringList jobs = big.findUpdateJobs(QStringLiteral("BH10"));
    // Stops the test on a wrong count, because last() must not be called on an empty list.
    ASSERT_EQ(jobs.size(), 100000);
    EXPECT_EQ(jobs.last(), QStringLiteral("j99999"));

    // Nesting that Qt accepts, in every place the reader looks.
    const int depth = 500;
    const QByteArray open(depth, '['), close(depth, ']');
    const QByteArray nested = "{\"ProductMeta\": [{\"ProductCodePattern\": \"^A\", \"ProductSeries\": " + open
                              + "\"S\"" + close + "}, " + open + close + "], \"FirmwareUpdate\": [{\"ProductSeries\": "
                              + open + "\"S\"" + close + ", \"UpdateJobs\": " + open + "\"j\"" + close + "}]}";
    const QJsonObject o = loadUpdateConfigFile(write("nested.config", nested));
    // Shows that the parser accepted the file. Otherwise the empty job list below could come from
    // a refused document instead of from the processor.
    ASSERT_FALSE(o.isEmpty());
    const UpdateConfigProcessor p(o);
    // "^A" does match, but the series is a string buried in 500 arrays, and that does not count as
    // a series.
    EXPECT_TRUE(p.findUpdateJobs(QStringLiteral("A")).isEmpty());

    // Nesting that Qt refuses is a parse error.
    m_logger.entries.clear();
    // The brackets are balanced, so depth is the only thing wrong here, unlike in deep.config,
    // whose arrays are also never closed.
    const QByteArray tooDeep = "{\"ProductMeta\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_TRUE(loadUpdateConfigFile(write("toodeep.config", tooDeep)).isEmpty());
    ASSERT_EQ(m_logger.entries.size(), 1u);
    EXPECT_NE(m_logger.entries[0].message.find(" is parsed with error - "), std::string::npos);
}

TEST_F(UpdateConfig, ProcessorKeepsItsOwnCopy)
{
    const std::string path = write("own.config", R"({"ProductMeta": [{"ProductCodePattern": "^A", "ProductSeries": "S"}],
        "FirmwareUpdate": [{"ProductSeries": "S", "UpdateJobs": "j"}]})");
    const UpdateConfigProcessor p(loadUpdateConfigFile(path)); // the object is a temporary
    // The temporary is gone at the end of this statement and the lookup runs after it, so a
    // processor that kept a mere reference would read a destroyed object.
    EXPECT_EQ(p.findUpdateJobs(QStringLiteral("A")), QStringList{QStringLiteral("j")});
}

namespace {

DvDeviceId idOf(const char* text)
{
    DvDeviceId id;
    EXPECT_EQ(DvDeviceId_fromString(&id, text), 0) << text;
    return id;
}

// Converts to standard strings, which can be compared with the expected vector in one step and are
// printed by the test library on a mismatch.
std::vector<std::string> names(const DvStringArray& a)
{
    std::vector<std::string> out;
    for (const DvString& s : a)
        out.push_back(s.toStdString());
    return out;
}

} // namespace

// The expected lists mirror the configuration resource, so a change of its patterns, series or
// jobs has to be repeated here.
TEST_F(UpdateConfig, JobsOfAUnitFromTheResource)
{
    struct Case {
        const char* id;
        std::vector<std::string> jobs;
    };
    const Case cases[] = {
        {"BH10-2-0000ABCD", {"hub-bootloader", "hub-firmware", "radio"}},
        {"MT20-00001234", {"tracker-firmware"}},
        {"MT20-3-00001234", {}}, // the product code carries a revision: ^MT[0-9]+$ does not match
        {"XS1-00000001", {}},    // a series without updates
        {"00A1B2C3", {}},        // a legacy unit has no product code
    };
    for (const Case& k : cases) {
        // The id is a temporary: the list keeps its own copy.
        const UpdateJobsList list = createUpdateJobsList(idOf(k.id));
        DvString text;
        DvDeviceId_toString(&list.deviceId, &text);
        // The list must carry the id it was made for, also for units that get no jobs.
        EXPECT_STREQ(text.c_str(), k.id);
        EXPECT_EQ(names(list.jobs), k.jobs) << k.id;
    }
    // The entries are not cleared between the cases, so this covers all of them: a unit without
    // jobs is a normal result and leaves no journal line.
    EXPECT_TRUE(m_logger.entries.empty());
}
