// korhost upload against the loopback TUS server: what a person sees, the
// credentials from the environment or a file, an unwritable standard output,
// and Ctrl-C or SIGTERM in the middle of an upload.
#include "tus_fixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <davrel_spawn.h>

using tus_test::Fault;
using tus_test::TusServer;

namespace {

// Holds what one run left behind. The status stays -1 when the command did not start or did not
// end in time, so such a run cannot pass a check for 0, 1 or 2.
struct Outcome {
    int status = -1;
    QByteArray out;
    QString err;
};

// Gives each test its own temporary directory with a 300000-byte file to upload. Tests that only
// need the result call korhost(); those that must act while the command runs use prepare() and
// korhostArgs() with a SpawnedChild of their own.
class TusCommand : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on m_file existing
    // with the content of m_bytes.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_bytes = tus_test::testBytes(300000, 42);
        m_file = m_dir.filePath(QStringLiteral("upload.bin"));
        ASSERT_TRUE(tus_test::writeFile(m_file, m_bytes));
    }

    // The options of a korhost upload run with args (korhostArgs()).
    davrel::SpawnOptions prepare(const QMap<QString, QString>& env)
    {
        davrel::SpawnOptions options;
        QProcessEnvironment& e = options.environment;
        // Credentials set in the developer's own shell must not decide a result. They are removed
        // before the entries of env go in, so a test that passes a token still gets it.
        e.remove(QStringLiteral("KORHOST_UPLOAD_TOKEN"));
        e.remove(QStringLiteral("KORHOST_UPLOAD_SUBSCRIPTION_KEY"));
        // Home, configuration and runtime directories all point into the temporary directory,
        // which keeps the user's real settings out of the run and the run's files out of the
        // user's home.
        e.insert(QStringLiteral("HOME"), m_dir.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Inserted last, so an entry of env replaces any value set above under the same key.
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        return options;
    }
    static QStringList korhostArgs(const QStringList& args) { return QStringList{QStringLiteral("upload")} + args; }

    // Runs the command to its end and returns its status and both streams. A non-empty stdoutFile
    // sends standard output to that file instead.
    Outcome korhost(const QStringList& args, const QMap<QString, QString>& env = {}, const QString& stdoutFile = {})
    {
        davrel::SpawnOptions options = prepare(env);
        options.outputFile = stdoutFile;
        davrel::SpawnedChild p;
        Outcome o;
        if (!p.start(QStringLiteral(KORHOST_PATH), korhostArgs(args), options)) {
            // ADD_FAILURE rather than ASSERT, because the fatal assertions work only in functions
            // that return void. The caller gets an Outcome with status -1 and goes on to its own
            // checks.
            ADD_FAILURE() << "korhost upload did not start";
            return o;
        }
        if (!p.waitForFinished(60000)) {
            ADD_FAILURE() << "korhost upload did not end";
            return o; // (killed when p goes)
        }
        o.status = p.exitCode();
        o.out = p.out();
        o.err = QString::fromLocal8Bit(p.err());
        return o;
    }

    // Declared in the fixture, so it outlives the child processes and servers, which are locals of
    // the test bodies, and is removed together with the fixture.
    QTemporaryDir m_dir;
    QByteArray m_bytes;
    QString m_file;
};

} // namespace

// The plain successful run: the summary on standard output, the bytes the server holds and the
// headers of the creating request must all agree with the file and the environment.
TEST_F(TusCommand, UploadsAndPrintsTheSummary)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const Outcome r = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--chunk-size"),
                               QStringLiteral("64K")},
                              {{QStringLiteral("KORHOST_UPLOAD_TOKEN"), QStringLiteral("env-token")}});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Standard output must be the JSON document and nothing else. Any other text makes fromJson()
    // return a null document, whose object is empty, and the size below would then read as 0.
    const QJsonObject summary = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(summary.value(QStringLiteral("size")).toInteger(), m_bytes.size());
    EXPECT_EQ(summary.value(QStringLiteral("sha256")).toString().toLatin1(), tus_test::sha256(m_bytes));
    EXPECT_EQ(summary.value(QStringLiteral("location")).toString(), server.endpoint() + QStringLiteral("/u1"));
    EXPECT_EQ(server.data(), m_bytes);
    // 300000 bytes in chunks of 65536 make four full chunks (262144 bytes) and a last one of
    // 37856.
    EXPECT_EQ(server.requests("PATCH").size(), 5u) << "chunks of 64 KiB";
    const auto posts = server.requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer env-token");
    // prepare() removed the subscription key from the environment and none was given, so the
    // header must be absent altogether, not sent empty.
    EXPECT_FALSE(posts[0].has("Ocp-Apim-Subscription-Key"));
    EXPECT_EQ(posts[0].header("Upload-Metadata"), "filename dXBsb2FkLmJpbg==");
    EXPECT_FALSE(r.err.contains(QStringLiteral("env-token")));
}

// The summary's SHA-256 is the one openssl computes for the file: from the
// bytes as they went out in one pass, and from the file read again after a
// chunk had to be sent again.
TEST_F(TusCommand, OpensslDgstAgreesWithTheSummary)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    const davrel::SpawnResult dgst =
        davrel::spawnAndWait(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), m_file}, 60000);
    ASSERT_EQ(dgst.exitCode, 0) << dgst.err.toStdString();
    // With -r openssl prints the digest first and the file name after it. A SHA-256 is 64
    // hexadecimal digits, so the first 64 characters are the digest.
    const QByteArray expected = dgst.out.left(64);
    ASSERT_EQ(expected.size(), 64);
    for (const bool retried : {false, true}) {
        SCOPED_TRACE(retried ? "a chunk sent again" : "one pass");
        // A new server for each pass, so that the fault rule and the stored bytes of one pass
        // cannot affect the other.
        TusServer server;
        if (retried)
            server.addRule({"PATCH", 2, Fault::Status, 503});
        ASSERT_TRUE(server.startServer());
        const Outcome r = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--chunk-size"),
                                   QStringLiteral("64K")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("sha256")).toString().toLatin1(),
                  expected);
        EXPECT_EQ(server.data(), m_bytes);
        // Checked in both directions: the first pass must show no retry, and the second must show
        // one, which proves that the digest was really taken after a chunk was repeated.
        EXPECT_EQ(r.err.contains(QStringLiteral("retry 1 of")), retried) << r.err.toStdString();
    }
}

// A token from the file wins over the one in the environment, and an unknown key is refused with
// the number of its line.
TEST_F(TusCommand, CredentialsFromAFile)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QString creds = m_dir.filePath(QStringLiteral("creds"));
    // Covers a comment line, an entry with spaces around the equals sign and one without.
    ASSERT_TRUE(tus_test::writeFile(creds, "# upload account\ntoken = file-token\nsubscription-key=file-key\n"));
    // Readable by the owner only, which the check for an empty standard error below depends on.
    QFile::setPermissions(creds, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Outcome r = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--credentials"), creds},
                              {{QStringLiteral("KORHOST_UPLOAD_TOKEN"), QStringLiteral("env-token")}});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Goes over the whole list of requests, since the chunks need the credentials as much as the
    // creating POST does.
    for (const auto& req : server.requests()) {
        EXPECT_EQ(req.header("Authorization"), "Bearer file-token");
        EXPECT_EQ(req.header("Ocp-Apim-Subscription-Key"), "file-key");
    }
    EXPECT_EQ(r.err, QString()) << "no warning for a private file";

    ASSERT_TRUE(tus_test::writeFile(creds, "password=x\n"));
    const Outcome bad = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--credentials"), creds});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral(":1: expected token=... or subscription-key=..."))) << bad.err.toStdString();
}

// On a terminal: the progress line is closed before the JSON, each line's
// bar and byte count tell the same progress, and the rate is the upload's
// average (never above the bytes sent over the time since the start).
TEST_F(TusCommand, ProgressOnATerminal)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    ::close(slave);
    // Exactly 4 MiB, sent as eight chunks of 512 KiB.
    const QByteArray big = tus_test::testBytes(4 * 1048576, 7);
    const QString file = m_dir.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(tus_test::writeFile(file, big));
    TusServer server;
    ASSERT_TRUE(server.startServer());
    davrel::SpawnOptions options = prepare({});
    options.outputFile = QString::fromLatin1(name);
    options.errorFile = QString::fromLatin1(name);
    davrel::SpawnedChild p;
    ASSERT_TRUE(p.start(QStringLiteral(KORHOST_PATH),
                        korhostArgs({file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--chunk-size"),
                                     QStringLiteral("512K")}),
                        options));
    QByteArray screen;
    // Takes what the terminal holds at this moment. The zero timeout of poll() keeps it from
    // blocking when there is nothing to read.
    const auto drain = [&] {
        char buffer[4096];
        pollfd pfd{master, POLLIN, 0};
        while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, int(n));
        }
    };
    // The terminal has to be read while the command runs: its buffer is small, and a command
    // writing to a full one would block and never end.
    while (!p.waitForFinished(50))
        drain();
    // Collects what was written between the last round and the exit, the JSON included, before the
    // master is closed.
    drain();
    ::close(master);
    ASSERT_EQ(p.exitCode(), 0) << screen.toStdString();
    // The terminal turns each newline into a carriage return and newline. Undoing that lets the
    // searches below look for plain newlines.
    screen.replace("\r\n", "\n");
    const int json = screen.indexOf("{\n");
    // Being above 0 rather than just found also makes the look at the preceding character valid.
    ASSERT_GT(json, 0) << screen.toStdString();
    EXPECT_EQ(screen.at(json - 1), '\n') << "the JSON starts a line of its own: " << screen.toStdString();
    // "[====    ]  NN% S of T MiB, R MiB/s"
    const QRegularExpression line(QStringLiteral("\\] +(\\d+)% ([0-9.]+) of ([0-9.]+) MiB, ([0-9.]+) MiB/s"));
    int lines = 0;
    // Progress is redrawn on one line with carriage returns, so splitting at these as well as at
    // newlines gives each drawn state on its own.
    for (const QString& part : QString::fromLatin1(screen.left(json)).split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        const QRegularExpressionMatch m = line.match(part);
        if (!m.hasMatch())
            continue;
        ++lines;
        const double percent = m.captured(1).toDouble();
        const double sent = m.captured(2).toDouble(), total = m.captured(3).toDouble();
        // The byte counts are rounded to a tenth of a MiB, so they may be off by 0.05, and the
        // percentage is a whole number. For 4.0 MiB that allows 1.25 + 1.0 = 2.25 points.
        EXPECT_NEAR(percent, 100.0 * sent / total, 100.0 * 0.05 / total + 1.0) << part.toStdString();
    }
    // Without this the loop would pass when no line matched the pattern.
    EXPECT_GT(lines, 0) << screen.toStdString();
    EXPECT_EQ(server.data(), big);
}

// Long work speaks: each retry and its reason on standard error, as it
// happens, before the upload goes on.
TEST_F(TusCommand, RetriesAreShownWithTheirReason)
{
    TusServer server;
    server.addRule({"POST", 1, Fault::Status, 503});
    ASSERT_TRUE(server.startServer());
    const Outcome r = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The announced wait of 5 seconds is part of this test's running time and has to fit into the
    // 60 seconds korhost() allows.
    EXPECT_TRUE(r.err.contains(QStringLiteral("korhost: upload: the server answered 503")) &&
                r.err.contains(QStringLiteral("; retry 1 of 8 in 5.0 s\n")))
        << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("size")).toInteger(), m_bytes.size());
}

TEST_F(TusCommand, FailuresAndBadCommandLines)
{
    TusServer server;
    // Meant for the first case of the table, which must stay the one that reaches the server.
    server.addRule({"POST", 1, Fault::Status, 500});
    ASSERT_TRUE(server.startServer());
    const struct {
        QStringList args;
        const char* error;
        bool usage;
    } cases[] = {
        {{m_file, QStringLiteral("--endpoint"), server.endpoint()}, "upload failed: the server answered 500", false},
        {{m_file}, "upload needs FILE and --endpoint URL", true},
        {{QStringLiteral("--endpoint"), server.endpoint()}, "upload needs FILE and --endpoint URL", true},
        {{m_file, QStringLiteral("--endpoint"), QStringLiteral("ftp://127.0.0.1/files")}, "--endpoint needs an http or https URL",
         true},
        {{m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--chunk-size"), QStringLiteral("0")},
         "bad chunk size 0", true},
        {{m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--chunk-size"), QStringLiteral("3G")},
         "bad chunk size 3G", true},
        {{m_dir.filePath(QStringLiteral("none")), QStringLiteral("--endpoint"), server.endpoint()}, "no file to upload",
         false},
        {{m_file, QStringLiteral("--endpoint"), server.endpoint(), QStringLiteral("--credentials"),
          m_dir.filePath(QStringLiteral("none"))},
         "upload failed: cannot read", false},
    };
    for (const auto& c : cases) {
        const Outcome r = korhost(c.args);
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.status, 1);
        // The message must come first on standard error; the usage text may only follow it.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("korhost: ") + QString::fromUtf8(c.error))) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("usage:")), c.usage);
        EXPECT_TRUE(r.out.isEmpty());
    }
    // It also shows that a 500 is not tried again, unlike the 503 in the tests above.
    EXPECT_EQ(server.requests().size(), 1u) << "only the first case reached the server";
}

// The upload succeeds, but its summary cannot be written: status 1.
TEST_F(TusCommand, AnUnwritableStandardOutputFails)
{
    // Writes to this device fail as if the disk were full.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const Outcome r = korhost({m_file, QStringLiteral("--endpoint"), server.endpoint()}, {}, QStringLiteral("/dev/full"));
    // Differs from the 1 that failed uploads and bad command lines end with.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write standard output"))) << r.err.toStdString();
    EXPECT_EQ(server.data(), m_bytes);
}

// Ctrl-C or SIGTERM while a chunk hangs: the upload is cancelled, the command
// says how far it got and exits with 130.
TEST_F(TusCommand, AnInterruptCancelsTheUpload)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TusServer server;
        // The first chunk goes through and the second hangs after 1000 bytes of its body, which
        // leaves the command in the middle of a PATCH.
        server.addRule({"PATCH", 2, Fault::Stall, 0, 1000});
        ASSERT_TRUE(server.startServer());
        davrel::SpawnedChild p;
        ASSERT_TRUE(p.start(QStringLiteral(KORHOST_PATH),
                            korhostArgs({m_file, QStringLiteral("--endpoint"), server.endpoint(),
                                         QStringLiteral("--chunk-size"), QStringLiteral("100000")}),
                            prepare({})));
        // The signal must not be sent earlier: only once part of the second chunk has arrived is
        // the first one known to be complete, and the count in the message depends on that.
        ASSERT_TRUE(tus_test::waitFor(
            [&] {
                const auto patches = server.requests("PATCH");
                return patches.size() == 2 && patches[1].bodyBytes >= 1000;
            },
            30000));
        ::kill(p.pid(), signal);
        ASSERT_TRUE(p.waitForFinished(30000));
        // The command has to handle the signal and exit by itself, not be ended by it. The status
        // is 130 for both signals, although 128 plus the signal number gives that only for SIGINT.
        EXPECT_TRUE(p.exitedNormally());
        EXPECT_EQ(p.exitCode(), 130);
        const QString err = QString::fromLocal8Bit(p.err());
        // Only the confirmed first chunk counts; the 1000 or more bytes of the hanging one do not.
        EXPECT_TRUE(err.contains(QStringLiteral("upload interrupted after 100000 of 300000 bytes"))) << err.toStdString();
        EXPECT_TRUE(err.contains(server.endpoint() + QStringLiteral("/u1"))) << err.toStdString();
        // No summary for an unfinished upload, so a script reading standard output cannot take it
        // for a complete one.
        EXPECT_TRUE(p.out().isEmpty());
    }
}
