// Where libudev cannot be loaded, the serial-port list is empty and the
// journal says why. The enumeration is compiled into this test, so that its
// journal line reaches the test's own additional logger.
#include "device/serialports.h"

#include <journaller.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CapturingLogger : public davrel::AbstractAdditionalLogger
{
public:
    bool accepts(davrel::JournalLogLevel) const override { return true; }
    void write(davrel::JournalLogLevel level, const char*, int, const char* function,
               const std::string& message) override
    {
        levels.push_back(level);
        lines.push_back(std::string(function) + " " + message);
    }
    std::vector<davrel::JournalLogLevel> levels;
    std::vector<std::string> lines;
};

} // namespace

TEST(UdevJournal, AMissingLibraryIsLoggedOnce)
{
    CapturingLogger logger;
    davrel::Journaller::setAdditionalLogger(&logger);
    {
        Udev u(std::vector<std::string>{"libdavrel-no-such-udev.so.1", "libdavrel-no-such-udev.so"});
        EXPECT_TRUE(qEnumerateSerialPorts(u).isEmpty());
    }
    davrel::Journaller::setAdditionalLogger(nullptr);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.levels[0], davrel::JL_ALERT);
    EXPECT_EQ(logger.lines[0], "initLibrary libudev could not be loaded (libdavrel-no-such-udev.so.1, "
                               "libdavrel-no-such-udev.so): no serial ports are listed");
}

TEST(UdevJournal, ALoadedLibraryIsNotLogged)
{
    CapturingLogger logger;
    davrel::Journaller::setAdditionalLogger(&logger);
    bool loaded = false;
    {
        Udev u;
        loaded = u.isLoaded();
    }
    davrel::Journaller::setAdditionalLogger(nullptr);
    if (!loaded)
        GTEST_SKIP() << "libudev is not installed";
    EXPECT_TRUE(logger.lines.empty());
}
