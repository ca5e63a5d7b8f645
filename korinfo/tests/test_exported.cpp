// korinfo on KORX files written by the KORX exporter through the stand-in
// host, checked against the head as python3's XML parser reads it. Skipped
// when the build has no host or no exporter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "korinfo_fixtures.h"

namespace {

// Runs after the pythonPut() prelude, which has to supply put and sys. ElementTree writes a
// namespaced tag as {uri}name, so ns takes everything up to the closing brace and the lookups work
// with or without a namespace. The order of the pairs is a contract with the test, which reads
// them by index: 0 build, 1 comment, 2 label, 3 frameRate, 4 milliseconds, 5 scenario, 6 quality.
const char* kHeadScript =
    "import xml.etree.ElementTree as ET\n"
    "root=ET.parse(sys.argv[1]).getroot()\n"
    "ns=root.tag[:root.tag.index('}')+1] if root.tag.startswith('{') else ''\n"
    "kor=root.find(ns+'kor'); com=root.find(ns+'comment'); sub=root.find(ns+'subject')\n"
    "put([('build',kor.get('build')),('comment',com.text or ''),('label',sub.get('label')),\n"
    "     ('frameRate',sub.get('frameRate')),('ms',sub.get('recDateMSecsSinceEpoch')),\n"
    "     ('scenario',sub.get('userScenario')),('quality',sub.get('processingQuality'))])\n";

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(KorinfoExported, HeadOfExporterFiles)
{
    const std::string korhost = std::string(DAVREL_BINARY_DIR) + "/bin/korhost";
    const std::string plugin = std::string(DAVREL_PLUGIN_DIR) + "/libkorxexport.so";
    if (!exists(korhost) || !exists(plugin))
        GTEST_SKIP() << "no stand-in host or KORX exporter in this build";
    // The exporter runs with its own home, so the user's settings neither influence the result nor
    // get changed. The variables stay set in this process after the test.
    const std::string home = korfix::tempPath("home");
    ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // XDG requires the runtime directory to be accessible to its owner only, hence mode 0700.
    const std::string runtime = home + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    for (const char* version : {"3", "4"}) {
        const std::string file = korfix::tempPath(std::string("export") + version + ".korx");
        const korfix::RunResult exported =
            korfix::runProgram({korhost, "export", plugin, "--recording", "synthetic:frames=12", "--out", file,
                                "--set", std::string("korxVersion=") + version});
        ASSERT_EQ(exported.status, 0) << exported.out;

        const auto head = korfix::pythonPairs((std::string(korfix::pythonPut()) + kHeadScript).c_str(), file);
        ASSERT_TRUE(head.has_value());
        ASSERT_EQ(head->size(), 7u);
        // Returns the text of pair i in the order kHeadScript puts them.
        auto value = [&](int i) { return (*head)[static_cast<std::size_t>(i)].second; };

        korfix::Pairs expected{{"filename", file}, {"record_version", "KOR " + value(0)}};
        DvString comment(value(1));
        DvString trimmed;
        DvString_trimmed(&comment, &trimmed);
        // A comment that spans lines is not reported, so no comment line is expected for it. An
        // empty one still gives a line with an empty value.
        if (value(1).find('\n') == std::string::npos)
            expected.emplace_back("comment", trimmed.count == 0 ? "" : static_cast<const char*>(trimmed.data));
        if (!value(2).empty())
            expected.emplace_back("subject", value(2));
        expected.emplace_back("framerate", value(3));
        const long long ms = std::stoll(value(4));
        // Zero stands for no recording date; other values are formatted by the same library call.
        if (ms != 0) {
            DvString date;
            DvTimeStamp_toString(ms, &date);
            expected.emplace_back("date", static_cast<const char*>(date.data));
        }
        if (!value(5).empty())
            expected.emplace_back("scenario", value(5));
        if (!value(6).empty())
            expected.emplace_back("quality", value(6));

        const korfix::RunResult r = korfix::runKorinfoProgram(file);
        EXPECT_EQ(r.status, 0) << r.out;
        const auto reported = korfix::pythonDecode(r.out);
        ASSERT_TRUE(reported.has_value()) << r.out;
        // The expected pairs were appended in output order, so this checks the order of the lines
        // too.
        EXPECT_EQ(*reported, expected) << r.out;
        std::remove(file.c_str());
    }
    EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}

} // namespace
