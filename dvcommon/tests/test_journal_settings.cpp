// A settings tree whose automatic save fails on close: close() returns the
// failure, and in a module with a journal the failure is logged there, also
// from the destructor, which cannot return it.
#include "davrel_settings.h"
#include "journaller.h"

#include "modules/journal_test_support.h"

#include <dvtypes.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using davrel::SettingsFile;
using davrel::Variant;
using namespace journaltest;

namespace {

// A tree open on a file whose folder has gone, so that saving fails.
std::unique_ptr<SettingsFile> treeThatCannotSave(const std::string& dir)
{
    const std::string folder = dir + "/gone";
    mkdir(folder.c_str(), 0700);
    std::unique_ptr<SettingsFile> tree(new SettingsFile);
    EXPECT_EQ(tree->create(DvString((folder + "/s.dvb").c_str())), 0);
    tree->setAutoSaveOnExit(true);
    tree->setSetting("a", Variant(1));
    unlink((folder + "/s.dvb").c_str());
    rmdir(folder.c_str());
    return tree;
}

} // namespace

TEST(SettingsAutoSave, FailureOnCloseIsReportedAndLogged)
{
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    davrel::Journaller journal(DvString((dir + "/j.log").c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    davrel::gJournal = &journal;

    std::unique_ptr<SettingsFile> closed = treeThatCannotSave(dir);
    EXPECT_NE(closed->close(), 0);
    EXPECT_EQ(closed->close(), 0); // already closed: nothing more to report
    treeThatCannotSave(dir).reset(); // the destructor's save fails likewise
    journal.flush();
    const std::string log = readFile(dir + "/j.log");
    std::size_t count = 0;
    for (std::size_t at = log.find("on close failed"); at != std::string::npos; at = log.find("on close failed", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << log;

    // a save that succeeds reports 0 and logs nothing
    SettingsFile fine;
    ASSERT_EQ(fine.create(DvString((dir + "/fine.dvb").c_str())), 0);
    fine.setAutoSaveOnExit(true);
    fine.setSetting("b", Variant(2));
    EXPECT_EQ(fine.close(), 0);
    davrel::gJournal = nullptr;
    unlink((dir + "/fine.dvb").c_str());
    unlink((dir + "/j.log").c_str());
    rmdir(dir.c_str());
}

TEST(SettingsJsonText, ACutTextIsLogged)
{
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    davrel::Journaller journal(DvString((dir + "/j.log").c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    davrel::gJournal = &journal;
    SettingsFile t;
    EXPECT_EQ(t.readJsonString("{\"long\":\"" + std::string(20000, 'q') + "\",\"short\":\"ok\"}"), 0);
    EXPECT_EQ(t.setting("long").toStdString().size(), 16383u);
    journal.flush();
    const std::string log = readFile(dir + "/j.log");
    EXPECT_NE(log.find("The text of long (20000 characters) was cut to 16383"), std::string::npos) << log;
    EXPECT_EQ(log.find("short"), std::string::npos);
    davrel::gJournal = nullptr;
    unlink((dir + "/j.log").c_str());
    rmdir(dir.c_str());
}
