// The KORX reader's fast road against its reference reader: whatever a
// file is, the import through the fast reader (with the reference reader
// behind it when it declines) leaves the same result, texts, warnings,
// stores and flags as the reference reader alone, also when the host aborts
// from one of its progress calls. An input the fast reader takes by itself
// must give the reference reader's calls of the host too, one for one.
// A difference aborts the process (the finding).
#include "korximport.h"

#include <abstractkorstudioplugininterface.h>

#include <QFile>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Null except while import() runs initialize. It then points to a local list there, so it must be
// reset before that function returns.
QStringList* g_warnings = nullptr;

// As the installed handler it replaces Qt's own output: warnings are kept while a list is set, and
// messages of other types are dropped.
void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (g_warnings && type == QtWarningMsg)
        g_warnings->append(text);
}

const QString& inputPath()
{
    static std::unique_ptr<QTemporaryFile> file;
    static QString path;
    if (!file) {
        file = std::make_unique<QTemporaryFile>();
        file->open();
        path = file->fileName();
        file->close();
    }
    return path;
}

// Records the host calls; raises the abort flag, through the importer's
// abort (user) or the base's flag alone, at the first call when abortAt is
// 0, or at call abortAt counted from the subject's status text (that call
// being 1): a host that goes by what it is told, as a person does, and not
// by how many calls it had (a reader that declines makes its calls again).
class Reporter : public AbstractImportProgressReporter
{
public:
    // Must be set before initialize gets the reporter, since call() reads the frame count through
    // it at each call.
    KorxImport* importer = nullptr;
    // With -1 neither condition in call() can hold, so the import runs without an abort.
    int abortAt = -1;
    bool user = false;
    // Runs on over the whole import, also when a second reader starts, so an abort at 0 is raised
    // once.
    int calls = 0;
    // Stays -1 until the subject's status text arrives, which keeps earlier calls from matching a
    // positive abortAt.
    int sinceSubject = -1;
    QStringList log;

    void setProgress(int) override { call(QStringLiteral("progress")); }
    void setStatusText(const QString& text) override { call(QStringLiteral("status ") + text); }

private:
    // The subject's status text sets the count to 0 and the next step makes it 1, so that call is
    // number 1 and the one after it number 2. If a declining reader has already sent the text, its
    // repetition restarts the count and the abort is raised again at the same place.
    void call(const QString& what)
    {
        ++calls;
        if (what == QStringLiteral("status Importing subject data"))
            sinceSubject = 0;
        if (sinceSubject >= 0)
            ++sinceSubject;
        // Logged before the abort is raised, with the frame count of that moment, so the
        // comparison also sees how far the import had come at each call.
        log.append(what + QStringLiteral(" frames=") + QString::number(importer->frameCount()));
        if ((abortAt == 0 && calls == 1) || (abortAt > 0 && sinceSubject == abortAt)) {
            // The qualified call bypasses virtual dispatch and runs the base class's abort alone,
            // while the plain call goes through the importer's own.
            if (user)
                importer->abort(true);
            else
                importer->AbstractImporter::abort(true);
        }
    }
};

// Writes two hex digits a byte and a closing space: bytes 0x01 0xAF become "01af ". Doubles are
// thus compared bit by bit, so a NaN matches the same NaN, and 0.0 differs from -0.0.
void add(std::string& out, const void* p, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    out += ' ';
}

// Dumps the object's own bytes, so T must hold its values directly. A pointer inside would be
// written as an address, which differs between two importers with equal contents.
template <typename T>
void addValue(std::string& out, const T& v)
{
    add(out, &v, sizeof v);
}

// The bar ends each text and keeps neighbours apart: "ab", "c" gives "ab|c|" but "a", "bc" gives
// "a|bc|".
void addText(std::string& out, const QString& s)
{
    out += s.toStdString();
    out += '|';
}

// The three-element vectors carry a pointer to their own values: only the
// values count.
void addItem(std::string& out, const DvVector3& v)
{
    add(out, v.values, sizeof v.values);
}

void addItem(std::string& out, const DvQuaternion& q)
{
    addValue(out, q);
}

void addItem(std::string& out, const TavLocation& l)
{
    addValue(out, l);
}

// Goes field by field because a dump of the whole structure would include the pointers inside its
// vectors.
void addItem(std::string& out, const TavKinematicState& s)
{
    addItem(out, s.orientation);
    addItem(out, s.position);
    addItem(out, s.velocity);
    addItem(out, s.acceleration);
    addItem(out, s.angularVelocity);
    addItem(out, s.angularAcceleration);
}

void addItem(std::string& out, const TavSensorKinematics& s)
{
    addItem(out, s.acceleration);
    addItem(out, s.angularVelocity);
    addItem(out, s.magneticField);
    addItem(out, s.orientation);
    addItem(out, s.velocity);
    addItem(out, s.position);
    addItem(out, s.freeAcceleration);
}

void addItem(std::string& out, const TavSegmentPose& s)
{
    addItem(out, s.orientation);
    addItem(out, s.position);
}

template <typename A>
void addArray(std::string& out, const A& a)
{
    // The size comes first, so an element that moved from one array to the next shows as a
    // difference even when the elements in sequence are the same.
    addValue(out, a.size());
    for (DvSize i = 0; i < a.size(); ++i)
        addItem(out, a[i]);
}

void addPose(std::string& out, const TavPose& p)
{
    addValue(out, p.frameIndex);
    addValue(out, p.time);
    addValue(out, p.absoluteTime);
    addArray(out, p.segments);
    addArray(out, p.contacts);
    addArray(out, p.fingersLeft);
    addArray(out, p.fingersRight);
}

void addMatrix(std::string& out, const DvMatrix& m)
{
    // A matrix without data, rows or columns is written as 0 by 0 whatever its other sizes say, so
    // the ways of being empty compare equal.
    const bool empty = m.data == nullptr || m.rows == 0 || m.cols == 0;
    addValue(out, empty ? DvSize(0) : m.rows);
    addValue(out, empty ? DvSize(0) : m.cols);
    // Rows start stride elements apart, but only cols of them are written. With 2 rows, 3 columns
    // and stride 4, elements 0 to 2 and 4 to 6 count; 3 and 7 are filler and are left out.
    if (!empty)
        for (DvSize r = 0; r < m.rows; ++r)
            add(out, m.data + r * m.stride, m.cols * sizeof(double));
}

void addVector(std::string& out, const DvVector& v)
{
    // A vector without data counts as size 0, whatever its size field holds.
    const DvSize n = v.data == nullptr ? 0 : v.size;
    addValue(out, n);
    if (n)
        add(out, v.data, n * sizeof(double));
}

void addPoints(std::string& out, const TavPointArray& a)
{
    addValue(out, a.size());
    for (DvSize i = 0; i < a.size(); ++i) {
        out += a[i].label.toStdString() + '|';
        addItem(out, a[i].location);
        addItem(out, a[i].position);
    }
}

// Everything the importer hands out, as text (take* last: they exchange).
std::string describe(KorxImport& im, bool ok)
{
    std::string out;
    // A failed import is described in full as well, so both readers must leave the same state
    // behind after an error or an abort.
    out += ok ? "ok " : "failed ";
    addText(out, im.lastError());
    addText(out, im.lastWarning());
    const int frames = im.frameCount();
    addValue(out, frames);
    addValue(out, im.frameRate());
    const QStringList names = im.segmentNames();
    for (const QString& n : names)
        addText(out, n);
    out += "fingers ";
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right}) {
        const QStringList f = im.fingerTrackingSegmentNames(hand);
        for (const QString& n : f)
            addText(out, n);
        for (int s = -1; s <= f.size(); ++s)
            addPoints(out, im.fingerTrackingPointInfoList(hand, s));
    }
    for (int s = -1; s <= names.size(); ++s) {
        addPoints(out, im.pointInfoList(s));
        addValue(out, im.availableSensorData(s).toInt());
    }
    for (int i : im.sensorIndexList())
        addValue(out, i);
    const TavJointArray joints = im.jointInfoList();
    addValue(out, joints.size());
    for (DvSize i = 0; i < joints.size(); ++i) {
        out += joints[i].label.toStdString() + '|';
        addItem(out, joints[i].first);
        addItem(out, joints[i].second);
    }
    addText(out, im.userComment());
    addText(out, im.subjectName());
    // An invalid colour, like an invalid time below, is written as a word, so it can't be mistaken
    // for a real value.
    addText(out, im.subjectColor().isValid() ? im.subjectColor().name(QColor::HexArgb) : QStringLiteral("invalid"));
    addText(out, im.processingQuality());
    addText(out, im.recordingTime().isValid() ? QString::number(im.recordingTime().toMSecsSinceEpoch())
                                              : QStringLiteral("invalid"));
    addText(out, im.originalFilename());
    addText(out, im.configuration());
    addText(out, im.userScenario());
    addText(out, im.korVersion());
    addText(out, im.recordingBuild());
    addValue(out, im.getBiomechanicalModel());
    addValue(out, im.availableActorData().toInt());
    addValue(out, im.availableActorMetadata().toInt());
    addValue(out, im.availableSegmentData().toInt());
    addValue(out, im.availableJointData().toInt());
    addValue(out, im.availableFrameData().toInt());
    addValue(out, int(im.poseBase()));
    const TavMarkerArray markers = im.markers();
    addValue(out, markers.size());
    for (DvSize i = 0; i < markers.size(); ++i) {
        addValue(out, markers[i].frame);
        out += markers[i].text.toStdString() + '|';
    }
    const QMap<QString, QVariant> settings = im.getOriginalExporterSettings();
    // QMap iterates in key order, so the order in which a reader stored the settings does not
    // matter.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        addText(out, it.key() + QLatin1Char('=') + it.value().toString());
    QList<QXmlStreamAttributes> channels;
    im.getExternalChannelAttributes(channels);
    for (const QXmlStreamAttributes& c : channels) {
        out += "channel ";
        for (const QXmlStreamAttribute& a : c) {
            addText(out, a.namespaceUri().toString());
            addText(out, a.name().toString());
            addText(out, a.qualifiedName().toString());
            addText(out, a.value().toString());
            out += a.isDefault() ? "default " : "specified ";
        }
    }
    TavPose special;
    // The result and the pose are both written, so a getter that fails but has already changed its
    // output is noticed. The getters in the frame loop are treated the same way.
    out += im.getTPose(special) ? "tpose " : "no-tpose ";
    addPose(out, special);
    TavPose nullPose;
    out += im.getNullPose(nullPose) ? "npose " : "no-npose ";
    addPose(out, nullPose);
    // With 10 frames k runs from -1 to 10, one past each end; from 2047 frames on it stops at
    // 2047, which bounds the text's size.
    const int shown = std::min(frames + 1, 2048);
    for (int k = -1; k < shown; ++k) {
        TavPose pose;
        out += im.getPose(pose, k) ? "p " : "- ";
        addPose(out, pose);
        TavSensorKinematicsArray sensors;
        out += im.getSampleData(sensors, k) ? "s " : "- ";
        addArray(out, sensors);
        DvMatrix m;
        out += im.getJointAngles(m, k) ? "j " : "- ";
        addMatrix(out, m);
        DvMatrix x;
        out += im.getJointAnglesXzy(x, k) ? "x " : "- ";
        addMatrix(out, x);
        TavKinematicState com;
        out += im.getCenterOfMass(com, k) ? "c " : "- ";
        addItem(out, com);
        DvVector g;
        out += im.getGlobalPosition(g, k) ? "g " : "- ";
        addVector(out, g);
        // Each pair of frame and channel is visited once, so what a take leaves behind in the
        // store is not read again here.
        for (int c = -1; c <= int(channels.size()); ++c) {
            ExternalData e;
            out += im.takeExternalData(e, k, c) ? "e " : "- ";
            addValue(out, e.channel);
            addValue(out, e.sample);
            addVector(out, e.values);
        }
    }
    return out;
}

struct Outcome {
    std::string state;
    QStringList warnings;
    QStringList calls;
    // Not compared itself: it decides how strictly compare() matches the host calls.
    KorxImport::ReadBy readBy = KorxImport::ReadBy::None;
};

// Each run has its own importer and reporter, so nothing carries over between the two readers. The
// reader must be chosen before initialize, which does the reading.
Outcome import(const QString& path, KorxImport::Reader reader, int abortAt, bool user)
{
    Outcome o;
    KorxImport importer;
    importer.setReader(reader);
    Reporter reporter;
    reporter.importer = &importer;
    reporter.abortAt = abortAt;
    reporter.user = user;
    QStringList warnings;
    g_warnings = &warnings;
    const bool ok = importer.initialize(path, &reporter);
    // Reset before describe(), so only the warnings of the import itself are compared, not those a
    // getter may give.
    g_warnings = nullptr;
    o.readBy = importer.readBy();
    o.state = describe(importer, ok);
    o.warnings = warnings;
    o.calls = reporter.log;
    importer.finalize(false);
    return o;
}

[[noreturn]] void differ(const char* what, const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    // Shows up to 200 characters before the first difference and 200 from it on: at 1000 the
    // excerpt covers 800 to 1199. As i never passes the end of the shorter text, from is a valid
    // start for both.
    const size_t from = i > 200 ? i - 200 : 0;
    std::fprintf(stderr, "fast and reference readers differ in %s at %zu\n  fast:      %s\n  reference: %s\n", what,
                 i, a.substr(from, 400).c_str(), b.substr(from, 400).c_str());
    std::abort();
}

void compare(const QString& path, int abortAt, bool user)
{
    // Both runs read the same file with the same abort; only the choice of reader differs.
    const Outcome fast = import(path, KorxImport::Reader::Auto, abortAt, user);
    const Outcome reference = import(path, KorxImport::Reader::Reference, abortAt, user);
    if (abortAt < 0 && qEnvironmentVariableIsSet("KORX_DIFF_VERBOSE"))
        std::fprintf(stderr, "%s: %s\n", qPrintable(path),
                     fast.readBy == KorxImport::ReadBy::Fast ? "fast reader" : "declined to the reference reader");
    if (fast.state != reference.state)
        differ("the stores", fast.state, reference.state);
    if (fast.warnings != reference.warnings)
        differ("the warnings", fast.warnings.join(QLatin1Char('\n')).toStdString(),
               reference.warnings.join(QLatin1Char('\n')).toStdString());
    // The first call (progress 0) opens the import; the reference reader's
    // calls come last, after those of a fast reader that declined; they are
    // all there when it did not.
    const QStringList& f = fast.calls;
    const QStringList& r = reference.calls;
    // With reference calls P, A, B and a fast reader that declined after A, the fast list is P, A,
    // A, B. Its first entry matches P, and its last two, from index 2, match A, B; the extra A
    // between them is accepted.
    const bool tailMatches = !r.isEmpty() && f.size() >= r.size() && f.first() == r.first() &&
                             f.mid(f.size() - (r.size() - 1)) == r.mid(1);
    // A file the fast reader finished by itself gets no such allowance: the two lists must be
    // equal.
    if (fast.readBy == KorxImport::ReadBy::Fast ? f != r : !tailMatches)
        differ("the calls of the host", f.join(QLatin1Char(',')).toStdString(), r.join(QLatin1Char(',')).toStdString());
}

// Under libFuzzer (which calls LLVMFuzzerInitialize) one abort per input,
// chosen by it, for speed; the seed corpus replay tries each.
bool g_fuzzing = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fuzzing = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Set again for each input, which changes nothing after the first, and needed before compare()
    // or no warnings would be collected.
    qInstallMessageHandler(&capture);
    const QString& path = inputPath();
    {
        // The scope closes the file before the importers open it by name.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        if (size > 0)
            f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // No abort, then one from each of the first calls.
    compare(path, -1, false);
    if (g_fuzzing) {
        // The hash depends on the input alone, so a finding replays with the same abort. The
        // unsigned arithmetic wraps by definition. An empty input keeps the start value, which
        // gives h % 6 = 1 and an odd h >> 8: an abort at call 1 through the importer's own abort.
        quint32 h = 2166136261u;
        for (size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 16777619u;
        compare(path, int(h % 6), (h >> 8) & 1);
        return 0;
    }
    // Covers the range h % 6 can give, each in both ways: with the run above that makes 13
    // comparisons, or 26 imports, per input.
    for (int at = 0; at <= 5; ++at) {
        compare(path, at, false);
        compare(path, at, true);
    }
    return 0;
}
