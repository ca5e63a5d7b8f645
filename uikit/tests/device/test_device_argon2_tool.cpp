// The derived passwords of every access level and unit kind, checked against
// the argon2 command-line tool with the system's argon2id costs (t = 3,
// 65536 KiB, one lane, 32 bytes). Skipped when the tool is missing.
#include "device/bodypackcredentials.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

#include <davrel_spawn.h>

using namespace hashing;

namespace {

// The tool reads the password on standard input (no line feed) and prints
// the raw hash as hexadecimal.
std::string toolHash(const QString& tool, const std::string& password, const std::string& salt)
{
    davrel::SpawnedChild p;
    // The salt is the positional argument. -m takes a power of two, so 16 means 2^16 = 65536 KiB,
    // and -r leaves the bare hash on the output: 32 bytes, so 64 hexadecimal digits.
    if (!p.start(tool,
                 {QString::fromStdString(salt), QStringLiteral("-id"), QStringLiteral("-t"), QStringLiteral("3"),
                  QStringLiteral("-m"), QStringLiteral("16"), QStringLiteral("-p"), QStringLiteral("1"),
                  QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")}))
        return "(did not start)";
    p.write(QByteArray(password.data(), qsizetype(password.size())));
    // The tool reads the password up to the end of its input; with the input left open it would
    // wait until the timeout.
    p.closeInput();
    // A failure comes back as text in parentheses, which cannot equal a hexadecimal hash, so the
    // caller's comparison fails and shows the reason.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "(failed: " + p.err().toStdString() + ")";
    return p.out().trimmed().toStdString();
}

class Argon2Tool : public testing::Test
{
protected:
    void SetUp() override
    {
        // Searches PATH. A skip in SetUp also keeps the test body from running, so the tests use
        // m_tool without checking it.
        m_tool = QStandardPaths::findExecutable(QStringLiteral("argon2"));
        if (m_tool.isEmpty())
            GTEST_SKIP() << "the argon2 command-line tool (Debian package argon2) is not installed";
    }
    QString m_tool;
};

// Takes the id through DvDeviceId and back, so that expected values use the form the library
// writes rather than the literal.
std::string idText(const char* text)
{
    DvDeviceId id;
    EXPECT_EQ(DvDeviceId_fromString(&id, text), 0);
    DvString s;
    DvDeviceId_toString(&id, &s);
    return s.toStdString();
}

} // namespace

// Checks the tool alone against argon2's known vector. It runs two passes instead of three, so
// toolHash does not serve here.
TEST_F(Argon2Tool, ReferenceVector)
{
    davrel::SpawnedChild p;
    ASSERT_TRUE(p.start(m_tool,
                        {QStringLiteral("somesalt"), QStringLiteral("-id"), QStringLiteral("-t"), QStringLiteral("2"),
                         QStringLiteral("-m"), QStringLiteral("16"), QStringLiteral("-p"), QStringLiteral("1"),
                         QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")}));
    p.write("password");
    p.closeInput();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.out().trimmed().toStdString(),
              "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

// The level's user name goes in as the password; the salt is the id text directly followed by the
// caller, such as "BH10-2-0000ABCDx".
TEST_F(Argon2Tool, BodyHubLevels)
{
    const char* const hubs[] = {"BH10-2-0000ABCD", "BH20-00C0FFEE"};
    const char* const callers[] = {"studio-pc", "x"};
    struct Level {
        BodypackCredentialAccess access;
        const char* user;
    };
    const Level levels[] = {{StandardAccess, "kor"}, {FirmwareUpdateAccess, "fwuser"}, {MaintenanceAccess, "maintain"}};
    for (const char* hub : hubs)
        for (const char* caller : callers)
            for (const Level& l : levels) {
                DvDeviceId id;
                ASSERT_EQ(DvDeviceId_fromString(&id, hub), 0);
                const BodypackCredentials c = createBodypackCredentials(l.access, DvSimpleVersion{1, 0, 0}, id, caller);
                ASSERT_TRUE(c.ok) << c.error.c_str();
                EXPECT_EQ(c.password.toStdString(), toolHash(m_tool, l.user, idText(hub) + caller))
                    << hub << " " << caller << " " << l.user;
            }
}

// Here the id text is the password and the caller alone is the salt. Argon2 demands at least 8
// salt bytes, so the hub test's "x" would be too short.
TEST_F(Argon2Tool, OlderPacks)
{
    const char* const ids[] = {"00A1B2C3", "MT20-00001234"};
    const char* const callers[] = {"studio-pc-0001", "callerText"};
    for (const char* unit : ids)
        for (const char* caller : callers) {
            DvDeviceId id;
            ASSERT_EQ(DvDeviceId_fromString(&id, unit), 0);
            const std::string expected = toolHash(m_tool, idText(unit), caller);
            // The same hash is expected on both sides of a version switch: up to 1.6.1 it is read
            // from alternativePassword, from 1.6.2 on from password.
            const BodypackCredentials before = createBodypackCredentials(DvSimpleVersion{1, 6, 1}, id, caller);
            const BodypackCredentials after = createBodypackCredentials(DvSimpleVersion{1, 6, 2}, id, caller);
            ASSERT_TRUE(before.ok && after.ok);
            EXPECT_EQ(before.alternativePassword.toStdString(), expected) << unit << " " << caller;
            EXPECT_EQ(after.password.toStdString(), expected) << unit << " " << caller;
        }
}
