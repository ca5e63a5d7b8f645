#ifndef KORXREAD_H
#define KORXREAD_H

// The KORX readers, behind one interface: the reference reader
// (korxreferenceread.cpp, QXmlStreamReader over the file) and the fast one
// (korxfastread.cpp, expat over the file), which hands the elements to the
// store in the same calls and order as the reference reader makes them.

#include <QString>
#include <QtGlobal>

class QFile;

namespace korx {

class Store;

// Elements nested deeper than this fail the import.
constexpr int kMaxDepth = 256;
// An element with more attributes than this fails the import.
constexpr int kMaxAttributes = 256;

// What a reader asks of the importer while it reads: whether to stop, and
// the progress reports, at the same tokens for both readers.
class ReadHost
{
public:
    virtual bool aborting() const = 0;
    virtual void beginSubject() = 0;
    virtual void beginFrames() = 0;
    // Before each token of the frames element.
    virtual void reportFrameProgress(qint64 characterOffset) = 0;

protected:
    ~ReadHost() = default;
};

// What a read gives beside what it left in the store.
struct ReadResult {
    // The file is left to the reference reader (the fast reader only):
    // something the fast reader does not take, or an error (whose text is
    // the reference reader's).
    bool declined = false;
    bool sawRoot = false;
    // The root element named a format version the readers do not take; the
    // read stopped there with rootError.
    bool failedAtRoot = false;
    QString rootError;
    // The parse ended in an XML error (or an error a reader raised).
    bool xmlFailed = false;
    QString xmlError;
};

class Reader
{
public:
    // Reads file from its current position into store, which the caller has
    // cleared.
    virtual ReadResult read(QFile& file, Store& store, ReadHost& host) const = 0;

protected:
    ~Reader() = default;
};

// Takes only what the writer makes: UTF-8, no document type declaration, no
// entities beyond the predefined ones and character references; declines
// everything else, and every error.
const Reader& fastReader();
// Takes every document; reads the file from its start.
const Reader& referenceReader();

// The byte offset of the first element with more than kMaxAttributes
// attributes, or -1; the file is read from its start and left there.
qint64 crowdedElementOffset(QFile& file);

} // namespace korx

#endif // KORXREAD_H
