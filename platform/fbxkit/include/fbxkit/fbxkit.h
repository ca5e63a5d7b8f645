// fbxkit: a small FBX 7.4 writing kit (binary and ASCII encodings).
//
// The kit builds a scene in memory (nodes with their attributes, local
// transforms, animation stacks, layers, curve nodes and keyed curves) and
// writes it as an FBX 7.4 file that common readers (Blender, Assimp, DCC
// tools) import. Everything lives in namespace `fbxkit`; the classes keep the
// roles and the operation names that FBX programmers know, so that exporter
// code reads naturally:
//
//     FbxManager* manager = FbxManager::Create();
//     manager->SetIOSettings(FbxIOSettings::Create(manager, "IOSRoot"));
//     FbxScene* scene = FbxScene::Create(manager, "My Scene");
//     FbxAnimStack* stack = FbxAnimStack::Create(scene, "take");
//     FbxAnimLayer* layer = FbxAnimLayer::Create(scene, "layer");
//     stack->AddMember(layer);
//     FbxNode* node = FbxNode::Create(manager, "Hips");
//     FbxSkeleton* bone = FbxSkeleton::Create(manager, "Hips");
//     bone->SetSkeletonType(FbxSkeleton::eLimbNode);
//     node->SetNodeAttribute(bone);
//     scene->GetRootNode()->AddChild(node);
//     node->LclRotation.GetCurveNode(layer, true);
//     FbxAnimCurve* x = node->LclRotation.GetCurve(layer, "Lcl Rotation", "X", true);
//     x->KeyModifyBegin();
//     int k = x->KeyAdd(FbxTime(0));
//     x->KeySetValue(k, 90.0f);
//     x->KeySetInterpolation(k, FbxAnimCurveDef::eInterpolationLinear);
//     x->KeyModifyEnd();
//     FbxExporter* exporter = FbxExporter::Create(manager, "");
//     exporter->Initialize("out.fbx", registry_index, manager->GetIOSettings());
//     exporter->Export(scene);
//     exporter->Destroy();
//     manager->Destroy();            // frees every object made through it
//
// The calls an exporter makes, by task:
//   set-up, saving, release    InitializeSdkObjects, SaveScene, DestroySdkObjects
//                              (fbxkit/fbxsdk_common.h; SaveScene picks the writer
//                              whose description contains "binary" or "ascii")
//   document texts             FbxDocumentInfo::Create(manager, "SceneInfo"), its
//                              mTitle ... mComment, FbxScene::SetDocumentInfo
//   take and layer             FbxAnimStack::Create(scene, name), FbxAnimLayer::Create,
//                              FbxAnimStack::AddMember, SetLocalTimeSpan
//   frame rate                 FbxTime::ConvertFrameRateToTimeMode (0: none matches,
//                              use eCustom), FbxTime::SetGlobalTimeMode(mode, rate),
//                              scene->GetGlobalSettings().SetTimeMode / SetCustomFrameRate
//   nodes                      FbxNode::Create, SetNodeAttribute, AddChild,
//                              SetTransformationInheritType, LclTranslation/LclRotation.Set,
//                              FbxScene::FindNodeByName
//   attributes                 FbxNull, FbxSkeleton (SetSkeletonType eRoot / eLimbNode),
//                              FbxMarker (SetType eStandard, Look.Set(eLightCross))
//   keys                       property.GetCurveNode(layer, true),
//                              property.GetCurve(layer, property.GetName(), "X", true),
//                              KeyModifyBegin, KeyAdd(time), KeySetValue(index, float),
//                              KeySetInterpolation(index, eInterpolationLinear),
//                              ResizeKeyBuffer(count), KeyModifyEnd
//   key times                  FbxTime::Set(count in 1/141,120,000 s) or
//                              SetTime(h, m, s, frame, 0, mode)
//   unrolling                  FbxAnimCurveFilterUnroll: Reset, SetTestForPath(false),
//                              SetQualityTolerance(0.25), Apply(curves, 3)
// What the file holds: every node reachable from the scene's root node (with
// its attribute, local translation, rotation, scaling and inherit type), every
// layer of the scene with the curve nodes of those nodes, every curve that has
// at least one key, each stack with its span (also as a take), the time mode
// and custom rate, and the document texts in the header.
//
// Ownership: every object is made through a manager (directly, or through a
// scene, which passes on its manager) and belongs to it; `FbxManager::Destroy`
// frees them all at once. Pointers to kit objects stay valid until then.
//
// Time: an `FbxTime` counts 1/141,120,000 s (141,120 per millisecond, so that
// every standard frame rate, the NTSC ones included, is a whole number of
// units). The file stores time in units of 1/46,186,158,000 s; the writer
// converts every key time, span and stack time when it writes (one
// millisecond = 46,186,158 file units, exact for every whole millisecond).
//
// Axes and units written: Y up, Z front, X to the side, right-handed, one
// unit = 1 cm (UnitScaleFactor 1) unless the scene's global settings name
// another unit. Rotations are Euler angles in degrees in
// the order XYZ (X applied first).
//
// Threads: the kit holds one process-wide setting, the global time mode
// (`FbxTime::SetGlobalTimeMode`); everything else is per manager. One manager
// and its objects must be used from one thread at a time, with one exception:
// keys may be added to different curves from different threads at once when
// each key's time is in the curves' shared times already (another curve,
// keyed before on one thread, holds it next: `KeyAppend` then only reads the
// shared times) and no thread touches anything else of the manager meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fbxkit {

class FbxManager;
class FbxScene;
class FbxNode;
class FbxAnimLayer;
class FbxAnimCurve;
class FbxAnimCurveNode;
class FbxIOSettings;
class FbxIOPluginRegistry;

using FbxLongLong = long long;
using FbxDouble = double;
using FbxFloat = float;

// The kit's name and version as written into every file and printed by the
// set-up code.
constexpr const char* kKitName = "Davrel FBX kit";
constexpr const char* kKitVersion = "1.0.0";
constexpr const char* kKitVendor = "Davrel";

// A growable text (UTF-8 bytes).
class FbxString {
public:
    FbxString() = default;
    FbxString(const char* text) : m_text(text ? text : "") {}
    FbxString(std::string text) : m_text(std::move(text)) {}
    // Index of the first occurrence of `text` at or after `start`, or -1
    // (also for a null text).
    int Find(const char* text, size_t start = 0) const;
    const char* Buffer() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    size_t GetLen() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }
    const std::string& str() const { return m_text; }
    bool operator==(const char* other) const { return m_text == (other ? other : ""); }
    bool operator!=(const char* other) const { return !(*this == other); }

private:
    std::string m_text;
};

// Three doubles: a translation, Euler angles in degrees or scale factors.
struct FbxDouble3 {
    FbxDouble3() = default;
    FbxDouble3(double x, double y, double z) : mData{x, y, z} {}
    double& operator[](int i) { return mData[i]; }
    double operator[](int i) const { return mData[i]; }
    bool operator==(const FbxDouble3& o) const
    {
        return mData[0] == o.mData[0] && mData[1] == o.mData[1] && mData[2] == o.mData[2];
    }
    double mData[3] = {0.0, 0.0, 0.0};
};

// ---------------------------------------------------------------------------
// Time

// A point in time (or a duration) in units of 1/141,120,000 s.
class FbxTime {
public:
    // Time modes, numbered as FBX files and their readers number them.
    enum EMode {
        eDefaultMode = 0,     // the global mode (or: no standard mode matched)
        eFrames120 = 1,
        eFrames100 = 2,
        eFrames60 = 3,
        eFrames50 = 4,
        eFrames48 = 5,
        eFrames30 = 6,
        eFrames30Drop = 7,
        eNTSCDropFrame = 8,   // 29.97 fps
        eNTSCFullFrame = 9,   // 29.97 fps
        ePAL = 10,            // 25 fps
        eFrames24 = 11,
        eFrames1000 = 12,
        eFilmFullFrame = 13,  // 23.976 fps
        eCustom = 14,         // the rate given to SetGlobalTimeMode / SetCustomFrameRate
        eFrames96 = 15,
        eFrames72 = 16,
        eFrames59dot94 = 17,
        eFrames119dot88 = 18,
        eModesCount = 19
    };

    static constexpr FbxLongLong kUnitsPerSecond = 141120000;
    static constexpr FbxLongLong kUnitsPerMillisecond = 141120;
    static constexpr FbxLongLong kFileUnitsPerSecond = 46186158000LL;
    static constexpr FbxLongLong kFileUnitsPerMillisecond = 46186158;

    constexpr FbxTime(FbxLongLong count = 0) : m_count(count) {}

    // The raw count in 1/141,120,000 s.
    void Set(FbxLongLong count) { m_count = count; }
    FbxLongLong Get() const { return m_count; }

    void SetMilliSeconds(FbxLongLong ms) { m_count = ms * kUnitsPerMillisecond; }
    // Whole milliseconds, truncated toward zero.
    FbxLongLong GetMilliSeconds() const { return m_count / kUnitsPerMillisecond; }
    void SetSecondDouble(double seconds);
    double GetSecondDouble() const { return double(m_count) / double(kUnitsPerSecond); }

    // hours:minutes:seconds plus `frame` frames and `field` half frames of
    // `mode` (eDefaultMode: the global mode). Drop-frame modes count frames
    // at their nominal rate; no frame numbers are dropped.
    void SetTime(int hours, int minutes, int seconds, int frame = 0, int field = 0,
                 EMode mode = eDefaultMode);

    // The count in the file's unit (1/46,186,158,000 s), rounded to the
    // nearest unit; saturates at the limits of a 64-bit count.
    FbxLongLong GetFileTime() const { return ToFileTime(m_count); }
    static FbxLongLong ToFileTime(FbxLongLong count)
    {
        // count * 46186158000 / 141120000 = count * 7697693 / 23520; within
        // about 2.3 hours of zero the product fits 64 bits.
        constexpr FbxLongLong kNear = 1198000000000LL;
        if (count >= -kNear && count <= kNear) {
            // Rounded half away from zero on the magnitude, in unsigned
            // arithmetic (the cheapest division by a constant).
            const bool negative = count < 0;
            const unsigned long long magnitude = static_cast<unsigned long long>(negative ? -count : count);
            const auto q = static_cast<FbxLongLong>((magnitude * 7697693ULL + 11760ULL) / 23520ULL);
            return negative ? -q : q;
        }
        return ToFileTimeFar(count);
    }
    static FbxLongLong ToFileTimeFar(FbxLongLong count);

    // The standard mode whose rate lies within `precision` of `rate`, or
    // eDefaultMode (0) when none does. 30 gives eFrames30, 29.97 gives
    // eNTSCFullFrame.
    static EMode ConvertFrameRateToTimeMode(double rate, double precision = 1e-8);
    // Frames per second of a mode; eCustom gives the global custom rate and
    // eDefaultMode the rate of the global mode.
    static double GetFrameRate(EMode mode);

    // The process-wide mode that SetTime(..., eDefaultMode) and
    // GetFrameRate(eDefaultMode) use; `frameRate` is the rate of eCustom.
    static void SetGlobalTimeMode(EMode mode, double frameRate = 0.0);
    static EMode GetGlobalTimeMode();

    friend bool operator==(FbxTime a, FbxTime b) { return a.m_count == b.m_count; }
    friend bool operator!=(FbxTime a, FbxTime b) { return a.m_count != b.m_count; }
    friend bool operator<(FbxTime a, FbxTime b) { return a.m_count < b.m_count; }
    friend bool operator>(FbxTime a, FbxTime b) { return a.m_count > b.m_count; }
    friend bool operator<=(FbxTime a, FbxTime b) { return a.m_count <= b.m_count; }
    friend bool operator>=(FbxTime a, FbxTime b) { return a.m_count >= b.m_count; }
    FbxTime operator+(FbxTime o) const { return FbxTime(m_count + o.m_count); }
    FbxTime operator-(FbxTime o) const { return FbxTime(m_count - o.m_count); }

private:
    FbxLongLong m_count;
};

class FbxTimeSpan {
public:
    FbxTimeSpan() = default;
    FbxTimeSpan(FbxTime start, FbxTime stop) : m_start(start), m_stop(stop) {}
    void Set(FbxTime start, FbxTime stop) { m_start = start; m_stop = stop; }
    FbxTime GetStart() const { return m_start; }
    FbxTime GetStop() const { return m_stop; }

private:
    FbxTime m_start, m_stop;
};

// ---------------------------------------------------------------------------
// Objects

// A class's name, as the set-up code prints it ("FbxExporter").
class FbxClassId {
public:
    explicit FbxClassId(const char* name) : m_name(name) {}
    const char* GetName() const { return m_name; }

private:
    const char* m_name;
};

// Base of every kit object: a name, a 64-bit identifier unique within its
// manager (never 0: the file gives 0 to the scene's root node) and the
// manager that owns it.
class FbxObject {
public:
    virtual ~FbxObject();
    FbxObject(const FbxObject&) = delete;
    FbxObject& operator=(const FbxObject&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    void SetName(const char* name);
    FbxManager* GetFbxManager() const { return m_manager; }
    FbxLongLong GetUniqueID() const { return m_id; }
    virtual FbxClassId GetClassId() const = 0;

protected:
    FbxObject(FbxManager* manager, const char* name);

private:
    FbxManager* m_manager;
    std::string m_name;
    FbxLongLong m_id;
};

// Result of an operation that can fail: a code (0 = success) and a text.
class FbxStatus {
public:
    enum EStatusCode { eSuccess = 0, eFailure, eInvalidFileVersion, eInvalidParameter };
    bool Error() const { return m_code != eSuccess; }
    EStatusCode GetCode() const { return m_code; }
    const char* GetErrorString() const { return m_text.c_str(); }
    void SetCode(EStatusCode code, const std::string& text = {}) { m_code = code; m_text = text; }
    void Clear() { m_code = eSuccess; m_text.clear(); }

private:
    EStatusCode m_code = eSuccess;
    std::string m_text;
};

// Named boolean export options ("Export|AdvOptGrp|Fbx|Animation", ...). The
// kit stores them; its writer always writes the animation and the global
// settings and has no materials, textures, shapes or gobos to write.
class FbxIOSettings : public FbxObject {
public:
    static FbxIOSettings* Create(FbxManager* manager, const char* name);
    void SetBoolProp(const char* path, bool value);
    bool GetBoolProp(const char* path, bool defaultValue) const;
    FbxClassId GetClassId() const override { return FbxClassId("FbxIOSettings"); }

private:
    using FbxObject::FbxObject;
    std::vector<std::pair<std::string, bool>> m_props;
};

// The file writers the kit offers: index 0 "FBX binary (*.fbx)" (the native
// one) and 1 "FBX ascii (*.fbx)". The descriptions contain lower-case
// "binary" and "ascii", so a substring match on those words finds them.
class FbxIOPluginRegistry {
public:
    enum { eBinaryWriter = 0, eAsciiWriter = 1, eWriterCount = 2 };
    int GetNativeWriterFormat() const { return eBinaryWriter; }
    int GetWriterFormatCount() const { return eWriterCount; }
    bool WriterIsFBX(int index) const { return index >= 0 && index < eWriterCount; }
    // The description of writer `index`, or an empty text out of range.
    const char* GetWriterFormatDescription(int index) const;
    const char* GetWriterFormatExtension(int index) const;
};

class FbxManager {
public:
    // A new manager, or null when none could be made.
    static FbxManager* Create();
    // Frees the manager and every object made through it.
    void Destroy();

    // "1.0.0", or with `full` "1.0.0 (FBX 7.4 binary and ascii writer)".
    const char* GetVersion(bool full = true) const;
    // The FBX file format the kit writes: 7.4.0.
    static void GetFileFormatVersion(int& major, int& minor, int& revision);

    void SetIOSettings(FbxIOSettings* settings) { m_ioSettings = settings; }
    FbxIOSettings* GetIOSettings() const { return m_ioSettings; }
    FbxIOPluginRegistry* GetIOPluginRegistry() { return &m_registry; }
    // The kit has no plug-ins to load: accepted and ignored, true.
    bool LoadPluginsDirectory(const char* directory, const char* filter = nullptr);

    // Internal: registers an object made through this manager.
    template <class T> T* adopt(T* object)
    {
        m_objects.emplace_back(object);
        return object;
    }
    FbxLongLong nextId() { return ++m_lastId; }
    // Internal: counts changes of node names and parents, so that scenes
    // know when to rebuild their name index.
    void nodesChanged() { ++m_nodeGeneration; }
    unsigned long long nodeGeneration() const { return m_nodeGeneration; }
    // Internal: the key times most recently started by a curve, offered to
    // the next new curve to share.
    std::shared_ptr<std::vector<FbxLongLong>>& sharedKeyTimes() { return m_sharedKeyTimes; }
    // Frees one object made through this manager (used by FbxExporter::Destroy).
    void destroyObject(FbxObject* object);

private:
    FbxManager() = default;
    ~FbxManager();
    std::vector<std::unique_ptr<FbxObject>> m_objects;
    FbxIOSettings* m_ioSettings = nullptr;
    FbxIOPluginRegistry m_registry;
    FbxLongLong m_lastId = 1000000;
    unsigned long long m_nodeGeneration = 0;
    std::shared_ptr<std::vector<FbxLongLong>> m_sharedKeyTimes;
};

// ---------------------------------------------------------------------------
// Animation

struct FbxAnimCurveDef {
    enum EInterpolationType {
        eInterpolationConstant = 0x00000002,
        eInterpolationLinear = 0x00000004,
        eInterpolationCubic = 0x00000008
    };
};

// One animated channel: keys (time, single-precision value, interpolation)
// kept in increasing time order. Curves keyed at the same times share one
// array of times (an exporter keys every channel of a frame at the frame's
// time), and interpolations are kept as runs of equal kind, so that a key
// costs little more than its value.
class FbxAnimCurve : public FbxObject {
public:
    // The two brackets of a run of key changes; they have no effect of their
    // own (keys are always kept sorted).
    void KeyModifyBegin() {}
    void KeyModifyEnd() {}
    // Adds a key at `time` and returns its index. A key that exists at that
    // time already is kept and its index returned (its value is then
    // replaced by the next KeySetValue). A new key has value 0 and cubic
    // interpolation. `lastIndex`, when not null, receives the index too.
    int KeyAdd(FbxTime time, int* lastIndex = nullptr)
    {
        // A key after the last one, at a time that the shared array holds
        // next or takes now: an exporter's every key but a curve's first.
        const size_t n = m_values.size();
        if (n != 0) {
            std::vector<FbxLongLong>& times = *m_times;
            const FbxLongLong t = time.Get();
            if (times[n - 1] < t && (times.size() == n || times[n] == t)) {
                if (times.size() == n)
                    times.push_back(t);
                m_values.push_back(0.0f);
                if (m_runs.back().kind != kCubic) {
                    m_runs.emplace_back();
                    m_runs.back().first = uint32_t(n);
                    m_runs.back().kind = kCubic;
                }
                if (lastIndex)
                    *lastIndex = int(n);
                return int(n);
            }
        }
        return keyAddAnywhere(time, lastIndex);
    }
    // A key after the last one, at a time that the shared array holds next
    // or takes now, with its value and interpolation: what KeyAdd,
    // KeySetValue and KeySetInterpolation do for it, in one call. False, with
    // nothing done, for any other key (or an interpolation other than
    // constant, linear and cubic): the three calls do it.
    bool KeyAppend(FbxTime time, float value, FbxAnimCurveDef::EInterpolationType type)
    {
        const size_t n = m_values.size();
        if (n == 0 || (type != FbxAnimCurveDef::eInterpolationConstant && type != FbxAnimCurveDef::eInterpolationLinear
                       && type != FbxAnimCurveDef::eInterpolationCubic))
            return false;
        std::vector<FbxLongLong>& times = *m_times;
        const FbxLongLong t = time.Get();
        if (!(times[n - 1] < t && (times.size() == n || times[n] == t)))
            return false;
        if (times.size() == n)
            times.push_back(t);
        m_values.push_back(value);
        const auto kind = static_cast<unsigned char>(type);
        if (m_runs.back().kind != kind)
            m_runs.push_back(InterpolationRun{uint32_t(n), kind});
        return true;
    }
    // `count` keys after the last one, at times that the shared array
    // holds next already (another curve keyed them), with their values and
    // one interpolation: what `count` KeyAppend calls do for them, in one
    // (it only reads the shared times). False, with nothing done, when a
    // time is not the one held there, the times do not rise, or for an
    // interpolation other than constant, linear and cubic: KeyAppend then
    // keys them one by one.
    bool KeyAppendHeld(const FbxTime* times, const float* values, size_t count,
                       FbxAnimCurveDef::EInterpolationType type)
    {
        const size_t n = m_values.size();
        if (n == 0 || count == 0 ||
            (type != FbxAnimCurveDef::eInterpolationConstant && type != FbxAnimCurveDef::eInterpolationLinear
             && type != FbxAnimCurveDef::eInterpolationCubic))
            return false;
        const std::vector<FbxLongLong>& held = *m_times;
        if (held.size() < n + count)
            return false;
        bool same = held[n - 1] < times[0].Get();
        for (size_t k = 0; k < count; ++k)
            same &= held[n + k] == times[k].Get();
        for (size_t k = 1; k < count; ++k)
            same &= held[n + k - 1] < held[n + k];
        if (!same)
            return false;
        m_values.insert(m_values.end(), values, values + count);
        const auto kind = static_cast<unsigned char>(type);
        if (m_runs.back().kind != kind)
            m_runs.push_back(InterpolationRun{uint32_t(n), kind});
        return true;
    }
    // Value and interpolation of key `index`; an index out of range is ignored.
    void KeySetValue(int index, float value)
    {
        if (index >= 0 && size_t(index) < m_values.size())
            m_values[size_t(index)] = value;
    }
    void KeySetInterpolation(int index, FbxAnimCurveDef::EInterpolationType type)
    {
        // The last key, as a curve keyed in time order sets it: its kind is
        // the last run's already, or that of the run before a run of its own.
        if (index >= 0 && size_t(index) + 1 == m_values.size()) {
            const size_t r = m_runs.size();
            if (int(m_runs[r - 1].kind) == int(type))
                return;
            if (m_runs[r - 1].first == uint32_t(index) && r > 1 && int(m_runs[r - 2].kind) == int(type)) {
                m_runs.pop_back();
                return;
            }
        }
        setInterpolation(index, type);
    }
    float KeyGetValue(int index) const;
    FbxTime KeyGetTime(int index) const;
    FbxAnimCurveDef::EInterpolationType KeyGetInterpolation(int index) const;
    int KeyGetCount() const { return int(m_values.size()); }
    // Reserves room for `count` keys; never adds or removes a key.
    void ResizeKeyBuffer(int count);
    void KeyClear();

    FbxClassId GetClassId() const override { return FbxClassId("FbxAnimCurve"); }

    // Internal: the key arrays as the writer reads them.
    struct TimeView {
        const FbxLongLong* first;
        size_t count;
        const FbxLongLong* data() const { return first; }
        size_t size() const { return count; }
        const FbxLongLong* begin() const { return first; }
        const FbxLongLong* end() const { return first + count; }
    };
    TimeView keyTimes() const { return {m_times ? m_times->data() : nullptr, m_values.size()}; }
    const std::vector<float>& keyValues() const { return m_values; }
    // Keys first, first + 1, ... up to the next run's first have `kind`.
    struct InterpolationRun {
        uint32_t first;
        unsigned char kind;
    };
    const std::vector<InterpolationRun>& keyInterpolationRuns() const { return m_runs; }
    // Internal: value of key `index` without checks (the unroll filter).
    void setValueUnchecked(size_t index, float value) { m_values[index] = value; }

private:
    friend class FbxAnimCurveNode;
    using FbxObject::FbxObject;
    static constexpr unsigned char kCubic = static_cast<unsigned char>(FbxAnimCurveDef::eInterpolationCubic);
    // KeyAdd and KeySetInterpolation for every other case.
    int keyAddAnywhere(FbxTime time, int* lastIndex);
    void setInterpolation(int index, FbxAnimCurveDef::EInterpolationType type);
    void ownTimes();  // makes the first KeyGetCount() times this curve's own
    size_t runAt(size_t index) const;
    void setKind(size_t index, unsigned char kind);
    // Times of the keys: the first KeyGetCount() entries (the array may be
    // longer when other curves share it).
    std::shared_ptr<std::vector<FbxLongLong>> m_times;
    std::vector<float> m_values;
    std::vector<InterpolationRun> m_runs;
};

// The animation of one node property on one layer: three channels
// ("X", "Y", "Z") with their default values and, once made, their curves.
// Its name is "T", "R" or "S" for the local translation, rotation, scaling.
class FbxAnimCurveNode : public FbxObject {
public:
    unsigned GetChannelsCount() const { return 3; }
    // The curve of channel 0..2, or null.
    FbxAnimCurve* GetCurve(unsigned channel) const { return channel < 3 ? m_curves[channel] : nullptr; }
    double GetChannelValue(unsigned channel) const { return channel < 3 ? m_defaults[channel] : 0.0; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxAnimCurveNode"); }

    // Internal.
    FbxAnimLayer* layer() const { return m_layer; }
    FbxNode* node() const { return m_node; }
    const char* propertyName() const { return m_propertyName; }
    FbxAnimCurve* curve(unsigned channel, bool create);

private:
    friend class FbxPropertyDouble3;
    using FbxObject::FbxObject;
    FbxAnimLayer* m_layer = nullptr;
    FbxNode* m_node = nullptr;
    const char* m_propertyName = "";
    double m_defaults[3] = {0.0, 0.0, 0.0};
    FbxAnimCurve* m_curves[3] = {nullptr, nullptr, nullptr};
};

// A layer of animation; keys go to the curve nodes made on it.
class FbxAnimLayer : public FbxObject {
public:
    static FbxAnimLayer* Create(FbxScene* scene, const char* name);
    FbxScene* GetScene() const { return m_scene; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxAnimLayer"); }

    // Internal: the curve nodes made on this layer, in creation order.
    const std::vector<FbxAnimCurveNode*>& curveNodes() const { return m_curveNodes; }
    void addCurveNode(FbxAnimCurveNode* node) { m_curveNodes.push_back(node); }

private:
    using FbxObject::FbxObject;
    FbxScene* m_scene = nullptr;
    std::vector<FbxAnimCurveNode*> m_curveNodes;
};

// An animation take: its layers and its local time span. The file's take
// ("Takes") and the stack's LocalStart/LocalStop come from the span.
class FbxAnimStack : public FbxObject {
public:
    static FbxAnimStack* Create(FbxScene* scene, const char* name);
    // Adds a layer (once); false for a null layer or one already a member.
    bool AddMember(FbxAnimLayer* layer);
    int GetMemberCount() const { return int(m_layers.size()); }
    FbxAnimLayer* GetMember(int index) const;
    void SetLocalTimeSpan(const FbxTimeSpan& span) { m_span = span; }
    FbxTimeSpan GetLocalTimeSpan() const { return m_span; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxAnimStack"); }

private:
    using FbxObject::FbxObject;
    std::vector<FbxAnimLayer*> m_layers;
    FbxTimeSpan m_span;
};

// Removes full-turn jumps between successive Euler keys: each key of a
// rotation curve is moved by whole turns (multiples of 360 degrees) so that
// it lies within half a turn of the key before it (after that key's own
// move), for example 170, -170 becomes 170, 190. Keys closer than half a turn
// plus the quality tolerance to the previous one are never moved. The kit
// never resamples a curve, so the path test has no effect.
class FbxAnimCurveFilterUnroll {
public:
    void Reset();
    void SetTestForPath(bool test) { m_testForPath = test; }
    bool GetTestForPath() const { return m_testForPath; }
    void SetQualityTolerance(double degrees) { m_tolerance = degrees; }
    double GetQualityTolerance() const { return m_tolerance; }
    // Unrolls each of the `count` curves; null entries are skipped. True
    // when every curve given was processed (false for a null array).
    bool Apply(FbxAnimCurve** curves, int count);
    bool Apply(FbxAnimCurve& curve);

private:
    bool m_testForPath = true;
    double m_tolerance = 0.25;
};

// ---------------------------------------------------------------------------
// Nodes

// A node's three-double property (local translation, rotation or scaling)
// with its animation per layer.
class FbxPropertyDouble3 {
public:
    FbxPropertyDouble3(FbxNode* owner, const char* name, const char* curveNodeName, FbxDouble3 value)
        : m_owner(owner), m_name(name), m_curveNodeName(curveNodeName), m_value(value)
    {
    }
    FbxPropertyDouble3(const FbxPropertyDouble3&) = delete;
    FbxPropertyDouble3& operator=(const FbxPropertyDouble3&) = delete;

    // The static value (written as the property's value and as the
    // defaults of its curve nodes made afterwards).
    bool Set(const FbxDouble3& value);
    FbxDouble3 Get() const { return m_value; }
    // "Lcl Translation", "Lcl Rotation" or "Lcl Scaling".
    FbxString GetName() const { return FbxString(m_name); }

    // The curve node of this property on `layer`, made when missing and
    // `create` is true; null otherwise (and for a null layer).
    FbxAnimCurveNode* GetCurveNode(FbxAnimLayer* layer, bool create = false);
    // The curve of `channel` ("X", "Y" or "Z") of the property named `name`
    // of the same node on `layer`. With `create` the curve node and the
    // curve are made when missing; without it, null when there is none.
    // A name or channel the node does not have gives null.
    FbxAnimCurve* GetCurve(FbxAnimLayer* layer, const char* name, const char* channel,
                           bool create = false);
    FbxAnimCurve* GetCurve(FbxAnimLayer* layer, const char* channel, bool create = false)
    {
        return GetCurve(layer, m_name, channel, create);
    }

    // Internal.
    const std::vector<FbxAnimCurveNode*>& curveNodes() const { return m_curveNodes; }

private:
    FbxNode* m_owner;
    const char* m_name;
    const char* m_curveNodeName;
    FbxDouble3 m_value;
    std::vector<FbxAnimCurveNode*> m_curveNodes;  // one per layer
};

// What a node is: a null, a skeleton bone or a marker.
class FbxNodeAttribute : public FbxObject {
public:
    enum EType { eUnknown = 0, eNull = 1, eMarker = 2, eSkeleton = 3 };
    virtual EType GetAttributeType() const = 0;
    FbxNode* GetNode() const { return m_node; }

protected:
    using FbxObject::FbxObject;

private:
    friend class FbxNode;
    FbxNode* m_node = nullptr;
};

// An integer-valued (enumeration) property.
class FbxPropertyEnum {
public:
    explicit FbxPropertyEnum(int value) : m_value(value) {}
    bool Set(int value) { m_value = value; return true; }
    int Get() const { return m_value; }

private:
    int m_value;
};

class FbxNull : public FbxNodeAttribute {
public:
    enum ELook { eNone = 0, eCross = 1 };
    static FbxNull* Create(FbxManager* manager, const char* name);
    EType GetAttributeType() const override { return eNull; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxNull"); }
    FbxPropertyEnum Look{eCross};

private:
    using FbxNodeAttribute::FbxNodeAttribute;
};

class FbxMarker : public FbxNodeAttribute {
public:
    enum EType { eStandard = 0, eOptical = 1, eEffectorFK = 2, eEffectorIK = 3 };
    enum ELook { eCube = 0, eHardCross = 1, eLightCross = 2, eSphere = 3, eCapsule = 4, eBox = 5,
                 eBone = 6, eCircle = 7, eSquare = 8, eStick = 9, eNone = 10 };
    static FbxMarker* Create(FbxManager* manager, const char* name);
    void SetType(EType type) { m_type = type; }
    EType GetType() const { return m_type; }
    FbxNodeAttribute::EType GetAttributeType() const override { return FbxNodeAttribute::eMarker; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxMarker"); }
    FbxPropertyEnum Look{eHardCross};

private:
    using FbxNodeAttribute::FbxNodeAttribute;
    EType m_type = eStandard;
};

class FbxSkeleton : public FbxNodeAttribute {
public:
    enum EType { eRoot = 0, eLimb = 1, eLimbNode = 2, eEffector = 3 };
    static FbxSkeleton* Create(FbxManager* manager, const char* name);
    void SetSkeletonType(EType type) { m_type = type; }
    EType GetSkeletonType() const { return m_type; }
    FbxNodeAttribute::EType GetAttributeType() const override { return FbxNodeAttribute::eSkeleton; }
    FbxClassId GetClassId() const override { return FbxClassId("FbxSkeleton"); }

private:
    using FbxNodeAttribute::FbxNodeAttribute;
    EType m_type = eRoot;
};

struct FbxTransform {
    // How a node combines its parent's rotation (R) and scaling (S) with its
    // own (r, s).
    enum EInheritType { eInheritRrSs = 0, eInheritRSrs = 1, eInheritRrs = 2 };
};

class FbxNode : public FbxObject {
public:
    static FbxNode* Create(FbxManager* manager, const char* name);

    // Makes `attribute` this node's attribute (an attribute serves one node;
    // it is taken from a previous node). Returns false for a null attribute.
    bool SetNodeAttribute(FbxNodeAttribute* attribute);
    FbxNodeAttribute* GetNodeAttribute() const { return m_attribute; }
    // Default: eInheritRSrs.
    void SetTransformationInheritType(FbxTransform::EInheritType type) { m_inherit = type; }
    FbxTransform::EInheritType GetTransformationInheritType() const { return m_inherit; }

    // Makes `child` a child of this node (taking it from a previous parent).
    // False for a null child, the node itself or one of its ancestors.
    bool AddChild(FbxNode* child);
    int GetChildCount() const { return int(m_children.size()); }
    FbxNode* GetChild(int index) const;
    FbxNode* GetParent() const { return m_parent; }

    FbxPropertyDouble3 LclTranslation{this, "Lcl Translation", "T", FbxDouble3(0, 0, 0)};
    FbxPropertyDouble3 LclRotation{this, "Lcl Rotation", "R", FbxDouble3(0, 0, 0)};
    FbxPropertyDouble3 LclScaling{this, "Lcl Scaling", "S", FbxDouble3(1, 1, 1)};
    // The property of that name ("Lcl Translation", ...), or null.
    FbxPropertyDouble3* FindProperty(const char* name);

    FbxClassId GetClassId() const override { return FbxClassId("FbxNode"); }

private:
    using FbxObject::FbxObject;
    FbxNodeAttribute* m_attribute = nullptr;
    FbxTransform::EInheritType m_inherit = FbxTransform::eInheritRSrs;
    FbxNode* m_parent = nullptr;
    std::vector<FbxNode*> m_children;
};

// ---------------------------------------------------------------------------
// Documents and scenes

// Title and other texts of a document, written to the file's header
// (FBXHeaderExtension/SceneInfo).
class FbxDocumentInfo : public FbxObject {
public:
    static FbxDocumentInfo* Create(FbxManager* manager, const char* name);
    FbxString mTitle, mSubject, mAuthor, mKeywords, mRevision, mComment;
    FbxClassId GetClassId() const override { return FbxClassId("FbxDocumentInfo"); }

private:
    using FbxObject::FbxObject;
};

// The scene's time settings.
// A length unit, as centimetres per unit (1 cm, 100 m, 2.54 in).
class FbxSystemUnit {
public:
    explicit FbxSystemUnit(double centimetres = 1.0) : m_scale(centimetres) {}
    double GetScaleFactor() const { return m_scale; }

private:
    double m_scale;
};

class FbxGlobalSettings {
public:
    // The unit of the file's lengths; written as UnitScaleFactor.
    void SetSystemUnit(const FbxSystemUnit& unit) { m_unit = unit; }
    FbxSystemUnit GetSystemUnit() const { return m_unit; }
    void SetTimeMode(FbxTime::EMode mode) { m_mode = mode; }
    FbxTime::EMode GetTimeMode() const { return m_mode; }
    // The rate of eCustom; written as CustomFrameRate.
    void SetCustomFrameRate(double rate) { m_customRate = rate; }
    double GetCustomFrameRate() const { return m_customRate; }

private:
    FbxTime::EMode m_mode = FbxTime::eFrames30;
    double m_customRate = -1.0;
    FbxSystemUnit m_unit;
};

class FbxDocument : public FbxObject {
public:
    void SetDocumentInfo(FbxDocumentInfo* info) { m_info = info; }
    FbxDocumentInfo* GetDocumentInfo() const { return m_info; }

protected:
    using FbxObject::FbxObject;

private:
    FbxDocumentInfo* m_info = nullptr;
};

class FbxScene : public FbxDocument {
public:
    // A new scene with an empty root node, or null when none could be made.
    static FbxScene* Create(FbxManager* manager, const char* name);
    FbxNode* GetRootNode() const { return m_root; }
    FbxGlobalSettings& GetGlobalSettings() { return m_settings; }
    const FbxGlobalSettings& GetGlobalSettings() const { return m_settings; }
    // The first node of the scene's tree (depth first, children in order,
    // the root excluded) with this name, or null. Looked up in an index that
    // is rebuilt after nodes were renamed or moved.
    FbxNode* FindNodeByName(const char* name) const;
    int GetAnimStackCount() const { return int(m_stacks.size()); }
    FbxAnimStack* GetAnimStack(int index) const;
    FbxClassId GetClassId() const override { return FbxClassId("FbxScene"); }

    // Internal: stacks and layers made with this scene.
    void addStack(FbxAnimStack* stack) { m_stacks.push_back(stack); }
    void addLayer(FbxAnimLayer* layer) { m_layers.push_back(layer); }
    const std::vector<FbxAnimStack*>& stacks() const { return m_stacks; }
    const std::vector<FbxAnimLayer*>& layers() const { return m_layers; }

private:
    using FbxDocument::FbxDocument;
    FbxNode* m_root = nullptr;
    FbxGlobalSettings m_settings;
    mutable std::unordered_map<std::string, FbxNode*> m_index;
    mutable unsigned long long m_indexGeneration = ~0ULL;
    std::vector<FbxAnimStack*> m_stacks;
    std::vector<FbxAnimLayer*> m_layers;
};

// ---------------------------------------------------------------------------
// Writing files

// Writes a scene to a file. Initialize creates the output: an existing
// regular file, or a new name, is written under a temporary name in the same
// folder and renamed over the target only when the whole file was written,
// so a failure never leaves a partial file under the target's name (and an
// existing file survives it); anything else (a device such as /dev/full) is
// written directly. Every write, flush and close is checked; a failure
// leaves its reason, with the file name and the system's text, in
// GetStatus().
class FbxExporter : public FbxObject {
public:
    static FbxExporter* Create(FbxManager* manager, const char* name);
    // Frees the exporter (an unexported temporary file is removed).
    void Destroy();

    // `format`: a writer index of the registry, -1 for the native writer.
    // False (with the reason in GetStatus()) for an unknown format or an
    // output that cannot be created.
    bool Initialize(const char* fileName, int format = -1, FbxIOSettings* settings = nullptr);
    // Writes the scene. Once per Initialize; `nonBlocking` is ignored (the
    // kit always writes before it returns).
    bool Export(FbxDocument* document, bool nonBlocking = false);
    FbxStatus& GetStatus() { return m_status; }
    const char* GetFileName() const { return m_fileName.c_str(); }
    FbxClassId GetClassId() const override { return FbxClassId("FbxExporter"); }
    ~FbxExporter() override;

private:
    using FbxObject::FbxObject;
    void discard();
    FbxStatus m_status;
    std::string m_fileName;
    std::string m_target;    // the file replaced: m_fileName, or a link's target
    std::string m_tempName;  // empty when writing the target directly
    std::FILE* m_file = nullptr;
    int m_format = -1;
};

// The folder of the running program, with a trailing '/'.
FbxString FbxGetApplicationDirectory();

namespace testhooks {
// Makes the next `count` calls of FbxManager::Create / FbxScene::Create give
// null (for tests of the creation failures).
void failNextManagerCreates(int count);
void failNextSceneCreates(int count);
}  // namespace testhooks

}  // namespace fbxkit
