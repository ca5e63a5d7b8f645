#ifndef KORXREAD_H
#define KORXREAD_H

// The KORX reader's fast road (korxfastread.cpp): expat over the file, the
// elements handed to the store in the same calls and order as the reference
// reader (korximport.cpp) makes them.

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

struct FastRead {
    // The file is left to the reference reader: something the fast reader
    // does not take, or an error (whose text is the reference reader's).
    bool declined = false;
    bool sawRoot = false;
};

// The byte offset of the first element with more than kMaxAttributes
// attributes, or -1; the file is read from its start and left there.
qint64 crowdedElementOffset(QFile& file);

// Reads file from its current position into store, which the caller has
// cleared.
FastRead readFast(QFile& file, Store& store, ReadHost& host);

} // namespace korx

#endif // KORXREAD_H
