#include "korxread.h"

#include "korxformat.h"
#include "korxnumbers.h"
#include "korxstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QStringView>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>
#include <vector>

// The reference reader: QXmlStreamReader over the file, element by element.
// It takes every well-formed document, and what it gives a file (its data,
// warnings and error texts) is what the import gives.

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

// A file up to a byte offset: the reader meets a premature end there, which
// nextToken() turns into the reason.
class CutInput : public QIODevice
{
public:
    CutInput(QFile* file, qint64 end) : m_file(file), m_left(end) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_left <= 0)
            return -1;
        const qint64 n = m_file->read(data, std::min(maxSize, m_left));
        if (n > 0)
            m_left -= n;
        return n == 0 ? -1 : n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile* m_file;
    qint64 m_left;
};

// One read of one file.
class ReferenceRead
{
public:
    ReferenceRead(QFile& file, Store& store, ReadHost& host) : m_store(store), m_host(host)
    {
        // The reader ends where an element with too many attributes begins.
        m_crowdedAt = crowdedElementOffset(file);
        if (m_crowdedAt >= 0) {
            m_cut = std::make_unique<CutInput>(&file, m_crowdedAt);
            m_reader = std::make_unique<QXmlStreamReader>(m_cut.get());
        } else {
            m_reader = std::make_unique<QXmlStreamReader>(&file);
        }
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
    int nextToken();
    void findClosingTag();
    QString readText();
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
    // Splits the current element's text at blanks into m_numbers.
    // The element's text into m_numbers (at most limit of them) and the
    // count of all its numbers into m_total.
    bool readNumbers(size_t limit);

    Store& m_store;
    ReadHost& m_host;
    std::unique_ptr<CutInput> m_cut;
    std::unique_ptr<QXmlStreamReader> m_reader;
    qint64 m_crowdedAt = -1;
    // Nesting depth of the element being read (the root is 1).
    int m_depth = 0;
    // Numbers of the data element being read.
    std::vector<double> m_numbers;
    qint64 m_total = 0;
    ReadResult m_result;
};

int ReferenceRead::nextToken()
{
    const QXmlStreamReader::TokenType token = m_reader->readNext();
    if (token == QXmlStreamReader::Invalid && m_crowdedAt >= 0 &&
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

QString ReferenceRead::readText()
{
    QString text = m_reader->readElementText();
    if (!m_reader->hasError())
        --m_depth;
    return text;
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
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token == QXmlStreamReader::Characters)
            m_store.head.userComment += m_reader->text();
        else if (token == QXmlStreamReader::StartElement)
            findClosingTag();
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
            positionText = readText();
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
                connectors[0] = readText().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            else if (name == tag(element::kConnector2))
                connectors[1] = readText().split(QLatin1Char('/'), Qt::SkipEmptyParts);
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
        m_host.reportFrameProgress(m_reader->characterOffset());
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
        const QString text = readText();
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

bool ReferenceRead::readNumbers(size_t limit)
{
    const QString text = readText();
    m_numbers.clear();
    m_total = 0;
    if (m_reader->hasError())
        return false;
    korx::appendNumbers(text.constData(), text.constData() + text.size(), m_numbers, limit, m_total);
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
