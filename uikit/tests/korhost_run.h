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
// program with args (korhost itself, or a tool that runs it); adjust, when
// given, changes the options of the child's start (a limit).
inline KorhostRun runProgram(const QString& program, const QStringList& args,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                             int ms = 120000, const std::function<void(davrel::SpawnOptions&)>& adjust = {})
{
    davrel::SpawnOptions options;
    options.environment = env;
    if (adjust)
        adjust(options);
    davrel::SpawnedChild p;
    KorhostRun r;
    if (!p.start(program, args, options))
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

inline KorhostRun runKorhost(const QStringList& args,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                             int ms = 120000, const std::function<void(davrel::SpawnOptions&)>& adjust = {})
{
    return runProgram(QStringLiteral(KORHOST_PATH), args, env, ms, adjust);
}

// Faults injected by strace (-e inject=..., with -P to limit them to the
// calls on one path): whether strace can trace a process here (it is
// installed and may use ptrace), or why not.
inline QString whyNoFaultInjection()
{
    const QString strace = QStringLiteral("/usr/bin/strace");
    if (!QFile::exists(strace))
        return QStringLiteral("strace is missing");
    const KorhostRun r = runProgram(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                             QStringLiteral("/dev/null"), QStringLiteral("/bin/true")},
                                    QProcessEnvironment::systemEnvironment(), 30000);
    return r.exitCode == 0 ? QString() : QStringLiteral("strace cannot trace here: ") + QString::fromLocal8Bit(r.err);
}

// korhost with args, its threads traced by strace with the options given
// (the faults to inject); strace ends with korhost's status.
// env without LeakSanitizer's check at exit, which cannot run in a traced
// process (it stops the threads with ptrace itself) and would fail the
// program where a tracer injects faults; AddressSanitizer's other checks stay.
inline QProcessEnvironment withoutLeakCheck(QProcessEnvironment env)
{
    const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               options.isEmpty() ? QStringLiteral("detect_leaks=0") : options + QStringLiteral(":detect_leaks=0"));
    return env;
}

inline KorhostRun runKorhostWithFaults(const QStringList& straceOptions, const QStringList& args,
                                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                                       int ms = 120000)
{
    return runProgram(QStringLiteral("/usr/bin/strace"),
                      QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                  QStringLiteral("/dev/null")}
                          + straceOptions + QStringList{QStringLiteral("--"), QStringLiteral(KORHOST_PATH)} + args,
                      withoutLeakCheck(env), ms);
}
#endif

} // namespace uikit_test
