// Scene table shared by the kit's file tests: each entry builds a scene the
// way the exporter does, and says what a reader must find in the file.
#pragma once

#include "fbxkit/fbxkit.h"
#include "fbxkit/fbxsdk_common.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <davrel_spawn.h>

namespace fbxtest {

using namespace fbxkit;

// What the reader must report for one node. addNode fills it in while it builds the node.
struct ExpectedModel {
    std::string name, type, parent;  // parent "" = scene root
    int inherit;
    FbxDouble3 t;
};

// Times and values run in parallel, one pair per key.
struct ExpectedCurve {
    std::string key;              // "model/Lcl Rotation/X"
    std::vector<double> seconds;  // key times
    std::vector<float> values;
};

// One scene with its expectations. The name, mode and rate are set when the case is made; models,
// curves, stack and span are filled in by build, so they are valid only after it has run.
struct Case {
    std::string name;
    FbxTime::EMode mode = FbxTime::eFrames60;
    double rate = 60.0;           // frames per second the file declares
    std::vector<ExpectedModel> models;
    std::vector<ExpectedCurve> curves;
    std::string stack;            // name of the animation stack
    bool animated = false;        // the scene has a stack
    double start = 0, stop = 0;   // stack span in seconds
    // Gets the Case as an argument because cases are copied into the table; a reference to the
    // original would be dangling by the time it is called.
    std::function<void(FbxManager*, FbxScene*, Case&)> build;
};

// One key per frame at a fixed rate, values from `value(k)`.
inline void keyCurve(FbxNode* node, FbxPropertyDouble3& prop, FbxAnimLayer* layer, const char* channel, int keys,
                     FbxTime::EMode mode, const std::function<float(int)>& value, Case* c)
{
    // Makes the curve node even when there are no keys, so the scene can hold an empty curve.
    prop.GetCurveNode(layer, true);
    FbxAnimCurve* curve = prop.GetCurve(layer, prop.GetName(), channel, true);
    ExpectedCurve e;
    e.key = std::string(node->GetName()) + "/" + prop.GetName().Buffer() + "/" + channel;
    for (int k = 0; k < keys; ++k) {
        FbxTime t;
        // The frame number alone carries the time: frame 24 at 12.5 frames per second is 1.92
        // seconds.
        t.SetTime(0, 0, 0, k, 0, mode);
        curve->KeyModifyBegin();
        const int i = curve->KeyAdd(t);
        curve->KeySetValue(i, value(k));
        curve->KeySetInterpolation(i, FbxAnimCurveDef::eInterpolationLinear);
        // Asks for room in the middle of keying, once per key. At most the first call reserves
        // anything; the later ones find enough room. The keys already set must survive it.
        if (std::string(channel) == "X" && prop.GetName() == "Lcl Translation")
            curve->ResizeKeyBuffer(keys);
        curve->KeyModifyEnd();
        // Taken from the key's own FbxTime, so the expectation includes the rounding to whole
        // units.
        e.seconds.push_back(t.GetSecondDouble());
        e.values.push_back(value(k));
    }
    // Curves without keys are not expected in the file.
    if (c && keys > 0)
        c->curves.push_back(e);
}

inline FbxNode* addNode(FbxManager* m, FbxNode* parent, const char* name, FbxNodeAttribute* attr,
                        FbxDouble3 t, FbxDouble3 r, int inherit, Case& c, const char* type)
{
    FbxNode* n = FbxNode::Create(m, name);
    if (attr)
        n->SetNodeAttribute(attr);
    n->LclTranslation.Set(t);
    n->LclRotation.Set(r);
    // A negative value leaves the node's own inherit type alone, and the expectation below then
    // counts on that being 1.
    if (inherit >= 0)
        n->SetTransformationInheritType(FbxTransform::EInheritType(inherit));
    parent->AddChild(n);
    // Only the scene root has no parent, so its direct children are recorded with an empty parent
    // name.
    c.models.push_back({name, type, parent->GetParent() ? parent->GetName() : "", inherit < 0 ? 1 : inherit, t});
    return n;
}

// The global mode belongs to the process and outlasts the case, so each build calls this before it
// makes any times. The scene needs the rate itself only for a custom mode.
inline void setRate(FbxScene* scene, Case& c)
{
    FbxTime::SetGlobalTimeMode(c.mode, c.rate);
    scene->GetGlobalSettings().SetTimeMode(c.mode);
    if (c.mode == FbxTime::eCustom)
        scene->GetGlobalSettings().SetCustomFrameRate(c.rate);
}

inline void info(FbxManager* m, FbxScene* s)
{
    FbxDocumentInfo* i = FbxDocumentInfo::Create(m, "SceneInfo");
    i->mTitle = "Kit test scene";
    // The quotes inside the text make the writer deal with characters that need escaping.
    i->mSubject = "Subject \"quoted\"";
    i->mAuthor = "Tests";
    i->mRevision = "1";
    i->mKeywords = "kit test";
    i->mComment = "comment";
    s->SetDocumentInfo(i);
}

// The stack and layer; the span is set from the keys afterwards.
inline FbxAnimLayer* animation(FbxScene* s, Case& c, const char* take = "take")
{
    FbxAnimStack* stack = FbxAnimStack::Create(s, take);
    FbxAnimLayer* layer = FbxAnimLayer::Create(s, "Davrel Animation Layer");
    stack->AddMember(layer);
    c.stack = take;
    c.animated = true;
    return layer;
}

// Ends the span on the last key, not one frame after it: 25 keys end on frame 24. With no key or
// one key, start and stop are both zero. The scene must already have its stack, so animation comes
// first.
inline void span(FbxScene* s, Case& c, int keys)
{
    FbxTime a, b;
    a.SetTime(0, 0, 0, 0, 0, c.mode);
    b.SetTime(0, 0, 0, keys > 0 ? keys - 1 : 0, 0, c.mode);
    s->GetAnimStack(0)->SetLocalTimeSpan(FbxTimeSpan(a, b));
    c.start = a.GetSecondDouble();
    c.stop = b.GetSecondDouble();
}

// A three-bone skeleton (Hips > Spine > Head) under a root "Reference",
// with a marker "Box" beside it; Hips translation and every rotation keyed.
inline Case skeletonCase(const std::string& name, int keys, FbxTime::EMode mode, double rate)
{
    Case c;
    c.name = name;
    c.mode = mode;
    c.rate = rate;
    // keys is captured by value because the build runs after this function has returned. The inner
    // c is the case being written, not the local one.
    c.build = [keys](FbxManager* m, FbxScene* s, Case& c) {
        setRate(s, c);
        info(m, s);
        FbxAnimLayer* layer = animation(s, c);
        FbxSkeleton* rootAttr = FbxSkeleton::Create(m, "Reference");
        rootAttr->SetSkeletonType(FbxSkeleton::eRoot);
        // The only node here built with -1, so it covers the untouched inherit type.
        FbxNode* root = addNode(m, s->GetRootNode(), "Reference", rootAttr, {0, 0, 0}, {0, 0, 0}, -1, c, "Root");
        const char* names[3] = {"Hips", "Spine", "Head"};
        const FbxDouble3 offsets[3] = {{0, 95, 0}, {0, 12.5, 0}, {0, 40, 0}};
        FbxNode* parent = root;
        std::vector<FbxNode*> bones;
        for (int b = 0; b < 3; ++b) {
            FbxSkeleton* a = FbxSkeleton::Create(m, names[b]);
            a->SetSkeletonType(FbxSkeleton::eLimbNode);
            // Each bone becomes the parent of the next, which makes a chain of the three.
            parent = addNode(m, parent, names[b], a, offsets[b], {0, 0, 0}, 1, c, "LimbNode");
            bones.push_back(parent);
        }
        FbxMarker* marker = FbxMarker::Create(m, "Box");
        marker->SetType(FbxMarker::eStandard);
        marker->Look.Set(FbxMarker::eLightCross);
        addNode(m, s->GetRootNode(), "Box", marker, {10, 20, 30}, {0, 0, 0}, 2, c, "Marker");
        // Both curve nodes are made for every bone, but translation is keyed only on the hips.
        // Spine and head thus have translation nodes without curves, and no such curves are
        // expected.
        for (FbxNode* n : bones) {
            n->LclRotation.GetCurveNode(layer, true);
            n->LclTranslation.GetCurveNode(layer, true);
        }
        FbxNode* hips = bones[0];
        // The keyed values are multiples of a quarter and small, so a float holds them exactly.
        keyCurve(hips, hips->LclTranslation, layer, "X", keys, c.mode, [](int k) { return 0.5f * float(k % 1000); }, &c);
        keyCurve(hips, hips->LclTranslation, layer, "Y", keys, c.mode, [](int k) { return 95.0f + float(k % 7); }, &c);
        keyCurve(hips, hips->LclTranslation, layer, "Z", keys, c.mode, [](int k) { return -0.25f * float(k % 400); }, &c);
        for (size_t b = 0; b < bones.size(); ++b) {
            const float base = 10.0f * float(b + 1);
            keyCurve(bones[b], bones[b]->LclRotation, layer, "X", keys, c.mode, [base](int k) { return base + float(k % 50); }, &c);
            // A curve that stays at zero is still keyed and still expected.
            keyCurve(bones[b], bones[b]->LclRotation, layer, "Y", keys, c.mode, [](int) { return 0.0f; }, &c);
            keyCurve(bones[b], bones[b]->LclRotation, layer, "Z", keys, c.mode, [base](int k) { return -base + 0.5f * float(k % 20); }, &c);
        }
        span(s, c, keys);
    };
    return c;
}

// One null "Reference" with three translation keys at frames 0, 1, 2.
inline Case oneNullCase(const std::string& name, FbxTime::EMode mode, double rate, int keys = 3)
{
    Case c;
    c.name = name;
    c.mode = mode;
    c.rate = rate;
    // With no keys the scene has a stack, a layer and the null, but no expected curve.
    c.build = [keys](FbxManager* m, FbxScene* s, Case& c) {
        setRate(s, c);
        FbxAnimLayer* layer = animation(s, c);
        FbxNull* attr = FbxNull::Create(m, "Reference");
        FbxNode* n = addNode(m, s->GetRootNode(), "Reference", attr, {1, 2, 3}, {0, 0, 0}, 1, c, "Null");
        keyCurve(n, n->LclTranslation, layer, "X", keys, c.mode, [](int k) { return 1.0f + 10.0f * float(k); }, &c);
        span(s, c, keys);
    };
    return c;
}

// One null keyed at raw kit times (1/141,120,000 s), as the exporter sets
// them, with a stack named `take` and a node named `node`.
inline Case rawTimesCase(const std::string& name, std::vector<long long> counts, const std::string& take = "take",
                         const std::string& node = "Reference")
{
    Case c;
    c.name = name;
    c.mode = FbxTime::eCustom;
    c.rate = 240.0;
    c.build = [counts, take, node](FbxManager* m, FbxScene* s, Case& c) {
        setRate(s, c);
        FbxAnimLayer* layer = animation(s, c, take.c_str());
        FbxNode* n = addNode(m, s->GetRootNode(), node.c_str(), FbxNull::Create(m, node.c_str()), {0, 0, 0},
                             {0, 0, 0}, 1, c, "Null");
        n->LclTranslation.GetCurveNode(layer, true);
        FbxAnimCurve* curve = n->LclTranslation.GetCurve(layer, "Lcl Translation", "X", true);
        ExpectedCurve e;
        e.key = node + "/Lcl Translation/X";
        for (size_t k = 0; k < counts.size(); ++k) {
            // Sets the time directly as units, so no frame rate has a part in it.
            const int i = curve->KeyAdd(FbxTime(counts[k]));
            curve->KeySetValue(i, float(k));
            curve->KeySetInterpolation(i, FbxAnimCurveDef::eInterpolationLinear);
            // Divides by the units per second here instead of asking FbxTime, which makes the
            // expected time independent of the kit's own conversion.
            e.seconds.push_back(double(counts[k]) / 141120000.0);
            e.values.push_back(float(k));
        }
        c.curves.push_back(e);
        s->GetAnimStack(0)->SetLocalTimeSpan(FbxTimeSpan(FbxTime(counts.front()), FbxTime(counts.back())));
        c.start = e.seconds.front();
        c.stop = e.seconds.back();
    };
    return c;
}

// The cases run from a scene without animation through key counts of 0, 1 and 10000 to every
// listed frame rate and the raw times. Nothing is built here; that happens in writeCase.
inline std::vector<Case> sceneTable()
{
    std::vector<Case> t;
    Case empty;
    empty.name = "empty";
    empty.mode = FbxTime::eFrames30;
    empty.rate = 30;
    // Sets the rate only, so there are no nodes besides the root and no stack, and animated stays
    // false.
    empty.build = [](FbxManager*, FbxScene* s, Case& c) { setRate(s, c); };
    t.push_back(empty);
    t.push_back(oneNullCase("one_null", FbxTime::eFrames60, 60, 0));
    t.push_back(skeletonCase("skeleton_0_keys", 0, FbxTime::eFrames60, 60));
    t.push_back(skeletonCase("skeleton_1_key", 1, FbxTime::eFrames60, 60));
    t.push_back(skeletonCase("skeleton_10000_keys", 10000, FbxTime::eFrames60, 60));
    // The 25 keys span 24 frames, or 1.92 seconds. Each frame is 11289600 units.
    t.push_back(skeletonCase("custom_12_5", 25, FbxTime::eCustom, 12.5));
    static const struct {
        FbxTime::EMode mode;
        double rate;
    } modes[] = {{FbxTime::eFrames120, 120}, {FbxTime::eFrames100, 100}, {FbxTime::eFrames60, 60},
                 {FbxTime::eFrames50, 50}, {FbxTime::eFrames48, 48}, {FbxTime::eFrames30, 30},
                 {FbxTime::eFrames30Drop, 30}, {FbxTime::eNTSCDropFrame, 30000.0 / 1001},
                 {FbxTime::eNTSCFullFrame, 30000.0 / 1001}, {FbxTime::ePAL, 25}, {FbxTime::eFrames24, 24},
                 {FbxTime::eFrames1000, 1000}, {FbxTime::eFilmFullFrame, 24000.0 / 1001},
                 {FbxTime::eFrames96, 96}, {FbxTime::eFrames72, 72},
                 {FbxTime::eFrames59dot94, 60000.0 / 1001}, {FbxTime::eFrames119dot88, 120000.0 / 1001}};
    // Names a case by the number of its mode, which keeps modes of equal rate apart, such as the
    // two at 30.
    for (const auto& m : modes)
        t.push_back(oneNullCase("mode_" + std::to_string(int(m.mode)), m.mode, m.rate));
    // Raw counts: negative times, one hour at 240 Hz (every 240th of a second
    // is 588,000 units), and a day's last millisecond; an empty take name and
    // names that need quoting or are not ASCII.
    t.push_back(rawTimesCase("raw_negative", {-2 * 141120000LL, -141120, 0, 141120}));
    // The last two keys are 588000 units apart, one 240th of a second, and show whether
    // neighbouring keys stay distinct an hour in.
    t.push_back(rawTimesCase("raw_hour_240", {0, 588000, 3600LL * 141120000 - 588000, 3600LL * 141120000}));
    // 86399999 milliseconds of 141120 units each are 12192767858880 units, far more than 32 bits
    // hold.
    t.push_back(rawTimesCase("raw_day", {0, 86399999LL * 141120}, "", "H\u00fcfte \"quoted\" a::b"));
    return t;
}

// Builds and writes one case; false (with the printed reason) on failure.
inline bool writeCase(Case& c, const std::string& file, const char* format)
{
    FbxManager* m = nullptr;
    FbxScene* s = nullptr;
    InitializeSdkObjects(m, s);
    // build appends to both lists, so without this a case written a second time, say in another
    // format, would expect everything twice.
    c.models.clear();
    c.curves.clear();
    c.build(m, s, c);
    const bool ok = SaveScene(m, s, file.c_str(), format, false);
    // Runs after a failed save as well, so the manager and its scene don't outlive the case.
    DestroySdkObjects(m, false);
    return ok;
}

// Runs the independent reader over the files; one summary per file, by path.
inline std::map<std::string, QJsonObject> readBack(const QStringList& files, QString* failure)
{
    std::map<std::string, QJsonObject> out;
    davrel::SpawnedChild p;
    if (!p.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral(DAVREL_SOURCE_DIR "/platform/fbxkit/tests/fbx_check.py")} + files)) {
        *failure = QStringLiteral("python3 did not start");
        return out;
    }
    if (!p.waitForFinished(300000)) {
        *failure = QStringLiteral("python3 did not finish: ") + QString::fromUtf8(p.err());
        return out;
    }
    const QList<QByteArray> lines = p.out().split('\n');
    for (const QByteArray& line : lines) {
        // The reader prints one JSON object per line; the output's final line break leaves an
        // empty piece after the split.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // A line that isn't a JSON object ends up under an empty name, as does one without a file
        // entry.
        out[o.value(QStringLiteral("file")).toString().toStdString()] = o;
    }
    // Compares counts only: three files and two summaries set the failure, and the two are still
    // returned. The paths passed in must differ, since equal ones would share an entry.
    if (out.size() != size_t(files.size()))
        *failure = QStringLiteral("reader output incomplete: ") + QString::fromUtf8(p.err());
    return out;
}

}  // namespace fbxtest
