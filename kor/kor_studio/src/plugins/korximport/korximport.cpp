#include "korximport.h"

#include "korxexportimportercommons.h"
#include "korxnumbers.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_timeconversion.h>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace {

// Source position given in the parse-failure warning.
constexpr const char* kWarningFile = "korximport.cpp";
constexpr int kWarningLine = 167;

constexpr int kFingerSegments = 20;

// The flag words hold the host's data-kind bits; the metadata word its own.
constexpr quint32 bit(DataTypes types)
{
    return quint32(types.toInt());
}
constexpr quint32 kSubjectName = 0x1;
constexpr quint32 kSubjectColor = 0x2;

// Splits at single blanks, empty parts dropped.
template <typename F>
void forEachPart(const QString& text, F&& f)
{
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end) {
        while (p < end && *p == u' ')
            ++p;
        const QChar* start = p;
        while (p < end && *p != u' ')
            ++p;
        if (p > start)
            f(start, p);
    }
}

void setVector3(DvVector3& v, const double* values)
{
    v.values[0] = values[0];
    v.values[1] = values[1];
    v.values[2] = values[2];
}

void setQuaternion(DvQuaternion& q, const double* values)
{
    q.w = values[0];
    q.x = values[1];
    q.y = values[2];
    q.z = values[3];
}

// The frame rate as the int the time-code reader takes; a rate that has no
// int value (not finite, out of range) gives 0.
int frameRateAsInt(double rate)
{
    if (!std::isfinite(rate) || rate >= 2147483648.0 || rate <= -2147483649.0)
        return 0;
    return int(rate);
}

// Makes the array n elements long, new elements default-constructed; an
// array that held elements is rebuilt at exactly n, as one that was sized n
// from the start.
template <typename A>
void growTo(A& a, DvSize n)
{
    if (a.size() >= n)
        return;
    if (a.size() == 0) {
        a.resize(n);
        return;
    }
    A full(n);
    for (DvSize i = 0; i < a.size(); ++i)
        full[i] = a[i];
    DvArray_swap(&full, &a);
}

// The number of items a data element of `available` items fills in a frame's
// array that is to hold `pending` items (0: as many as it holds already); the
// array grows to them, and `pending` is cleared once the array is full size.
template <class A>
DvSize fillItems(A& a, quint32& pending, DvSize available)
{
    const DvSize limit = pending != 0 ? DvSize(pending) : a.size();
    const DvSize items = std::min<DvSize>(limit, available);
    if (a.size() < items)
        growTo(a, items);
    if (a.size() >= pending)
        pending = 0;
    return items;
}

// A joints x 3 matrix holding the rows the short one has.
void growMatrixTo(DvMatrix& m, DvSize rows)
{
    if (m.rows >= rows && m.data != nullptr)
        return;
    DvMatrix full(rows, 3);
    if (full.data == nullptr && rows > 0)
        return;
    for (DvSize r = 0; r < m.rows && r < rows && m.data != nullptr; ++r)
        for (DvSize c = 0; c < 3; ++c)
            full.data[r * full.stride + c] = m.data[r * m.stride + c];
    DvMatrix_swap(&full, &m);
}

TavLocation location(int segment, int point)
{
    TavLocation l;
    l.segment = segment;
    l.point = point;
    return l;
}

} // namespace

KorxImport::KorxImport(QObject* parent) : QObject(parent)
{
    clearAll();
}

KorxImport::~KorxImport()
{
    clearAll();
    delete m_reader;
    m_reader = nullptr;
    delete m_referenceInput;
    m_referenceInput = nullptr;
    m_crowdedAt = -1;
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

void KorxImport::clearAll()
{
    m_korVersion = tr("N/A");
    m_recordingBuild = tr("N/A");
    m_segmentPoints.clear();
    m_sensorIndexList.clear();
    m_segmentNames.clear();
    m_joints.resize(0);
    m_fingerSegmentNamesLeft.clear();
    m_fingerSegmentNamesRight.clear();
    m_fingerPointsLeft.clear();
    m_fingerPointsRight.clear();
    TavPose_clear(&m_nullPose);
    TavPose_clear(&m_tPose);
    m_poses.clear();
    m_sampleData.clear();
    m_centerOfMass.clear();
    m_jointAngles.clear();
    m_jointAnglesXzy.clear();
    m_globalPositions.clear();
    m_externalChannelAttributes.clear();
    m_externalData.clear();
    m_externalDataRanges.clear();
    m_externalIndex.clear();
    m_short.clear();
    m_markers.resize(0);
    // Everything else the previous file set, so that the next file starts
    // clean (its comment is not appended to the last one's, a missing
    // attribute does not keep the last file's value).
    m_availableActorData = 0;
    m_availableActorMetadata = 0;
    m_availableSegmentData = 0;
    m_availableSensorData = 0;
    m_availableJointData = 0;
    m_availableFrameData = 0;
    m_userComment.clear();
    m_subjectName.clear();
    m_subjectColor = QColor();
    m_processingQuality.clear();
    m_frameRate = 0.0;
    m_recordingTime = QDateTime();
    m_originalFilename.clear();
    m_configuration.clear();
    m_userScenario.clear();
    m_formatVersion = 0;
    m_biomechanicalModel = 0;
    m_depth = 0;
}

bool KorxImport::initialize(const QString& fileName, AbstractImportProgressReporter* reporter)
{
    if (m_reader)
        return false;
    if (!QFileInfo::exists(fileName)) {
        m_lastError = tr("Error opening KORX: file not found: %1").arg(fileName);
        return false;
    }
    m_file = new QFile(QFileInfo(fileName).absoluteFilePath(), this);
    // A file that cannot be opened meets no document and fails in the parse.
    m_file->open(QIODevice::ReadOnly);
    m_reporter = reporter;
    m_fileSize = m_file->size();
    if (m_reporter)
        m_reporter->setProgress(0);
    m_reportCalls = 0;
    m_abortReplay = AbortReplay();
    Reader choice = m_readerChoice;
    if (choice == Reader::Auto && qEnvironmentVariable("KORX_IMPORT_READER") == QLatin1String("reference"))
        choice = Reader::Reference;
    if (choice == Reader::Reference) {
        m_readBy = ReadBy::Reference;
        startReferenceReader();
        return readFromStream();
    }
    m_reader = new QXmlStreamReader(m_file);
    bool ok = false;
    const bool wasAborting = isAborting();
    const bool wasUserAborted = m_userAborted.load();
    if (readFast(&ok) == FastResult::Done) {
        m_readBy = ReadBy::Fast;
        return ok;
    }
    // From the first byte again, with the abort flags as they were when the
    // fast reader began if a call of the host raised them (see AbortReplay).
    m_readBy = ReadBy::ReferenceAfterDecline;
    if (m_abortReplay.seen) {
        AbstractImporter::abort(wasAborting);
        m_userAborted.store(wasUserAborted);
        m_abortReplay.pending = true;
    }
    m_abortReplay.fastRunning = false;
    m_abortReplay.seen = false;
    m_reportCalls = 0;
    delete m_reader;
    m_reader = nullptr;
    m_file->seek(0);
    startReferenceReader();
    return readFromStream();
}

namespace {

// A file up to a byte offset: the reference reader meets a premature end
// there, which nextToken() turns into the reason.
class CutInput : public QIODevice
{
public:
    CutInput(QFile* file, qint64 end, QObject* parent) : QIODevice(parent), m_file(file), m_left(end)
    {
        open(QIODevice::ReadOnly);
    }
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

} // namespace

void KorxImport::startReferenceReader()
{
    delete m_reader;
    delete m_referenceInput;
    m_referenceInput = nullptr;
    m_crowdedAt = crowdedElementOffset();
    if (m_crowdedAt >= 0) {
        m_referenceInput = new CutInput(m_file, m_crowdedAt, this);
        m_reader = new QXmlStreamReader(m_referenceInput);
    } else {
        m_reader = new QXmlStreamReader(m_file);
    }
}

bool KorxImport::finalize(bool)
{
    delete m_reader;
    m_reader = nullptr;
    delete m_referenceInput;
    m_referenceInput = nullptr;
    m_crowdedAt = -1;
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    m_reporter = nullptr;
    clearAll();
    return true;
}

void KorxImport::abort(bool on)
{
    AbstractImporter::abort(on);
    m_userAborted.store(on);
}

QString KorxImport::lastError() const
{
    return m_lastError;
}

QString KorxImport::lastWarning() const
{
    return m_lastWarning;
}

bool KorxImport::getExternalChannelAttributes(QList<QXmlStreamAttributes>& out)
{
    out = m_externalChannelAttributes;
    return true;
}

// ---- parse driver -----------------------------------------------------------

int KorxImport::nextToken()
{
    const QXmlStreamReader::TokenType token = m_reader->readNext();
    if (token == QXmlStreamReader::Invalid && m_crowdedAt >= 0 &&
        m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        m_reader->raiseError(tr("An element with more than %1 attributes").arg(kMaxAttributes));
    } else if (token == QXmlStreamReader::StartElement) {
        if (++m_depth > kMaxDepth)
            m_reader->raiseError(tr("Elements nested deeper than %1 levels").arg(kMaxDepth));
    } else if (token == QXmlStreamReader::EndElement) {
        --m_depth;
    } else if (token == QXmlStreamReader::DTD) {
        // Our writer never writes one, and the entities a DTD declares can
        // expand a small file into gigabytes of text.
        m_reader->raiseError(tr("A document type declaration (DTD) is not accepted"));
    }
    return token;
}

void KorxImport::findClosingTag(QStringView)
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

QString KorxImport::readText()
{
    QString text = m_reader->readElementText();
    if (!m_reader->hasError())
        --m_depth;
    return text;
}

void KorxImport::reportStatus(const QString& text)
{
    if (!m_reporter)
        return;
    m_reporter->setStatusText(text);
    afterReport();
}

void KorxImport::reportProgress(int percent)
{
    if (!m_reporter)
        return;
    m_reporter->setProgress(percent);
    afterReport();
}

void KorxImport::afterReport()
{
    ++m_reportCalls;
    AbortReplay& r = m_abortReplay;
    if (r.fastRunning && !r.seen && isAborting()) {
        r.seen = true;
        r.user = m_userAborted.load();
        r.call = m_reportCalls;
    } else if (r.pending && r.call == m_reportCalls) {
        r.pending = false;
        if (r.user)
            abort(true);
        else
            AbstractImporter::abort(true);
    }
}

bool KorxImport::readRootVersion(const QXmlStreamAttributes& attributes)
{
    const QStringView versionText = attributes.value(QLatin1String("version"));
    bool ok = false;
    const int version = versionText.toInt(&ok);
    m_formatVersion = ok ? version : 0;
    if (m_formatVersion != 3 && m_formatVersion != 4) {
        m_lastError = tr("Error parsing KORX: Unsupported file version: %1").arg(versionText.toString());
        return false;
    }
    return true;
}

bool KorxImport::readFromStream()
{
    clearAll();
    m_lastError.clear();
    m_lastWarning.clear();
    bool sawRoot = false;
    while (!m_reader->atEnd() && !isAborting()) {
        const int token = nextToken();
        if (m_reader->hasError())
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"korx") {
            sawRoot = true;
            if (!readRootVersion(m_reader->attributes()))
                return false;
            readKorxTag();
        } else {
            findClosingTag(m_reader->name());
        }
    }
    return finishRead(sawRoot);
}

bool KorxImport::finishRead(bool sawRoot)
{
    finishFrames();
    indexExternalData();
    if (m_reader->hasError()) {
        const QString error = m_reader->errorString();
        qWarning("%s(%d): %s Error parsing XML: %s", kWarningFile, kWarningLine, "readFromStream",
                 qUtf8Printable(error));
        m_lastError = tr("Error parsing XML: %1").arg(error);
        return false;
    }
    if (!isAborting()) {
        if (!sawRoot) {
            // Any other XML document (an SVG, a spreadsheet part) is no
            // recording.
            m_lastError = tr("Error parsing KORX: no korx element");
            return false;
        }
        return true;
    }
    if (m_userAborted.load()) {
        m_lastError = tr("Parsing KORX aborted by user.");
        return false;
    }
    m_lastWarning = tr("Not all frames loaded. Davrel Kor ran out of memory trying to import the file.");
    return true;
}

void KorxImport::readKorxTag()
{
    while (!m_reader->atEnd() && !isAborting()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = m_reader->name();
        if (name == u"kor")
            readKorData();
        else if (name == u"subject")
            readSubject();
        else
            // securityCode is consumed without checking its value; the
            // root-level comment duplicates the subject's.
            findClosingTag(name);
    }
}

void KorxImport::takeKorAttributes(const QXmlStreamAttributes& attributes)
{
    m_korVersion = attributes.value(QLatin1String("version")).toString();
    m_recordingBuild = attributes.value(QLatin1String("build")).toString();
}

void KorxImport::readKorData()
{
    takeKorAttributes(m_reader->attributes());
    findClosingTag(u"kor");
}

// ---- head -------------------------------------------------------------------

bool KorxImport::takeSubjectAttributes(const QXmlStreamAttributes& attributes)
{
    m_subjectName = attributes.value(QLatin1String("label")).toString();
    m_availableActorMetadata |= kSubjectName;
    m_subjectColor = QColor::fromString(attributes.value(QLatin1String("torsoColor")));
    m_availableActorMetadata |= kSubjectColor;
    bool ok = false;
    const int model = attributes.value(QLatin1String("model")).toInt(&ok);
    m_biomechanicalModel = ok ? model : 0;
    m_frameRate = attributes.value(QLatin1String("frameRate")).toString().toDouble();
    // A rate that is not finite is as unusable as a missing one.
    const bool rateBad = m_frameRate == 0.0 || !std::isfinite(m_frameRate);
    if (rateBad)
        m_frameRate = 0.0;
    const qint64 msecs = attributes.value(QLatin1String("recDateMSecsSinceEpoch")).toLongLong(&ok);
    if (ok && msecs != 0)
        m_recordingTime = QDateTime::fromMSecsSinceEpoch(msecs);
    else
        m_recordingTime = QDateTime::fromString(attributes.value(QLatin1String("recDate")).toString(), Qt::TextDate);
    m_originalFilename = attributes.value(QLatin1String("originalFilename")).toString();
    m_processingQuality = attributes.value(QLatin1String("processingQuality")).toString();
    m_availableActorData = 0;
    m_availableSegmentData = 0;
    m_availableSensorData = 0;
    m_availableJointData = 0;
    m_availableFrameData = 0;
    m_configuration = attributes.value(QLatin1String("configuration")).toString();
    m_userScenario = attributes.value(QLatin1String("userScenario")).toString();
    return !rateBad;
}

void KorxImport::readSubject()
{
    reportStatus(tr("Importing subject data"));
    if (!takeSubjectAttributes(m_reader->attributes()))
        m_reader->raiseError(QStringLiteral("Failed to read subject:frameRate"));

    while (!m_reader->atEnd() && !isAborting()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = m_reader->name();
        if (name == u"comment")
            readComment();
        else if (name == u"segments")
            readSegments();
        else if (name == u"fingerTrackingSegmentsLeft")
            readFingerTrackingSegments(DvHandId_Left);
        else if (name == u"fingerTrackingSegmentsRight")
            readFingerTrackingSegments(DvHandId_Right);
        else if (name == u"sensors")
            readSensors();
        else if (name == u"joints")
            readJoints();
        else if (name == u"frames")
            readFrames();
        else if (name == u"externalChannels")
            readExternalChannels();
        else
            // ergonomicJointAngles and footContactDefinition included: the
            // frame reader uses fixed contact points.
            findClosingTag(name);
    }
}

void KorxImport::readComment()
{
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token == QXmlStreamReader::Characters)
            m_userComment += m_reader->text();
        else if (token == QXmlStreamReader::StartElement)
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readSegments()
{
    m_segmentPoints.clear();
    m_sensorIndexList.clear();
    m_segmentNames.clear();
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"segment")
            readSegment(m_segmentNames, m_segmentPoints, false);
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readSegment(QStringList& names, QList<TavPointArray>& lists, bool fingers)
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
        if (m_reader->name() == u"points")
            readPoints(index, lists, fingers);
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readPoints(int segment, QList<TavPointArray>& lists, bool fingers)
{
    lists.append(TavPointArray());
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"point")
            readPoint(segment, lists.last(), fingers);
        else
            findClosingTag(m_reader->name());
    }
}

QString KorxImport::finishPoint(int segment, TavPointArray& array, const QString& label, const QString& positionText,
                                QLatin1String positionName)
{
    std::vector<double> values;
    forEachPart(positionText, [&](const QChar* b, const QChar* e) { values.push_back(korx::toNumber(b, e)); });
    if (values.size() != 3)
        return QStringLiteral("Invalid %1").arg(positionName);
    TavPoint point;
    point.label = DvString(label.toStdString());
    point.location = location(segment, int(array.size()));
    setVector3(point.position, values.data());
    array.push_back(point);
    return QString();
}

// Body points hold pos_b in format 4 and pos_s in format 3. The writer puts
// pos_b into finger-tracking points whatever the version, so those accept
// pos_b always (and pos_s too in format 3).
void KorxImport::readPoint(int segment, TavPointArray& array, bool fingers)
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    const QLatin1String positionName(m_formatVersion >= 4 || fingers ? "pos_b" : "pos_s");
    const bool acceptPosS = m_formatVersion < 4;
    QString positionText;
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement) {
            const QString error = finishPoint(segment, array, label, positionText, positionName);
            if (!error.isEmpty())
                m_reader->raiseError(error);
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == positionName || (acceptPosS && m_reader->name() == u"pos_s"))
            positionText = readText();
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readSensors()
{
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"sensor")
            readSensor();
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::takeSensor(const QXmlStreamAttributes& attributes)
{
    const QString label = attributes.value(QLatin1String("label")).toString();
    const qsizetype index = m_segmentNames.indexOf(label);
    if (index >= 0)
        m_sensorIndexList.append(int(index));
}

void KorxImport::readSensor()
{
    takeSensor(m_reader->attributes());
    findClosingTag(u"sensor");
}

void KorxImport::readJoints()
{
    m_joints.resize(0);
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"joint")
            readJoint();
        else
            findClosingTag(m_reader->name());
    }
}

QString KorxImport::finishJoint(const QString& label, const QStringList (&connectors)[2])
{
    if (connectors[0].size() != 2 || connectors[1].size() != 2)
        return QStringLiteral("Invalid connector");
    int segments[2];
    for (int c = 0; c < 2; ++c) {
        segments[c] = int(m_segmentNames.indexOf(connectors[c][0]));
        if (segments[c] < 0)
            return QStringLiteral("Unable to find connector segment name");
    }
    int points[2] = {-1, -1};
    for (int c = 0; c < 2; ++c) {
        if (segments[c] < m_segmentPoints.size()) {
            const TavPointArray& array = m_segmentPoints[segments[c]];
            const std::string wanted = connectors[c][1].toStdString();
            for (DvSize k = 0; k < array.size(); ++k) {
                if (array[k].label.toStdString() == wanted) {
                    points[c] = int(k);
                    break;
                }
            }
        }
        if (points[c] < 0)
            return QStringLiteral("Unable to find connector point name");
    }
    TavJoint joint;
    joint.label = DvString(label.toStdString());
    joint.first = location(segments[0], points[0]);
    joint.second = location(segments[1], points[1]);
    m_joints.push_back(joint);
    return QString();
}

void KorxImport::readJoint()
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    QStringList connectors[2];
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = m_reader->name();
            if (name == u"connector1")
                connectors[0] = readText().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            else if (name == u"connector2")
                connectors[1] = readText().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            else
                findClosingTag(name);
            continue;
        }
        if (token != QXmlStreamReader::EndElement)
            continue;
        const QString error = finishJoint(label, connectors);
        if (!error.isEmpty())
            m_reader->raiseError(error);
        return;
    }
}

void KorxImport::finishFingerTrackingSegments()
{
    if (!m_fingerSegmentNamesLeft.isEmpty() && !m_fingerSegmentNamesRight.isEmpty())
        m_availableActorData |= bit(DataType::FingerTracking);
}

void KorxImport::readFingerTrackingSegments(DvHandId hand)
{
    QStringList& names = hand == DvHandId_Left ? m_fingerSegmentNamesLeft : m_fingerSegmentNamesRight;
    QList<TavPointArray>& lists = hand == DvHandId_Left ? m_fingerPointsLeft : m_fingerPointsRight;
    names.clear();
    lists.clear();
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError())
            return;
        if (token == QXmlStreamReader::EndElement) {
            finishFingerTrackingSegments();
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"segment")
            readSegment(names, lists, true);
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readExternalChannels()
{
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"channel")
            m_externalChannelAttributes.append(m_reader->attributes());
        findClosingTag(m_reader->name());
    }
}

// ---- frames -----------------------------------------------------------------

void KorxImport::reportFrameProgress(qint64 characterOffset)
{
    if (!m_reporter || m_poses.size() % 1000 != 0)
        return;
    qint64 divisor = m_fileSize / 90;
    if (divisor <= 0)
        divisor = 1;
    reportProgress(int(characterOffset / divisor));
}

void KorxImport::readFrames()
{
    reportStatus(tr("Importing frame data"));
    while (!m_reader->atEnd() && !isAborting()) {
        reportFrameProgress(m_reader->characterOffset());
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"frame")
            readFrame();
        else
            findClosingTag(m_reader->name());
    }
}

void KorxImport::beginFrame(const QXmlStreamAttributes& attributes)
{
    m_poses.append(TavPose());
    m_sampleData.append(TavSensorKinematicsArray());
    m_externalDataRanges.append(Range{m_externalData.size(), m_externalData.size()});
    ShortStores stores;
    stores.segments = quint32(m_segmentNames.size());
    stores.sensors = quint32(m_sensorIndexList.size());
    m_short.push_back(stores);
    TavPose& pose = m_poses.last();
    pose.frameIndex = int(m_poses.size() - 1);
    pose.time = attributes.value(QLatin1String("time")).toLongLong();
    const bool hasMs = attributes.hasAttribute(QLatin1String("ms"));
    const bool hasTc = attributes.hasAttribute(QLatin1String("tc"));
    if (hasMs) {
        pose.absoluteTime = attributes.value(QLatin1String("ms")).toLongLong();
    } else if (hasTc) {
        pose.absoluteTime = davrel::timeStampFromTimeString(
            attributes.value(QLatin1String("tc")).toString().toStdString(), frameRateAsInt(m_frameRate));
    }
    if (hasMs || hasTc)
        m_availableFrameData |= bit(DataType::TimeCode);
    // The segment states and sensor records are made as the frame's data
    // fills them (see m_short).
}

void KorxImport::endFrame(const QString& type)
{
    if (type == QLatin1String("normal"))
        return;
    if (type.compare(QLatin1String("tpose"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(&m_tPose, -2);
    else if (type.compare(QLatin1String("npose"), Qt::CaseInsensitive) == 0 ||
             type.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(&m_nullPose, -3);
    else if (type.compare(QLatin1String("tpose-isb"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(nullptr, 0);
}

void KorxImport::readFrame()
{
    const QXmlStreamAttributes attributes = m_reader->attributes();
    const QString type = attributes.value(QLatin1String("type")).toString();
    beginFrame(attributes);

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
    endFrame(type);
}

// Takes the frame just read out of the per-frame stores: its pose into
// destination (dropped when null), its sensor data dropped. What the frame
// wrote into the lazily filled lists and its external data are dropped too,
// so that none of it is taken for the next kept frame's.
void KorxImport::endSpecialFrame(TavPose* destination, int frameIndex)
{
    const qsizetype slot = m_poses.size() - 1;
    if (destination) {
        completePose(m_poses.last(), m_short.back());
        TavPose_swap(destination, &m_poses.last());
        destination->frameIndex = frameIndex;
    }
    m_poses.removeLast();
    m_sampleData.removeLast();
    m_short.pop_back();
    if (m_centerOfMass.size() > slot)
        m_centerOfMass.resize(slot);
    if (m_jointAngles.size() > slot)
        m_jointAngles.resize(slot);
    if (m_jointAnglesXzy.size() > slot)
        m_jointAnglesXzy.resize(slot);
    if (m_globalPositions.size() > slot)
        m_globalPositions.resize(slot);
    const Range range = m_externalDataRanges.takeLast();
    m_externalData.resize(range.first);
}

void KorxImport::readFrameChild(QStringView name)
{
    // Dispatch on the first letter, then the full name.
    switch (name.isEmpty() ? u'\0' : name.front().unicode()) {
    case u'o':
        if (name == u"orientation")
            return readSegmentData(SegOrientation);
        if (name == u"orientationFingersLeft")
            return readFingerData(true, true);
        if (name == u"orientationFingersRight")
            return readFingerData(false, true);
        break;
    case u'p':
        if (name == u"position")
            return readSegmentData(SegPosition);
        if (name == u"positionFingersLeft")
            return readFingerData(true, false);
        if (name == u"positionFingersRight")
            return readFingerData(false, false);
        break;
    case u'v':
        if (name == u"velocity")
            return readSegmentData(SegVelocity);
        break;
    case u'a':
        if (name == u"acceleration")
            return readSegmentData(SegAcceleration);
        if (name == u"angularVelocity")
            return readSegmentData(SegAngularVelocity);
        if (name == u"angularAcceleration")
            return readSegmentData(SegAngularAcceleration);
        break;
    case u's':
        if (name == u"sensorOrientation")
            return readSensorData(SenOrientation);
        if (name == u"sensorAcceleration")
            return readSensorData(SenAcceleration);
        if (name == u"sensorAngularVelocity")
            return readSensorData(SenAngularVelocity);
        if (name == u"sensorMagneticField")
            return readSensorData(SenMagneticField);
        if (name == u"sensorFreeAcceleration")
            return readSensorData(SenFreeAcceleration);
        break;
    case u'j':
        if (name == u"jointAngle") {
            markJointAngles(false);
            return readJointAngles(false);
        }
        if (name == u"jointAngleXZY") {
            markJointAngles(true);
            return readJointAngles(true);
        }
        break;
    case u'c':
        if (name == u"centerOfMass")
            return readCenterOfMass();
        break;
    case u'g':
        if (name == u"globalPosition")
            return readGlobalPosition();
        break;
    case u'f':
        if (name == u"footContacts")
            return readFootContacts();
        break;
    case u'e':
        if (name == u"externalData")
            return readExternalData();
        break;
    case u'm':
        if (name == u"marker")
            return readMarker();
        break;
    default:
        break;
    }
    findClosingTag(name);
}

bool KorxImport::readNumbers()
{
    const QString text = readText();
    m_numbers.clear();
    if (m_reader->hasError())
        return false;
    korx::appendNumbers(text.constData(), text.constData() + text.size(), m_numbers);
    return true;
}

void KorxImport::markSegmentData(int kind)
{
    static const DataType flags[] = {DataType::Orientation,  DataType::Position,        DataType::Velocity,
                                     DataType::Acceleration, DataType::AngularVelocity, DataType::AngularAcceleration};
    m_availableSegmentData |= bit(flags[kind]);
}

void KorxImport::fillSegmentData(int kind)
{
    TavKinematicStateArray& states = m_poses.last().segments;
    const DvSize per = kind == SegOrientation ? 4 : 3;
    const DvSize items = fillItems(states, m_short.back().segments, m_numbers.size() / per);
    for (DvSize i = 0; i < items; ++i) {
        const double* v = m_numbers.data() + i * per;
        TavKinematicState& s = states[i];
        switch (kind) {
        case SegOrientation: setQuaternion(s.orientation, v); break;
        case SegPosition: setVector3(s.position, v); break;
        case SegVelocity: setVector3(s.velocity, v); break;
        case SegAcceleration: setVector3(s.acceleration, v); break;
        case SegAngularVelocity: setVector3(s.angularVelocity, v); break;
        default: setVector3(s.angularAcceleration, v); break;
        }
    }
}

void KorxImport::readSegmentData(int kind)
{
    markSegmentData(kind);
    if (!readNumbers())
        return;
    fillSegmentData(kind);
}

void KorxImport::markSensorData(int kind)
{
    static const DataType flags[] = {DataType::Orientation, DataType::Acceleration, DataType::AngularVelocity,
                                     DataType::MagneticField, DataType::FreeAcceleration};
    m_availableSensorData |= bit(flags[kind]);
}

void KorxImport::fillSensorData(int kind)
{
    TavSensorKinematicsArray& sensors = m_sampleData.last();
    const DvSize per = kind == SenOrientation ? 4 : 3;
    const DvSize items = fillItems(sensors, m_short.back().sensors, m_numbers.size() / per);
    for (DvSize i = 0; i < items; ++i) {
        const double* v = m_numbers.data() + i * per;
        TavSensorKinematics& s = sensors[i];
        switch (kind) {
        case SenOrientation: setQuaternion(s.orientation, v); break;
        case SenAcceleration: setVector3(s.acceleration, v); break;
        case SenAngularVelocity: setVector3(s.angularVelocity, v); break;
        case SenMagneticField: setVector3(s.magneticField, v); break;
        default: setVector3(s.freeAcceleration, v); break;
        }
    }
}

void KorxImport::readSensorData(int kind)
{
    markSensorData(kind);
    if (!readNumbers())
        return;
    fillSensorData(kind);
}

void KorxImport::markJointAngles(bool xzy)
{
    m_availableJointData |= bit(xzy ? DataType::JointAnglesXzy : DataType::JointAngles);
}

void KorxImport::readJointAngles(bool xzy)
{
    if (!readNumbers())
        return;
    fillJointAngles(xzy);
}

void KorxImport::fillJointAngles(bool xzy)
{
    korx::FrameStore<DvMatrix>& list = xzy ? m_jointAnglesXzy : m_jointAngles;
    quint32 ShortStores::*target = xzy ? &ShortStores::jointAnglesXzy : &ShortStores::jointAngles;
    const DvSize joints = m_joints.size();
    // Frames before this one that had no such element get an all-zero
    // joints x 3 matrix, made when handed out.
    while (list.size() < m_poses.size()) {
        if (joints == 0) {
            list.append(DvMatrix(0, 3));
        } else {
            m_short[size_t(list.size())].*target = quint32(joints);
            list.append(DvMatrix());
        }
    }
    DvMatrix& m = list.last();
    quint32& full = m_short.back().*target;
    if (full != 0) {
        const DvSize given = std::min<DvSize>(full, m_numbers.size() / 3);
        if (given > m.rows)
            growMatrixTo(m, given);
        if (m.rows >= full)
            full = 0;
    }
    if (m.data == nullptr)
        return;
    const DvSize rows = std::min<DvSize>(m.rows, m_numbers.size() / 3);
    for (DvSize r = 0; r < rows; ++r)
        for (DvSize c = 0; c < 3; ++c)
            m.data[r * m.stride + c] = m_numbers[r * 3 + c];
}

void KorxImport::markCenterOfMass()
{
    m_availableActorData |= bit(DataType::CenterOfMass);
}

void KorxImport::readCenterOfMass()
{
    markCenterOfMass();
    if (!readNumbers())
        return;
    fillCenterOfMass();
}

void KorxImport::fillCenterOfMass()
{
    while (m_centerOfMass.size() < m_poses.size())
        m_centerOfMass.append(TavKinematicState());
    TavKinematicState& s = m_centerOfMass.last();
    if (m_numbers.size() >= 3)
        setVector3(s.position, m_numbers.data());
    if (m_numbers.size() == 9) {
        m_availableActorData |= bit(DataType::CenterOfMassVelocity) | bit(DataType::CenterOfMassAcceleration);
        setVector3(s.velocity, m_numbers.data() + 3);
        setVector3(s.acceleration, m_numbers.data() + 6);
    }
}

void KorxImport::markGlobalPosition()
{
    m_availableActorData |= bit(DataType::GlobalPosition);
}

void KorxImport::readGlobalPosition()
{
    markGlobalPosition();
    if (!readNumbers())
        return;
    fillGlobalPosition();
}

void KorxImport::fillGlobalPosition()
{
    while (m_globalPositions.size() < m_poses.size())
        m_globalPositions.append(DvVector(3));
    DvVector& v = m_globalPositions.last();
    for (DvSize i = 0; i < 3 && i < m_numbers.size() && i < v.size; ++i)
        v.data[i] = m_numbers[i];
}

void KorxImport::readFingerData(bool left, bool orientation)
{
    if (!readNumbers())
        return;
    fillFingerData(left, orientation);
}

void KorxImport::fillFingerData(bool left, bool orientation)
{
    TavPose& pose = m_poses.last();
    TavSegmentPoseArray& fingers = left ? pose.fingersLeft : pose.fingersRight;
    const DvSize per = orientation ? 4 : 3;
    const DvSize items = std::min<DvSize>(kFingerSegments, m_numbers.size() / per);
    if (fingers.size() < items)
        growTo(fingers, items);
    (left ? m_short.back().fingersLeft : m_short.back().fingersRight) = fingers.size() < kFingerSegments;
    for (DvSize i = 0; i < items; ++i) {
        const double* v = m_numbers.data() + i * per;
        if (orientation)
            setQuaternion(fingers[i].orientation, v);
        else
            setVector3(fingers[i].position, v);
    }
}

void KorxImport::readFootContacts()
{
    const QString text = readText();
    if (m_reader->hasError())
        return;
    fillFootContacts(text);
}

void KorxImport::fillFootContacts(const QString& text)
{
    TavLocationArray& contacts = m_poses.last().contacts;
    contacts.resize(0);
    QStringView parts[4];
    int count = 0;
    forEachPart(text, [&](const QChar* b, const QChar* e) {
        if (count < 4)
            parts[count] = QStringView(b, e - b);
        ++count;
    });
    if (count < 4)
        return;
    m_availableSegmentData |= bit(DataType::FootContacts);
    static const TavLocation feet[4] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
    for (int i = 0; i < 4; ++i)
        if (parts[i] == u"1")
            contacts.push_back(feet[i]);
}

ExternalData KorxImport::beginExternalData(const QXmlStreamAttributes& attributes)
{
    m_availableActorData |= bit(DataType::ExternalData);
    ExternalData entry;
    bool ok = false;
    const int channel = attributes.value(QLatin1String("channel")).toInt(&ok);
    entry.channel = ok ? channel : 0;
    // Sample numbers are written signed; older files hold a negative one as
    // its unsigned 64-bit bits, which read back into the same bits.
    const QStringView sampleText = attributes.value(QLatin1String("sample"));
    qint64 sample = sampleText.toLongLong(&ok);
    if (!ok) {
        const quint64 bits = sampleText.toULongLong(&ok);
        sample = ok ? qint64(bits) : 0;
    }
    entry.sample = sample;
    return entry;
}

void KorxImport::fillExternalData(ExternalData& entry)
{
    if (!m_numbers.empty())
        entry.values = DvVector(DvSize(m_numbers.size()), m_numbers.data());
    m_externalData.append(entry);
    m_externalDataRanges.last().end = m_externalData.size();
}

void KorxImport::readExternalData()
{
    ExternalData entry = beginExternalData(m_reader->attributes());
    if (!readNumbers())
        return;
    fillExternalData(entry);
}

void KorxImport::readMarker()
{
    const QString text = readText();
    if (m_reader->hasError())
        return;
    fillMarker(text);
}

void KorxImport::fillMarker(const QString& text)
{
    if (text.isEmpty())
        return;
    TavMarker marker;
    marker.frame = int(m_poses.size() - 1);
    marker.text = DvString(text.toStdString());
    m_markers.push_back(marker);
}

// ---- data access ------------------------------------------------------------

double KorxImport::frameRate() const
{
    return m_frameRate;
}

int KorxImport::frameCount() const
{
    return int(m_poses.size());
}

bool KorxImport::getNullPose(TavPose& out) const
{
    if (m_nullPose.segments.isEmpty())
        return false;
    out = m_nullPose;
    return true;
}

bool KorxImport::getTPose(TavPose& out) const
{
    if (m_tPose.segments.isEmpty())
        return false;
    out = m_tPose;
    return true;
}

void KorxImport::completePose(TavPose& pose, const ShortStores& s)
{
    if (s.segments != 0)
        growTo(pose.segments, s.segments);
    if (s.fingersLeft)
        growTo(pose.fingersLeft, kFingerSegments);
    if (s.fingersRight)
        growTo(pose.fingersRight, kFingerSegments);
}

bool KorxImport::getPose(TavPose& out, int frame) const
{
    if (frame < 0 || frame >= m_poses.size())
        return false;
    m_poses.get(frame, out);
    completePose(out, m_short[size_t(frame)]);
    return true;
}

bool KorxImport::getSampleData(TavSensorKinematicsArray& out, int frame) const
{
    if (frame < 0 || frame >= m_sampleData.size())
        return false;
    m_sampleData.get(frame, out);
    if (m_short[size_t(frame)].sensors != 0)
        growTo(out, m_short[size_t(frame)].sensors);
    return out.size() > 0 && (out.flags & 4u) == 0;
}

bool KorxImport::getJointAngles(DvMatrix& out, int frame) const
{
    if (frame < 0 || frame >= m_jointAngles.size())
        return false;
    m_jointAngles.get(frame, out);
    if (m_short[size_t(frame)].jointAngles != 0)
        growMatrixTo(out, m_short[size_t(frame)].jointAngles);
    return true;
}

bool KorxImport::getJointAnglesXzy(DvMatrix& out, int frame) const
{
    if (frame < 0 || frame >= m_jointAnglesXzy.size())
        return false;
    m_jointAnglesXzy.get(frame, out);
    if (m_short[size_t(frame)].jointAnglesXzy != 0)
        growMatrixTo(out, m_short[size_t(frame)].jointAnglesXzy);
    return true;
}

bool KorxImport::getCenterOfMass(TavKinematicState& out, int frame) const
{
    if (frame < 0 || frame >= m_centerOfMass.size())
        return false;
    m_centerOfMass.get(frame, out);
    return true;
}

bool KorxImport::getGlobalPosition(DvVector& out, int frame) const
{
    if (frame < 0 || frame >= m_globalPositions.size())
        return false;
    m_globalPositions.get(frame, out);
    return true;
}

bool KorxImport::takePose(TavPose& out, int frame)
{
    if (frame < 0 || frame >= m_poses.size())
        return false;
    ShortStores& s = m_short[size_t(frame)];
    TavPose& held = m_poses.take(frame);
    completePose(held, s);
    s.segments = 0;
    s.fingersLeft = s.fingersRight = false;
    TavPose_swap(&out, &held);
    return true;
}

bool KorxImport::takeSampleData(TavSensorKinematicsArray& out, int frame)
{
    if (frame < 0 || frame >= m_sampleData.size())
        return false;
    quint32& sensors = m_short[size_t(frame)].sensors;
    TavSensorKinematicsArray& held = m_sampleData.take(frame);
    if (sensors != 0)
        growTo(held, sensors);
    sensors = 0;
    DvArray_swap(&out, &held);
    return out.size() > 0 && (out.flags & 4u) == 0;
}

bool KorxImport::takeJointAngles(DvMatrix& out, int frame)
{
    if (frame < 0 || frame >= m_jointAngles.size())
        return false;
    quint32& rows = m_short[size_t(frame)].jointAngles;
    DvMatrix& held = m_jointAngles.take(frame);
    if (rows != 0)
        growMatrixTo(held, rows);
    rows = 0;
    DvMatrix_swap(&out, &held);
    return true;
}

bool KorxImport::takeJointAnglesXzy(DvMatrix& out, int frame)
{
    if (frame < 0 || frame >= m_jointAnglesXzy.size())
        return false;
    quint32& rows = m_short[size_t(frame)].jointAnglesXzy;
    DvMatrix& held = m_jointAnglesXzy.take(frame);
    if (rows != 0)
        growMatrixTo(held, rows);
    rows = 0;
    DvMatrix_swap(&out, &held);
    return true;
}

bool KorxImport::takeCenterOfMass(TavKinematicState& out, int frame)
{
    if (frame < 0 || frame >= m_centerOfMass.size())
        return false;
    TavKinematicState_swap(&out, &m_centerOfMass.take(frame));
    return true;
}

bool KorxImport::takeGlobalPosition(DvVector& out, int frame)
{
    if (frame < 0 || frame >= m_globalPositions.size())
        return false;
    DvVector_swap(&out, &m_globalPositions.take(frame));
    return true;
}

bool KorxImport::takeExternalData(ExternalData& out, int frame, int channel)
{
    const qint64 channels = m_externalChannelAttributes.size();
    if (frame < 0 || channel < 0 || channel >= channels)
        return false;
    const qint64 key = qint64(frame) * channels + channel;
    const auto found = std::lower_bound(m_externalIndex.begin(), m_externalIndex.end(), key,
                                        [](const ExternalSlot& s, qint64 k) { return s.key < k; });
    if (found == m_externalIndex.end() || found->key != key)
        return false;
    const qsizetype index = found->index;
    ExternalData& entry = m_externalData[index];
    std::swap(out.channel, entry.channel);
    std::swap(out.sample, entry.sample);
    DvVector_swap(&out.values, &entry.values);
    return true;
}

void KorxImport::finishFrames()
{
    m_poses.finish();
    m_sampleData.finish();
    m_centerOfMass.finish();
    m_jointAngles.finish();
    m_jointAnglesXzy.finish();
    m_globalPositions.finish();
}

// Each kept frame's records by their channel attribute; the first record of
// a channel in a frame counts, records of undeclared channels are not found.
void KorxImport::indexExternalData()
{
    const qsizetype channels = m_externalChannelAttributes.size();
    m_externalIndex.clear();
    if (channels == 0 || m_externalData.isEmpty())
        return;
    for (qsizetype f = 0; f < m_externalDataRanges.size(); ++f) {
        const Range range = m_externalDataRanges[f];
        const size_t begin = m_externalIndex.size();
        for (qsizetype i = range.first; i < range.end; ++i) {
            const int c = m_externalData[i].channel;
            if (c >= 0 && c < channels)
                m_externalIndex.push_back(ExternalSlot{qint64(f) * channels + c, i});
        }
        // Keys of one frame come after those of the frames before; within
        // the frame, the first record of each channel is kept.
        std::stable_sort(m_externalIndex.begin() + qsizetype(begin), m_externalIndex.end(),
                         [](const ExternalSlot& a, const ExternalSlot& b) { return a.key < b.key; });
        const auto last = std::unique(m_externalIndex.begin() + qsizetype(begin), m_externalIndex.end(),
                                      [](const ExternalSlot& a, const ExternalSlot& b) { return a.key == b.key; });
        m_externalIndex.erase(last, m_externalIndex.end());
    }
}

QMap<QString, QVariant> KorxImport::getOriginalExporterSettings()
{
    const auto key = [](SettingName n) { return KorxExportImporterCommons::s_settingsNameMap.value(n); };
    QMap<QString, QVariant> map;
    // The writer's segment word holds the body's kinds (segment, joint and
    // centre-of-mass data), its actor word those of the whole frame.
    const quint32 segment = m_availableSegmentData | m_availableJointData | m_availableActorData;
    const quint32 actor = m_availableActorData | m_availableFrameData;
    for (const KorxDataKind& kind : KorxExportImporterCommons::s_dataKinds) {
        const quint32 word = kind.word == KorxFlagWord::Segment  ? segment
                             : kind.word == KorxFlagWord::Sensor ? m_availableSensorData
                                                                 : actor;
        map.insert(key(kind.setting), (word & bit(kind.types)) != 0);
    }
    map.insert(key(FrameSkip), int(0));
    map.insert(key(KorxVersion), int(4));
    return map;
}

TavJointArray KorxImport::jointInfoList() const
{
    return m_joints;
}

TavPointArray KorxImport::pointInfoList(int segment) const
{
    if (segment < 0 || segment >= m_segmentPoints.size())
        return TavPointArray();
    return m_segmentPoints[segment];
}

QStringList KorxImport::segmentNames() const
{
    return m_segmentNames;
}

QStringList KorxImport::fingerTrackingSegmentNames(DvHandId hand) const
{
    return hand == DvHandId_Left ? m_fingerSegmentNamesLeft : m_fingerSegmentNamesRight;
}

TavPointArray KorxImport::fingerTrackingPointInfoList(DvHandId hand, int segment) const
{
    if (!(m_availableActorData & bit(DataType::FingerTracking)))
        return TavPointArray();
    const QList<TavPointArray>& lists = hand == DvHandId_Left ? m_fingerPointsLeft : m_fingerPointsRight;
    if (segment < 0 || segment >= lists.size())
        return TavPointArray();
    return lists[segment];
}

QList<int> KorxImport::sensorIndexList() const
{
    return m_sensorIndexList;
}

QString KorxImport::userComment() const
{
    return m_userComment;
}

QString KorxImport::subjectName() const
{
    return m_subjectName;
}

QColor KorxImport::subjectColor() const
{
    return m_subjectColor;
}

QString KorxImport::processingQuality() const
{
    return m_processingQuality;
}

QDateTime KorxImport::recordingTime() const
{
    return m_recordingTime;
}

QString KorxImport::originalFilename() const
{
    return m_originalFilename;
}

QString KorxImport::configuration() const
{
    return m_configuration;
}

QString KorxImport::userScenario() const
{
    return m_userScenario;
}

int KorxImport::getBiomechanicalModel() const
{
    return m_biomechanicalModel;
}

DataTypes KorxImport::availableActorData() const
{
    return DataTypes::fromInt(int(m_availableActorData));
}

DataTypes KorxImport::availableActorMetadata() const
{
    return DataTypes::fromInt(int(m_availableActorMetadata));
}

DataTypes KorxImport::availableSegmentData() const
{
    return DataTypes::fromInt(int(m_availableSegmentData));
}

DataTypes KorxImport::availableSensorData(int segment) const
{
    return m_sensorIndexList.contains(segment) ? DataTypes::fromInt(int(m_availableSensorData)) : DataTypes();
}

DataTypes KorxImport::availableJointData() const
{
    quint32 flags = m_availableJointData;
    if ((m_availableSegmentData & bit(DataType::Orientation)) && !m_joints.isEmpty())
        flags |= bit(DataType::JointAngles);
    return DataTypes::fromInt(int(flags));
}

DataTypes KorxImport::availableFrameData() const
{
    return DataTypes::fromInt(int(m_availableFrameData));
}

QString KorxImport::korVersion() const
{
    return m_korVersion;
}

QString KorxImport::recordingBuild() const
{
    return m_recordingBuild;
}

TavMarkerArray KorxImport::markers() const
{
    return m_markers;
}

PoseBase KorxImport::poseBase() const
{
    return m_formatVersion < 4 ? PoseBaseKorx3 : PoseBaseDefault;
}
