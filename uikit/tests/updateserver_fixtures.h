// Test fixtures of the update and usage services: a test PKI made by
// openssl (a CA the client trusts and certificates signed by it or by a CA it
// does not know), the scripted TLS update server speaking the line protocol,
// and helpers to build its replies. A suite that uses them calls
// UpdateServerPki::setUp() and tearDown() around its tests.
#pragma once

#include "korhost_run.h"
#include "update/updateservercomm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace uikit_test {

using davrel::SettingsFile;

inline QString opensslPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

inline bool run(const QStringList& args, const QString& dir)
{
    davrel::SpawnOptions options;
    options.workingDirectory = dir;
    const davrel::SpawnResult p = davrel::spawnAndWait(opensslPath(), args, 30000, options);
    if (p.exitCode != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.err.toStdString();
        return false;
    }
    return true;
}

// The test PKI: a CA that the client trusts, and certificates signed by it
// (good, expired, for another host) or by a CA it does not know.
struct Pki {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    bool makeCa(const QString& name)
    {
        return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name},
                   dir.path());
    }
    bool makeCert(const QString& name, const QString& ca, const QString& san, const QString& days)
    {
        QFile ext(path(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write(("subjectAltName=" + san + "\n").toLatin1());
        ext.close();
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
                   dir.path())
               && run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                       "-CAcreateserial", "-out", name + ".pem", "-days", days, "-extfile", name + ".ext"},
                      dir.path());
    }
    bool make()
    {
        return dir.isValid() && makeCa("ca") && makeCa("otherca")
               && makeCert("good", "ca", "DNS:localhost,IP:127.0.0.1", "2")
               && makeCert("expired", "ca", "DNS:localhost,IP:127.0.0.1", "-1")
               && makeCert("wronghost", "ca", "DNS:wrong.example", "2")
               && makeCert("unknownca", "otherca", "DNS:localhost,IP:127.0.0.1", "2");
    }
};

inline Pki* gPki = nullptr;


inline QByteArray archiveOf(const SettingsFile& tree)
{
    DvByteArray bytes;
    tree.serialize(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data), qsizetype(bytes.size()));
}

inline QByteArray reply(const char* command, const QByteArray& payload)
{
    return QByteArray(command) + ' ' + QByteArray::number(payload.size()) + ' ' + payload;
}



// A server's TLS configuration presenting the test PKI's certificate cert
// ("good", "expired", "wronghost", "unknownca"); clients show none.
inline QSslConfiguration serverTls(const QString& cert)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    QFile key(gPki->path(cert + ".key"));
    if (key.open(QIODevice::ReadOnly))
        c.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    c.setLocalCertificateChain(QSslCertificate::fromPath(gPki->path(cert + ".pem")));
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

// The scripted update server. Each complete request (a line, or a usage
// upload with its archive) goes to the handler, with the socket to answer on.
class TestServer : public QObject
{
public:
    using Handler = std::function<void(QSslSocket*, const QByteArray&)>;

    explicit TestServer(const QString& cert = QStringLiteral("good"))
    {
        m_server.setSslConfiguration(serverTls(cert));
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto* ssl = static_cast<QSslSocket*>(s);
                ssl->setParent(this);
                QObject::connect(ssl, &QSslSocket::readyRead, this, [this, ssl] { read(ssl); });
                ++connections;
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    UpdateServerOptions options() const { return UpdateServerOptions{QStringLiteral("127.0.0.1"), int(port())}; }

    Handler handler;
    QList<QByteArray> requests;
    int connections = 0;

private:
    void read(QSslSocket* s)
    {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        for (;;) {
            QByteArray request;
            if (buffer.startsWith("USAGE ")) {
                const int end = buffer.indexOf(' ', 6);
                if (end < 0)
                    return;
                const int n = buffer.mid(6, end - 6).toInt();
                if (buffer.size() < end + 1 + n)
                    return;
                request = buffer.left(end + 1 + n);
            } else {
                const int nl = buffer.indexOf('\n');
                if (nl < 0)
                    return;
                request = buffer.left(nl + 1);
            }
            buffer.remove(0, request.size());
            requests << request;
            if (handler)
                handler(s, request);
        }
    }

    QSslServer m_server;
    QHash<QSslSocket*, QByteArray> m_buffers;
};

// Makes the PKI once per suite and trusts its CA process-wide; false when
// openssl or TLS is missing (the suite's tests then skip).
inline bool setUpPki()
{
    if (gPki)
        return true;
    if (opensslPath().isEmpty() || !QSslSocket::supportsSsl())
        return false;
    gPki = new Pki;
    if (!gPki->make()) {
        delete gPki;
        gPki = nullptr;
        return false;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(gPki->path("ca.pem"));
    QSslConfiguration::setDefaultConfiguration(c);
    return true;
}

inline void tearDownPki()
{
    delete gPki;
    gPki = nullptr;
}

// A suite of tests against the test PKI: made once per suite; each test is
// skipped without openssl or a TLS backend. A subclass's SetUp calls this
// one first and returns when it skipped or failed.
class PkiTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { setUpPki(); }
    static void TearDownTestSuite() { tearDownPki(); }
    void SetUp() override
    {
        if (opensslPath().isEmpty())
            GTEST_SKIP() << "openssl is not installed";
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "Qt has no TLS backend";
        ASSERT_NE(gPki, nullptr);
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
};

} // namespace uikit_test
