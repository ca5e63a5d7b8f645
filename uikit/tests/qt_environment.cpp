// The file threads run Qt event loops, which need an application object as
// in the host: every uikit test gets one for its whole run (a QApplication
// for the widget tests, built with UIKIT_TEST_GUI).
#include <QCoreApplication>
#ifdef UIKIT_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

namespace {

class QtEnvironment : public testing::Environment
{
public:
    void SetUp() override { m_app = new TestApplication(m_argc, m_argv); }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[12] = "uikit_tests";
    char* m_argv[2] = {m_name, nullptr};
    TestApplication* m_app = nullptr;
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
