#ifndef KORXIMPORT_H
#define KORXIMPORT_H

// The KORX importer: reads one whole KORX file (format versions 3 and 4) in a
// single forward pass during initialize() and keeps everything in memory for
// the host's getters and movers, the frames packed (korxstore.h). The
// importer is the host's face over that store and the two readers
// (korxread.h).
//
// Two readers fill the store with the same calls. The fast one
// (korxfastread.cpp) runs expat over the file and takes only what the writer
// makes: UTF-8, no document type declaration, no entities beyond the
// predefined ones and character references. It hands everything else, and
// every error, to the reference reader over QXmlStreamReader
// (korxreferenceread.cpp), which starts again from the first byte; so what a
// file gives (its data, warnings and error texts) is the reference reader's.

#include "korxread.h"
#include "korxstore.h"

#include <QObject>
#include <QString>

#include <atomic>

class QFile;

// The store (korxstore.h) answers the host's getters and movers; the
// importer adds the reading, the progress reports and the texts.
class KorxImport : public QObject, public korx::Store, private korx::ReadHost
{
    Q_OBJECT

public:
    // Elements nested deeper than this fail the import.
    static constexpr int kMaxDepth = korx::kMaxDepth;
    // An element with more attributes fails the import (the writer gives an
    // element a dozen at most; Qt's reader takes time quadratic in them).
    static constexpr int kMaxAttributes = korx::kMaxAttributes;

    explicit KorxImport(QObject* parent = nullptr);
    ~KorxImport() override;

    bool initialize(const QString& fileName, AbstractImportProgressReporter* reporter) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;
    QString lastWarning() const override;
    void abort(bool on) override;

    // Which reader initialize() uses (for tests and benchmarks). Auto: the
    // fast reader, the reference reader when it declines; only the
    // reference reader when the environment variable KORX_IMPORT_READER is
    // "reference". Reference: only the reference reader.
    enum class Reader { Auto, Reference };
    void setReader(Reader reader) { m_readerChoice = reader; }
    // Which reader produced what the last initialize() left.
    enum class ReadBy { None, Fast, ReferenceAfterDecline, Reference };
    ReadBy readBy() const { return m_readBy; }

private:
    // One read of the file from its current position, into the emptied
    // store.
    korx::ReadResult readWith(const korx::Reader& reader);
    // The end of a read, the same for both readers: packs the frames and
    // decides the result.
    bool finishRead(const korx::ReadResult& read);
    // The host's progress reporter, through which every call is counted
    // (see m_abortReplay).
    void reportStatus(const QString& text);
    void reportProgress(int percent);
    void afterReport();
    // What the readers ask of the importer.
    bool aborting() const override;
    void beginSubject() override;
    void beginFrames() override;
    void reportFrameProgress(qint64 characterOffset) override;

    void closeFile();

    QFile* m_file = nullptr;
    QString m_lastError;
    QString m_lastWarning;
    std::atomic<bool> m_userAborted{false};
    qint64 m_fileSize = 0;
    AbstractImportProgressReporter* m_reporter = nullptr;

    Reader m_readerChoice = Reader::Auto;
    ReadBy m_readBy = ReadBy::None;
    // Reporter calls of this initialize(), counted. When the fast reader
    // declines after a call of the host made the abort flags go up, the
    // flags are put back as they were and raised again after the same call
    // of the reference reader, which makes the calls again in the same order
    // up to there: the reference reader then ends as if it had read alone.
    struct AbortReplay {
        bool fastRunning = false;
        bool seen = false;
        bool pending = false;
        bool user = false;
        quint64 call = 0;
    };
    quint64 m_reportCalls = 0;
    AbortReplay m_abortReplay;
};

#endif // KORXIMPORT_H
