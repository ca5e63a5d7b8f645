// korhost run as a subprocess by the tests: a private home and
// configuration folder, the offscreen platform, and what it printed.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace clirun {

struct Outcome {
    int status = -1; // -1: did not end in time, -2: crashed
    QString out;
    QString err;
};

// The QCoreApplication that QProcess needs, made once.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "korhost_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The environment of a run inside dir; runtimeDir false leaves
// XDG_RUNTIME_DIR unset, which Qt remarks on.
inline QProcessEnvironment environment(const QTemporaryDir& dir, bool runtimeDir = true)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    if (runtimeDir)
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    else
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Waits for a started run; readOut false when its standard output went to
// a file.
inline Outcome finish(QProcess& p, bool readOut = true, int ms = 120000)
{
    Outcome r;
    if (!p.waitForFinished(ms))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    if (readOut)
        r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace clirun
