// The stand-in host's services.

#include "korhost.h"

#include <korpose.h>

#include <davrel_settingsstore.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unistd.h>

// The time-code conversion davrel::timeStampFromTimeString is the KORX
// writer's library (davrel_timeconversion), linked whole into this library
// and exported so that the reader plug-in binds to it.

// ---- HostSettings ---------------------------------------------------------------

namespace {
// Raised by the HostSettings destructor and read through destroyedCount(); one count for the whole
// process, not per host, and atomic so that objects may end on different threads.
std::atomic<int> gSettingsDestroyed{0};
}

// Reads the INI file once into m_stored; value() works from that copy afterwards. An empty file
// name gives settings that live in memory only. The registry is a list shared with the host, and
// it holds bare pointers, so the object has to take itself out again when it ends.
HostSettings::HostSettings(const QString& fileName, const QMap<QString, QVariant>& defaults,
                           const QMap<QString, QString>& descriptions, Registry registry)
    : m_registry(std::move(registry)), m_fileName(fileName), m_defaults(defaults), m_descriptions(descriptions)
{
    if (!m_fileName.isEmpty()) {
        QSettings file(m_fileName, QSettings::IniFormat);
        // Values read from an INI file mostly come back as text, whatever type was written. They
        // are kept as read here and turned into the default's type in value().
        for (const QString& key : file.allKeys())
            m_stored.insert(key, file.value(key));
    }
    if (m_registry)
        m_registry->append(this);
}

HostSettings::~HostSettings()
{
    // The list is held through a shared pointer, so it is still there when the host has gone
    // first; it is then empty and removeAll() finds nothing.
    if (m_registry)
        m_registry->removeAll(this);
    ++gSettingsDestroyed;
}

int HostSettings::destroyedCount() { return gSettingsDestroyed.load(); }

namespace {

// A stored or given value in the type of the key's default.
QVariant convertToDefault(const QVariant& value, const QVariant& def)
{
    // Without a default there is no type to aim for, so the value passes through unchanged, as
    // does one that has the right type already. The cases below return the original value when the
    // text does not fit, so bad input reaches the caller as it was given and not as a silent 0 or
    // false.
    if (!def.isValid() || value.metaType() == def.metaType())
        return value;
    const QString text = value.toString().trimmed();
    switch (def.metaType().id()) {
    // Accepts only true, false, 1 and 0, the words in either case. QVariant's own conversion would
    // take nearly any other text as true: "no" stays the text "no" here instead of becoming true.
    case QMetaType::Bool:
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
            return false;
        return value;
    case QMetaType::Int: {
        bool ok = false;
        // The whole trimmed text has to be a number: " 12 " gives 12, while "12px" or "1.5" comes
        // back as the original value.
        const int v = text.toInt(&ok);
        return ok ? QVariant(v) : value;
    }
    case QMetaType::Double: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        return ok ? QVariant(v) : value;
    }
    case QMetaType::QString:
        return value.toString();
    default: {
        // convert() changes the variant it is called on, also when it fails, so it works on a copy
        // and the untouched value is still there to return.
        QVariant converted = value;
        return converted.convert(def.metaType()) ? converted : value;
    }
    }
}

} // namespace

// Looks in three places, the first hit winning: an override, then the stored value, then the
// default. With default 5, stored "7" and an override 9 the result is 9; once setValue() has
// removed the override, the stored value shows again. A key known nowhere gives an invalid
// QVariant.
QVariant HostSettings::value(const QString& key) const
{
    const QVariant def = m_defaults.value(key);
    if (m_overrides.contains(key))
        return m_overrides.value(key);
    if (m_stored.contains(key))
        return convertToDefault(m_stored.value(key), def);
    return def;
}

void HostSettings::setValue(const QString& key, const QVariant& value)
{
    // Recorded before the store is tried, so m_writes also holds writes that failed.
    m_writes.append(qMakePair(key, value));
    // An override would go on hiding the new value in value(), so it goes first. It stays removed
    // when storing fails, and value() then falls back to the earlier stored value or the default.
    m_overrides.remove(key);
    if (!m_fileName.isEmpty()) {
        // A value that cannot be stored leaves the file and the stored
        // value as they were.
        const QString failure = davrel::storeSetting(m_fileName, key, value);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "korhost: cannot store %s in %s: %s\n", key.toUtf8().constData(),
                         m_fileName.toUtf8().constData(), failure.toUtf8().constData());
            return;
        }
    }
    m_stored.insert(key, value);
}

// Takes one of three paths: a key in the table is parsed by its row; a key missing from a
// non-empty table is refused; with an empty table there is nothing to check against, and the text
// is converted to the default's type and accepted. The value is kept on all three, so false means
// "refused, with a reason", not "ignored". Overrides are never written to the file.
bool HostSettings::setOverride(const QString& key, const QString& text, QString* reason)
{
    if (const KorSetting* row = m_table.find(key)) {
        QVariant value;
        if (!row->parse(text, &value)) {
            if (reason)
                *reason = QStringLiteral("%1 takes %2, not \"%3\"").arg(key, row->accepts(), text);
            // Kept as given, as a stored value would be: a caller that does
            // not stop at the refusal shows how the plug-in takes it.
            m_overrides.insert(key, convertToDefault(QVariant(text), m_defaults.value(key)));
            return false;
        }
        m_overrides.insert(key, value);
        return true;
    }
    if (!m_table.isEmpty()) {
        if (reason) {
            QStringList keys;
            for (const KorSetting& r : m_table.rows())
                keys << r.key;
            *reason = QStringLiteral("there is no setting %1 (settings: %2)").arg(key, keys.join(QStringLiteral(", ")));
        }
        // Kept as plain text, since an unknown key has no row to give it a type.
        m_overrides.insert(key, QVariant(text));
        return false;
    }
    m_overrides.insert(key, convertToDefault(QVariant(text), m_defaults.value(key)));
    return true;
}

// ---- KorHost -------------------------------------------------------------------

KorHost::KorHost(std::shared_ptr<HostRecording> recording)
    : m_recording(std::move(recording)), m_registered(std::make_shared<QList<HostSettings*>>())
{
}

// The list holds pointers the host does not own: clearing it deletes no settings object.
KorHost::~KorHost()
{
    // Synchronizers that outlive the host stop reporting to it.
    m_registered->clear();
}

void KorHost::setRecording(std::shared_ptr<HostRecording> recording)
{
    m_recording = std::move(recording);
    // The range was clamped to the previous recording's frame count and may not fit the new one,
    // so firstFrame() and lastFrame() go back to the whole recording.
    m_rangeSet = false;
}

// Clamps both ends, inclusive, to the current recording, so the recording has to be set first.
// With 100 frames, (-5, 250) becomes 0 to 99. A last frame before the first gives an empty range,
// last being first - 1: (50, 20) becomes 50 to 49, so a loop from first to last runs zero times.
void KorHost::setFrameRange(int first, int last)
{
    const int count = frameCount();
    m_first = std::max(0, std::min(first, count - 1));
    m_last = std::max(m_first - 1, std::min(last, count - 1));
    m_rangeSet = true;
}

void KorHost::setSettingsDir(const QString& dir) { m_settingsDir = dir; }
void KorHost::setCurrentPlugin(const QString& name) { m_currentPlugin = name; }
void KorHost::setOverrides(const QMap<QString, QString>& overrides) { m_overrides = overrides; }

// The getters from here on answer without a recording too, with 0, false or an empty value, so
// callers need no check of their own.
int KorHost::segmentCount() const { return m_recording ? int(m_recording->info().segmentNames.size()) : 0; }
int KorHost::sensorCount() const { return m_recording ? int(m_recording->info().sensorSegments.size()) : 0; }
QStringList KorHost::segmentNames() const { return m_recording ? m_recording->info().segmentNames : QStringList(); }
bool KorHost::hasBody() { return m_recording ? m_recording->info().hasBody : false; }
int KorHost::biomechanicalModel() { return m_recording ? m_recording->info().biomechanicalModel : 0; }
int KorHost::frameCount() const { return m_recording ? m_recording->info().frameCount : 0; }
int KorHost::firstFrame() const { return m_rangeSet ? m_first : 0; }
// Gives -1 when there are no frames, which together with firstFrame() 0 is again an empty range.
int KorHost::lastFrame() const { return m_rangeSet ? m_last : frameCount() - 1; }
double KorHost::frameRate() const { return m_recording ? m_recording->info().frameRate : 0.0; }

namespace {

KorPoseObject holderFor(const HostRecording* recording, int frame)
{
    if (!recording)
        return KorPoseObject();
    // Two negative numbers stand for poses outside the timeline: -2 is the one tPose() asks for,
    // -3 the one nullPose() asks for. Other negative frames, and those at or past the end, give an
    // empty holder.
    const bool special = frame == -2 || frame == -3;
    if (!special && (frame < 0 || frame >= recording->info().frameCount))
        return KorPoseObject();
    KorPose pose = recording->pose(frame);
    // A recording may lack these two poses, and an empty holder lets the caller see that through
    // hasPose(). An ordinary frame inside the range gets a holder even when its pose is invalid,
    // so hasPose() alone does not prove a usable pose there.
    if (special && !pose.isValid())
        return KorPoseObject();
    return KorPoseObject(std::unique_ptr<AbstractKorPose>(new ConcreteKorPose(pose)));
}

} // namespace

KorPoseObject KorHost::pose(int frame) { return holderFor(m_recording.get(), frame); }

KorPointPoseObject KorHost::pointPose(const KorPoseObject& pose, int)
{
    // pose.pose() is read below, so an empty holder has to be turned away first.
    if (!m_recording || !pose.hasPose())
        return KorPointPoseObject();
    return KorPointPoseObject(
        std::unique_ptr<AbstractKorPointPose>(new ConcreteKorPointPose(m_recording->pointPose(pose.pose()))));
}

KorPoseObject KorHost::nullPose() const { return holderFor(m_recording.get(), -3); }
KorPoseObject KorHost::tPose() const { return holderFor(m_recording.get(), -2); }

QDateTime KorHost::recordStartTime() const
{
    return m_recording ? m_recording->info().recordStartTime : QDateTime();
}

QString KorHost::applicationVersion() { return m_recording ? m_recording->info().applicationVersion : QString(); }
QString KorHost::applicationBuild() { return m_recording ? m_recording->info().applicationBuild : QString(); }
QString KorHost::filename() const { return m_recording ? m_recording->info().filename : QString(); }
DataTypes KorHost::availableSegmentData() const { return m_recording ? m_recording->info().segmentData : DataTypes(); }

DataTypes KorHost::availableSensorData(int segment) const
{
    // Data types are the same for all sensors of a recording; the segment only decides whether
    // there is a sensor at all.
    if (!m_recording || !m_recording->info().sensorSegments.contains(segment))
        return DataTypes();
    return m_recording->info().sensorData;
}

DataTypes KorHost::availableJointData() const { return m_recording ? m_recording->info().jointData : DataTypes(); }
DataTypes KorHost::availableActorData() const { return m_recording ? m_recording->info().actorData : DataTypes(); }
QString KorHost::userComment() const { return m_recording ? m_recording->info().userComment : QString(); }
QString KorHost::configuration() { return m_recording ? m_recording->info().configuration : QString(); }
QString KorHost::userScenario() { return m_recording ? m_recording->info().userScenario : QString(); }
QString KorHost::subjectName() const { return m_recording ? m_recording->info().subjectName : QString(); }
QColor KorHost::subjectColor() const { return m_recording ? m_recording->info().subjectColor : QColor(); }
QString KorHost::processingQuality() const { return m_recording ? m_recording->info().processingQuality : QString(); }

TavPointArray KorHost::pointInfoList(int segment) const
{
    if (!m_recording || segment < 0 || segment >= m_recording->info().points.size())
        return TavPointArray();
    return m_recording->info().points[segment];
}

TavJointArray KorHost::jointInfoList() const { return m_recording ? m_recording->info().joints : TavJointArray(); }

QString KorHost::markerText(int frame) const
{
    // A frame without a marker gives an empty text.
    return m_recording ? m_recording->info().markers.value(frame) : QString();
}

// Returns the size in bytes of the buffer that blitFrameToBuffer() fills, four bytes a pixel: 1920
// x 1080 gives 8294400. A size outside 1 to 16384 switches the grabber off and returns 0, like a
// call with enable false.
int KorHost::setFrameGrabberEnabled(bool enable, int width, int height)
{
    if (!enable || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        m_grabberOn = false;
        return 0;
    }
    m_grabberOn = true;
    m_grabWidth = width;
    m_grabHeight = height;
    // The limit keeps this within an int: 16384 x 16384 x 4 is 1073741824, half of the range.
    return width * height * 4;
}

// The buffer must hold at least the bytes the last setFrameGrabberEnabled() returned; its size
// cannot be checked here. Does nothing while the grabber is off.
void KorHost::blitFrameToBuffer(int frame, uchar* buffer)
{
    if (!m_grabberOn || !buffer)
        return;
    const KorPoseObject holder = pose(frame);
    // A frame without a pose is still drawn, as background only, so the buffer never keeps the
    // picture of an earlier frame.
    renderPose(holder.hasPose() ? holder.pose() : KorPose(), frame, m_grabWidth, m_grabHeight, buffer);
}

void KorHost::renderPose(const KorPose& pose, int frame, int width, int height, uchar* buffer)
{
    // Background: a vertical gradient whose tone follows the frame number.
    const int tone = 24 + (frame < 0 ? 0 : frame % 32);
    for (int y = 0; y < height; ++y) {
        // Widened to size_t before multiplying. Rows follow each other from the top without
        // padding, and a pixel is blue, green, red, alpha.
        uchar* row = buffer + std::size_t(y) * std::size_t(width) * 4;
        // Frame 33 has tone 25; in the middle row of a 480-high picture 240 * 48 / 480 adds 24, so
        // the shade is 49 and the pixel 65, 49, 24. The shade stays below 104, well inside a byte.
        const int shade = tone + (y * 48) / std::max(1, height);
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = uchar(std::min(255, shade + 16));
            row[4 * x + 1] = uchar(shade);
            row[4 * x + 2] = uchar(shade / 2);
            row[4 * x + 3] = 255;
        }
    }
    if (!pose.isValid() || pose.segmentStateCount() == 0)
        return;
    // Side view: x forward to the right, z up, the pelvis in the middle.
    const DvVector root = pose.pos_g(0);
    // The height of the picture spans 2.4 units of the pose. At 480 pixels the scale is 200, and
    // half is 4 in a 640 x 480 picture, so a segment becomes a square of 9 x 9 pixels.
    const double scale = height / 2.4;
    const int half = std::max(1, std::min(width, height) / 100);
    for (int s = 0; s < pose.segmentStateCount(); ++s) {
        const DvVector p = pose.pos_g(s);
        // Three coordinates are needed from both vectors; a root without them leaves the
        // background alone.
        if (p.size < 3 || root.size < 3)
            continue;
        // Only x is taken relative to segment 0, so the figure stays centred while it walks.
        const int cx = int(std::lround(width / 2.0 + (p.data[0] - root.data[0]) * scale));
        // Height is absolute: z = 0 lies at 90% of the picture and rows count downwards, hence the
        // minus. At 480 pixels z = 1 lands on row 432 - 200 = 232, and a jump shows as a rise.
        const int cy = int(std::lround(height * 0.9 - p.data[2] * scale));
        // The remainders keep the channels within a byte (blue 40 to 239, green 80 to 249, red 51
        // to 200) and brighter than most of the background, while neighbouring segments differ.
        // Segment 1 gets blue 93, green 177, red 169.
        const uchar b = uchar(40 + (s * 53) % 200), g = uchar(80 + (s * 97) % 170), r = uchar(200 - (s * 31) % 150);
        for (int y = cy - half; y <= cy + half; ++y) {
            // A square over the edge is clipped pixel by pixel; without these two checks it would
            // write outside the buffer or into the neighbouring row.
            if (y < 0 || y >= height)
                continue;
            for (int x = cx - half; x <= cx + half; ++x) {
                if (x < 0 || x >= width)
                    continue;
                uchar* px = buffer + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
                px[0] = b;
                px[1] = g;
                px[2] = r;
                px[3] = 255;
            }
        }
    }
}

void KorHost::setTimeCodeSynchronization(const DvTimeStamp& localTime, const DvTimeStamp& timeCodeTime)
{
    m_timeCodePairs.append(qMakePair(localTime, timeCodeTime));
}

// Builds the settings object for one plug-in: picks the file, loads it, attaches the table, then
// applies the command's overrides. The host keeps only an unowned pointer in the shared list.
AbstractSettingsSynchronizer* KorHost::registerSettings(const QMap<QString, QVariant>& defaults,
                                                        const QMap<QString, QString>& descriptions,
                                                        QObject* factory)
{
    // The name decides which INI file is used: the name the host was given, else the factory's
    // class name, else "plugin". setCurrentPlugin() therefore has to come before the plug-in
    // registers.
    QString name = m_currentPlugin;
    if (name.isEmpty() && factory)
        name = QString::fromLatin1(factory->metaObject()->className());
    if (name.isEmpty())
        name = QStringLiteral("plugin");
    // Stays empty without a settings folder, and then nothing is read from or written to disk.
    QString fileName;
    if (!m_settingsDir.isEmpty()) {
        QDir().mkpath(m_settingsDir);
        fileName = QDir(m_settingsDir).filePath(name + QStringLiteral(".ini"));
    }
    auto* settings = new HostSettings(fileName, defaults, descriptions, m_registered);
    // Has to precede the overrides: setOverride() checks against this table, and with an empty one
    // it would accept any key.
    if (factory)
        settings->setTable(KorSettingsTable::fromVariant(factory->property(kKorSettingsTableProperty)));
    // Holds the refusals of the latest registration only. A refused override is still in force in
    // the settings; the list is there for the caller to report.
    m_refusedOverrides.clear();
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        QString reason;
        if (!settings->setOverride(it.key(), it.value(), &reason))
            m_refusedOverrides << reason;
    }
    return settings;
}

void KorHost::logToWindow(int window, int level, const QString& text, int limit, const DvTimeStamp& time)
{
    // Kept whether or not lines are echoed, with the window and level as given.
    m_logLines.append(HostLogLine{window, level, text, limit, time});
    if (m_echoLog) {
        static const char* const levels[] = {"log", "info", "warning", "error"};
        // A level outside 0 to 3 is printed as "log" instead of reading past the table.
        const char* tag = level >= 0 && level <= 3 ? levels[level] : "log";
        std::fprintf(stderr, "[%s %d] %s\n", tag, window, text.toLocal8Bit().constData());
    }
}

int KorHost::createLogWindow(const QString& title, int)
{
    m_logWindows.append(title);
    // Window 0 is the host's general log window.
    return int(m_logWindows.size());
}

void KorHost::logUsageEvent(QString event) { m_usageEvents.append(event); }

QString KorHost::fingerTrackingSegmentName(DvHandId hand, int index) const
{
    if (!m_recording)
        return QString();
    // Index 0 holds the left hand; a value other than DvHandId_Left is taken as the right one.
    const QStringList& names = m_recording->info().fingerNames[hand == DvHandId_Left ? 0 : 1];
    return index >= 0 && index < names.size() ? names[index] : QString();
}

TavPointArray KorHost::fingerPointInfoList(DvHandId hand, int segment) const
{
    if (!m_recording)
        return TavPointArray();
    const QList<TavPointArray>& points = m_recording->info().fingerPoints[hand == DvHandId_Left ? 0 : 1];
    return segment >= 0 && segment < points.size() ? points[segment] : TavPointArray();
}

TavJointArray KorHost::fingerTrackingJointInfoList(DvHandId hand) const
{
    return m_recording ? m_recording->info().fingerJoints[hand == DvHandId_Left ? 0 : 1] : TavJointArray();
}

QStringList KorHost::externalChannelNames() const
{
    return m_recording ? m_recording->info().externalChannelNames : QStringList();
}

QMap<QString, QString> KorHost::externalChannelInfo(int channel) const
{
    if (!m_recording || channel < 0 || channel >= m_recording->info().externalChannelInfo.size())
        return QMap<QString, QString>();
    return m_recording->info().externalChannelInfo[channel];
}

QList<ExternalData> KorHost::externalData(int frame) const
{
    return m_recording ? m_recording->externalData(frame) : QList<ExternalData>();
}

int KorHost::externalDataCount() const { return m_recording ? m_recording->externalDataCount() : 0; }

// ---- TerminalProgressReporter ------------------------------------------------

TerminalProgressReporter::TerminalProgressReporter(bool enabled) : m_enabled(enabled && isatty(2)) {}

TerminalProgressReporter::~TerminalProgressReporter()
{
    end();
}

void TerminalProgressReporter::end()
{
    // The bar leaves the cursor on its own line, so a newline is due before other output. m_open
    // makes a second call, such as the destructor's after an explicit end(), print nothing.
    if (m_open)
        std::fputc('\n', stderr);
    m_open = false;
}

void TerminalProgressReporter::setProgress(int percent)
{
    m_progress = std::max(0, std::min(100, percent));
    draw();
}

void TerminalProgressReporter::setProgressAndText(int percent, const QString& text)
{
    m_progress = std::max(0, std::min(100, percent));
    m_texts.append(text);
    draw();
}

void TerminalProgressReporter::setStatusText(const QString& text)
{
    // Redraws with the percentage reached so far.
    m_texts.append(text);
    draw();
}

void TerminalProgressReporter::draw()
{
    if (!m_enabled)
        return;
    // A status text may be drawn before a percentage is set; a negative value then shows as 0.
    const int p = std::max(0, m_progress);
    const int bar = p * 30 / 100;
    // The two precisions always add up to 30 characters: at 50% there are 15 signs and 15 blanks,
    // at 33% 9 and 21. The text is padded and cut to 40 bytes, so a shorter one fully covers the
    // one before it. The converted text is a temporary that lives until the call has returned.
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%% %-40.40s", bar, "==============================", 30 - bar,
                 "                              ", p,
                 m_texts.isEmpty() ? "" : m_texts.last().toLocal8Bit().constData());
    std::fflush(stderr);
    m_open = true;
}
