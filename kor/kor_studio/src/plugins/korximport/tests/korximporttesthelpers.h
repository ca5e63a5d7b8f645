#ifndef KORXIMPORTTESTHELPERS_H
#define KORXIMPORTTESTHELPERS_H

// Small KORX documents built from pieces, temporary files, a progress
// reporter that records what it is told, and a capture of Qt warnings.

#include "korximport.h"

#include <abstractkorstudioplugininterface.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace korxitest {

// A fresh folder below the build's test folder.
inline QString tempRoot()
{
    const QByteArray env = qgetenv("DAVREL_TEST_TMP");
    const QString root = env.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(env);
    QDir().mkpath(root);
    return root;
}

class TempDir
{
public:
    TempDir() : m_dir(tempRoot() + QStringLiteral("/korximport-XXXXXX")) {}
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to a new file and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        f.close();
        return path(name);
    }

private:
    QTemporaryDir m_dir;
};

// The head used by most fixtures: three segments with points, two sensors,
// one joint and two external channels.
inline QByteArray standardHead(int version = 4)
{
    const char* pos = version >= 4 ? "pos_b" : "pos_s";
    return QStringLiteral(
               "<comment>Walk one</comment>"
               "<segments>"
               "<segment label=\"Pelvis\" id=\"1\"><points>"
               "<point label=\"pHip\"><%1>0.000000 0.100000 -0.200000</%1></point>"
               "<point label=\"pTop\"><%1>0.000000 0.000000 0.300000</%1></point>"
               "</points></segment>"
               "<segment label=\"T8\" id=\"2\"><points>"
               "<point label=\"pT8\"><%1>1.000000 2.000000 3.000000</%1></point>"
               "</points></segment>"
               "<segment label=\"Head\" id=\"3\"><points></points></segment>"
               "</segments>"
               "<sensors><sensor label=\"Pelvis\"/><sensor label=\"Head\"/></sensors>"
               "<joints><joint label=\"jL5S1\"><connector1>Pelvis/pTop</connector1>"
               "<connector2>T8/pT8</connector2></joint></joints>"
               "<externalChannels><channel name=\"EMG1\" frameRate=\"2400\"/>"
               "<channel name=\"EMG2\" frameRate=\"2400\" unit=\"mV\"/></externalChannels>")
        .arg(QLatin1String(pos))
        .toUtf8();
}

// A whole document: root, kor element, subject with the given attributes,
// head and frames.
inline QByteArray document(const QByteArray& head, const QByteArray& frames, int version = 4,
                           const QByteArray& subjectAttributes = "label=\"Subject\" frameRate=\"60\"")
{
    QByteArray d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korx version=\"" + QByteArray::number(version) +
                   "\">\n<kor version=\"2026.4.0\" build=\"260430012\"/>\n<comment>root</comment>\n<subject " +
                   subjectAttributes + ">\n" + head + "\n";
    if (!frames.isNull())
        d += "<frames segmentCount=\"3\">\n" + frames + "\n</frames>\n";
    d += "</subject>\n<securityCode code=\"       0\"/>\n</korx>\n";
    return d;
}

// Records the host calls; an action may run inside each.
class RecordingReporter : public AbstractImportProgressReporter
{
public:
    void setProgress(int percent) override
    {
        progress.append(percent);
        if (onProgress)
            onProgress(percent);
    }
    void setStatusText(const QString& text) override
    {
        texts.append(text);
        if (onStatusText)
            onStatusText(text);
    }
    QList<int> progress;
    QStringList texts;
    std::function<void(int)> onProgress;
    std::function<void(const QString&)> onStatusText;
};

// Captures the Qt warnings written while it lives.
class WarningCapture
{
public:
    WarningCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCapture::handler);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg)
            s_lines.append(text);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Reads a document with a fresh importer.
struct Imported {
    std::unique_ptr<KorxImport> importer = std::make_unique<KorxImport>();
    bool ok = false;
};

inline Imported importBytes(const TempDir& dir, const QByteArray& bytes,
                            AbstractImportProgressReporter* reporter = nullptr)
{
    Imported r;
    const QString path = dir.write(QStringLiteral("in.korx"), bytes);
    r.ok = r.importer->initialize(path, reporter);
    return r;
}

} // namespace korxitest

#endif // KORXIMPORTTESTHELPERS_H
