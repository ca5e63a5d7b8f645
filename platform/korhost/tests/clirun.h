// korhost run as a subprocess by the tests: a private home and
// configuration folder, the offscreen platform, and what it printed.
#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <davrel_spawn.h>

namespace clirun {

struct Outcome {
    int status = -1; // -1: did not end in time, -2: crashed
    QString out;
    QString err;
};

// The QCoreApplication of the tests, made once.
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

// Runs program to its end (a run that outlives ms is killed); options as
// davrel_spawn.h has them (the standard output to a file, say).
inline Outcome run(const QString& program, const QStringList& args, const davrel::SpawnOptions& options,
                   int ms = 120000)
{
    Outcome r;
    davrel::SpawnedChild p;
    if (!p.start(program, args, options))
        return r;
    if (!p.waitForFinished(ms))
        return r;
    r.status = p.exitedNormally() ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.out());
    r.err = QString::fromUtf8(p.err());
    return r;
}

inline Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms = 120000)
{
    davrel::SpawnOptions options;
    options.environment = env;
    return run(program, args, options, ms);
}

} // namespace clirun
