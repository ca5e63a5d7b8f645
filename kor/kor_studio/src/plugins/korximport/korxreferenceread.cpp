#include "korxread.h"

#include "korxformat.h"
#include "korxmarkup.h"
#include "korxnumbers.h"
#include "korxstore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>
#include <QStringView>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// The reference reader: QXmlStreamReader over the file, element by element.
// It takes every well-formed document, and what it gives a file (its data,
// warnings and error texts) is what the import gives.
//
// Qt's reader holds a whole text as one token, however long. So that a long
// line takes bounded memory, the reader is given the file with a processing
// instruction of a target no file has put into each run of text longer than
// kTextPiece characters (at places where that changes nothing of what the
// text says); the pieces are read as one text, their numbers as they come.

namespace korx {

namespace {

// The texts are the importer's.
QString translate(const char* text)
{
    return QCoreApplication::translate("KorxImport", text);
}

QLatin1String tag(const char* element)
{
    return QLatin1String(element);
}

// Text runs longer than this many characters reach Qt's reader in pieces.
constexpr qint64 kTextPiece = qint64(1) << 16;

// The file as Qt's reader is given it: up to a byte offset (the reader meets
// a premature end there, which nextToken() turns into the reason), up to the
// first markup too long (longer than kMaxMarkupCharacters), with a processing instruction of target cutTarget
// put into each long run of text.
class SplitInput : public QIODevice
{
public:
    SplitInput(QFile* file, qint64 end, const QString& cutTarget)
        : m_file(file), m_left(end < 0 ? -1 : end), m_scan(true, kTextPiece), m_cutTarget(cutTarget)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // The input ended at markup longer than kMaxMarkupCharacters.
    bool overlong() const { return m_scan.overlongAt() >= 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 given = 0;
        while (given < maxSize) {
            if (m_pos < m_scanned) {
                const qint64 n = std::min(maxSize - given, m_scanned - m_pos);
                std::memcpy(data + given, m_buffer.constData() + m_pos, size_t(n));
                m_pos += n;
                given += n;
                continue;
            }
            if (m_cutAt < m_cut.size()) {
                const qint64 n = std::min(maxSize - given, qint64(m_cut.size()) - m_cutAt);
                std::memcpy(data + given, m_cut.constData() + m_cutAt, size_t(n));
                m_cutAt += n;
                given += n;
                continue;
            }
            if (m_ended)
                break;
            if (m_needMore || m_scanned == m_buffer.size()) {
                if (!refill()) {
                    // The bytes of a unit cut off at the end go as they are.
                    m_scanned = m_buffer.size();
                    m_ended = true;
                    continue;
                }
            }
            const qint64 n = m_scan.scan(m_buffer.constData() + m_scanned, m_buffer.size() - m_scanned);
            m_scanned += n;
            m_needMore = false;
            if (m_scan.overlongAt() >= 0) {
                m_ended = true;
            } else if (m_scan.splitHere()) {
                m_cut = cutBytes();
                m_cutAt = 0;
            } else if (m_scanned < m_buffer.size()) {
                m_needMore = true;
            }
        }
        return given > 0 || !m_ended ? given : -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Drops what was given and reads more; false when nothing more came.
    bool refill()
    {
        m_buffer.remove(0, m_pos);
        m_scanned -= m_pos;
        m_pos = 0;
        constexpr qint64 kChunk = 1 << 16;
        const qint64 want = m_left < 0 ? kChunk : std::min(kChunk, m_left);
        if (want <= 0)
            return false;
        const qsizetype had = m_buffer.size();
        m_buffer.resize(had + want);
        const qint64 n = m_file->read(m_buffer.data() + had, want);
        m_buffer.resize(had + std::max<qint64>(n, 0));
        if (n <= 0)
            return false;
        if (m_left >= 0)
            m_left -= n;
        return true;
    }

    // The processing instruction, in the file's code units.
    QByteArray cutBytes() const
    {
        const QByteArray ascii = "<?" + m_cutTarget.toLatin1() + "?>";
        const int width = m_scan.unitBytes();
        QByteArray out(ascii.size() * width, '\0');
        for (qsizetype i = 0; i < ascii.size(); ++i)
            out[i * width + (m_scan.bigEndian() ? width - 1 : 0)] = ascii[i];
        return out;
    }

    QFile* m_file;
    qint64 m_left;
    MarkupScan m_scan;
    QString m_cutTarget;
    QByteArray m_buffer;
    // Given up to m_pos, scanned up to m_scanned.
    qint64 m_pos = 0;
    qint64 m_scanned = 0;
    bool m_needMore = false;
    bool m_ended = false;
    QByteArray m_cut;
    qint64 m_cutAt = 0;
};

// An element's numbers as its text comes, in pieces: a number split
// between two pieces is carried over, as much of it as can matter.
class NumberFeed
{
public:
    NumberFeed(std::vector<double>& out, size_t limit, qint64& total) : m_out(out), m_limit(limit), m_total(total) {}

    void feed(QStringView s)
    {
        const QChar* p = s.begin();
        const QChar* const e = s.end();
        if (!m_carry.isEmpty()) {
            const QChar* blank = std::find(p, e, QLatin1Char(' '));
            carry(p, blank);
            if (blank == e)
                return;
            flush();
            p = blank;
        }
        const QChar* last = e;
        while (last > p && last[-1] != QLatin1Char(' '))
            --last;
        if (last == p) {
            carry(p, e);
            return;
        }
        appendNumbers(p, last - 1, m_out, m_limit, m_total);
        carry(last, e);
    }

    void finish() { flush(); }

private:
    void carry(const QChar* b, const QChar* e)
    {
        // A part past what is stored is only counted, and one that long
        // reads as no number: a bounded part of it stands for it.
        const qsizetype keep = m_out.size() < m_limit ? kMaxNumberCarry : 1;
        const qsizetype n = std::min<qsizetype>(e - b, keep - m_carry.size());
        if (n > 0)
            m_carry.append(b, n);
    }
    void flush()
    {
        if (m_carry.isEmpty())
            return;
        appendNumbers(m_carry.constData(), m_carry.constData() + m_carry.size(), m_out, m_limit, m_total);
        m_carry.clear();
    }

    // UTF-16 units enough to hold more than kMaxNumberLength characters.
    static constexpr qsizetype kMaxNumberCarry = 2 * (kMaxNumberLength + 1);
    std::vector<double>& m_out;
    size_t m_limit;
    qint64& m_total;
    QString m_carry;
};

// One read of one file.
class ReferenceRead
{
public:
    ReferenceRead(QFile& file, Store& store, ReadHost& host) : m_store(store), m_host(host)
    {
        // The reader ends where an element with too many attributes begins,
        // or markup too long.
        m_crowdedAt = crowdedElementOffset(file);
        m_cutTarget = QStringLiteral("korx-cut-%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                        QLatin1Char('0'));
        m_input = std::make_unique<SplitInput>(&file, m_crowdedAt, m_cutTarget);
        m_reader = std::make_unique<QXmlStreamReader>(m_input.get());
    }

    ReadResult result()
    {
        run();
        if (m_reader->hasError()) {
            m_result.xmlFailed = true;
            m_result.xmlError = m_reader->errorString();
        }
        return m_result;
    }

private:
    void run();
    // The next token, a text read whole from its pieces (each given to
    // m_onText); the token after a text may have been read already.
    int nextToken();
    int readToken();
    bool isCut() const
    {
        return m_reader->tokenType() == QXmlStreamReader::ProcessingInstruction &&
               m_reader->processingInstructionTarget() == m_cutTarget;
    }
    qint64 characterOffset() const { return m_pending ? m_pendingOffset : m_reader->characterOffset(); }
    void findClosingTag();
    QString readText();
    // Of the current element's text, what the store reads of a position,
    // foot contacts or a connector (FirstParts).
    QString readFirstParts(bool connector = false);
    // The current element's text, each piece to onText; false at an error.
    bool readTextPieces(const std::function<void(QStringView)>& onText);
    void readKorxTag();
    void readKorData();
    void readSubject();
    void readComment();
    void readSegments();
    void readSegment(QStringList& names, QList<TavPointArray>& lists, bool fingers);
    void readPoints(int segment, QList<TavPointArray>& lists, bool fingers);
    void readPoint(int segment, TavPointArray& array, bool fingers);
    void readSensors();
    void readSensor();
    void readJoints();
    void readJoint();
    void readFingerTrackingSegments(DvHandId hand);
    void readExternalChannels();
    void readFrames();
    void readFrame();
    void readFrameChild(QStringView name);
    // The element's text into m_numbers (at most limit of them) and the
    // count of all its numbers into m_total.
    bool readNumbers(size_t limit);

    Store& m_store;
    ReadHost& m_host;
    std::unique_ptr<SplitInput> m_input;
    std::unique_ptr<QXmlStreamReader> m_reader;
    qint64 m_crowdedAt = -1;
    QString m_cutTarget;
    // The reader's token is the next one, read after a text's last piece.
    bool m_pending = false;
    qint64 m_pendingOffset = 0;
    std::function<void(QStringView)> m_onText;
    // Nesting depth of the element being read (the root is 1).
    int m_depth = 0;
    // Numbers of the data element being read.
    std::vector<double> m_numbers;
    qint64 m_total = 0;
    ReadResult m_result;
};

int ReferenceRead::nextToken()
{
    if (m_pending) {
        m_pending = false;
        return m_reader->tokenType();
    }
    int token = readToken();
    while (token == QXmlStreamReader::ProcessingInstruction && isCut())
        token = readToken();
    if (token != QXmlStreamReader::Characters)
        return token;
    // A piece shorter than kTextPiece characters is a whole text: the cuts
    // come after that many.
    for (;;) {
        if (m_onText)
            m_onText(m_reader->text());
        if (m_reader->text().size() < kTextPiece)
            return token;
        const qint64 offset = m_reader->characterOffset();
        if (readToken() != QXmlStreamReader::ProcessingInstruction || !isCut()) {
            m_pending = !m_reader->hasError();
            m_pendingOffset = offset;
            return token;
        }
        if (readToken() != QXmlStreamReader::Characters) {
            m_pending = !m_reader->hasError();
            m_pendingOffset = offset;
            return token;
        }
    }
}

int ReferenceRead::readToken()
{
    const QXmlStreamReader::TokenType token = m_reader->readNext();
    if (token == QXmlStreamReader::Invalid && m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError &&
        m_input->overlong()) {
        m_reader->raiseError(translate("A tag, comment or other markup longer than %1 characters").arg(kMaxMarkupCharacters));
    } else if (token == QXmlStreamReader::Invalid && m_crowdedAt >= 0 &&
        m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        m_reader->raiseError(translate("An element with more than %1 attributes").arg(kMaxAttributes));
    } else if (token == QXmlStreamReader::StartElement) {
        if (++m_depth > kMaxDepth)
            m_reader->raiseError(translate("Elements nested deeper than %1 levels").arg(kMaxDepth));
    } else if (token == QXmlStreamReader::EndElement) {
        --m_depth;
    } else if (token == QXmlStreamReader::DTD) {
        // Our writer never writes one, and the entities a DTD declares can
        // expand a small file into gigabytes of text.
        m_reader->raiseError(translate("A document type declaration (DTD) is not accepted"));
    }
    return token;
}

void ReferenceRead::findClosingTag()
{
    int level = 1;
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::StartElement) {
            ++level;
        } else if (token == QXmlStreamReader::EndElement) {
            if (--level == 0)
                return;
        }
    }
}

// As readElementText() reads it (comments and processing instructions
// skipped, an element an error), through nextToken(): a text in pieces, the
// input's end read for its reason.
QString ReferenceRead::readText()
{
    QString text;
    readTextPieces([&text](QStringView piece) { text += piece; });
    return text;
}

QString ReferenceRead::readFirstParts(bool connector)
{
    FirstParts parts = connector ? FirstParts::connector(kMaxMarkupCharacters) : FirstParts::numbers();
    readTextPieces([&parts](QStringView piece) { parts.feed(piece); });
    return parts.text();
}

bool ReferenceRead::readTextPieces(const std::function<void(QStringView)>& onText)
{
    while (!m_reader->atEnd()) {
        m_onText = onText;
        const int token = nextToken();
        m_onText = nullptr;
        if (m_reader->hasError())
            return false;
        if (token == QXmlStreamReader::EndElement)
            return true;
        if (token == QXmlStreamReader::StartElement) {
            m_reader->raiseError(QCoreApplication::translate("QXmlStream", "Expected character data."));
            return false;
        }
    }
    return false;
}

void ReferenceRead::run()
{
    while (!m_reader->atEnd() && !m_host.aborting()) {
        const int token = nextToken();
        if (m_reader->hasError())
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kRoot)) {
            m_result.sawRoot = true;
            if (!m_store.readRootVersion(m_reader->attributes(), &m_result.rootError)) {
                m_result.failedAtRoot = true;
                return;
            }
            readKorxTag();
        } else {
            findClosingTag();
        }
    }
}

void ReferenceRead::readKorxTag()
{
    while (!m_reader->atEnd() && !m_host.aborting()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = m_reader->name();
        if (name == tag(element::kKor))
            readKorData();
        else if (name == tag(element::kSubject))
            readSubject();
        else
            // securityCode is consumed without checking its value; the
            // root-level comment duplicates the subject's.
            findClosingTag();
    }
}

void ReferenceRead::readKorData()
{
    m_store.takeKorAttributes(m_reader->attributes());
    findClosingTag();
}

// ---- head -------------------------------------------------------------------

void ReferenceRead::readSubject()
{
    m_host.beginSubject();
    if (!m_store.takeSubjectAttributes(m_reader->attributes()))
        m_reader->raiseError(QStringLiteral("Failed to read subject:frameRate"));

    while (!m_reader->atEnd() && !m_host.aborting()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = m_reader->name();
        if (name == tag(element::kComment))
            readComment();
        else if (name == tag(element::kSegments))
            readSegments();
        else if (name == tag(element::kFingerTrackingSegmentsLeft))
            readFingerTrackingSegments(DvHandId_Left);
        else if (name == tag(element::kFingerTrackingSegmentsRight))
            readFingerTrackingSegments(DvHandId_Right);
        else if (name == tag(element::kSensors))
            readSensors();
        else if (name == tag(element::kJoints))
            readJoints();
        else if (name == tag(element::kFrames))
            readFrames();
        else if (name == tag(element::kExternalChannels))
            readExternalChannels();
        else
            // ergonomicJointAngles and footContactDefinition included: the
            // frame reader uses fixed contact points.
            findClosingTag();
    }
}

void ReferenceRead::readComment()
{
    QString text;
    while (!m_reader->atEnd()) {
        m_onText = [&text](QStringView piece) { text += piece; };
        const int token = nextToken();
        m_onText = nullptr;
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token == QXmlStreamReader::Characters)
            m_store.head.userComment += text;
        else if (token == QXmlStreamReader::StartElement)
            findClosingTag();
        text.clear();
    }
}

void ReferenceRead::readSegments()
{
    m_store.head.segmentPoints.clear();
    m_store.head.sensorIndexList.clear();
    m_store.head.segmentNames.clear();
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kSegment))
            readSegment(m_store.head.segmentNames, m_store.head.segmentPoints, false);
        else
            findClosingTag();
    }
}

void ReferenceRead::readSegment(QStringList& names, QList<TavPointArray>& lists, bool fingers)
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    const int index = int(names.size());
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement) {
            names.append(label);
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kPoints))
            readPoints(index, lists, fingers);
        else
            findClosingTag();
    }
}

void ReferenceRead::readPoints(int segment, QList<TavPointArray>& lists, bool fingers)
{
    lists.append(TavPointArray());
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kPoint))
            readPoint(segment, lists.last(), fingers);
        else
            findClosingTag();
    }
}

// Body points hold pos_b in format 4 and pos_s in format 3. The writer puts
// pos_b into finger-tracking points whatever the version, so those accept
// pos_b always (and pos_s too in format 3).
void ReferenceRead::readPoint(int segment, TavPointArray& array, bool fingers)
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    const QLatin1String positionName(m_store.head.formatVersion >= 4 || fingers ? element::kBodyPosition
                                                                          : element::kSegmentPosition);
    const bool acceptPosS = m_store.head.formatVersion < 4;
    QString positionText;
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement) {
            const QString error = m_store.finishPoint(segment, array, label, positionText, positionName);
            if (!error.isEmpty())
                m_reader->raiseError(error);
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == positionName ||
            (acceptPosS && m_reader->name() == tag(element::kSegmentPosition)))
            positionText = readFirstParts();
        else
            findClosingTag();
    }
}

void ReferenceRead::readSensors()
{
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kSensor))
            readSensor();
        else
            findClosingTag();
    }
}

void ReferenceRead::readSensor()
{
    m_store.takeSensor(m_reader->attributes());
    findClosingTag();
}

void ReferenceRead::readJoints()
{
    m_store.head.joints.resize(0);
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kJoint))
            readJoint();
        else
            findClosingTag();
    }
}

void ReferenceRead::readJoint()
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    QStringList connectors[2];
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = m_reader->name();
            if (name == tag(element::kConnector1))
                connectors[0] = readFirstParts(true).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            else if (name == tag(element::kConnector2))
                connectors[1] = readFirstParts(true).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            else
                findClosingTag();
            continue;
        }
        if (token != QXmlStreamReader::EndElement)
            continue;
        const QString error = m_store.finishJoint(label, connectors);
        if (!error.isEmpty())
            m_reader->raiseError(error);
        return;
    }
}

void ReferenceRead::readFingerTrackingSegments(DvHandId hand)
{
    Store::Head& head = m_store.head;
    QStringList& names = hand == DvHandId_Left ? head.fingerSegmentNamesLeft : head.fingerSegmentNamesRight;
    QList<TavPointArray>& lists = hand == DvHandId_Left ? head.fingerPointsLeft : head.fingerPointsRight;
    names.clear();
    lists.clear();
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement) {
            m_store.finishFingerTrackingSegments();
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kSegment))
            readSegment(names, lists, true);
        else
            findClosingTag();
    }
}

void ReferenceRead::readExternalChannels()
{
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kChannel))
            m_store.head.externalChannelAttributes.append(m_reader->attributes());
        findClosingTag();
    }
}

// ---- frames -----------------------------------------------------------------

void ReferenceRead::readFrames()
{
    m_host.beginFrames();
    while (!m_reader->atEnd() && !m_host.aborting()) {
        m_host.reportFrameProgress(characterOffset());
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == tag(element::kFrame))
            readFrame();
        else
            findClosingTag();
    }
}

void ReferenceRead::readFrame()
{
    const QXmlStreamAttributes attributes = m_reader->attributes();
    const QString type = attributes.value(QLatin1String("type")).toString();
    m_store.beginFrame(attributes);

    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::StartElement)
            readFrameChild(m_reader->name());
        if (m_reader->hasError())
            return;
    }
    if (m_reader->atEnd() && m_reader->tokenType() != QXmlStreamReader::EndElement)
        return;
    m_store.endFrame(type);
}

void ReferenceRead::readFrameChild(QStringView name)
{
    const KorxFrameElement* element =
        KorxFormat::findFrameElement(name.utf16(), size_t(name.size()));
    if (!element)
        return findClosingTag();
    switch (element->group) {
    case KorxElementGroup::Unread:
        return findClosingTag();
    case KorxElementGroup::FootContacts:
    case KorxElementGroup::Marker: {
        const QString text = element->group == KorxElementGroup::Marker ? readText() : readFirstParts();
        if (m_reader->hasError())
            return;
        if (element->group == KorxElementGroup::Marker)
            m_store.fillMarker(text);
        else
            m_store.fillFootContacts(text);
        return;
    }
    case KorxElementGroup::ExternalData: {
        ExternalData entry = m_store.beginExternalData(m_reader->attributes());
        if (readNumbers(size_t(-1)))
            m_store.fillExternalData(entry, m_numbers);
        return;
    }
    default:
        m_store.markElement(*element);
        if (readNumbers(m_store.numberLimit(*element)))
            m_store.fillNumbers(*element, m_numbers, m_total);
        return;
    }
}

// The element's text as readText() reads it, its numbers taken as the
// pieces come.
bool ReferenceRead::readNumbers(size_t limit)
{
    m_numbers.clear();
    m_total = 0;
    NumberFeed feed(m_numbers, limit, m_total);
    if (!readTextPieces([&feed](QStringView piece) { feed.feed(piece); }))
        return false;
    feed.finish();
    return true;
}

class ReferenceReader final : public Reader
{
public:
    ReadResult read(QFile& file, Store& store, ReadHost& host) const override
    {
        return ReferenceRead(file, store, host).result();
    }
};

} // namespace

const Reader& referenceReader()
{
    static const ReferenceReader reader;
    return reader;
}

} // namespace korx
