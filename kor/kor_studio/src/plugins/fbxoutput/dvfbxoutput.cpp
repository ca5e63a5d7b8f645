/*
 * Runs one FBX export around the work that a rig adds to it: initialize checks the input and
 * builds the scene, exportFrame turns a host frame into keys, and finalize unrolls the rotations,
 * saves and frees the kit objects. The calls have to come in that order, with frames rising,
 * because the first accepted frame fixes firstUsedFrame and the start time that later keys are
 * counted from. Within exportFrame, useThisFrame picks the frame, setKeyTime moves the shared
 * keyTime, and the key writers then put their values at that time. The manager and scene pointers
 * tell whether an export is open, and release closes it. Failures return false with a text in
 * errorText, but a refused preset or naming is thrown out of initialize.
 */
#include "dvfbxoutput.h"

#include "posetransformfbx.h"
#include "rotationkeys.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_quaternion.h>
#include <davrel_vector3.h>
#include <dvexception.h>
#include <korsettings.h>

#include <fbxkit/fbxsdk_common.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

using namespace fbxkit;

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

int skipOf(int frameSkip) { return frameSkip < 0 ? 0 : frameSkip; }

// The kit's report (its banner, the file format, "Program Success!") goes
// through Qt's message channel as the plug-ins' other diagnostics do: the
// host decides whether it is shown; failures reach the host as lastError().
void kitLine(const char* line) { qInfo("%s", line); }

// Rounds the quotient down, where C++ division rounds towards zero. With a = -1 and b = 86400000,
// a / b is 0 with remainder -1, the signs differ, and the result becomes -1: a time just before
// the epoch belongs to the day before it. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Maps a two-way setting to 0 or 1, accepting the name in any case or the digit. A null
// synchronizer or an empty value counts as choice 0 and returns its name. Any other text returns 2
// together with the text, so that the caller can quote it in its message; nothing is thrown here.
QPair<int, QString> readChoice(AbstractSettingsSynchronizer* synchronizer, const char* key, const char* zero,
                               const char* one)
{
    const QString text = synchronizer ? synchronizer->value(QLatin1String(key)).toString() : QString();
    if (text.isEmpty())
        return qMakePair(0, QString::fromLatin1(zero));
    if (text.compare(QLatin1String(zero), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return qMakePair(0, text);
    if (text.compare(QLatin1String(one), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return qMakePair(1, text);
    return qMakePair(2, text);
}

} // namespace

// Tidies separators and dots only: a relative path stays relative, unlike fileName in initialize,
// which is made absolute first.
QString resolvePath(const QString& path)
{
    return QDir::cleanPath(path);
}

// The host is kept by reference and the synchronizer as a plain pointer, so both must outlive this
// object. The synchronizer may be null; the settings are then read as empty values.
DvFbxOutput::DvFbxOutput(AbstractKorStudioPluginInterface& host_, AbstractSettingsSynchronizer* synchronizer_)
    : QObject(nullptr), host(host_), synchronizer(synchronizer_), keyTime(new FbxTime(0))
{
}

DvFbxOutput::~DvFbxOutput()
{
    // An export that never reached finalize() still frees its kit objects.
    release(false);
}

QString DvFbxOutput::lastError() const
{
    return errorText;
}

QPair<int, QString> DvFbxOutput::readPreset(AbstractSettingsSynchronizer* synchronizer)
{
    return readChoice(synchronizer, "outputPreset", "Nodes", "Skeleton");
}

QPair<int, QString> DvFbxOutput::readNaming(AbstractSettingsSynchronizer* synchronizer)
{
    return readChoice(synchronizer, "naming", "default", "unreal");
}

// Throws DvException for a preset or naming that readChoice answers with 2; initialize does not
// catch it. The preset is only checked here, not stored. A missing value is an invalid QVariant
// and reads as 0, false or empty text, which replaces the member defaults of the header: without
// timeStart, for example, timeFromZero becomes true.
void DvFbxOutput::loadSettings()
{
    const QPair<int, QString> preset = readPreset(synchronizer);
    if (preset.first == 2) {
        DvString message("Invalid outputPreset: ");
        message << preset.second.toUtf8().constData();
        throw DvException(33, message);
    }
    const QPair<int, QString> name = readNaming(synchronizer);
    if (name.first == 2) {
        DvString message("Invalid naming convention: ");
        message << name.second.toUtf8().constData();
        throw DvException(33, message);
    }
    naming = name.first;
    auto value = [this](const char* key) {
        return synchronizer ? synchronizer->value(QLatin1String(key)) : QVariant();
    };
    outputScale = value("outputScale").toDouble();
    dynamicTime = value("timeIncrementMode").toInt() == 1;
    timeFromZero = value("timeStart").toInt() == 0;
    useCalibrationPose = value("useCalibrationPose").toBool();
    // A negative skip counts as none: it would divide by zero.
    frameSkip = skipOf(value("frameSkip").toInt());
    walkOnTheSpot = value("walkOnTheSpot").toBool();
    exportFormat = value("exportFormat").toString();
}

// Can be called at any time and more than once, since each step copes with what is already gone.
// errorText and nodeNames are left alone, so a message set before the call survives it. keyedNodes
// holds plain pointers into the scene and has to be emptied along with it.
void DvFbxOutput::release(bool reportSuccess)
{
    // The workers are done with the curves before these go.
    rotationKeys.reset();
    if (manager)
        DestroySdkObjects(manager, reportSuccess);
    manager = nullptr;
    scene = nullptr;
    animStack = nullptr;
    animLayer = nullptr;
    keyedNodes.clear();
    delete poseTransform;
    poseTransform = nullptr;
    cachedPose = KorPoseObject();
    haveCachedPose = false;
    calibrationPose = KorPoseObject();
    haveCalibrationPose = false;
}

bool DvFbxOutput::initialize(const QString& name)
{
    host.logUsageEvent(QStringLiteral("FileExportedFBX"));
    loadSettings();

    // Closes an export left open by an earlier initialize; the members below are then reset so
    // that no frame number, time or key count of that export carries over.
    release(false);
    errorText.clear();
    nodeNames.clear();
    keyedNodes.clear();
    firstUsedFrame = -1;
    firstFrameTime = 0;
    startTimeCode = TimeCode();
    haveKeys = false;
    dayStartMs = 0;
    animationStart = animationStop = FbxTime(0);
    keyTime->Set(0);

    if (name.isEmpty()) {
        qWarning("( %d ): %s %s", 94, "initialize", "No valid filename retrieved");
        errorText = tr("No file name was given for the FBX export.");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too; isfinite then refuses infinity.
    const double hostRate = host.frameRate();
    if (!(hostRate > 0.0) || !std::isfinite(hostRate)) {
        errorText = tr("The recording's frame rate (%1) is not a positive number; no key times can be computed.")
                        .arg(hostRate);
        return false;
    }
    // A scale outside the range writes infinite numbers (or an infinite
    // unit) or a figure collapsed to a point.
    if (!KorSettings::outputScaleWorks(outputScale)) {
        errorText = KorSettings::outputScaleRefusal(
            synchronizer ? synchronizer->value(QStringLiteral("outputScale")).toString() : QString::number(outputScale));
        return false;
    }
    fileName = QDir::cleanPath(QFileInfo(name).absoluteFilePath());

    // The take is named after the file, without its last suffix and without what follows the first
    // '#': "walk#2.fbx" gives "walk", and "walk.a.fbx" gives "walk.a". KeepEmptyParts makes sure
    // the list has an entry for first(), even when the name starts with '#'; the take name is then
    // empty.
    const QFileInfo info(fileName);
    QString base = info.fileName();
    const QString suffix = info.suffix();
    if (base.contains(QLatin1Char('.')))
        base.chop(suffix.size() + 1);
    takeName = base.split(QLatin1Char('#'), Qt::KeepEmptyParts).first();

    // The sink is set before the kit objects are made, so that lines written while they start up
    // already go through kitLine.
    SetMessageSink(&kitLine);
    InitializeSdkObjects(manager, scene);
    // The file's unit is the one its numbers are in: outputScale units per
    // metre.
    scene->GetGlobalSettings().SetSystemUnit(FbxSystemUnit(100.0 / outputScale));

    FbxDocumentInfo* document = FbxDocumentInfo::Create(manager, "SceneInfo");
    document->mTitle = "Davrel Kor Exported Scene";
    document->mSubject = "Export of an Davrel Kor Motion Capture";
    document->mAuthor = "Davrel Kor";
    document->mRevision = "2026.4.0";
    document->mKeywords = "Kor Mocap Motion Capture";
    document->mComment = host.userComment().toUtf8().constData();
    scene->SetDocumentInfo(document);

    // The kit's texts are UTF-8, the take's name too.
    animStack = FbxAnimStack::Create(scene, takeName.toUtf8().constData());
    animLayer = FbxAnimLayer::Create(scene, "Davrel Animation Layer");
    animStack->AddMember(animLayer);

    // The rig builds its nodes here with manager, scene and animLayer ready, but exportedRate,
    // timeMode and the key counts are worked out only further down, so initScene must not rely on
    // them. curvesPerFrame, in turn, is asked after this call and can look at the finished scene.
    if (!initScene(QStringLiteral("Reference"))) {
        if (errorText.isEmpty())
            errorText = tr("The FBX scene could not be built.");
        return false;
    }

    startOffsetMs = host.recordStartTime().toMSecsSinceEpoch();
    const std::int64_t k = std::int64_t(frameSkip) + 1;
    // One frame out of k is kept, so the rate drops by the same factor: 60 frames per second with
    // a frameSkip of 1 export as 30.
    exportedRate = hostRate / double(k);
    // Every exported frame gets a key: the count rounds up.
    expectedKeyCount = int((std::int64_t(host.frameCount()) + k - 1) / k);
    // Counts both ends of the range, in 64 bits so that the difference cannot overflow. Frames 10
    // to 20 are 11 frames; with k = 3 they need (11 + 2) / 3 = 4 keys, for frames 10, 13, 16 and
    // 19. The max keeps a range whose end lies before its start from giving a negative count.
    const std::int64_t range = std::int64_t(host.lastFrame()) - host.firstFrame() + 1;
    reservedKeys = int(std::min<std::int64_t>(expectedKeyCount, std::max<std::int64_t>(0, range + k - 1) / k));
    firstUsedFrame = -1;

    // A rate that matches none of the kit's modes comes back as eDefaultMode and is exported as a
    // custom rate. The rate goes to the global time mode as well as to the scene: setKeyTime
    // converts frames to time with timeMode, and eCustom says nothing about the rate by itself.
    timeMode = FbxTime::ConvertFrameRateToTimeMode(exportedRate, 1e-8);
    if (timeMode == FbxTime::eDefaultMode)
        timeMode = FbxTime::eCustom;
    FbxTime::SetGlobalTimeMode(timeMode, exportedRate);
    scene->GetGlobalSettings().SetTimeMode(timeMode);
    if (timeMode == FbxTime::eCustom)
        scene->GetGlobalSettings().SetCustomFrameRate(exportedRate);

    // Cleared before the first frame, because setKeyTime builds both the start time code and the
    // dynamic key times on this offset.
    if (timeFromZero)
        startOffsetMs = 0;

    // A binary file keys each curve with an 8-byte time and a 4-byte value
    // and cannot pass 4 GiB: a take that would is refused before any frame.
    const bool binary = !exportFormat.toLower().contains(QLatin1String("ascii"));
    // Takes 12 bytes per key and multiplies in 64 bits. 4,000,000 frames of 100 curves need
    // 4,800,000,000 bytes, which is over the limit of 4,294,967,295, and are refused with 4800 MB
    // in the message. A curvesPerFrame of 0 makes the product 0, so such a scene passes this test
    // whatever its length.
    const std::int64_t keyBytes = std::int64_t(expectedKeyCount) * curvesPerFrame() * 12;
    if (binary && keyBytes > std::int64_t(0xFFFFFFFF)) {
        errorText = tr("\"%1\" cannot be written: %2 frames of %3 curves need %4 MB of keys, more than the 4 GiB "
                       "of a binary FBX file. Export fewer frames, skip frames or choose the ASCII format.")
                        .arg(fileName)
                        .arg(expectedKeyCount)
                        .arg(curvesPerFrame())
                        .arg(keyBytes / 1000000);
        release(false);
        return false;
    }
    return true;
}

std::int64_t DvFbxOutput::curvesPerFrame() const
{
    return 0;  // not known before the frames for an object scene
}

// Holds a single pose, so the calls that useThisFrame, setKeyTime and framePose make for one frame
// ask the host once. The reference points at the cache: asking for another frame overwrites what
// it refers to, so do not keep it across frames.
const KorPoseObject& DvFbxOutput::hostPose(int frame)
{
    if (!haveCachedPose || cachedFrame != frame) {
        cachedPose = host.pose(frame);
        cachedFrame = frame;
        haveCachedPose = true;
    }
    return cachedPose;
}

// Relies on useThisFrame having run for this frame, since that is where firstUsedFrame is set. The
// calibration pose is fetched on first need and stays until release.
const KorPoseObject& DvFbxOutput::framePose(int frame)
{
    if (useCalibrationPose && frame == firstUsedFrame) {
        if (!haveCalibrationPose) {
            calibrationPose = host.nullPose();
            haveCalibrationPose = true;
        }
        return calibrationPose;
    }
    return hostPose(frame);
}

// The start check comes first, so that a frame stamped before the recording's start can never
// become firstUsedFrame. Skipping counts from the first accepted frame and not from 0: with a
// frameSkip of 2 and a first frame of 10, frames 10, 13 and 16 pass. Validity is not judged here;
// that is left to setKeyTime.
bool DvFbxOutput::useThisFrame(int frame)
{
    const KorPoseObject& pose = hostPose(frame);
    // A pose without a time stamp (absolute time 0, as a KORX file without
    // time codes gives it) is not before the start.
    const std::int64_t absolute = pose.hasPose() ? std::int64_t(pose.absoluteTime()) : 0;
    if (absolute != 0 && host.recordStartTime().toMSecsSinceEpoch() > absolute)
        return false;
    if (firstUsedFrame == -1) {
        if (frame >= 0)
            firstUsedFrame = frame;
        return true;
    }
    if (frameSkip <= 0)
        return true;
    return (std::int64_t(frame) - firstUsedFrame) % (std::int64_t(frameSkip) + 1) == 0;
}

// Takes the time from the frame's own pose even when the calibration pose is what gets keyed.
// useThisFrame must have accepted the frame before.
bool DvFbxOutput::setKeyTime(int frame)
{
    const bool first = frame == firstUsedFrame;
    const KorPoseObject& own = hostPose(frame);
    const int t = own.hasPose() ? own.frameTime() : 0;
    const int offset = own.hasPose() ? own.poseOffset().second : 0;

    std::int64_t r = 0;
    // With the calibration pose, times are counted from the first frame, which itself lands on 0:
    // frame times of 500 and 517 become 0 and 17. Without it firstFrameTime stays 0, and they
    // remain 500 and 517.
    if (useCalibrationPose && first) {
        firstFrameTime = t;
        r = 0;
    } else {
        r = std::int64_t(t) - firstFrameTime;
    }
    // Done before the pose is checked, so that the start time code exists even if the first frame
    // turns out invalid and gets no key; fixed-time keys of later frames still count from it. For
    // 3,723,500 ms at 60 frames per second it is 1 h, 2 min, 3 s and int(60 * 500) / 1000 = 30
    // frames.
    if (first) {
        const std::int64_t when = r + startOffsetMs;
        startTimeCode.hours = int((when / 3600000) % 24);
        startTimeCode.minutes = int((when / 60000) % 60);
        startTimeCode.seconds = int((when / 1000) % 60);
        const std::int64_t ms = when - 1000 * (when / 1000);
        // The frame within the second, in frames of the exported rate, as
        // the time mode counts them.
        startTimeCode.frames = int(exportedRate * double(ms)) / 1000;
    }
    // Applied after the time code is taken, so the pose's offset shifts dynamic keys but not fixed
    // ones.
    if (!timeFromZero)
        r -= offset;

    // Checks the pose that will really be keyed. For a first frame with the calibration pose that
    // is the calibration pose, so an invalid pose of the frame itself does not cost it its key.
    const KorPoseObject& pose = framePose(frame);
    if (!pose.hasPose() || !pose.isValid()) {
        errorText = QObject::tr("Received invalid pose data");
        return false;
    }

    if (dynamicTime) {
        const std::int64_t when = r + startOffsetMs;
        // Counted from the start of the first keyed frame's day, so that a
        // recording across midnight keeps its keys in order.
        if (!haveKeys)
            dayStartMs = floorDiv(when, kMsPerDay) * kMsPerDay;
        // A first key at 23:59:59.900 lies at 86,399,900 ms of its day. A frame 200 ms later gets
        // 86,400,100 and not 100, because dayStartMs is set once and then kept. The day is a UTC
        // day, as startOffsetMs counts from the epoch.
        keyTime->Set((when - dayStartMs) * FbxTime::kUnitsPerMillisecond);
    } else {
        // Comes from the frame number and not from a count of keys, so a frame that got no key
        // leaves a gap and the later ones keep their place. With a first frame of 10 and a
        // frameSkip of 2, frame 16 is step 2. The frame argument below is allowed to run past one
        // second.
        const std::int64_t step = (std::int64_t(frame) - firstUsedFrame) / (std::int64_t(frameSkip) + 1);
        keyTime->SetTime(startTimeCode.hours, startTimeCode.minutes, startTimeCode.seconds,
                         startTimeCode.frames + int(step), 0, timeMode);
    }
    // The span ends at the latest call's key, which is the last one in time only if frames arrive
    // in rising order.
    if (!haveKeys) {
        animationStart = animationStop = *keyTime;
        haveKeys = true;
    } else {
        animationStop = *keyTime;
    }
    return true;
}

// Looks an entry up by name once and remembers the outcome: found means that the search was made,
// not that it succeeded, so a missing node is not searched for again. If nodeNames has changed its
// length, the table is rebuilt, which makes pointers returned earlier invalid.
DvFbxOutput::KeyedNode* DvFbxOutput::keyedNode(int k)
{
    if (k < 0 || k >= nodeNames.size())
        return nullptr;
    if (keyedNodes.size() != size_t(nodeNames.size()))
        keyedNodes.assign(size_t(nodeNames.size()), KeyedNode());
    KeyedNode& keyed = keyedNodes[size_t(k)];
    if (!keyed.found) {
        keyed.found = true;
        keyed.node = scene->FindNodeByName(nodeNames[k].toUtf8().constData());
        if (keyed.node) {
            keyed.node->LclRotation.GetCurveNode(animLayer, true);
            keyed.node->LclTranslation.GetCurveNode(animLayer, true);
        }
    }
    return keyed.node ? &keyed : nullptr;
}

// Depends on the order of KeyedNode::Channel: values below RX are translations, and the remainder
// by 3 picks the axis, so RY, which is 4, gives 1 and thus "Y". If no curve can be had, the entry
// stays null, the value is dropped, and writeKey comes back here for the next one.
void DvFbxOutput::firstKey(KeyedNode& keyed, KeyedNode::Channel channel, double value)
{
    FbxPropertyDouble3& property = channel < KeyedNode::RX ? keyed.node->LclTranslation : keyed.node->LclRotation;
    static const char* const kAxes[] = {"X", "Y", "Z"};
    FbxAnimCurve* curve = property.GetCurve(animLayer, property.GetName(), kAxes[channel % 3], true);
    if (!curve)
        return;
    keyed.curves[channel] = curve;
    curve->KeyModifyBegin();
    const int index = curve->KeyAdd(*keyTime);
    curve->KeySetValue(index, float(value));
    curve->KeySetInterpolation(index, FbxAnimCurveDef::eInterpolationLinear);
    curve->ResizeKeyBuffer(reservedKeys);
    curve->KeyModifyEnd();
}

void DvFbxOutput::settleKeys() const
{
    if (rotationKeys)
        rotationKeys->finish();
}

QString DvFbxOutput::reasonOf(const std::exception& e)
{
    if (const auto* dv = dynamic_cast<const DvException*>(&e))
        return QString::fromUtf8(dv->what());
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return tr("Out of memory");
    return QString::fromUtf8(e.what());
}

// Ends the export at once by freeing the kit objects without saving. A later exportFrame then
// stops at its sceneReady test and returns false, with this reason still in errorText.
bool DvFbxOutput::failFrame(int frame, const QString& reason)
{
    finalize(true);
    errorText = tr("Frame %1 could not be exported: %2").arg(frame).arg(reason);
    return false;
}

// Each way out releases the kit objects, so a second call takes the first branch: it returns true
// when aborted and false otherwise. Aborting counts as success, as there is nothing left that
// could fail.
bool DvFbxOutput::finalize(bool aborted)
{
    if (!sceneReady()) {
        // Never initialised, or finalised already: nothing is left to touch.
        release(false);
        if (aborted)
            return true;
        if (errorText.isEmpty())
            errorText = tr("The FBX export was not initialized.");
        return false;
    }
    if (aborted) {
        release(false);
        return true;
    }
    if (nodeNames.isEmpty()) {
        errorText = tr("The recording holds nothing to export: the FBX scene has no nodes.");
        release(false);
        return false;
    }
    if (!haveKeys) {
        errorText = tr("No frame of the export range could be keyed: the file would hold a figure without motion.");
        release(false);
        return false;
    }
    constexpr double kUnrollTolerance = 0.25;
    // The workers unroll the rotations they keyed, each node once (a name
    // that stands twice would unroll its node twice: then all are unrolled
    // here).
    const bool workersUnroll =
        rotationKeys && QSet<QString>(nodeNames.cbegin(), nodeNames.cend()).size() == nodeNames.size();
    if (rotationKeys) {
        try {
            // Needed even when the unrolling is done further down: the filter there has to see
            // complete curves, and errors from keying come out here, where they can still be
            // turned into a message.
            rotationKeys->finish();
            if (workersUnroll)
                rotationKeys->unrollRotations(kUnrollTolerance);
        } catch (const std::exception& e) {
            errorText = tr("The keys could not be made: %1").arg(reasonOf(e));
            release(false);
            return false;
        }
    }

    // Euler angles may jump by a full turn between neighbouring keys, such as from 179 to -179
    // degrees. Linear interpolation would then spin the node almost all the way round, so the
    // curves are made continuous, here with 181 in place of -179.
    FbxAnimCurveFilterUnroll unroll;
    for (const QString& name : nodeNames) {
        unroll.Reset();
        unroll.SetTestForPath(false);
        unroll.SetQualityTolerance(kUnrollTolerance);
        FbxNode* node = scene->FindNodeByName(name.toUtf8().constData());
        if (!node)
            continue;
        FbxAnimCurve* curves[3] = {
            node->LclRotation.GetCurve(animLayer, "Lcl Rotation", "X", false),
            node->LclRotation.GetCurve(animLayer, "Lcl Rotation", "Y", false),
            node->LclRotation.GetCurve(animLayer, "Lcl Rotation", "Z", false),
        };
        // The X curve stands for the whole node: if the workers keyed it, they have unrolled that
        // node already.
        if (workersUnroll && curves[0] && rotationKeys->keysRotation(curves[0]))
            continue;
        unroll.Apply(curves, 3);
    }
    rotationKeys.reset();
    // Set only now because animationStop moves with each keyed frame.
    animStack->SetLocalTimeSpan(FbxTimeSpan(animationStart, animationStop));

    std::string reason;
    const bool saved = SaveScene(manager, scene, fileName.toUtf8().constData(),
                                 exportFormat.toLower().toUtf8().constData(), false, &reason);
    if (!saved)
        errorText = tr("Writing \"%1\" failed: %2").arg(fileName, QString::fromUtf8(reason.c_str()));
    // The result is passed on so that the kit reports success only for a file that was saved.
    release(saved);
    return saved;
}

bool DvFbxOutput::rangeHoldsValidPose()
{
    // The range's first frames may be invalid, as any other: the scene is
    // built when any frame of the range holds a pose to key.
    const int first = host.firstFrame();
    const int last = host.lastFrame();
    for (int frame = first; frame <= last; ++frame) {
        const KorPoseObject pose = host.pose(frame);
        if (pose.hasPose() && pose.isValid())
            return true;
        // Leaves before the increment, which would overflow if the last frame were the largest
        // int.
        if (frame == last)
            break;
    }
    errorText = tr("The export range (frames %1 to %2) holds no valid pose: there is nothing to export.")
                    .arg(first)
                    .arg(last);
    return false;
}

// ---- Object-only scene ---------------------------------------------------------

bool DvFbxOutput::initObjectScene(const QString& rootName, bool useNullNodes)
{
    Q_UNUSED(rootName);
    // Comes before the first node is made, so a range without a valid pose is refused with its own
    // message.
    if (!rangeHoldsValidPose())
        return false;
    FbxNode* root = scene->GetRootNode();
    nodeNames = host.segmentNames();
    if (nodeNames.isEmpty()) {
        errorText = tr("The recording names no objects: there is nothing to export.");
        return false;
    }
    // The order of nodeNames matters, since keyObjects uses an entry's index as the segment index
    // in the pose. The nodes carry the same UTF-8 names that keyedNode searches for later.
    for (const QString& name : nodeNames) {
        const QByteArray utf8 = name.toUtf8();
        FbxNodeAttribute* attribute = nullptr;
        if (useNullNodes) {
            attribute = FbxNull::Create(manager, utf8.constData());
        } else {
            FbxMarker* marker = FbxMarker::Create(manager, utf8.constData());
            marker->SetType(FbxMarker::eStandard);
            marker->Look.Set(FbxMarker::eLightCross);
            attribute = marker;
        }
        FbxNode* node = FbxNode::Create(manager, utf8.constData());
        node->SetNodeAttribute(attribute);
        node->SetTransformationInheritType(FbxTransform::eInheritRrs);
        root->AddChild(node);
    }
    return true;
}

// A skipped frame or an invalid pose returns true, so the host can go on. False means that no
// export is open or that keying threw, and in the second case the export is over. Exceptions are
// stopped here and do not reach the host.
bool DvFbxOutput::exportFrame(int frame)
{
    if (!sceneReady()) {
        if (errorText.isEmpty())
            errorText = tr("The FBX export was not initialized.");
        return false;
    }
    try {
        if (!useThisFrame(frame))
            return true;
        // An invalid pose gets no keys; its message stays in errorText.
        if (!setKeyTime(frame))
            return true;
        const KorPoseObject& pose = framePose(frame);
        if (host.hasBody())
            keyPose(pose);
        else
            keyObjects(pose);
        return true;
    } catch (const std::exception& e) {
        return failFrame(frame, reasonOf(e));
    } catch (...) {
        return failFrame(frame, tr("unknown error"));
    }
}

// Moves the pose into the file's axes by a cyclic swap: X takes the pose's y, Y its z and Z its x.
// With an outputScale of 100, the position (1, 2, 3) is keyed as (200, 300, 100). Each rotation is
// first turned by 90 degrees about Z, and its vector part is then reordered in the same way as the
// position, so the two must be changed together.
void DvFbxOutput::keyObjects(const KorPoseObject& pose)
{
    static const davrel::Quaternion qz = [] {
        davrel::Quaternion q;
        q.setRotateZ(M_PI / 2.0);
        return q;
    }();
    const int segments = pose.segmentStateCount();
    davrel::Quaternion turned;
    davrel::Vector3 e;
    for (int k = 0; k < nodeNames.size(); ++k) {
        // A pose with fewer objects than names is not read beyond its range.
        if (k >= segments)
            break;
        KeyedNode* node = keyedNode(k);
        if (!node)
            continue;
        // Without three coordinates the object gets neither position nor rotation keys for this
        // frame; the other objects are still keyed.
        const DvVector p = pose.pos_g(k);
        if (p.size < 3)
            continue;
        const DvQuaternion q = pose.q_gb(k, PoseBaseDefault);
        turned.setQuatMulQuat(qz, q);
        const double s = outputScale;
        writeKey(*node, KeyedNode::TX, s * p.data[1]);
        writeKey(*node, KeyedNode::TY, s * p.data[2]);
        writeKey(*node, KeyedNode::TZ, s * p.data[0]);
        davrel::Quaternion(turned.w, turned.y, turned.z, turned.x).toEuler(e);
        writeKey(*node, KeyedNode::RX, e[0]);
        writeKey(*node, KeyedNode::RY, e[1]);
        writeKey(*node, KeyedNode::RZ, e[2]);
    }
}
