// The TUS uploader over https, against the loopback TUS server behind TLS
// with the certificates of the test PKI: a trusted server gets the whole
// upload, its chunks on one kept connection; a chunk server whose
// certificate does not hold (expired, for another host, from an unknown CA)
// gets no byte, and the upload fails at once instead of retrying.
#include "tus_fixtures.h"
#include "updateserver_fixtures.h"

#include "upload/tusuploader.h"

#include <QSslServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using tus_test::Fault;
using tus_test::Recorded;
using tus_test::TusServer;
using tus_test::Watch;

namespace {

// A TLS TusServer presenting the test PKI's certificate cert.
std::unique_ptr<TusServer> tlsServer(std::shared_ptr<tus_test::Store> store, const QString& cert)
{
    const QSslConfiguration c = uikit_test::serverTls(cert);
    return std::make_unique<TusServer>(
        std::move(store),
        [c] {
            auto* server = new QSslServer;
            server->setSslConfiguration(c);
            return server;
        },
        QStringLiteral("https"));
}

class TusTls : public uikit_test::PkiTest
{
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        if (!ready())
            return;
        ASSERT_TRUE(m_dir.isValid());
    }
    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(tus_test::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(TusTls, ATrustedServerGetsTheUploadOnOneConnection)
{
    if (!ready())
        return;
    auto server = tlsServer(std::make_shared<tus_test::Store>(), QStringLiteral("good"));
    ASSERT_TRUE(server && server->startServer());
    const QByteArray bytes = tus_test::testBytes(3 * 700 * 1024 + 17);
    const QString file = makeFile(QStringLiteral("t.bin"), bytes);
    TusUploader u(server->endpoint());
    u.setChunkSize(700 * 1024);
    u.setAuthentication(QStringLiteral("tls-token"), QString());
    u.setRetryPolicy(tus_test::quickPolicy(2000));
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    EXPECT_EQ(w.retries, 0);
    EXPECT_EQ(server->data(), bytes);
    const auto patches = server->requests("PATCH");
    ASSERT_EQ(patches.size(), 4u);
    std::set<int> connections;
    for (const Recorded& r : patches) {
        connections.insert(r.connection);
        EXPECT_EQ(r.header("Authorization"), "Bearer tls-token");
        EXPECT_EQ(r.header("Content-Type"), "application/offset+octet-stream");
    }
    EXPECT_EQ(connections.size(), 1u) << "the chunks did not share one connection";
}

// The creation request goes to a trusted endpoint, whose Location names a
// second server of the same service with a certificate that does not hold:
// the chunks' own connection refuses it like the network manager would.
TEST_F(TusTls, AChunkServerWithABadCertificateGetsNothing)
{
    if (!ready())
        return;
    const char* const certs[] = {"expired", "wronghost", "unknownca"};
    for (const char* cert : certs) {
        SCOPED_TRACE(cert);
        auto store = std::make_shared<tus_test::Store>();
        auto bad = tlsServer(store, QString::fromLatin1(cert));
        ASSERT_TRUE(bad && bad->startServer());
        auto endpoint = tlsServer(store, QStringLiteral("good"));
        ASSERT_TRUE(endpoint);
        endpoint->addRule({"POST", 1, Fault::Location, 0, 0, bad->origin().toLatin1() + "/files/{id}"});
        ASSERT_TRUE(endpoint->startServer());
        const QString file = makeFile(QStringLiteral("b.bin"), tus_test::testBytes(5000));
        TusUploader u(endpoint->endpoint());
        u.setChunkSize(1000);
        u.setRetryPolicy(tus_test::quickPolicy(2000));
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.failed, 1);
        EXPECT_EQ(w.retries, 0) << "a certificate that does not hold is not a passing condition";
        EXPECT_EQ(u.getState(), TusState::Error);
        EXPECT_FALSE(w.reason.isEmpty());
        EXPECT_TRUE(bad->requests().empty());
        EXPECT_EQ(endpoint->requests("POST").size(), 1u);
        EXPECT_TRUE(endpoint->requests("PATCH").empty());
    }
}
