// The helper processes that remote-recording and phone-camera start (the
// loopback recorder, the fake phone) end with the command that started
// them, and remove their files when they do.
#pragma once

#include "interrupts.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace korhostchild {

// In the helper, built before its threads: ends the event loop with status 3
// when the parent ends (its death sends SIGTERM, and its end of the standard
// input pipe closes) or when SIGTERM, SIGINT or SIGHUP arrive, so that the
// helper's folder is removed on the way out.
class ParentWatch
{
public:
    ParentWatch()
    {
        // A self-pipe rather than a signalfd: a handler takes the signals
        // whichever thread they reach. The command started the helper with
        // them blocked (a signal before this point would have ended it
        // without its clean-up): the threads started before this (korhost's
        // interrupt watcher, Qt's) keep them blocked, and this thread takes
        // them, the ones that came meanwhile first.
        if (::pipe2(pipeEnds(), O_CLOEXEC | O_NONBLOCK) == 0) {
            struct sigaction action = {};
            action.sa_handler = [](int) {
                const char byte = 1;
                (void)!::write(pipeEnds()[1], &byte, 1);
            };
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigset_t taken;
            sigemptyset(&taken);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                ::sigaction(signal, &action, nullptr);
                sigaddset(&taken, signal);
            }
            m_signalNotifier = std::make_unique<QSocketNotifier>(pipeEnds()[0], QSocketNotifier::Read);
            QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, [] {
                char buffer[16];
                while (::read(pipeEnds()[0], buffer, sizeof buffer) > 0) {
                }
                QCoreApplication::exit(3);
            });
            ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent's end of the pipe: closed when the parent ends or asks
        // the helper to end (also when it ended before the line above).
        m_inputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_inputNotifier.get(), &QSocketNotifier::activated, [this] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                m_inputNotifier->setEnabled(false);
                QCoreApplication::exit(3);
            }
        });
    }
    ~ParentWatch()
    {
        m_signalNotifier.reset();
    }
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

private:
    static int* pipeEnds()
    {
        static int ends[2] = {-1, -1};
        return ends;
    }
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    std::unique_ptr<QSocketNotifier> m_inputNotifier;
};

// Known to the interrupt handling while the helper's QProcess lives.
class HelperOnSignal : public QObject
{
public:
    HelperOnSignal(qint64 pid, QObject* parent) : QObject(parent), m_child(pid) {}

private:
    InterruptChild m_child;
};

// In the command: starts korhost itself as a helper with these arguments
// (its standard error is the command's). The helper runs in a process group
// of its own, so that a terminal's Ctrl-C (sent to the whole foreground
// group) reaches the command alone, which ends the helper itself, before it
// prints its cancel line; the helper starts with those signals blocked until
// its ParentWatch takes them. The start and the helper's registration are
// one step for the interrupt handling.
inline bool startHelper(QProcess& helper, const QStringList& arguments)
{
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments(arguments);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setChildProcessModifier([] {
        ::setpgid(0, 0);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    bool started = false;
    runUninterrupted([&] {
        helper.start();
        started = helper.waitForStarted(10000);
        if (started)
            new HelperOnSignal(helper.processId(), &helper);
    });
    return started;
}

// In the command: asks the helper to end by closing its standard input, and
// ends it by force only when it has not ended in time.
inline void endHelper(QProcess& helper)
{
    if (helper.state() == QProcess::NotRunning)
        return;
    helper.closeWriteChannel();
    if (helper.waitForFinished(5000))
        return;
    helper.terminate();
    if (helper.waitForFinished(2000))
        return;
    helper.kill();
    helper.waitForFinished(2000);
}

// HOST:PORT (or [HOST]:PORT) of a recorder or phone that runs already.
// A port number, 1 to 65535.
inline bool parsePort(const QString& text, quint16* port)
{
    bool ok = false;
    const uint p = text.toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return false;
    *port = quint16(p);
    return true;
}

inline bool parsePeer(const QString& text, QHostAddress* address, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress a(host);
    if (a.isNull() || !parsePort(text.mid(colon + 1), port))
        return false;
    *address = a;
    return true;
}

} // namespace korhostchild
