// Fixtures of the update checker's and dialog's tests: a host application
// (AutoUpdatable) whose answers the test sets, a journal read back as text,
// a loopback HTTP/1.1 server (plain, or TLS over the test PKI of
// updateserver_fixtures.h) with scripted answers, version-list trees, and a
// watcher that answers modal dialogs (message boxes, the folder chooser).
#pragma once

#include "update/autoupdate.h"
#include "updateserver_fixtures.h"

#include <davrel_label_list.h>
#include <davrel_settings.h>
#include <journaller.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace autoupdate_test {

using davrel::SettingsFile;

inline DvVersion version(int major, int minor, int revision)
{
    DvVersion v;
    std::memset(&v, 0, sizeof v);
    v.major = major;
    v.minor = minor;
    v.revision = revision;
    return v;
}

class TestApp : public AutoUpdatable
{
public:
    DvVersion current = version(1, 0, 0);
    QString product = QStringLiteral("Product");
    int interval = 0;
    UpdateServerOptions options{QStringLiteral("127.0.0.1"), 0}; // port 0: never connects
    davrel::Journaller* journal = nullptr;
    bool betaOption = true;

    DvVersion currentVersion() const override { return current; }
    QString productName() const override { return product; }
    int updateCheckInterval() const override { return interval; }
    UpdateServerOptions serverOptions() const override { return options; }
    davrel::Journaller* journaller() const override { return journal; }
    bool showBetaOption() const override { return betaOption; }
};

// A journal in a temporary file; text() flushes and reads it.
class TestJournal
{
public:
    TestJournal()
        : m_journal(DvString(m_dir.filePath(QStringLiteral("journal.log")).toStdString()), true, davrel::JL_TRACE)
    {
    }
    davrel::Journaller* get() { return &m_journal; }
    QString text()
    {
        m_journal.flush();
        QFile f(m_dir.filePath(QStringLiteral("journal.log")));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

private:
    QTemporaryDir m_dir;
    davrel::Journaller m_journal;
};

inline bool spin(const std::function<bool()>& done, int ms = 20000)
{
    return uikit_test::spinUntil(done, ms);
}

// Records each emission of a signal, its arguments as QVariants (the part
// of QSignalSpy these tests need, without the Qt Test library).
class Spy : public QObject
{
public:
    template <typename Object, typename... Args>
    Spy(Object* object, void (Object::*signal)(Args...))
    {
        QObject::connect(object, signal, this, [this](Args... args) {
            m_calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    int count() const { return int(m_calls.size()); }
    const QVariantList& operator[](int i) const { return m_calls[i]; }
    void clear() { m_calls.clear(); }

private:
    QList<QVariantList> m_calls;
};

// Lets queued signals and deferred deletions happen.
inline void settle(int ms = 50)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// One version entry of a list reply.
struct Entry {
    Entry(const char* n) : name(n) {}
    std::string name;
    long seconds = 1700000000;
    std::string url = "https://example.invalid/setup.exe";
    bool beta = false;
    std::string releaseType;
    std::string infoLabel;
    std::string infoUrl;
    bool withDate = true;
};

inline SettingsFile listTree(const std::vector<Entry>& entries, const std::string& product = "Product")
{
    SettingsFile t;
    for (const Entry& e : entries) {
        const std::string p = product + "." + e.name + ".";
        if (e.withDate)
            t.setSetting(p + "date", davrel::Variant(e.seconds));
        t.setSetting(p + "url", davrel::Variant(e.url));
        t.setSetting(p + "beta", davrel::Variant(e.beta));
        if (!e.releaseType.empty())
            t.setSetting(p + "releasetype", davrel::Variant(e.releaseType));
        if (!e.infoLabel.empty())
            t.setSetting(p + "infolabel", davrel::Variant(e.infoLabel));
        if (!e.infoUrl.empty())
            t.setSetting(p + "infourl", davrel::Variant(e.infoUrl));
    }
    return t;
}

// Hands a list reply to the checker as its request would.
inline void feedList(AutoUpdate& update, const SettingsFile& tree)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&update, "handleListReply", Qt::DirectConnection,
                                          Q_ARG(davrel::SettingsFile, tree)));
}

inline void feedFirmware(AutoUpdate& update, const SettingsFile& tree)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&update, "handleFirmwareListReply", Qt::DirectConnection,
                                          Q_ARG(davrel::SettingsFile, tree)));
}

// The application's settings in a folder of this process's own (tests run
// in parallel), emptied for each test.
inline void isolateSettings()
{
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QCoreApplication::setOrganizationName(QStringLiteral("uikit-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("autoupdate"));
    QSettings().clear();
}

// ---- loopback HTTP ------------------------------------------------------------------

struct HttpAnswer {
    HttpAnswer() = default;
    HttpAnswer(int s, const QByteArray& r, const QByteArray& b = QByteArray()) : status(s), reason(r), body(b) {}
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    bool contentLength = true; // false: the body ends when the connection closes
    QList<QByteArray> headers;  // extra "Name: value" lines
    int slowChunk = 0;          // > 0: the body in pieces of this size, chunkDelay ms apart
    int chunkDelay = 20;
    bool hang = false;          // headers, then nothing more
};

// A loopback HTTP/1.1 server: every request (its head) goes to answer(),
// whose reply is written and the connection closed.
class HttpServer : public QObject
{
public:
    using Answer = std::function<HttpAnswer(const QByteArray& head)>;

    explicit HttpServer(QTcpServer* server = nullptr)
        : m_server(server ? server : new QTcpServer)
    {
        m_server->setParent(this);
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                s->setParent(this);
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server->serverPort(); }
    QString url(const QString& path, const QString& scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path);
    }

    Answer answer;
    QList<QByteArray> heads;
    int connections = 0;

private:
    void read(QTcpSocket* s)
    {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end + 4);
        buffer.clear();
        heads << head;
        const HttpAnswer a = answer ? answer(head) : HttpAnswer(404, "Not Found");
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason + "\r\n";
        if (a.contentLength)
            out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        for (const QByteArray& h : a.headers)
            out += h + "\r\n";
        out += "Connection: close\r\n\r\n";
        s->write(out);
        if (a.hang)
            return;
        if (a.slowChunk <= 0) {
            s->write(a.body);
            s->disconnectFromHost();
            return;
        }
        QPointer<QTcpSocket> socket(s);
        for (int at = 0, i = 0; at < a.body.size(); at += a.slowChunk, ++i) {
            const QByteArray piece = a.body.mid(at, a.slowChunk);
            const bool last = at + a.slowChunk >= a.body.size();
            QTimer::singleShot(a.chunkDelay * (i + 1), this, [socket, piece, last] {
                if (!socket)
                    return;
                socket->write(piece);
                if (last)
                    socket->disconnectFromHost();
            });
        }
    }

    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

inline QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith(name.toLower() + ':'))
            return l.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

inline QByteArray requestTarget(const QByteArray& head)
{
    const QList<QByteArray> parts = head.left(head.indexOf('\r')).split(' ');
    return parts.size() >= 2 ? parts[1] : QByteArray();
}

// ---- modal dialogs --------------------------------------------------------------------

// Answers the modal dialogs that appear: records each message box's title
// and text and closes it; gives the folder chooser `folder` (or cancels it
// when folder is empty).
//
// The chooser is shown the folder itself with an empty name box, so that
// what it returns is the folder it shows. (selectFile() would fill the name
// box only while the box does not hold the keyboard focus: once the dialog
// has been activated, accept() would return the parent folder.) It is
// accepted only once selectedFiles() names the folder; a chooser that never
// does is cancelled, and the reason kept in `errors`.
class DialogWatcher : public QObject
{
public:
    DialogWatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    QStringList boxTexts;
    QStringList boxTitles;
    int choosers = 0;
    QString folder;
    QStringList errors;

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxTitles << box->windowTitle();
                boxTexts << box->text();
                box->done(QMessageBox::Cancel);
            } else if (auto* chooser = qobject_cast<QFileDialog*>(w)) {
                answer(chooser);
            }
        }
    }

    void answer(QFileDialog* chooser)
    {
        if (chooser != m_chooser) {
            m_chooser = chooser;
            m_attempts = 0;
            ++choosers;
        }
        if (folder.isEmpty()) {
            chooser->reject();
            return;
        }
        const QString wanted = QFileInfo(folder).canonicalFilePath();
        chooser->setDirectory(folder);
        if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->clear();
        if (auto* list = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView")))
            list->clearSelection();
        const QStringList chosen = chooser->selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()).canonicalFilePath() == wanted) {
            QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection); // protected in QFileDialog
            return;
        }
        if (++m_attempts >= 1000) {
            errors << QStringLiteral("the folder chooser names %1, not %2").arg(chosen.join(u','), wanted);
            chooser->reject();
        }
    }

    QTimer m_timer;
    QPointer<QFileDialog> m_chooser;
    int m_attempts = 0;
};

// The names in a folder, hidden ones too.
inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace autoupdate_test
