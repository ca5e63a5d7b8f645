// Runs the korhost command of the build (KORHOST_PATH, defined by tests.cmake
// where korhost is built) while this thread serves Qt's events, so that the
// test's own servers keep answering. A run that does not end in time is
// killed and gives exit code -1.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

#include "test_timing.h"

namespace uikit_test {

struct KorhostRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Processes events until done() or the time is up (ms on a quiet machine,
// see kGuardScale).
inline bool spinUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > qint64(kGuardScale) * ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The environment of a korhost whose settings and data live under home.
// home is its runtime folder too, so only its owner may enter it (else Qt
// refuses it and makes one in the system's temporary folder).
inline QProcessEnvironment privateHome(const QString& home)
{
    QDir().mkpath(home);
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    return env;
}

#ifdef KORHOST_PATH
inline KorhostRun runKorhost(const QStringList& args,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                             int ms = 120000, const std::function<void()>& inChild = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.start(QStringLiteral(KORHOST_PATH), args);
    KorhostRun r;
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning) {
        if (t.elapsed() > ms) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
#endif

} // namespace uikit_test
