/*
 * Writes a recording supplied by the host as one KORX document, using an XML writer for the
 * structure and direct ASCII output for the frames' number lists. A caller runs initialize, which
 * opens the output and writes the head and the reference poses, then exportFrame per frame, then
 * finalize, which adds the integrity code and puts the file in place. Number texts are built in
 * shared buffers, so one must be written before the next is begun. A value that is not finite is
 * remembered in m_nonFinite and makes the export fail; write failures are collected by the sink
 * device behind the writer.
 */
#include "korxexport.h"

#include <davrel_timeconversion.h>
#include "korxformat.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_safewrite.h>
#include <datatype.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The system's reason for the failed write of a file. A write that the
// system took only in part (the disk filled up, a file-size limit) leaves
// the file with no reason ("Unknown error"); writing the rest once more
// fails with it.
QString reasonOfFailedWrite(QFileDevice& file)
{
    // A file that already has a proper reason is not flushed again, and that reason is returned as
    // it stands.
    if (file.error() == QFileDevice::NoError || file.errorString() == QLatin1String("Unknown error"))
        file.flush();
    return file.errorString();
}

const char* elementName(KorxElement element)
{
    return KorxFormat::elementName(element);
}

// Passes every write on to the output file and keeps the system's reason for
// the first one that fails: the file itself forgets it at its next write that
// only fills its buffer.
class ReasonKeepingDevice : public QIODevice
{
public:
    ReasonKeepingDevice(QFileDevice* file, QObject* parent) : QIODevice(parent), m_file(file)
    {
        // Opened right here, because the XML writer starts writing as soon as it exists. The
        // writer and writeRawText both go through this one device, unbuffered, so tags and raw
        // numbers reach the file in the order they were written.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QString firstFailure() const { return m_failure; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        const qint64 n = m_file->write(data, len);
        // A short write counts as a failure just as -1 does. The test for an empty m_failure keeps
        // the first reason when later writes fail as well.
        if (n != len && m_failure.isEmpty())
            m_failure = reasonOfFailedWrite(*m_file);
        return n;
    }

private:
    // Not owned. closeOutput deletes this device before the file it points to.
    QFileDevice* m_file;
    QString m_failure;
};

// The bits of the host's data kinds, for the flag words.
constexpr quint32 kAcceleration = quint32(DataType::Acceleration);
constexpr quint32 kOrientation = quint32(DataType::Orientation);
constexpr quint32 kPosition = quint32(DataType::Position);
constexpr quint32 kAngularAcceleration = quint32(DataType::AngularAcceleration);
constexpr quint32 kVelocity = quint32(DataType::Velocity);
constexpr quint32 kAngularVelocity = quint32(DataType::AngularVelocity);
constexpr quint32 kMagneticField = quint32(DataType::MagneticField);
constexpr quint32 kJointAngles = quint32(DataType::JointAngles);
constexpr quint32 kCenterOfMass = quint32(DataType::CenterOfMass);
constexpr quint32 kTimeCode = quint32(DataType::TimeCode);
constexpr quint32 kFreeAcceleration = quint32(DataType::FreeAcceleration);
constexpr quint32 kFootContacts = quint32(DataType::FootContacts);
constexpr quint32 kFingerTracking = quint32(DataType::FingerTracking);
constexpr quint32 kErgonomicJointAngles = quint32(DataType::ErgonomicJointAngles);
constexpr quint32 kGlobalPosition = quint32(DataType::GlobalPosition);
constexpr quint32 kCenterOfMassVelocity = quint32(DataType::CenterOfMassVelocity);
constexpr quint32 kCenterOfMassAcceleration = quint32(DataType::CenterOfMassAcceleration);
constexpr quint32 kExternalData = quint32(DataType::ExternalData);

constexpr int kFingerSegments = 20;
// writeFramesStart writes the same number as the literal text "19" in fingerJointCount; the two
// have to change together.
constexpr int kFingerJoints = 19;

struct ErgoAngle {
    const char* label;
    const char* parent;
    const char* child;
};
// The position in this table is the index given in the head by writeJointsErgo, and
// writeJointAngleErgoData writes the angles of ErgoIdx(0) to ErgoIdx(5) in that order. A reordered
// or added row must be matched there, and both loops run to a literal 6.
const ErgoAngle kErgoAngles[] = {
    {"T8_Head", "T8", "Head"},
    {"T8_LeftUpperArm", "T8", "LeftUpperArm"},
    {"T8_RightUpperArm", "T8", "RightUpperArm"},
    {"Pelvis_T8", "Pelvis", "T8"},
    {"Vertical_Pelvis", "Vertical", "Pelvis"},
    {"Vertical_T8", "Vertical", "T8"},
};
// The position is the bit number in the pose's footContacts word: writeContactData writes bit 0
// first, which the head names LeftFoot_Heel.
const char* const kContacts[] = {"LeftFoot_Heel", "LeftFoot_Toe", "RightFoot_Heel", "RightFoot_Toe"};

quint32 bits(DataTypes mask)
{
    // Turns the host's typed flags into a plain word, so that they can be combined with the k
    // constants above and with the settings words.
    return quint32(mask.toInt());
}

QString key(SettingName name)
{
    return KorxFormat::s_settingsNameMap.value(name);
}

// Moves the integrity code up or down by a fixed amount, depending on which side of the threshold
// the value lies. The sum is done unsigned because signed overflow is undefined: with code 5 and
// amount 7, a value below the threshold wraps round and is stored as -2. Being sums modulo 2^32,
// the steps give the same code in any order, but leaving one out changes it.
inline void step(int32_t& code, double value, int32_t amount)
{
    const uint32_t u = uint32_t(code);
    code = int32_t(value >= korx::kIntegrityThreshold ? u + uint32_t(amount) : u - uint32_t(amount));
}

QString decimal(long long value)
{
    return QString::number(value);
}

// The name of an element of the file's head.
QString name(const char* element)
{
    return QString::fromLatin1(element);
}

const char* handWord(DvHandId hand)
{
    return hand == DvHandId_Left ? "Left" : "Right";
}

// Characters that may begin an XML name. The colon is left out although XML has it, because it
// would split the name into a namespace prefix and a local part.
bool isNameStart(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, the hyphen and the point may follow in a name but not begin it; xmlAttributeName relies
// on this difference to decide when to put an underscore in front.
bool isNameChar(char32_t c)
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// ---- text helpers ---------------------------------------------------------------

void KorxExport::appendFixed(std::string& out, double value, int decimals)
{
    // The spellings matter: numbersAreFinite recognises "nan", "inf" and "-inf" by their n, a
    // letter that no finite number in fixed notation contains.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (value == 0.0)
        value = 0.0; // no sign for a negative zero, as Qt writes it
    // The largest double has 309 digits before the point; with a sign and the point that leaves
    // room for 89 decimals. std::to_chars ignores the locale, so the decimal sign is a point on
    // every system.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

QString KorxExport::securityCodeText(int32_t value)
{
    // Hexadecimal, padded on the left to eight characters with blanks and not zeros: 0x1a2b
    // becomes four blanks followed by 1a2b.
    return QStringLiteral("%1").arg(qint64(value), 8, 16);
}

// Drops the characters that XML 1.0 cannot carry even when escaped, such as control characters: an
// A, U+0001 and a B come out as "AB". Escaping of < and & is left to the XML writer, so this has
// to be applied before the text is handed over, and not to text that is already escaped.
QString KorxExport::xmlText(const QString& text)
{
    auto allowed = [](char16_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xD800) || (c > 0xDFFF && c < 0xFFFE);
    };
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    bool clean = true;
    for (qsizetype i = 0; i < n && clean; ++i)
        clean = allowed(s[i]);
    // The usual case returns the text as it came. A surrogate is not allowed by itself, so a text
    // with an emoji takes the slow path below even though nothing will be removed from it.
    if (clean)
        return text;
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        // A high surrogate followed by a low one is a single valid character, and both halves are
        // kept. A surrogate without its partner fails allowed() and is dropped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out.append(QChar(c));
            out.append(QChar(s[i + 1]));
            ++i;
        } else if (allowed(c)) {
            out.append(QChar(c));
        }
    }
    return out;
}

// Makes an XML attribute name out of any key, or an empty string when nothing useful is left. "2nd
// rate" becomes "_2nd_rate": the digit may not come first and gets an underscore in front, and the
// blank is replaced by one. Different keys can end in the same name, so the caller has to look for
// duplicates.
QString KorxExport::xmlAttributeName(const QString& key)
{
    const QList<uint> codes = xmlText(key).toUcs4();
    QString out;
    for (int i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        const bool ok = out.isEmpty() ? isNameStart(c) : isNameChar(c);
        if (ok) {
            out.append(QString::fromUcs4(&c, 1));
        } else if (out.isEmpty() && isNameChar(c)) {
            out.append(QLatin1Char('_'));
            out.append(QString::fromUcs4(&c, 1));
        } else {
            out.append(QLatin1Char('_'));
        }
    }
    // XML reserves names that begin with "xml" in any letter case: "xmlId" becomes "_xmlId".
    if (out.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        out.prepend(QLatin1Char('_'));
    bool onlyFill = true;
    for (QChar c : out)
        onlyFill = onlyFill && c == QLatin1Char('_');
    return onlyFill ? QString() : out;
}

// Leaves a blank after the last value, so that more values can follow directly; whoever finishes
// the text removes it. A vector of size 0 adds nothing, and the text must then be checked for
// being empty before pop_back.
void KorxExport::appendVector(std::string& out, const DvVector& v)
{
    for (DvSize i = 0; i < v.size; ++i) {
        appendFixed(out, v.data[i]);
        out += ' ';
    }
}

// ---- life cycle -----------------------------------------------------------------

KorxExport::KorxExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : QObject(nullptr), m_host(host), m_synchronizer(synchronizer)
{
}

// An export that was never finalized is cancelled, so a file that was to be replaced keeps its old
// content. The writer goes first because it still points to the sink that closeOutput deletes.
// After finalize both are already gone and this does nothing.
KorxExport::~KorxExport()
{
    delete m_writer;
    m_writer = nullptr;
    closeOutput(true);
}

QString KorxExport::lastError() const
{
    return m_lastError;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool KorxExport::fail(const QString& text)
{
    m_lastError = text;
    return false;
}

void KorxExport::loadSettings()
{
    // Without a synchronizer every value is an invalid QVariant, which reads as 0 or false: the
    // export then has format version 3, no frame skip and no optional data.
    auto value = [this](SettingName name) {
        return m_synchronizer ? m_synchronizer->value(key(name)) : QVariant();
    };
    auto on = [&](SettingName name) { return value(name).toBool(); };

    // Only the two format versions exist, and a negative skip would make
    // every division by (frameSkip + 1) meaningless.
    m_korxVersion = value(KorxVersion).toInt();
    if (m_korxVersion < 3)
        m_korxVersion = 3;
    else if (m_korxVersion > 4)
        m_korxVersion = 4;
    m_frameSkip = value(FrameSkip).toInt();
    if (m_frameSkip < 0)
        m_frameSkip = 0;

    m_segmentDataFlags = 0;
    m_sensorDataFlags = 0;
    m_actorDataFlags = 0;
    for (const KorxDataKind& kind : KorxFormat::s_dataKinds) {
        if (!on(kind.setting))
            continue;
        // The same type bit means different data in different words: acceleration in the segment
        // word is that of body segments, in the sensor word that of sensors. Testing a bit against
        // the wrong word would switch on the wrong elements.
        quint32& word = kind.word == KorxFlagWord::Segment  ? m_segmentDataFlags
                        : kind.word == KorxFlagWord::Sensor ? m_sensorDataFlags
                                                            : m_actorDataFlags;
        word |= bits(kind.types);
    }
    // Read from the finished actor word, so it has to come after the loop.
    m_includeExternalData = (m_actorDataFlags & kExternalData) != 0;
}

void KorxExport::createPointNameList()
{
    m_pointNames.clear();
    const int count = m_host.segmentCount();
    for (int s = 0; s < count; ++s) {
        const TavPointArray points = m_host.pointInfoList(s);
        QStringList names;
        for (const TavPoint& point : points)
            names << QString::fromUtf8(point.label.c_str());
        m_pointNames << names;
    }
}

// Opens the output and writes everything that comes before the first recorded frame. On failure
// the output is closed and dropped, and lastError has the reason, so a new attempt can follow. The
// exception is a call while an export is open: it fails without touching that export.
bool KorxExport::initialize(const QString& fileName)
{
    m_host.logUsageEvent(QStringLiteral("FileExportedKORX"));
    if (m_writer)
        return fail(tr("An export to \"%1\" is already open.").arg(m_fileName));
    m_lastError.clear();
    m_rawWriteFailed = false;
    m_nonFinite.clear();
    m_writingFrame = INT_MIN; // the head: segment and finger points

    loadSettings();
    createPointNameList();
    m_segmentNames = m_host.segmentNames();

    const double rate = m_host.frameRate();
    // With 240 frames a second and a skip of 3 this is 60. The rate may be fractional: 100 with a
    // skip of 2 gives 33.33, which the head states, while the time codes need a whole number and
    // use 34.
    const double exportedRate = rate / (double(m_frameSkip) + 1.0);
    // Stays 0 when the rate is zero, negative or not a number, and the time codes are then written
    // with milliseconds instead of a frame number. The limit below keeps the conversion to int
    // within range.
    m_exportedFrameRate = 0;
    if (exportedRate > 0.0)
        m_exportedFrameRate = exportedRate >= double(INT_MAX) ? INT_MAX : int(std::ceil(exportedRate));
    // No reference yet: useThisFrame sets it at the first recorded frame it is asked about.
    m_referenceFrame = -1;

    // An existing regular file is replaced only once the new one is
    // complete; anything else (a new name, a device) is written directly.
    m_fileName = fileName;
    const QFileInfo info(fileName);
    if (!info.exists() || info.isFile()) {
        auto* saveFile = new QSaveFile(fileName, this);
        m_outputFile = saveFile;
    } else {
        m_outputFile = new QFile(fileName, this);
    }
    if (!m_outputFile->open(QIODevice::WriteOnly)) {
        // The reason has to be copied before the file object that holds it is deleted.
        const QString reason = m_outputFile->errorString();
        delete m_outputFile;
        m_outputFile = nullptr;
        return fail(tr("Cannot open \"%1\" for writing: %2").arg(fileName, reason));
    }

    m_sink = new ReasonKeepingDevice(m_outputFile, this);
    m_writer = new QXmlStreamWriter(m_sink);
    m_writer->setAutoFormatting(true);
    // A negative indent means tabs, here one for each level.
    m_writer->setAutoFormattingIndent(-1);
    m_writer->writeStartDocument(QStringLiteral("1.0"));

    // The namespaces are written as ordinary attributes, so elements are started by their bare
    // names throughout.
    const QString ns = QString::fromLatin1(korx::kNamespaceUri);
    m_writer->writeStartElement(name(korx::element::kRoot));
    m_writer->writeAttribute(QStringLiteral("xmlns:xsi"), QString::fromLatin1(korx::kXsiNamespaceUri));
    m_writer->writeAttribute(QStringLiteral("xmlns"), ns);
    m_writer->writeAttribute(QStringLiteral("xsi:schemaLocation"), ns + QLatin1Char(' ') + ns + QStringLiteral("/schema.xsd"));
    m_writer->writeAttribute(QStringLiteral("version"), decimal(m_korxVersion));

    m_writer->writeEmptyElement(name(korx::element::kKor));
    m_writer->writeAttribute(QStringLiteral("version"), xmlText(m_host.applicationVersion()));
    m_writer->writeAttribute(QStringLiteral("build"), xmlText(m_host.applicationBuild()));

    // Every export starts from the same seed. From here on the code is changed only by the
    // orientations and positions of the frames, including the reference poses written at the end
    // of this method.
    m_securityCode = korx::kIntegritySeed;
    writeGlobalComment();

    // This element stays open when the method returns, as does the frames element started further
    // down. finalize closes both.
    m_writer->writeStartElement(name(korx::element::kSubject));
    m_writer->writeAttribute(QStringLiteral("label"), xmlText(m_host.subjectName()));
    m_writer->writeAttribute(QStringLiteral("model"), decimal(m_host.biomechanicalModel()));
    m_writer->writeAttribute(QStringLiteral("torsoColor"), m_host.subjectColor().name());
    m_writer->writeAttribute(QStringLiteral("frameRate"), QStringLiteral("%1").arg(exportedRate, 0, 'g', -1));
    m_writer->writeAttribute(QStringLiteral("segmentCount"), decimal(m_segmentNames.size()));
    const QDateTime start = m_host.recordStartTime();
    m_writer->writeAttribute(QStringLiteral("recDate"), start.toString(QStringLiteral("ddd MMM d hh:mm:ss.zzz yyyy")));
    m_writer->writeAttribute(QStringLiteral("recDateMSecsSinceEpoch"), decimal(start.toMSecsSinceEpoch()));
    m_writer->writeAttribute(QStringLiteral("originalFilename"), xmlText(m_host.filename()));
    m_writer->writeAttribute(QStringLiteral("configuration"), xmlText(m_host.configuration()));
    m_writer->writeAttribute(QStringLiteral("userScenario"), xmlText(m_host.userScenario()));
    m_writer->writeAttribute(QStringLiteral("processingQuality"), xmlText(m_host.processingQuality()));
    writeSubjectComment();

    m_writer->writeStartElement(name(korx::element::kSegments));
    for (int s = 0; s < m_host.segmentCount(); ++s)
        writeSegment(s);
    m_writer->writeEndElement();

    writeSensors();
    writeJoints();
    writeJointsErgo();
    writePossibleContacts();
    writeFingerTrackingSegments();
    writeFingerTrackingJoints();

    // Samples are collected for the whole recording in advance, because the channel list states a
    // rate that depends on samplesPerFrame. Without a sample no channels are declared, and
    // writeFrame leaves the data out by the same test.
    if (m_includeExternalData && m_collector.initialize(&m_host)) {
        m_collector.collectAndResample(m_host.firstFrame(), m_host.lastFrame(), m_frameSkip);
        if (!m_collector.samples.empty())
            writeExternalChannels();
    }

    writeFramesStart();
    // Negative numbers stand for reference poses: -3 is the calibration pose and -2 the T-pose. -4
    // is the T-pose once more, with the orientations that format version 3 uses, and is written
    // only when the file itself has the newer version.
    writeFrame(-3);
    writeFrame(-2);
    if (m_korxVersion > 3)
        writeFrame(-4);

    // Values that are not finite are left out by the methods above without stopping them, so the
    // result is checked once here, before a caller can add frames.
    if (!m_nonFinite.isEmpty()) {
        delete m_writer;
        m_writer = nullptr;
        closeOutput(true);
        return fail(m_nonFinite);
    }
    if (m_writer->hasError() || m_rawWriteFailed || m_outputFile->error() != QFileDevice::NoError) {
        // The reason comes from the sink and the output file, so it has to be fetched before
        // closeOutput deletes them.
        const QString reason = writeFailure();
        delete m_writer;
        m_writer = nullptr;
        closeOutput(true);
        return fail(tr("Writing \"%1\" failed: %2").arg(fileName, reason));
    }
    return true;
}

// ---- head -----------------------------------------------------------------------

void KorxExport::writeGlobalComment()
{
    m_writer->writeTextElement(name(korx::element::kComment), xmlText(m_host.userComment()));
}

void KorxExport::writeSubjectComment()
{
    m_writer->writeTextElement(name(korx::element::kComment), xmlText(m_host.userComment()));
}

QString KorxExport::segmentName(int segment) const
{
    // An index outside the list gives an empty label and not an error.
    return xmlText(m_segmentNames.value(segment));
}

void KorxExport::writeSegment(int segment)
{
    m_writer->writeStartElement(name(korx::element::kSegment));
    m_writer->writeAttribute(QStringLiteral("label"), segmentName(segment));
    // Ids count from 1, while the host and this class count segments from 0. Messages about bad
    // numbers use the same ids.
    m_writer->writeAttribute(QStringLiteral("id"), decimal(segment + 1));
    writePoints(segment);
    m_writer->writeEndElement();
}

void KorxExport::writePoints(int segment)
{
    const TavPointArray points = m_host.pointInfoList(segment);
    m_writer->writeStartElement(name(korx::element::kPoints));
    // Names and points are matched by position, so the host must list a segment's points in the
    // same order as when createPointNameList read them.
    const QStringList names = m_pointNames.value(segment);
    const QString positionName =
        name(m_korxVersion >= 4 ? korx::element::kBodyPosition : korx::element::kSegmentPosition);
    for (DvSize p = 0; p < points.size(); ++p) {
        m_writer->writeStartElement(name(korx::element::kPoint));
        m_writer->writeAttribute(QStringLiteral("label"), xmlText(names.value(int(p))));
        m_text.clear();
        appendVector(m_text, points[p].position);
        // A point with an empty position vector leaves no text, and pop_back on an empty string is
        // undefined.
        if (!m_text.empty())
            m_text.pop_back();
        // With a number that is not finite the point keeps its label but gets no position. That
        // incomplete head is never kept, since initialize fails on m_nonFinite at its end.
        if (numbersAreFinite(m_korxVersion >= 4 ? korx::element::kBodyPosition : korx::element::kSegmentPosition, m_text))
            m_writer->writeTextElement(positionName, QString::fromLatin1(m_text.data(), qsizetype(m_text.size())));
        m_writer->writeEndElement();
    }
    m_writer->writeEndElement();
}

void KorxExport::writeSensors()
{
    if (m_sensorDataFlags == 0)
        return;
    m_writer->writeStartElement(name(korx::element::kSensors));
    // Sensors have no number of their own: they are listed in segment order, and the sensor values
    // of a frame follow that order too.
    for (int s = 0; s < m_host.segmentCount(); ++s)
        if (bits(m_host.availableSensorData(s)) != 0)
            writeSensor(s);
    m_writer->writeEndElement();
}

void KorxExport::writeSensor(int segment)
{
    m_writer->writeEmptyElement(name(korx::element::kSensor));
    m_writer->writeAttribute(QStringLiteral("label"), segmentName(segment));
}

// Gives "Pelvis/pA" for a segment Pelvis and a point pA, and "Pelvis/" for a point index outside
// the list. Both parts are filled in by one call of arg, so a "%2" inside a segment name is not
// taken for the second place.
QString KorxExport::connectorText(const QString& segment, const TavPointArray& points, int point) const
{
    QString pointName;
    if (point >= 0 && DvSize(point) < points.size())
        pointName = xmlText(QString::fromUtf8(points[DvSize(point)].label.c_str()));
    return QStringLiteral("%1/%2").arg(segment, pointName);
}

void KorxExport::writeJoints()
{
    // Joints are listed only when some kind of joint data is both available from the host and
    // chosen in the settings.
    if ((bits(m_host.availableJointData()) & m_segmentDataFlags) == 0)
        return;
    m_writer->writeStartElement(name(korx::element::kJoints));
    const TavJointArray joints = m_host.jointInfoList();
    for (DvSize j = 0; j < joints.size(); ++j)
        writeJoint(int(j));
    m_writer->writeEndElement();
}

void KorxExport::writeJoint(int joint)
{
    const TavJointArray joints = m_host.jointInfoList();
    if (joint < 0 || DvSize(joint) >= joints.size())
        return;
    const TavJoint& j = joints[DvSize(joint)];
    // Connector indices come from the host: a segment or point outside its
    // lists leaves that part of the text empty instead of reading past them.
    auto connector = [&](const TavLocation& location) {
        const int segment = location.segment;
        const bool known = segment >= 0 && segment < m_host.segmentCount();
        const TavPointArray points = known ? m_host.pointInfoList(segment) : TavPointArray();
        return connectorText(segmentName(segment), points, location.point);
    };
    m_writer->writeStartElement(name(korx::element::kJoint));
    m_writer->writeAttribute(QStringLiteral("label"), xmlText(QString::fromUtf8(j.label.c_str())));
    m_writer->writeTextElement(name(korx::element::kConnector1), connector(j.first));
    m_writer->writeTextElement(name(korx::element::kConnector2), connector(j.second));
    m_writer->writeEndElement();
}

void KorxExport::writeJointsErgo()
{
    if ((m_segmentDataFlags & kErgonomicJointAngles) == 0 ||
        (bits(m_host.availableJointData()) & m_segmentDataFlags) == 0)
        return;
    m_writer->writeStartElement(QStringLiteral("ergonomicJointAngles"));
    for (int e = 0; e < 6; ++e) {
        m_writer->writeEmptyElement(QStringLiteral("ergonomicJointAngle"));
        m_writer->writeAttribute(QStringLiteral("label"), QString::fromLatin1(kErgoAngles[e].label));
        m_writer->writeAttribute(QStringLiteral("index"), decimal(e));
        m_writer->writeAttribute(QStringLiteral("parentSegment"), QString::fromLatin1(kErgoAngles[e].parent));
        m_writer->writeAttribute(QStringLiteral("childSegment"), QString::fromLatin1(kErgoAngles[e].child));
    }
    m_writer->writeEndElement();
}

void KorxExport::writePossibleContacts()
{
    if ((m_segmentDataFlags & kFootContacts) == 0)
        return;
    m_writer->writeStartElement(QStringLiteral("footContactDefinition"));
    for (int c = 0; c < 4; ++c) {
        m_writer->writeEmptyElement(QStringLiteral("contactDefinition"));
        m_writer->writeAttribute(QStringLiteral("label"), QString::fromLatin1(kContacts[c]));
        m_writer->writeAttribute(QStringLiteral("index"), decimal(c));
    }
    m_writer->writeEndElement();
}

void KorxExport::writeFingerTrackingSegments()
{
    // This depends on what the host has recorded and on no setting. The finger orientations and
    // positions in the frames use the same test, so their values have these segments to refer to.
    if ((bits(m_host.availableActorData()) & kFingerTracking) == 0)
        return;
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right}) {
        m_writer->writeStartElement(name(hand == DvHandId_Left ? korx::element::kFingerTrackingSegmentsLeft
                                                                  : korx::element::kFingerTrackingSegmentsRight));
        for (int i = 0; i < kFingerSegments; ++i)
            writeFingerTrackingSegment(hand, i);
        m_writer->writeEndElement();
    }
}

void KorxExport::writeFingerTrackingSegment(DvHandId hand, int index)
{
    m_writer->writeStartElement(name(korx::element::kSegment));
    m_writer->writeAttribute(QStringLiteral("label"), xmlText(m_host.fingerTrackingSegmentName(hand, index)));
    m_writer->writeAttribute(QStringLiteral("index"), decimal(index));
    writeFingerTrackingPoints(hand, index);
    m_writer->writeEndElement();
}

void KorxExport::writeFingerTrackingPoints(DvHandId hand, int segment)
{
    const TavPointArray points = m_host.fingerPointInfoList(hand, segment);
    m_writer->writeStartElement(name(korx::element::kPoints));
    for (DvSize p = 0; p < points.size(); ++p) {
        m_writer->writeStartElement(name(korx::element::kPoint));
        m_writer->writeAttribute(QStringLiteral("label"), xmlText(QString::fromUtf8(points[p].label.c_str())));
        m_text.clear();
        appendVector(m_text, points[p].position);
        if (!m_text.empty())
            m_text.pop_back();
        // Finger points use the body position element in both format versions, unlike the points
        // of body segments.
        if (numbersAreFinite(korx::element::kBodyPosition, m_text))
            m_writer->writeTextElement(name(korx::element::kBodyPosition),
                                       QString::fromLatin1(m_text.data(), qsizetype(m_text.size())));
        m_writer->writeEndElement();
    }
    m_writer->writeEndElement();
}

void KorxExport::writeFingerTrackingJoints()
{
    // Needs both conditions: joint data that is available and chosen, as for the body joints, and
    // finger tracking in the recording.
    if ((bits(m_host.availableJointData()) & m_segmentDataFlags) == 0 ||
        (bits(m_host.availableActorData()) & kFingerTracking) == 0)
        return;
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right}) {
        m_writer->writeStartElement(QStringLiteral("fingerTrackingJoints") + QLatin1String(handWord(hand)));
        const TavJointArray joints = m_host.fingerTrackingJointInfoList(hand);
        auto connector = [&](const TavLocation& location) {
            const TavPointArray points = m_host.fingerPointInfoList(hand, location.segment);
            return connectorText(xmlText(m_host.fingerTrackingSegmentName(hand, location.segment)), points,
                                 location.point);
        };
        for (const TavJoint& j : joints) {
            m_writer->writeStartElement(name(korx::element::kJoint));
            m_writer->writeAttribute(QStringLiteral("label"), xmlText(QString::fromUtf8(j.label.c_str())));
            m_writer->writeTextElement(name(korx::element::kConnector1), connector(j.first));
            m_writer->writeTextElement(name(korx::element::kConnector2), connector(j.second));
            m_writer->writeEndElement();
        }
        m_writer->writeEndElement();
    }
}

void KorxExport::writeExternalChannels()
{
    m_writer->writeStartElement(name(korx::element::kExternalChannels));
    const int count = int(m_host.externalChannelNames().size());
    for (int c = 0; c < count; ++c) {
        QMap<QString, QString> info = m_host.externalChannelInfo(c);
        // Uses the host's full frame rate and not the exported one, because an exported frame also
        // carries the samples of the skipped frames after it. With 60 frames a second and 4
        // samples per frame, 240 is declared whatever the skip.
        const double rate = m_host.frameRate() * double(m_collector.samplesPerFrame);
        long long truncated = 0;
        // Converting a double outside the range of long long is undefined, so such a rate is set
        // to the nearest limit, and one that is not finite is written as 0. Fractions are cut off:
        // 59.94 becomes 59.
        if (std::isfinite(rate))
            truncated = std::fabs(rate) < 9.2e18 ? (long long)rate : (rate < 0 ? LLONG_MIN : LLONG_MAX);
        // Replaces a "frameRate" entry that the host may have supplied, so the attribute agrees
        // with the samples written here.
        info.insert(QStringLiteral("frameRate"), decimal(truncated));
        m_writer->writeEmptyElement(name(korx::element::kChannel));
        // The keys come from the host: only valid XML names are written, and
        // a key that becomes a name already written is left out.
        QSet<QString> written;
        // The map runs in the order of its keys, so of two keys that turn into the same name the
        // one that sorts first wins: "a b" comes before "a_b" and takes the name a_b.
        for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
            const QString name = xmlAttributeName(it.key());
            if (name.isEmpty() || written.contains(name))
                continue;
            written.insert(name);
            m_writer->writeAttribute(name, xmlText(it.value()));
        }
    }
    m_writer->writeEndElement();
}

void KorxExport::writeFramesStart()
{
    m_writer->writeStartElement(name(korx::element::kFrames));
    // The attributes have to follow the start of the element directly, before any frame is written
    // into it.
    m_writer->writeAttribute(QStringLiteral("segmentCount"), decimal(m_host.segmentCount()));
    const int sensors = m_host.sensorCount();
    if (m_sensorDataFlags != 0 && sensors != 0)
        m_writer->writeAttribute(QStringLiteral("sensorCount"), decimal(sensors));
    if ((bits(m_host.availableJointData()) & m_segmentDataFlags) != 0) {
        const TavJointArray joints = m_host.jointInfoList();
        if (joints.size() > 0) {
            m_writer->writeAttribute(QStringLiteral("jointCount"), decimal((long long)joints.size()));
            if ((bits(m_host.availableActorData()) & kFingerTracking) != 0)
                m_writer->writeAttribute(QStringLiteral("fingerJointCount"), QStringLiteral("19"));
        }
    }
}

// ---- frames ---------------------------------------------------------------------

bool KorxExport::useThisFrame(int frame)
{
    if (m_referenceFrame < 0) {
        if (frame >= 0)
            m_referenceFrame = frame;
        return true;
    }
    if (m_frameSkip == 0)
        return true;
    // Computed in 64 bits, because a skip of INT_MAX plus one does not fit in an int.
    return (long long)(frame - (long long)m_referenceFrame) % ((long long)m_frameSkip + 1) == 0;
}

// Adds one frame to the open export. A frame that the skip leaves out counts as success. Once a
// value that is not finite has been met, each further call fails with the same message and writes
// nothing. Without an open export it returns false and leaves lastError as it was.
bool KorxExport::exportFrame(int frame)
{
    if (!m_writer)
        return false;
    if (!m_nonFinite.isEmpty())
        return fail(m_nonFinite);
    if (useThisFrame(frame))
        writeFrame(frame);
    if (!m_nonFinite.isEmpty())
        return fail(m_nonFinite);
    // Three places have to be asked: the writer knows only of its own writes, m_rawWriteFailed
    // covers the number texts that bypass it, and the file reports its own errors.
    if (m_writer->hasError() || m_rawWriteFailed || m_outputFile->error() != QFileDevice::NoError)
        return fail(tr("Writing \"%1\" failed: %2").arg(m_fileName, writeFailure()));
    return true;
}

QString KorxExport::writeFailure() const
{
    // The cast holds because initialize puts no other kind of device into m_sink. Its first reason
    // is preferred, since the file may have forgotten it by now.
    const auto* sink = static_cast<const ReasonKeepingDevice*>(m_sink);
    if (sink && !sink->firstFailure().isEmpty())
        return sink->firstFailure();
    return m_outputFile ? m_outputFile->errorString() : QString();
}

// Drops the sink and the output. With cancel set, a file waiting to be replaced stays as it was;
// output that was opened directly cannot be taken back. The XML writer must be deleted before this
// is called, because it points to the sink. With nothing open it does nothing.
void KorxExport::closeOutput(bool cancel)
{
    if (cancel)
        if (auto* saveFile = qobject_cast<QSaveFile*>(m_outputFile))
            saveFile->cancelWriting();
    delete m_sink;
    m_sink = nullptr;
    delete m_outputFile;
    m_outputFile = nullptr;
}

// Number texts hold only digits, signs, points and blanks (one with a value
// that is not finite is never written): nothing to escape. The XML writer
// closes the start tag and passes everything it writes straight to the
// file, so the text goes to the file directly in between, without a round
// trip through UTF-16.
void KorxExport::writeRawText(const std::string& text)
{
    m_writer->writeCharacters(QString());
    // The writer does not see this write, so its hasError stays false when it fails; the flag
    // carries the failure to exportFrame and finalize.
    if (!text.empty() && m_sink->write(text.data(), qint64(text.size())) != qint64(text.size()))
        m_rawWriteFailed = true;
}

// A number text holds letters only where a value is not finite ("nan",
// "inf", "-inf": each has an n), so one search of the text finds them; only
// then is the place worked out.
bool KorxExport::numbersAreFinite(const char* element, const std::string& text, int perSegment)
{
    const std::size_t at = text.find('n');
    if (at == std::string::npos)
        return true;
    // Only the first bad number is described. Later ones still give false, so that their elements
    // are left out too.
    if (!m_nonFinite.isEmpty())
        return false;
    // Cuts out the word around the n and counts the blanks before it. In "0.5 nan 1.0" the n is at
    // 4, the word runs from 4 up to 7 and one blank precedes it, so the message speaks of value 2.
    // For the last word find gives npos, and the text's length takes its place.
    const std::size_t start = text.rfind(' ', at) == std::string::npos ? 0 : text.rfind(' ', at) + 1;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const QString value = QString::fromLatin1(text.data() + start, qsizetype(end - start));
    const int index = int(std::count(text.begin(), text.begin() + qsizetype(start), ' '));
    QString where = tr("value %1 of \"%2\"").arg(QString::number(index + 1), QLatin1String(element));
    if (perSegment > 0) {
        // Segments are numbered as their ids in the head.
        static const char* const kComponents[2][4] = {{"x", "y", "z", ""}, {"w", "x", "y", "z"}};
        const int segment = index / perSegment;
        const QString label = m_segmentNames.value(segment);
        where = tr("%1 of segment %2%3 in \"%4\"")
                    .arg(QLatin1String(kComponents[perSegment == 4][index % perSegment]), QString::number(segment + 1),
                         label.isEmpty() ? QString() : QStringLiteral(" \"") + label + QLatin1Char('"'),
                         QLatin1String(element));
    }
    QString pose;
    // initialize sets INT_MIN before the head is written, and writeFrame replaces it when the
    // first pose begins.
    if (m_writingFrame == INT_MIN)
        pose = tr("The body model's points");
    else if (m_writingFrame == -3)
        pose = tr("The calibration pose");
    else if (m_writingFrame == -2 || m_writingFrame == -4)
        pose = tr("The T-pose");
    else
        pose = tr("Frame %1").arg(m_writingFrame);
    // A text in m_nonFinite is also the sign that the export has failed: exportFrame stops on it
    // and finalize discards the output.
    m_nonFinite = tr("%1 holds a number that is not finite (%2): %3, which a KORX file cannot carry; \"%4\" is not written.")
                      .arg(pose, value, where, m_fileName);
    return false;
}

void KorxExport::writeTextElement(KorxElement element, const std::string& text)
{
    // Set only for elements with a fixed number of values for each body segment, where a bad value
    // can be traced to its segment. Sensor lists leave out segments without that data, so for them
    // just the position in the text is reported.
    int perSegment = 0;
    switch (element) {
    case KorxElement::Orientation:
        perSegment = 4;
        break;
    case KorxElement::Position:
    case KorxElement::Velocity:
    case KorxElement::Acceleration:
    case KorxElement::AngularVelocity:
    case KorxElement::AngularAcceleration:
        perSegment = 3;
        break;
    default:
        break;
    }
    // The element is left out but the frame goes on; exportFrame or initialize reports the failure
    // once the frame has been closed.
    if (!numbersAreFinite(elementName(element), text, perSegment))
        return;
    m_writer->writeStartElement(QLatin1String(elementName(element)));
    writeRawText(text);
    m_writer->writeEndElement();
}

void KorxExport::writeFrame(int frame)
{
    // -4 is a number used only within this class. The host is asked for -2, and the same pose is
    // written a second time with other orientations.
    const int p = frame == -4 ? -2 : frame;
    KorPoseObject pose = m_host.pose(p);
    // Such a frame leaves no trace in the file, and exportFrame still returns true. The check
    // stands before the version is changed below, so nothing has to be restored on this way out.
    if (!pose.hasPose() || !pose.isValid())
        return;
    m_writingFrame = frame;
    // The version is lowered for the length of this one frame and put back on the last line. A
    // return added in between would leave the rest of the export in version 3.
    const int savedVersion = m_korxVersion;
    if (frame == -4)
        m_korxVersion = 3;

    m_writer->writeStartElement(name(korx::element::kFrame));
    m_writer->writeAttribute(QStringLiteral("time"), decimal(pose.frameTime()));
    const int index = pose.frameIndex();
    // The index counts exported frames: with a skip of 2, the frames 10 and 13 get 3 and 4 by
    // whole division. A pose with a negative index gets an empty attribute.
    m_writer->writeAttribute(QStringLiteral("index"), index >= 0 ? decimal(qint64(index) / (qint64(m_frameSkip) + 1)) : QString());
    if (m_actorDataFlags & kTimeCode) {
        const DvTimeStamp absolute = pose.absoluteTime();
        m_writer->writeAttribute(QStringLiteral("tc"),
                                 QString::fromStdString(davrel::timeStampToTimeString(absolute, m_exportedFrameRate)));
        m_writer->writeAttribute(QStringLiteral("ms"), decimal(absolute));
    }
    QString type = QStringLiteral("normal");
    // The calibration pose is called "identity" in version 4 and "npose" in version 3.
    if (p == -3)
        type = m_korxVersion > 3 ? QStringLiteral("identity") : QStringLiteral("npose");
    else if (p == -2)
        type = frame == -4 ? QStringLiteral("tpose-isb") : QStringLiteral("tpose");
    m_writer->writeAttribute(QStringLiteral("type"), type);

    // Orientations and positions are written for the reference poses as well; they are also the
    // two kinds of data that change the integrity code. The data further down belongs to recorded
    // frames only.
    writeOrientationData(pose);
    writePositionData(pose);

    if (p >= 0) {
        // Segment data needs both sides: the host must have it and the settings must ask for it.
        const quint32 s = bits(m_host.availableSegmentData()) & m_segmentDataFlags;
        if (s & kVelocity)
            writeVelocityData(pose);
        if (s & kAcceleration)
            writeAccelerationData(pose);
        if (s & kAngularVelocity)
            writeAngularVelocityData(pose);
        if (s & kAngularAcceleration)
            writeAngularAccelerationData(pose);
        if (m_actorDataFlags & kGlobalPosition)
            writeGlobalPositionData(pose);
        if (m_includeExternalData && !m_collector.samples.empty())
            writeExternalData(p);
        if (s & kFootContacts)
            writeContactData(pose);
        // For sensors only the setting is tested here; what each sensor can deliver is tested
        // segment by segment in the methods called.
        if (m_sensorDataFlags & kFreeAcceleration)
            writeSensorFreeAccelerationData(pose);
        if (m_sensorDataFlags & kMagneticField)
            writeSensorMagneticFieldData(pose);
        if (m_sensorDataFlags & kOrientation)
            writeSensorOrientationData(pose);
        if (m_sensorDataFlags & kAcceleration)
            writeSensorAccelerationData(pose);
        if (m_sensorDataFlags & kAngularVelocity)
            writeSensorAngularVelocityData(pose);
        const quint32 j = bits(m_host.availableJointData()) & m_segmentDataFlags;
        if (j & kJointAngles) {
            writeJointAngleData(pose);
            writeFingerTrackingJointAngleData(pose);
            // Ergonomic angles depend on the ordinary joint angles being available and chosen too;
            // their own setting alone does not bring them into a frame.
            if (m_segmentDataFlags & kErgonomicJointAngles)
                writeJointAngleErgoData(pose);
        }
        // The center of mass counts as actor data on the host's side, but its choice is read from
        // the segment word of the settings.
        const quint32 a = bits(m_host.availableActorData()) & m_segmentDataFlags;
        if (a & kCenterOfMass)
            writeCenterOfMassData(pose, a);
        // The two finger methods test the host's data themselves, so they need no condition here.
        writeFingerTrackingOrientationData(pose);
        writeFingerTrackingPositionData(pose);
        writeMarker(p);
    }

    m_writer->writeEndElement();
    m_korxVersion = savedVersion;
}

void KorxExport::writeOrientationData(const KorPoseObject& pose)
{
    // Version 3 and version 4 files ask the pose for orientations in different bases. This is what
    // sets the -4 frame apart from -2, since writeFrame lowers m_korxVersion for it.
    const PoseBase base = m_korxVersion <= 3 ? PoseBase(1) : PoseBase(0);
    m_text.clear();
    for (int s = 0; s < m_host.segmentCount(); ++s) {
        const DvQuaternion q = pose.q_gb(s, base);
        appendFixed(m_text, q.w);
        m_text += ' ';
        appendFixed(m_text, q.x);
        m_text += ' ';
        appendFixed(m_text, q.y);
        m_text += ' ';
        appendFixed(m_text, q.z);
        m_text += ' ';
        // The integrity code takes in x, y and z; w is written to the file but not counted.
        step(m_securityCode, q.x, korx::kOrientationStep);
        step(m_securityCode, q.y, korx::kOrientationStep);
        step(m_securityCode, q.z, korx::kOrientationStep);
    }
    if (m_text.empty())
        return;
    m_text.pop_back();
    writeTextElement(KorxElement::Orientation, m_text);
}

// Segment vectors: three values per segment. A segment whose vector does not
// hold three values is written as zeros so that every later segment keeps
// its place; when no segment has a vector the element is left out.
template <typename Accessor>
void KorxExport::writeSegmentVectors(KorxElement element, const KorPoseObject& pose, Accessor accessor, bool integrity)
{
    // The values are gathered first and turned into text later, because only after the last
    // segment is it known whether the element is written at all. The integrity code must not be
    // changed for an element that is left out.
    m_values.clear();
    bool any = false;
    for (int s = 0; s < m_host.segmentCount(); ++s) {
        const DvVector v = accessor(pose, s);
        if (v.size == 3 && v.data != nullptr) {
            m_values.insert(m_values.end(), v.data, v.data + 3);
            any = true;
        } else {
            m_values.insert(m_values.end(), 3, 0.0);
        }
    }
    if (!any)
        return;
    m_text.clear();
    for (double value : m_values) {
        appendFixed(m_text, value);
        m_text += ' ';
        // Counts the zeros of a segment without a vector like other values, so the code matches
        // what stands in the file.
        if (integrity)
            step(m_securityCode, value, korx::kPositionStep);
    }
    m_text.pop_back();
    writeTextElement(element, m_text);
}

void KorxExport::writePositionData(const KorPoseObject& pose)
{
    // Positions pass true and count towards the integrity code; velocities and accelerations below
    // pass false.
    writeSegmentVectors(
        KorxElement::Position, pose, [](const KorPoseObject& p, int s) { return p.pos_g(s); }, true);
}

void KorxExport::writeVelocityData(const KorPoseObject& pose)
{
    writeSegmentVectors(
        KorxElement::Velocity, pose, [](const KorPoseObject& p, int s) { return p.vel_g(s); }, false);
}

void KorxExport::writeAccelerationData(const KorPoseObject& pose)
{
    writeSegmentVectors(
        KorxElement::Acceleration, pose, [](const KorPoseObject& p, int s) { return p.acc_g(s); }, false);
}

void KorxExport::writeAngularVelocityData(const KorPoseObject& pose)
{
    writeSegmentVectors(
        KorxElement::AngularVelocity, pose, [](const KorPoseObject& p, int s) { return p.angvel_g(s); }, false);
}

void KorxExport::writeAngularAccelerationData(const KorPoseObject& pose)
{
    writeSegmentVectors(
        KorxElement::AngularAcceleration, pose, [](const KorPoseObject& p, int s) { return p.angacc_g(s); }, false);
}

void KorxExport::writeGlobalPositionData(const KorPoseObject& pose)
{
    const DvVector v = pose.globalPostion();
    // Without three values the element is left out. No zeros are needed here, as the element has
    // no later values whose place would shift.
    if (v.size != 3 || v.data == nullptr)
        return;
    m_text.clear();
    // The first two values get 16 decimals and the third 3, in place of the default number of
    // decimals.
    appendFixed(m_text, v.data[0], 16);
    m_text += ' ';
    appendFixed(m_text, v.data[1], 16);
    m_text += ' ';
    appendFixed(m_text, v.data[2], 3);
    writeTextElement(KorxElement::GlobalPosition, m_text);
}

// An exported frame carries the samples of its own and the skipped frames
// after it, at the declared rate of the channels: per channel, an element
// with the number of its first sample and the samples that follow it
// without a gap. Where a slot of the window holds no sample (a frame that
// delivered nothing), the samples after it follow in a further element of
// the same channel with its own first number, so that the window keeps every
// sample. A channel without samples in the frame gets an element without
// values.
void KorxExport::writeExternalData(int frame)
{
    const int spf = m_collector.samplesPerFrame;
    const int start = m_collector.windowStart(frame);
    // The window is treated as one row of slots across its frames. With 3 frames of 4 samples
    // there are 12 slots, and slot 5 is sample 1 of the second frame. When samplesPerFrame is not
    // positive the count is 0, which also keeps the divisions by it below from being reached.
    const long long slotCount = (long long)m_collector.windowFrames(frame) * (spf > 0 ? spf : 0);
    auto slotFrame = [&](long long j) { return start + int(j / spf); };
    auto slotIndex = [&](long long j) { return int(j % spf); };
    for (int c = 0; c < m_collector.channelCount; ++c) {
        auto filled = [&](long long j) { return m_collector.has(c, slotFrame(j), slotIndex(j)); };
        long long j = 0;
        while (j < slotCount && !filled(j))
            ++j;
        bool written = false;
        // Runs at least once, so that a channel without samples still gets its empty element, and
        // then once for each further run of samples. With slots 0 to 3 and 8 to 11 filled, two
        // elements are written, the second starting with the number of slot 8.
        while (!written || j < slotCount) {
            m_writer->writeStartElement(QLatin1String(elementName(KorxElement::ExternalData)));
            m_writer->writeAttribute(QStringLiteral("channel"), decimal(c));
            written = true;
            if (j < slotCount) {
                const std::int64_t number = m_collector.sampleNumber(slotFrame(j), slotIndex(j));
                // A negative number means that none is known, and the attribute is left out.
                if (number >= 0)
                    m_writer->writeAttribute(QStringLiteral("sample"), QString::number(qint64(number)));
                m_text.clear();
                // The slot at j is known to be filled on entry, so the text gets at least one
                // value and the pop_back below is valid.
                for (; j < slotCount && filled(j); ++j) {
                    appendFixed(m_text, m_collector.value(c, slotFrame(j), slotIndex(j)));
                    m_text += ' ';
                }
                m_text.pop_back();
                if (numbersAreFinite(elementName(KorxElement::ExternalData), m_text))
                    writeRawText(m_text);
                // Moves on to the next filled slot, so that the outer condition is true only if
                // another run exists and no empty element follows the last one.
                while (j < slotCount && !filled(j))
                    ++j;
            }
            m_writer->writeEndElement();
        }
    }
}

void KorxExport::writeContactData(const KorPoseObject& pose)
{
    const int contacts = pose.footContacts();
    m_text.clear();
    for (int b = 0; b < 4; ++b) {
        // Bit 0 comes first in the text, the reverse of how a binary number is read: a word of 5
        // gives "1 0 1 0", the two heels in the order of kContacts.
        m_text += (contacts >> b) & 1 ? '1' : '0';
        if (b < 3)
            m_text += ' ';
    }
    writeTextElement(KorxElement::FootContacts, m_text);
}

// Sensor values: the sensor index space is the segment index space. A vector
// shorter than expected is completed with zeros, never read past its end.
template <typename Accessor>
void KorxExport::writeSensorVectors(KorxElement element, quint32 bit, const KorPoseObject& pose, Accessor accessor)
{
    m_text.clear();
    for (int i = 0; i < m_host.segmentCount(); ++i) {
        // A segment without this kind of data is left out altogether and not filled with zeros, so
        // a value's place counts only the segments that have it.
        if ((bits(m_host.availableSensorData(i)) & bit) == 0)
            continue;
        const DvVector v = accessor(pose, i);
        for (DvSize c = 0; c < 3; ++c) {
            appendFixed(m_text, c < v.size && v.data ? v.data[c] : 0.0);
            m_text += ' ';
        }
    }
    if (m_text.empty())
        return;
    m_text.pop_back();
    writeTextElement(element, m_text);
}

void KorxExport::writeSensorFreeAccelerationData(const KorPoseObject& pose)
{
    writeSensorVectors(KorxElement::SensorFreeAcceleration, kFreeAcceleration, pose,
                       [](const KorPoseObject& p, int i) { return p.accG_s(i); });
}

void KorxExport::writeSensorMagneticFieldData(const KorPoseObject& pose)
{
    writeSensorVectors(KorxElement::SensorMagneticField, kMagneticField, pose,
                       [](const KorPoseObject& p, int i) { return p.mag_s(i); });
}

void KorxExport::writeSensorOrientationData(const KorPoseObject& pose)
{
    m_text.clear();
    for (int i = 0; i < m_host.segmentCount(); ++i) {
        if ((bits(m_host.availableSensorData(i)) & kOrientation) == 0)
            continue;
        const DvQuaternion q = pose.q_s(i);
        // The real part w comes first, as in the segment orientations.
        for (double c : {q.w, q.x, q.y, q.z}) {
            appendFixed(m_text, c);
            m_text += ' ';
        }
    }
    if (m_text.empty())
        return;
    m_text.pop_back();
    writeTextElement(KorxElement::SensorOrientation, m_text);
}

void KorxExport::writeSensorAccelerationData(const KorPoseObject& pose)
{
    writeSensorVectors(KorxElement::SensorAcceleration, kAcceleration, pose,
                       [](const KorPoseObject& p, int i) { return p.acc_s(i); });
}

void KorxExport::writeSensorAngularVelocityData(const KorPoseObject& pose)
{
    writeSensorVectors(KorxElement::SensorAngularVelocity, kAngularVelocity, pose,
                       [](const KorPoseObject& p, int i) { return p.angvel_s(i); });
}

namespace {

// Fills two texts from pairs of 3-vectors, one pair per item; an item whose
// vector does not hold three values is written as zeros so that the items
// after it keep their places. Returns whether any item had its values.
struct PairTexts {
    std::string first;
    std::string second;
    bool anyFirst = false;
    bool anySecond = false;

    // Shared by both texts. The flag tells a text of real values from one made of zeros alone,
    // which the callers leave out. When it is set the text holds at least three values and a last
    // blank, so the callers may remove that blank without a further check.
    static void add(std::string& out, bool& any, const DvVector& v)
    {
        const bool ok = v.size == 3 && v.data != nullptr;
        any = any || ok;
        for (DvSize c = 0; c < 3; ++c) {
            KorxExport::appendFixed(out, ok ? v.data[c] : 0.0);
            out += ' ';
        }
    }
    void add(const DvVector& a, const DvVector& b)
    {
        add(first, anyFirst, a);
        add(second, anySecond, b);
    }
};

} // namespace

void KorxExport::writeJointAngleData(const KorPoseObject& pose)
{
    PairTexts texts;
    for (int j = 0; j < pose.jointCount(); ++j)
        texts.add(pose.jointAngles(j), pose.jointAnglesXzy(j));
    // The two angle sets are judged separately: one can be written while the other, having no
    // values at all, is left out.
    if (texts.anyFirst) {
        texts.first.pop_back();
        writeTextElement(KorxElement::JointAngle, texts.first);
    }
    if (texts.anySecond) {
        texts.second.pop_back();
        writeTextElement(KorxElement::JointAngleXzy, texts.second);
    }
}

void KorxExport::writeFingerTrackingJointAngleData(const KorPoseObject& pose)
{
    // Here the pose itself is asked whether it has finger data, so single frames without it simply
    // lack these elements.
    if (!pose.hasPose() || !pose.hasFingerTrackingData())
        return;
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right}) {
        PairTexts texts;
        for (int j = 0; j < kFingerJoints; ++j)
            texts.add(pose.fingerTrackingJointAngles(hand, j), pose.fingerTrackingJointAnglesXzy(hand, j));
        const bool left = hand == DvHandId_Left;
        if (texts.anyFirst) {
            texts.first.pop_back();
            writeTextElement(left ? KorxElement::JointAngleFingersLeft : KorxElement::JointAngleFingersRight,
                             texts.first);
        }
        if (texts.anySecond) {
            texts.second.pop_back();
            writeTextElement(left ? KorxElement::JointAngleFingersLeftXzy : KorxElement::JointAngleFingersRightXzy,
                             texts.second);
        }
    }
}

void KorxExport::writeJointAngleErgoData(const KorPoseObject& pose)
{
    PairTexts texts;
    // The order of ErgoIdx has to agree with kErgoAngles, from which the head takes the labels for
    // these places.
    for (int e = 0; e < 6; ++e)
        texts.add(pose.jointAnglesErgo(ErgoIdx(e)), pose.jointAnglesErgoXzy(ErgoIdx(e)));
    if (texts.anyFirst) {
        texts.first.pop_back();
        writeTextElement(KorxElement::JointAngleErgo, texts.first);
    }
    if (texts.anySecond) {
        texts.second.pop_back();
        writeTextElement(KorxElement::JointAngleErgoXzy, texts.second);
    }
}

void KorxExport::writeCenterOfMassData(const KorPoseObject& pose, quint32 actorData)
{
    const DvVector position = pose.centerOfMassPos(true);
    if (position.size != 3 || position.data == nullptr)
        return;
    m_text.clear();
    appendVector(m_text, position);
    // Velocity and acceleration are added only together, so the element has either 3 or 9 values.
    // With just one of the two chosen, the position stands alone.
    if ((actorData & kCenterOfMassVelocity) && (actorData & kCenterOfMassAcceleration)) {
        // A vector that is too short is filled up with zeros to keep the count at 9. The
        // position's last blank is still in place, so the new values can follow directly.
        for (const DvVector& v : {pose.centerOfMassVel(true), pose.centerOfMassAcc(true)})
            for (DvSize c = 0; c < 3; ++c) {
                appendFixed(m_text, c < v.size && v.data ? v.data[c] : 0.0);
                m_text += ' ';
            }
    }
    m_text.pop_back();
    writeTextElement(KorxElement::CenterOfMass, m_text);
}

void KorxExport::writeFingerTrackingOrientationData(const KorPoseObject& pose)
{
    if ((bits(m_host.availableActorData()) & kFingerTracking) == 0)
        return;
    m_text.clear();
    m_text2.clear();
    // Both hands are filled in one pass, hence the second buffer. Each text ends up with 20 times
    // 4 values, one quaternion per finger segment, and is never empty at the pop_back below.
    for (int k = 0; k < kFingerSegments; ++k) {
        const DvQuaternion l = pose.fingerTrackingData(DvHandId_Left, k).orientation;
        const DvQuaternion r = pose.fingerTrackingData(DvHandId_Right, k).orientation;
        for (double c : {l.w, l.x, l.y, l.z}) {
            appendFixed(m_text, c);
            m_text += ' ';
        }
        for (double c : {r.w, r.x, r.y, r.z}) {
            appendFixed(m_text2, c);
            m_text2 += ' ';
        }
    }
    m_text.pop_back();
    m_text2.pop_back();
    writeTextElement(KorxElement::OrientationFingersLeft, m_text);
    writeTextElement(KorxElement::OrientationFingersRight, m_text2);
}

void KorxExport::writeFingerTrackingPositionData(const KorPoseObject& pose)
{
    if ((bits(m_host.availableActorData()) & kFingerTracking) == 0)
        return;
    m_text.clear();
    m_text2.clear();
    // Gives 20 times 3 values for each hand, in the order of the finger segments in the head.
    for (int k = 0; k < kFingerSegments; ++k) {
        const DvVector3& l = pose.fingerTrackingData(DvHandId_Left, k).position;
        const DvVector3& r = pose.fingerTrackingData(DvHandId_Right, k).position;
        for (int c = 0; c < 3; ++c) {
            appendFixed(m_text, l.values[c]);
            m_text += ' ';
            appendFixed(m_text2, r.values[c]);
            m_text2 += ' ';
        }
    }
    m_text.pop_back();
    m_text2.pop_back();
    writeTextElement(KorxElement::PositionFingersLeft, m_text);
    writeTextElement(KorxElement::PositionFingersRight, m_text2);
}

// Writes the nearest marker from this frame back to the exported one before it, so that a marker
// on a skipped frame is not lost. With a skip of 2 and frames 10 and 13 exported, frame 13 looks
// at 13, 12 and 11 and stops at 10. If several skipped frames have markers, the latest is the one
// written.
void KorxExport::writeMarker(int frame)
{
    int f = frame;
    for (;;) {
        const QString text = m_host.markerText(f);
        if (!text.isEmpty()) {
            m_writer->writeTextElement(QLatin1String(elementName(KorxElement::Marker)), xmlText(text));
            return;
        }
        --f;
        // The reference frame has been fixed by exportFrame before this is reached, so
        // useThisFrame only answers here and does not move the grid.
        if (f < 0 || useThisFrame(f))
            return;
    }
}

void KorxExport::writeSecurityCode()
{
    m_writer->writeEmptyElement(QStringLiteral("securityCode"));
    m_writer->writeAttribute(QStringLiteral("code"), securityCodeText(m_securityCode));
}

bool KorxExport::finalize(bool aborted)
{
    // An aborted export is closed like a complete one: the frames written so
    // far form a valid document.
    Q_UNUSED(aborted);
    // Nothing is open, either because initialize failed or because finalize has already run;
    // lastError is left as it was.
    if (!m_writer)
        return false;
    if (!m_nonFinite.isEmpty()) {
        // A file with a number left out would read as another motion: none
        // is kept, aborted or not.
        delete m_writer;
        m_writer = nullptr;
        closeOutput(true);
        return fail(m_nonFinite);
    }
    m_writer->writeEndElement(); // frames
    m_writer->writeEndElement(); // subject
    // Comes after the last frame, because each written orientation and position changes the code.
    // With the subject closed it lands directly in the root element, which writeEndDocument then
    // closes.
    writeSecurityCode();
    m_writer->writeEndDocument();
    // The state of the writer has to be read before it is deleted, and the writer deleted before
    // closeOutput removes the sink it points to.
    bool ok = !m_writer->hasError() && !m_rawWriteFailed;
    delete m_writer;
    m_writer = nullptr;

    // Taken while the sink still exists, since it holds the first reason.
    QString reason = ok ? QString() : writeFailure();
    if (auto* saveFile = qobject_cast<QSaveFile*>(m_outputFile)) {
        // The last buffered bytes go out here, where a failure still has its
        // reason (commit() reports only that it failed).
        if (ok && !saveFile->flush()) {
            ok = false;
            reason = reasonOfFailedWrite(*saveFile);
        }
        // commit() syncs the file but ignores the result: synced here.
        if (ok) {
            if (const int failure = davrel::syncDescriptor(saveFile->handle())) {
                ok = false;
                reason = QString::fromLocal8Bit(std::strerror(failure));
            }
        }
        // Only this call puts the new file in the place of the old one. Up to here a failure
        // leaves the old file as it was.
        if (ok && !saveFile->commit()) {
            ok = false;
            reason = saveFile->errorString();
        }
        // A failed export discards the new content. A failure to sync the folder comes after the
        // replacement and cannot undo it, which is why its message says that the file is in place.
        if (!ok) {
            saveFile->cancelWriting();
        } else if (const int failure = davrel::syncFolderOf(
                       davrel::replacedFile(QFile::encodeName(QFileInfo(m_fileName).absoluteFilePath()).toStdString()))) {
            // The rename is on the disk only once the folder is synced.
            ok = false;
            reason = tr("the file is in place, but its folder could not be synced: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(failure)));
        }
    } else {
        // Output opened directly has no temporary file: what was written stays, even when a
        // failure is reported.
        if (ok && !m_outputFile->flush()) {
            ok = false;
            reason = m_outputFile->errorString();
        }
        m_outputFile->close();
        // Closing can fail too, so the error is looked at once more; an earlier reason is not
        // overwritten.
        if (m_outputFile->error() != QFileDevice::NoError && ok) {
            ok = false;
            reason = m_outputFile->errorString();
        }
    }
    // No cancel here: the new file has been committed or cancelled above, or was written directly.
    closeOutput(false);
    if (!ok)
        return fail(tr("Writing \"%1\" failed: %2").arg(m_fileName, reason));
    return true;
}
