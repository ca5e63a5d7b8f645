// The uploader against an independent TUS 1.0.0 server: @tus/server with
// @tus/file-store under Node (uikit/tests/tus/server.mjs, installed by the
// build into tus-server/ of the build folder from the committed
// package-lock). The test starts the server on 127.0.0.1 and ends it by its
// pid; without Node (18.19 or later) or the modules it reports itself
// skipped.
//
// The main case uploads 20 MB in chunks of 4 MiB through a relay that cuts
// the connection twice in the middle of a PATCH: the first time the server
// stays up, the second time it is killed and started again on the same store
// and port. The stored file must have the SHA-256 of the original, and each
// cut must have been followed by an offset request (HEAD).
#include "tus_fixtures.h"

#include "upload/tusuploader.h"

#include <davrel_variant.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <davrel_spawn.h>

namespace {

const QString kNodeDir = QStringLiteral(UIKIT_TUS_NODE_DIR);

// Why the server cannot run here, or an empty text.
QString missingTool(QString* node)
{
    *node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node->isEmpty())
        return QStringLiteral("node is not installed");
    const davrel::SpawnResult p = davrel::spawnAndWait(*node, {QStringLiteral("--version")}, 30000);
    if (p.exitCode != 0)
        return QStringLiteral("node --version failed");
    const QString text = QString::fromLatin1(p.out).trimmed();
    const QVersionNumber version = QVersionNumber::fromString(text.mid(text.startsWith(QLatin1Char('v')) ? 1 : 0));
    if (version < QVersionNumber(18, 19))
        return QStringLiteral("node %1 is older than 18.19, which the pinned @tus/server needs").arg(text);
    for (const char* module : {"@tus/server", "@tus/file-store"})
        if (!QFileInfo::exists(kNodeDir + QStringLiteral("/node_modules/") + QLatin1String(module) +
                               QStringLiteral("/package.json")))
            return QStringLiteral("%1 is not installed in %2 (the build installs it with npm ci)")
                .arg(QLatin1String(module), kNodeDir);
    return QString();
}

// server.mjs as a child process.
class NodeTusServer
{
public:
    NodeTusServer(const QString& node, const QString& store) : m_node(node), m_store(store) {}
    ~NodeTusServer() { end(); }

    // Starts on port (0: a free one) and waits until it listens.
    bool start(quint16 port = 0, const QStringList& extra = {})
    {
        end();
        m_process = std::make_unique<davrel::SpawnedChild>();
        davrel::SpawnOptions options;
        options.workingDirectory = kNodeDir;
        const QStringList args = QStringList{kNodeDir + QStringLiteral("/server.mjs"), QStringLiteral("--dir"), m_store,
                                             QStringLiteral("--port"), QString::number(port)}
                                 + extra;
        if (!m_process->start(m_node, args, options))
            return false;
        QElapsedTimer t;
        t.start();
        while (!m_process->out().contains('\n') && t.elapsed() < 30000) {
            if (!m_process->running())
                break;
            m_process->waitForOutput(200);
        }
        const QByteArray out = m_process->out();
        const QList<QByteArray> words = out.trimmed().split(' ');
        if (words.value(0) != "listening") {
            ADD_FAILURE() << "server.mjs did not start: " << out.constData() << m_process->err().constData();
            return false;
        }
        m_port = quint16(words.value(1).toUInt());
        return m_port != 0;
    }
    // Ends the server by its pid, at once (SIGKILL), as a crash would.
    void kill()
    {
        if (m_process && m_process->running()) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    // Ends it by its pid, asking first (SIGTERM), then SIGKILL.
    void end()
    {
        if (m_process && m_process->running()) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
    }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process ? m_process->pid() : 0; }

private:
    QString m_node;
    QString m_store;
    std::unique_ptr<davrel::SpawnedChild> m_process;
    quint16 m_port = 0;
};

// Records what the uploader sends: the offsets of its chunks and how many
// offset requests (HEAD: neither Upload-Offset nor Upload-Length) it made.
class RecordingUploader : public TusUploader
{
public:
    using TusUploader::TusUploader;
    std::vector<qint64> patchOffsets;
    int heads = 0;

protected:
    QNetworkRequest& prepareRequest(QNetworkRequest& request) override
    {
        if (request.hasRawHeader("Upload-Offset"))
            patchOffsets.push_back(request.rawHeader("Upload-Offset").toLongLong());
        else if (!request.hasRawHeader("Upload-Length"))
            ++heads;
        return request;
    }
};

struct Result {
    int finished = 0;
    int failed = 0;
    QString reason;
    int lastPercent = -2;
};

void watch(TusUploader* u, Result* r, QObject* context)
{
    QObject::connect(u, &TusUploader::uploadFinished, context, [r] { ++r->finished; });
    QObject::connect(u, &TusUploader::uploadFailed, context, [r](const QString&, const QString& why) {
        ++r->failed;
        r->reason = why;
    });
    QObject::connect(u, &TusUploader::uploadProgress, context,
                     [r](const QString&, qint64, qint64, int percent, qint64) { r->lastPercent = percent; });
}

class TusNodeServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString why = missingTool(&m_node);
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_store = m_dir.filePath(QStringLiteral("store"));
        ASSERT_TRUE(QDir().mkpath(m_store));
    }

    QString uploadId(const TusUploader& u) const
    {
        return QUrl(u.serverFilePath()).path().section(QLatin1Char('/'), -1);
    }

    QString m_node;
    QTemporaryDir m_dir;
    QString m_store;
};

} // namespace

TEST_F(TusNodeServer, TwentyMegabytesCutTwiceInAPatchArriveWhole)
{
    NodeTusServer server(m_node, m_store);
    ASSERT_TRUE(server.start());
    const quint16 port = server.port();

    const qint64 size = 20 * 1000 * 1000;
    const qint64 chunk = 4 * 1024 * 1024;
    const QByteArray bytes = tus_test::testBytes(size, 2026);
    const QString file = m_dir.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(tus_test::writeFile(file, bytes));

    // Cut in the second chunk, then (counting the bytes sent again) in the
    // fourth; the second time the server is killed and started anew.
    tus_test::CuttingProxy proxy(port, {6 * 1024 * 1024, 14 * 1024 * 1024 + 300000});
    std::vector<qint64> pids{server.pid()};
    bool restarted = false;
    proxy.onCut = [&](int index) {
        if (index != 1)
            return;
        server.kill();
        restarted = server.start(port);
        pids.push_back(server.pid());
    };
    proxy.refuseMs = 150;
    ASSERT_TRUE(proxy.listen());

    RecordingUploader u(QStringLiteral("http://127.0.0.1:%1/files").arg(proxy.port()));
    u.setChunkSize(chunk);
    TusRetryPolicy policy;
    policy.retryDelayMs = 200;
    policy.maxRetries = 8;
    policy.stallTimeoutMs = 20000;
    u.setRetryPolicy(policy);
    Result r;
    QObject context;
    watch(&u, &r, &context);
    QString metadata;
    TusUploader::appendMetaData(metadata, QStringLiteral("filename"), davrel::Variant("big.bin"));
    TusUploader::appendMetaData(metadata, QStringLiteral("chunks"), davrel::Variant(5));
    ASSERT_TRUE(u.startUploadFile(file, metadata));
    ASSERT_TRUE(tus_test::waitFor([&] { return r.finished + r.failed > 0; }, 120000));
    ASSERT_EQ(r.finished, 1) << r.reason.toStdString();
    EXPECT_EQ(r.lastPercent, 100);
    EXPECT_EQ(proxy.cutsDone(), 2);
    EXPECT_TRUE(restarted);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids[0], pids[1]);
    // After each cut the uploader asked the server for its offset and went
    // on from there (inside the cut chunk when the server kept a part of it).
    int inside = 0;
    for (const qint64 offset : u.patchOffsets)
        inside += offset % chunk != 0;
    std::printf("offset requests: %d, chunks sent: %zu, from inside a cut chunk: %d, connections refused: %d\n",
                u.heads, u.patchOffsets.size(), inside, proxy.refused());
    EXPECT_GE(u.heads, 2);
    EXPECT_GE(u.patchOffsets.size(), 6u);

    const QString id = uploadId(u);
    ASSERT_FALSE(id.isEmpty());
    const QString stored = QDir(m_store).filePath(id);
    EXPECT_EQ(QFileInfo(stored).size(), size);
    EXPECT_EQ(tus_test::fileSha256(stored), tus_test::sha256(bytes));
    // The server decoded the metadata.
    QFile info(stored + QStringLiteral(".json"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QJsonObject description = QJsonDocument::fromJson(info.readAll()).object();
    EXPECT_EQ(description.value(QStringLiteral("size")).toInteger(), size);
    EXPECT_EQ(description.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("filename")).toString(),
              QStringLiteral("big.bin"));
    EXPECT_EQ(description.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("chunks")).toString(),
              QStringLiteral("5"));
}

// Small and empty files, without metadata (an empty Upload-Metadata header
// would be refused by the server).
TEST_F(TusNodeServer, SmallAndEmptyFiles)
{
    NodeTusServer server(m_node, m_store);
    ASSERT_TRUE(server.start());
    for (const qint64 size : {qint64(0), qint64(1), qint64(70000)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = tus_test::testBytes(size, quint32(size));
        const QString file = m_dir.filePath(QStringLiteral("f%1.bin").arg(size));
        ASSERT_TRUE(tus_test::writeFile(file, bytes));
        TusUploader u(QStringLiteral("http://127.0.0.1:%1/files").arg(server.port()));
        u.setChunkSize(32768);
        Result r;
        QObject context;
        watch(&u, &r, &context);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(tus_test::waitFor([&] { return r.finished + r.failed > 0; }, 30000));
        ASSERT_EQ(r.finished, 1) << r.reason.toStdString();
        EXPECT_EQ(r.lastPercent, 100);
        const QString stored = QDir(m_store).filePath(uploadId(u));
        EXPECT_EQ(QFileInfo(stored).size(), size);
        EXPECT_EQ(tus_test::fileSha256(stored), tus_test::sha256(bytes));
    }
}

// The server's own refusal reaches the owner as a failure with its status:
// a file larger than the server takes.
TEST_F(TusNodeServer, ARefusalFailsWithItsStatus)
{
    NodeTusServer server(m_node, m_store);
    ASSERT_TRUE(server.start(0, {QStringLiteral("--max-size"), QStringLiteral("1000")}));
    const QString file = m_dir.filePath(QStringLiteral("x.bin"));
    ASSERT_TRUE(tus_test::writeFile(file, tus_test::testBytes(1001)));
    TusUploader u(QStringLiteral("http://127.0.0.1:%1/files").arg(server.port()));
    Result r;
    QObject context;
    watch(&u, &r, &context);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(tus_test::waitFor([&] { return r.finished + r.failed > 0; }, 30000));
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("answered 413"))) << r.reason.toStdString();
    EXPECT_EQ(u.getState(), TusState::Error);
}
