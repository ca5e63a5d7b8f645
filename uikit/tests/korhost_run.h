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
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

#include "test_timing.h"

#include <davrel_spawn.h>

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
// adjust, when given, changes the options of the child's start (a limit).
inline KorhostRun runKorhost(const QStringList& args,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                             int ms = 120000, const std::function<void(davrel::SpawnOptions&)>& adjust = {})
{
    davrel::SpawnOptions options;
    options.environment = env;
    if (adjust)
        adjust(options);
    davrel::SpawnedChild p;
    KorhostRun r;
    if (!p.start(QStringLiteral(KORHOST_PATH), args, options))
        return r;
    QElapsedTimer t;
    t.start();
    while (p.running()) {
        if (t.elapsed() > ms)
            return r; // (killed when p goes)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    p.waitForFinished(-1);
    r.exitCode = p.exitCode();
    r.out = p.out();
    r.err = p.err();
    return r;
}
#endif

} // namespace uikit_test
