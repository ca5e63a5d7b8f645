#include "korximport.h"

#include "korxexportimportercommons.h"
#include "korxnumbers.h"

#include <abstractkorstudioplugininterface.h>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QtDebug>

namespace {

// Source position given in the parse-failure warning.
constexpr const char* kWarningFile = "korximport.cpp";
constexpr int kWarningLine = 167;

// The flag words hold the host's data-kind bits.
constexpr quint32 bit(DataTypes types)
{
    return quint32(types.toInt());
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
    m_store.clear();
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
    m_crowdedAt = korx::crowdedElementOffset(*m_file);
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
    out = m_store.externalChannelAttributes;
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

bool KorxImport::aborting() const
{
    return isAborting();
}

void KorxImport::beginSubject()
{
    reportStatus(tr("Importing subject data"));
}

void KorxImport::beginFrames()
{
    reportStatus(tr("Importing frame data"));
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
            if (!m_store.readRootVersion(m_reader->attributes(), &m_lastError))
                return false;
            readKorxTag();
        } else {
            findClosingTag(m_reader->name());
        }
    }
    return finishRead(sawRoot);
}

KorxImport::FastResult KorxImport::readFast(bool* ok)
{
    clearAll();
    m_lastError.clear();
    m_lastWarning.clear();
    m_abortReplay.fastRunning = true;
    const korx::FastRead read = korx::readFast(*m_file, m_store, *this);
    m_abortReplay.fastRunning = false;
    if (read.declined)
        return FastResult::Declined;
    *ok = finishRead(read.sawRoot);
    return FastResult::Done;
}

bool KorxImport::finishRead(bool sawRoot)
{
    m_store.finish();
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

void KorxImport::readKorData()
{
    m_store.takeKorAttributes(m_reader->attributes());
    findClosingTag(u"kor");
}

// ---- head -------------------------------------------------------------------

void KorxImport::readSubject()
{
    beginSubject();
    if (!m_store.takeSubjectAttributes(m_reader->attributes()))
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
            m_store.userComment += m_reader->text();
        else if (token == QXmlStreamReader::StartElement)
            findClosingTag(m_reader->name());
    }
}

void KorxImport::readSegments()
{
    m_store.segmentPoints.clear();
    m_store.sensorIndexList.clear();
    m_store.segmentNames.clear();
    while (!m_reader->atEnd()) {
        const int token = nextToken();
        if (m_reader->hasError() || token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (m_reader->name() == u"segment")
            readSegment(m_store.segmentNames, m_store.segmentPoints, false);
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

// Body points hold pos_b in format 4 and pos_s in format 3. The writer puts
// pos_b into finger-tracking points whatever the version, so those accept
// pos_b always (and pos_s too in format 3).
void KorxImport::readPoint(int segment, TavPointArray& array, bool fingers)
{
    const QString label = m_reader->attributes().value(QLatin1String("label")).toString();
    const QLatin1String positionName(m_store.formatVersion >= 4 || fingers ? "pos_b" : "pos_s");
    const bool acceptPosS = m_store.formatVersion < 4;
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

void KorxImport::readSensor()
{
    m_store.takeSensor(m_reader->attributes());
    findClosingTag(u"sensor");
}

void KorxImport::readJoints()
{
    m_store.joints.resize(0);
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
        const QString error = m_store.finishJoint(label, connectors);
        if (!error.isEmpty())
            m_reader->raiseError(error);
        return;
    }
}

void KorxImport::readFingerTrackingSegments(DvHandId hand)
{
    QStringList& names = hand == DvHandId_Left ? m_store.fingerSegmentNamesLeft : m_store.fingerSegmentNamesRight;
    QList<TavPointArray>& lists = hand == DvHandId_Left ? m_store.fingerPointsLeft : m_store.fingerPointsRight;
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
            m_store.externalChannelAttributes.append(m_reader->attributes());
        findClosingTag(m_reader->name());
    }
}

// ---- frames -----------------------------------------------------------------

void KorxImport::reportFrameProgress(qint64 characterOffset)
{
    if (!m_reporter || m_store.frameCount() % 1000 != 0)
        return;
    qint64 divisor = m_fileSize / 90;
    if (divisor <= 0)
        divisor = 1;
    reportProgress(int(characterOffset / divisor));
}

void KorxImport::readFrames()
{
    beginFrames();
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

void KorxImport::readFrame()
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

void KorxImport::readFrameChild(QStringView name)
{
    const KorxFrameElement* element =
        KorxExportImporterCommons::findFrameElement(name.utf16(), size_t(name.size()));
    if (!element)
        return findClosingTag(name);
    switch (element->group) {
    case KorxElementGroup::Unread:
        return findClosingTag(name);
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
        if (readNumbers())
            m_store.fillExternalData(entry, m_numbers);
        return;
    }
    default:
        m_store.markElement(*element);
        if (readNumbers())
            m_store.fillNumbers(*element, m_numbers);
        return;
    }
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

// ---- data access ------------------------------------------------------------

double KorxImport::frameRate() const
{
    return m_store.frameRate;
}

int KorxImport::frameCount() const
{
    return m_store.frameCount();
}

bool KorxImport::getNullPose(TavPose& out) const
{
    return m_store.getNullPose(out);
}

bool KorxImport::getTPose(TavPose& out) const
{
    return m_store.getTPose(out);
}

bool KorxImport::getPose(TavPose& out, int frame) const
{
    return m_store.getPose(out, frame);
}

bool KorxImport::getSampleData(TavSensorKinematicsArray& out, int frame) const
{
    return m_store.getSampleData(out, frame);
}

bool KorxImport::getJointAngles(DvMatrix& out, int frame) const
{
    return m_store.getJointAngles(out, frame);
}

bool KorxImport::getJointAnglesXzy(DvMatrix& out, int frame) const
{
    return m_store.getJointAnglesXzy(out, frame);
}

bool KorxImport::getCenterOfMass(TavKinematicState& out, int frame) const
{
    return m_store.getCenterOfMass(out, frame);
}

bool KorxImport::getGlobalPosition(DvVector& out, int frame) const
{
    return m_store.getGlobalPosition(out, frame);
}

bool KorxImport::takePose(TavPose& out, int frame)
{
    return m_store.takePose(out, frame);
}

bool KorxImport::takeSampleData(TavSensorKinematicsArray& out, int frame)
{
    return m_store.takeSampleData(out, frame);
}

bool KorxImport::takeJointAngles(DvMatrix& out, int frame)
{
    return m_store.takeJointAngles(out, frame);
}

bool KorxImport::takeJointAnglesXzy(DvMatrix& out, int frame)
{
    return m_store.takeJointAnglesXzy(out, frame);
}

bool KorxImport::takeCenterOfMass(TavKinematicState& out, int frame)
{
    return m_store.takeCenterOfMass(out, frame);
}

bool KorxImport::takeGlobalPosition(DvVector& out, int frame)
{
    return m_store.takeGlobalPosition(out, frame);
}

bool KorxImport::takeExternalData(ExternalData& out, int frame, int channel)
{
    return m_store.takeExternalData(out, frame, channel);
}

QMap<QString, QVariant> KorxImport::getOriginalExporterSettings()
{
    return m_store.originalExporterSettings();
}

TavJointArray KorxImport::jointInfoList() const
{
    return m_store.joints;
}

TavPointArray KorxImport::pointInfoList(int segment) const
{
    if (segment < 0 || segment >= m_store.segmentPoints.size())
        return TavPointArray();
    return m_store.segmentPoints[segment];
}

QStringList KorxImport::segmentNames() const
{
    return m_store.segmentNames;
}

QStringList KorxImport::fingerTrackingSegmentNames(DvHandId hand) const
{
    return hand == DvHandId_Left ? m_store.fingerSegmentNamesLeft : m_store.fingerSegmentNamesRight;
}

TavPointArray KorxImport::fingerTrackingPointInfoList(DvHandId hand, int segment) const
{
    if (!(m_store.availableActorData & bit(DataType::FingerTracking)))
        return TavPointArray();
    const QList<TavPointArray>& lists = hand == DvHandId_Left ? m_store.fingerPointsLeft : m_store.fingerPointsRight;
    if (segment < 0 || segment >= lists.size())
        return TavPointArray();
    return lists[segment];
}

QList<int> KorxImport::sensorIndexList() const
{
    return m_store.sensorIndexList;
}

QString KorxImport::userComment() const
{
    return m_store.userComment;
}

QString KorxImport::subjectName() const
{
    return m_store.subjectName;
}

QColor KorxImport::subjectColor() const
{
    return m_store.subjectColor;
}

QString KorxImport::processingQuality() const
{
    return m_store.processingQuality;
}

QDateTime KorxImport::recordingTime() const
{
    return m_store.recordingTime;
}

QString KorxImport::originalFilename() const
{
    return m_store.originalFilename;
}

QString KorxImport::configuration() const
{
    return m_store.configuration;
}

QString KorxImport::userScenario() const
{
    return m_store.userScenario;
}

int KorxImport::getBiomechanicalModel() const
{
    return m_store.biomechanicalModel;
}

DataTypes KorxImport::availableActorData() const
{
    return DataTypes::fromInt(int(m_store.availableActorData));
}

DataTypes KorxImport::availableActorMetadata() const
{
    return DataTypes::fromInt(int(m_store.availableActorMetadata));
}

DataTypes KorxImport::availableSegmentData() const
{
    return DataTypes::fromInt(int(m_store.availableSegmentData));
}

DataTypes KorxImport::availableSensorData(int segment) const
{
    return m_store.sensorIndexList.contains(segment) ? DataTypes::fromInt(int(m_store.availableSensorData))
                                                     : DataTypes();
}

DataTypes KorxImport::availableJointData() const
{
    quint32 flags = m_store.availableJointData;
    if ((m_store.availableSegmentData & bit(DataType::Orientation)) && !m_store.joints.isEmpty())
        flags |= bit(DataType::JointAngles);
    return DataTypes::fromInt(int(flags));
}

DataTypes KorxImport::availableFrameData() const
{
    return DataTypes::fromInt(int(m_store.availableFrameData));
}

QString KorxImport::korVersion() const
{
    return m_store.korVersion;
}

QString KorxImport::recordingBuild() const
{
    return m_store.recordingBuild;
}

TavMarkerArray KorxImport::markers() const
{
    return m_store.markers;
}

PoseBase KorxImport::poseBase() const
{
    return m_store.formatVersion < 4 ? PoseBaseKorx3 : PoseBaseDefault;
}
