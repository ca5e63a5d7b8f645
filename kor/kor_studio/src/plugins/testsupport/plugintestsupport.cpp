/*
 * Helpers for plugin tests: a settings store in memory that logs its writes, the path of a built
 * program, a blocking process runner and one shared QApplication.
 */
#include "plugintestsupport.h"

#include <QApplication>

#include <davrel_spawn.h>

namespace plugintest {

MemorySettings::~MemorySettings()
{
    if (m_destroyed)
        ++*m_destroyed;
}

QVariant MemorySettings::value(const QString& key) const
{
    // Testing contains() lets a stored invalid QVariant still override the default.
    return values.contains(key) ? values.value(key) : defaults.value(key);
}

void MemorySettings::setValue(const QString& key, const QVariant& value)
{
    values.insert(key, value);
    writes.append({key, value});
}

QMap<QString, QVariant> MemorySettings::lastWrites() const
{
    // Later inserts replace earlier ones, so writes a=1, b=2, a=3 give a=3, b=2.
    QMap<QString, QVariant> last;
    for (const auto& w : writes)
        last.insert(w.first, w.second);
    return last;
}

QString korhostPath()
{
    return QStringLiteral(DAVREL_BINARY_DIR) + QStringLiteral("/bin/korhost");
}

ProcessResult run(const QString& program, const QStringList& arguments, int timeoutMs,
                  const QProcessEnvironment& environment)
{
    // Started with posix_spawn, not QProcess: see davrel_spawn.h.
    const davrel::SpawnResult s = davrel::spawnAndWait(program, arguments, timeoutMs, environment);
    ProcessResult r;
    r.exitCode = s.exitCode;
    r.out = QString::fromUtf8(s.out);
    r.err = QString::fromUtf8(s.err);
    return r;
}

QApplication& application()
{
    // QApplication keeps referring to argc and argv, so they are static and outlive this call.
    static int argc = 1;
    static char name[] = "plugin_test";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

} // namespace plugintest
