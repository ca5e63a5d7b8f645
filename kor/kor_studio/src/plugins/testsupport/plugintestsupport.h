#ifndef PLUGINTESTSUPPORT_H
#define PLUGINTESTSUPPORT_H

// What the plug-ins' tests share: settings kept in memory with every write
// recorded, the path of the build's stand-in host, a program run to its end
// with its output captured, and the one QApplication of a test program.

#include <abstractkorstudioplugininterface.h>

#include <QList>
#include <QMap>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>

class QApplication;

namespace plugintest {

// Settings kept in memory: a value the test (or a write) put in `values`,
// else the key's default; every setValue() call is recorded in order.
class MemorySettings : public AbstractSettingsSynchronizer
{
public:
    // `destroyed`, when given, counts the destructions.
    explicit MemorySettings(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~MemorySettings() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    // The last value written to each key.
    QMap<QString, QVariant> lastWrites() const;

    QMap<QString, QVariant> defaults;
    QMap<QString, QVariant> values;
    QList<QPair<QString, QVariant>> writes;

private:
    int* m_destroyed;
};

// The build's korhost program.
QString korhostPath();

// A program's end: its exit code (-1 when it did not start, crashed or
// outlived the bound) and its two outputs as UTF-8 text.
struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` to its end (at most timeoutMs) and captures its outputs.
ProcessResult run(const QString& program, const QStringList& arguments, int timeoutMs = 300000,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The test program's QApplication, made on the first call.
QApplication& application();

} // namespace plugintest

#endif // PLUGINTESTSUPPORT_H
