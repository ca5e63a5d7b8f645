// The kit's object model: manager, scene, nodes, attributes, properties,
// curves, stacks, layers, time and the unroll filter.
#include "fbxkit/fbxkit.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fbxkit {

namespace {
// Number of coming creates that are still to fail. Set through testhooks and counted down by
// takeFailure; zero lets every create go ahead.
std::atomic<int> gFailManagers{0};
std::atomic<int> gFailScenes{0};

// Takes one planned failure, if any is left. A failed exchange reloads n, so the loop tests the
// new count and two threads can't both take the last one. With a count of 2, the first two calls
// return true and the third false.
bool takeFailure(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

// Process-wide time mode.
std::mutex gTimeMutex;
// Guarded by gTimeMutex, as is the custom rate below. The setter stores a valid mode other than
// eDefaultMode, and resolveMode and GetFrameRate rely on that.
FbxTime::EMode gGlobalMode = FbxTime::eFrames30;
double gGlobalCustomRate = 30.0;

// Frame rates of the standard modes as fractions num/den frames per second.
struct Rate {
    long long num, den;
};
// Indexed by the numeric value of EMode, so the rows must stay in the order of the enum. The
// eCustom row only fills its place: the functions here that read the table handle that mode before
// they get to it.
constexpr Rate kRates[FbxTime::eModesCount] = {
    {30, 1},            // eDefaultMode: not used directly
    {120, 1},  {100, 1}, {60, 1}, {50, 1}, {48, 1}, {30, 1}, {30, 1},
    {30000, 1001},      // eNTSCDropFrame
    {30000, 1001},      // eNTSCFullFrame
    {25, 1},   {24, 1},  {1000, 1},
    {24000, 1001},      // eFilmFullFrame
    {0, 1},             // eCustom
    {96, 1},   {72, 1},
    {60000, 1001},      // eFrames59dot94
    {120000, 1001},     // eFrames119dot88
};

// Turns eDefaultMode and values outside the enum into the global mode. The result may still be
// eCustom, which has no usable row in kRates.
FbxTime::EMode resolveMode(FbxTime::EMode mode)
{
    if (mode <= FbxTime::eDefaultMode || mode >= FbxTime::eModesCount)
        return FbxTime::GetGlobalTimeMode();
    return mode;
}

// Units of one frame of a mode: a whole number for every standard mode, a
// fraction for a custom rate that does not divide the unit evenly.
long double frameUnits(FbxTime::EMode mode)
{
    mode = resolveMode(mode);
    if (mode == FbxTime::eCustom || mode <= FbxTime::eDefaultMode) {
        // At a custom rate of 12.5 a frame is 141120000 / 12.5 = 11289600 units. A rate of zero or
        // less gives frames of no length instead of a division by zero.
        const double rate = FbxTime::GetFrameRate(FbxTime::eCustom);
        return rate > 0.0 ? static_cast<long double>(FbxTime::kUnitsPerSecond) / rate : 0.0L;
    }
    const Rate& r = kRates[mode];
    // Multiplying before the integer division keeps the NTSC rates whole: 141120000 * 1001 / 30000
    // = 4708704 units. Dividing by num / den first would lose the fraction.
    return static_cast<long double>(FbxTime::kUnitsPerSecond * r.den / r.num);
}

// Rounds to the nearest count, halves away from zero. Both bounds are tested before llround, whose
// result is unspecified for a value outside the 64-bit range.
FbxLongLong saturate(long double v)
{
    // Only NaN differs from itself; it becomes time zero.
    if (!(v == v))
        return 0;
    if (v >= static_cast<long double>(LLONG_MAX))
        return LLONG_MAX;
    if (v <= static_cast<long double>(LLONG_MIN))
        return LLONG_MIN;
    return static_cast<FbxLongLong>(std::llround(v));
}
}  // namespace

namespace testhooks {
void failNextManagerCreates(int count) { gFailManagers = count; }
void failNextSceneCreates(int count) { gFailScenes = count; }
}  // namespace testhooks

// ---------------------------------------------------------------------------
// FbxString

int FbxString::Find(const char* text, size_t start) const
{
    if (!text)
        return -1;
    const size_t at = m_text.find(text, start);
    return at == std::string::npos ? -1 : int(at);
}

// ---------------------------------------------------------------------------
// FbxTime

void FbxTime::SetSecondDouble(double seconds)
{
    m_count = saturate(static_cast<long double>(seconds) * kUnitsPerSecond);
}

// Adds the whole seconds and the frames of the given mode. The frame number isn't limited to one
// second: frame 90 at 30 frames per second is 3 seconds. Negative parts are subtracted in the same
// sum.
void FbxTime::SetTime(int hours, int minutes, int seconds, int frame, int field, EMode mode)
{
    // In long double (64-bit mantissa): exact for every count of 64 bits.
    const long long wholeSeconds = 3600LL * hours + 60LL * minutes + seconds;
    // A field is half a frame, so frame 2, field 1 means 2.5 frames, which at 60 frames per second
    // is 2.5 * 2352000 = 5880000 units.
    const long double frames = static_cast<long double>(frame) + 0.5L * field;
    m_count = saturate(static_cast<long double>(wholeSeconds) * kUnitsPerSecond + frames * frameUnits(mode));
}

// One frame at 60 per second is 2352000 units, or 100 * 23520, and becomes exactly 769769300. A
// count of 1 has no whole part and gives (7697693 + 11760) / 23520 = 327. Results beyond 64 bits
// stop at the limit of their sign.
FbxLongLong FbxTime::ToFileTimeFar(FbxLongLong count)
{
    // count * 46186158000 / 141120000 = count * 7697693 / 23520, rounded half
    // away from zero: whole multiples of 23520 convert exactly, the rest is
    // rounded on its own (all in 64 bits; the writer does this per key).
    constexpr unsigned long long kNum = 7697693, kDen = 23520;
    // This value has no positive counterpart, so negating it below would overflow. Its converted
    // time is out of range anyway, which makes the lower limit the right answer.
    if (count == LLONG_MIN)
        return LLONG_MIN;
    const bool negative = count < 0;
    const unsigned long long magnitude = static_cast<unsigned long long>(negative ? -count : count);
    const unsigned long long whole = magnitude / kDen, rest = magnitude % kDen;
    // The rest is below 23520, so the product stays under 2^38 and can't overflow. Adding half the
    // divisor rounds to nearest on the magnitude, which makes it away from zero once the sign is
    // back.
    const unsigned long long fraction = (rest * kNum + kDen / 2) / kDen;
    // The limit is divided rather than the product formed, because whole * kNum could wrap before
    // it was compared.
    if (whole > (static_cast<unsigned long long>(LLONG_MAX) - fraction) / kNum)
        return negative ? LLONG_MIN : LLONG_MAX;
    const long long v = static_cast<long long>(whole * kNum + fraction);
    return negative ? -v : v;
}

// Returns the first mode of the list whose rate lies within the precision, not the closest one. A
// rate of 29.97 with precision 0.01 gives eNTSCFullFrame, but with 0.05 it gives eFrames30, which
// comes earlier. eDefaultMode means that no standard rate fits; eCustom is not in the list.
FbxTime::EMode FbxTime::ConvertFrameRateToTimeMode(double rate, double precision)
{
    // The order decides between modes of equal rate (30 before 30 drop,
    // NTSC full frame before drop frame).
    static const EMode order[] = {eFrames120, eFrames100, eFrames60, eFrames50, eFrames48,
                                  eFrames30, eNTSCFullFrame, ePAL, eFrames24, eFrames1000,
                                  eFilmFullFrame, eFrames96, eFrames72, eFrames59dot94,
                                  eFrames119dot88, eFrames30Drop, eNTSCDropFrame};
    for (EMode m : order) {
        const double r = double(kRates[m].num) / double(kRates[m].den);
        if (std::fabs(rate - r) <= precision)
            return m;
    }
    return eDefaultMode;
}

double FbxTime::GetFrameRate(EMode mode)
{
    // Falls back to the global mode. GetGlobalTimeMode has released the mutex by the time it
    // returns, which the recursive call needs: the custom branch locks the same non-recursive
    // mutex.
    if (mode <= eDefaultMode || mode >= eModesCount) {
        const EMode global = GetGlobalTimeMode();
        // Keeps the recursion from going round for ever should the global mode be the default one.
        if (global == eDefaultMode)
            return 30.0;
        return GetFrameRate(global);
    }
    if (mode == eCustom) {
        std::lock_guard<std::mutex> lock(gTimeMutex);
        return gGlobalCustomRate;
    }
    return double(kRates[mode].num) / double(kRates[mode].den);
}

// An invalid or default mode selects 30 frames per second. The rate counts only with eCustom; if
// it isn't positive, the mode still changes and the custom rate set before stays in force.
void FbxTime::SetGlobalTimeMode(EMode mode, double frameRate)
{
    std::lock_guard<std::mutex> lock(gTimeMutex);
    gGlobalMode = (mode <= eDefaultMode || mode >= eModesCount) ? eFrames30 : mode;
    if (mode == eCustom && frameRate > 0.0)
        gGlobalCustomRate = frameRate;
}

FbxTime::EMode FbxTime::GetGlobalTimeMode()
{
    std::lock_guard<std::mutex> lock(gTimeMutex);
    return gGlobalMode;
}

// ---------------------------------------------------------------------------
// Objects and manager

FbxObject::FbxObject(FbxManager* manager, const char* name)
    : m_manager(manager), m_name(name ? name : ""), m_id(manager ? manager->nextId() : 0)
{
}

FbxObject::~FbxObject() = default;

// FindNodeByName looks nodes up in an index of names, so the manager has to hear of every rename,
// or the index would go on answering for the old name. A null name is stored as an empty one.
void FbxObject::SetName(const char* name)
{
    m_name = name ? name : "";
    if (m_manager)
        m_manager->nodesChanged();
}

// Null when a test asked for a failure or memory ran out, so callers must check the result. A
// manager made here is given back with Destroy.
FbxManager* FbxManager::Create()
{
    if (takeFailure(gFailManagers))
        return nullptr;
    return new (std::nothrow) FbxManager();
}

// Clearing the list in the destructor's body runs the objects' destructors while the manager's
// other members still exist.
FbxManager::~FbxManager()
{
    // Exporters remove their temporary files in their destructors.
    m_objects.clear();
}

void FbxManager::Destroy() { delete this; }

const char* FbxManager::GetVersion(bool full) const
{
    return full ? "1.0.0 (FBX 7.4 binary and ascii writer)" : kKitVersion;
}

void FbxManager::GetFileFormatVersion(int& major, int& minor, int& revision)
{
    major = 7;
    minor = 4;
    revision = 0;
}

bool FbxManager::LoadPluginsDirectory(const char*, const char*) { return true; }

// Erasing the entry deletes the object, as the list owns it through a unique_ptr. A pointer that
// isn't in the list is ignored. The search is linear in the number of objects.
void FbxManager::destroyObject(FbxObject* object)
{
    auto it = std::find_if(m_objects.begin(), m_objects.end(),
                           [object](const std::unique_ptr<FbxObject>& p) { return p.get() == object; });
    if (it != m_objects.end())
        m_objects.erase(it);
}

const char* FbxIOPluginRegistry::GetWriterFormatDescription(int index) const
{
    switch (index) {
    case eBinaryWriter: return "FBX binary (*.fbx)";
    case eAsciiWriter: return "FBX ascii (*.fbx)";
    default: return "";
    }
}

const char* FbxIOPluginRegistry::GetWriterFormatExtension(int index) const
{
    return WriterIsFBX(index) ? "fbx" : "";
}

// The manager takes over the new object, so the caller gets a plain pointer and must not delete
// it. The other Create functions that take a manager follow the same pattern, with null for a null
// manager.
FbxIOSettings* FbxIOSettings::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxIOSettings(manager, name)) : nullptr;
}

// Overwrites the entry of a known path and appends only a new one, so each path occurs once and
// GetBoolProp can stop at the first match. A null path shares the entry of the empty path in both
// methods.
void FbxIOSettings::SetBoolProp(const char* path, bool value)
{
    const std::string key = path ? path : "";
    for (auto& p : m_props) {
        if (p.first == key) {
            p.second = value;
            return;
        }
    }
    m_props.emplace_back(key, value);
}

bool FbxIOSettings::GetBoolProp(const char* path, bool defaultValue) const
{
    const std::string key = path ? path : "";
    for (const auto& p : m_props)
        if (p.first == key)
            return p.second;
    return defaultValue;
}

// Folder of the running executable with its final slash, ready for a file name to be appended:
// /opt/kit/bin/tool gives /opt/kit/bin/. Falls back to "./" when the link can't be read.
FbxString FbxGetApplicationDirectory()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return FbxString("./");
    // readlink doesn't terminate what it writes, so the returned length is what cuts the buffer to
    // size.
    path.resize(size_t(n));
    const size_t slash = path.rfind('/');
    return FbxString(slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1));
}

// ---------------------------------------------------------------------------
// Curves

void FbxAnimCurve::ownTimes()
{
    const size_t n = m_values.size();
    // Being the only holder isn't enough: a longer curve that has since let go may have left times
    // after this curve's last key, and those have to go too.
    if (m_times && m_times.use_count() == 1 && m_times->size() == n)
        return;
    auto own = std::make_shared<std::vector<FbxLongLong>>();
    // Leaves room for the key about to be added, and for as many as the values have room for, so
    // that appending doesn't soon reallocate.
    own->reserve(std::max(n + 1, m_values.capacity()));
    if (m_times)
        own->assign(m_times->begin(), m_times->begin() + std::ptrdiff_t(n));
    m_times = std::move(own);
}

// With runs starting at 0, 5 and 9, key 7 finds the run at 9 as the first one after it and returns
// run 1. The first run must start at key 0; without such a run the subtraction would wrap.
size_t FbxAnimCurve::runAt(size_t index) const
{
    // The last run whose first key is at or before `index`.
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                     [](size_t i, const InterpolationRun& r) { return i < r.first; });
    return size_t(it - m_runs.begin()) - 1;
}

// Changes the interpolation of one key in the run list. The runs stay sorted by first key, start
// at key 0 and differ from their neighbours. In ten cubic keys, making key 4 linear gives runs at
// 0 (cubic), 4 (linear) and 5 (cubic).
void FbxAnimCurve::setKind(size_t index, unsigned char kind)
{
    const size_t n = m_values.size();
    // The last key, as a curve keyed in time order sets it: its run is the
    // last one.
    if (index + 1 == n && !m_runs.empty()) {
        // An appended key starts out cubic. When the caller then makes it linear like the keys
        // before it, its one-key run is dropped again, so a curve of linear keys built in order
        // keeps a single run.
        InterpolationRun& last = m_runs.back();
        if (last.kind == kind)
            return;
        if (last.first < index)
            m_runs.push_back(InterpolationRun{uint32_t(index), kind});
        else if (m_runs.size() > 1 && m_runs[m_runs.size() - 2].kind == kind)
            m_runs.pop_back();
        else
            last.kind = kind;
        return;
    }
    size_t r = runAt(index);
    if (m_runs[r].kind == kind)
        return;
    // One past the last key of the run, since a run stores only where it starts.
    const size_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first : n;
    // Split the run around the key: [first, index) old, [index] new,
    // (index, end) old; then join equal neighbours.
    if (index + 1 < end)
        m_runs.insert(m_runs.begin() + std::ptrdiff_t(r + 1), InterpolationRun{uint32_t(index + 1), m_runs[r].kind});
    // The tail, if there is one, was inserted first, so this insertion pushes it one place on. r
    // then moves to the new run for the joins below.
    if (m_runs[r].first < index) {
        m_runs.insert(m_runs.begin() + std::ptrdiff_t(r + 1), InterpolationRun{uint32_t(index), kind});
        ++r;
    } else {
        // The key is the first of its run, and any keys after it have been split off, so the run
        // now covers this key alone.
        m_runs[r].kind = kind;
    }
    // The right neighbour is joined first, because erasing it leaves r valid for the check on the
    // left. A cubic key between two linear runs that turns linear ends with all three runs as one.
    if (r + 1 < m_runs.size() && m_runs[r + 1].kind == kind)
        m_runs.erase(m_runs.begin() + std::ptrdiff_t(r + 1));
    if (r > 0 && m_runs[r - 1].kind == kind)
        m_runs.erase(m_runs.begin() + std::ptrdiff_t(r));
}

// Finds or makes the key at a time and returns its index. A key that already has this time keeps
// its value and interpolation; a new one gets value 0 and cubic. The curve's times stay strictly
// increasing. lastIndex is only written, never used as a hint for the search.
int FbxAnimCurve::keyAddAnywhere(FbxTime time, int* lastIndex)
{
    const FbxLongLong t = time.Get();
    const size_t n = m_values.size();
    constexpr auto cubic = static_cast<unsigned char>(FbxAnimCurveDef::eInterpolationCubic);
    size_t at;
    // Reads the time at n - 1 rather than the vector's last one, because a shared vector can run
    // on past this curve's keys.
    if (n == 0 || (*m_times)[n - 1] < t) {
        at = n;
        if (n == 0 && !m_times) {
            // Share the times most recently started when they begin here.
            std::shared_ptr<std::vector<FbxLongLong>>& shared = GetFbxManager()->sharedKeyTimes();
            // Only the first time is compared. If the curves part later, the append below notices
            // and splits them. As shared refers to the manager's own slot, a new vector put here
            // is also the one offered to later curves.
            if (!shared || shared->empty() || (*shared)[0] != t)
                shared = std::make_shared<std::vector<FbxLongLong>>();
            m_times = shared;
        }
        if (m_times->size() > n && (*m_times)[n] == t) {
            // Another curve holds this time already.
        } else {
            // Times 0, 10, 20 are shared and this curve has the first two. Adding 15 finds 20 in
            // third place, so the curve copies 0, 10 and appends 15 to its copy. If the vector
            // ends at n, appending to it is harmless, as the other holders read only as many times
            // as they have values.
            if (m_times->size() > n)
                ownTimes();
            m_times->push_back(t);
        }
        // The times need no change when another curve has already added this one; taking the key
        // into this curve then means only adding a value.
        m_values.push_back(0.0f);
        if (m_runs.empty() || m_runs.back().kind != cubic)
            m_runs.push_back(InterpolationRun{uint32_t(n), cubic});
    } else {
        const FbxLongLong* times = m_times->data();
        // Here the last time is at or after t, so the search always lands on an existing key and
        // times[at] is valid.
        at = size_t(std::lower_bound(times, times + n, t) - times);
        if (times[at] != t) {
            // Must come before the insertion, which would otherwise shift keys in every curve that
            // shares the vector. The pointer times may be stale from here on; only the index at is
            // used.
            ownTimes();
            m_times->insert(m_times->begin() + std::ptrdiff_t(at), t);
            m_values.insert(m_values.begin() + std::ptrdiff_t(at), 0.0f);
            // The keys from `at` on move up by one; the new key takes the
            // kind of the run it lands in, then becomes cubic.
            for (InterpolationRun& r : m_runs)
                if (r.first >= at && r.first > 0)
                    ++r.first;
            // The run at key 0 was not moved, so the list still starts at 0 after an insertion at
            // the front. The value is already in place, which setKind needs because it takes the
            // key count from the values.
            setKind(at, cubic);
        }
    }
    if (lastIndex)
        *lastIndex = int(at);
    return int(at);
}

// Other types and indexes out of range are ignored, so apart from cubic, which new keys get, the
// runs hold only these three kinds.
void FbxAnimCurve::setInterpolation(int index, FbxAnimCurveDef::EInterpolationType type)
{
    if (index < 0 || size_t(index) >= m_values.size())
        return;
    if (type != FbxAnimCurveDef::eInterpolationConstant && type != FbxAnimCurveDef::eInterpolationLinear
        && type != FbxAnimCurveDef::eInterpolationCubic)
        return;
    setKind(size_t(index), static_cast<unsigned char>(type));
}

float FbxAnimCurve::KeyGetValue(int index) const
{
    return index >= 0 && size_t(index) < m_values.size() ? m_values[size_t(index)] : 0.0f;
}

// Time zero is also the answer for an index out of range, so it can't tell a missing key from one
// at zero.
FbxTime FbxAnimCurve::KeyGetTime(int index) const
{
    return index >= 0 && size_t(index) < m_values.size() ? FbxTime((*m_times)[size_t(index)]) : FbxTime(0);
}

FbxAnimCurveDef::EInterpolationType FbxAnimCurve::KeyGetInterpolation(int index) const
{
    if (index < 0 || size_t(index) >= m_values.size())
        return FbxAnimCurveDef::eInterpolationCubic;
    return static_cast<FbxAnimCurveDef::EInterpolationType>(m_runs[runAt(size_t(index))].kind);
}

// Only reserves memory: the number of keys stays the same, and a count the values already have
// room for does nothing.
void FbxAnimCurve::ResizeKeyBuffer(int count)
{
    if (count <= 0)
        return;
    const size_t n = size_t(count);
    if (n <= m_values.capacity())
        return;
    m_values.reserve(n);
    if (m_times && m_times->size() == m_values.size())
        m_times->reserve(n);
}

// Lets go of the times without clearing the vector, since other curves may still be reading it.
void FbxAnimCurve::KeyClear()
{
    m_times.reset();
    m_values.clear();
    m_runs.clear();
}

// Channels 0, 1 and 2 are X, Y and Z, as GetCurve maps them. A curve is made on the first request
// with create set; until then the channel gives null.
FbxAnimCurve* FbxAnimCurveNode::curve(unsigned channel, bool create)
{
    if (channel >= 3)
        return nullptr;
    if (!m_curves[channel] && create)
        m_curves[channel] = GetFbxManager()->adopt(new FbxAnimCurve(GetFbxManager(), ""));
    return m_curves[channel];
}

// Registers the layer with its scene but puts it in no stack; that takes a call of AddMember.
FbxAnimLayer* FbxAnimLayer::Create(FbxScene* scene, const char* name)
{
    if (!scene)
        return nullptr;
    auto* layer = scene->GetFbxManager()->adopt(new FbxAnimLayer(scene->GetFbxManager(), name));
    layer->m_scene = scene;
    scene->addLayer(layer);
    return layer;
}

FbxAnimStack* FbxAnimStack::Create(FbxScene* scene, const char* name)
{
    if (!scene)
        return nullptr;
    auto* stack = scene->GetFbxManager()->adopt(new FbxAnimStack(scene->GetFbxManager(), name));
    scene->addStack(stack);
    return stack;
}

// False for null and for a layer already in the stack, so each layer occurs once. The order of
// adding is the order GetMember counts in.
bool FbxAnimStack::AddMember(FbxAnimLayer* layer)
{
    if (!layer || std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end())
        return false;
    m_layers.push_back(layer);
    return true;
}

FbxAnimLayer* FbxAnimStack::GetMember(int index) const
{
    return index >= 0 && size_t(index) < m_layers.size() ? m_layers[size_t(index)] : nullptr;
}

void FbxAnimCurveFilterUnroll::Reset()
{
    m_testForPath = true;
    m_tolerance = 0.25;
}

namespace {

// Whether std::round(x) is `turns`, a whole number of magnitude below 2^20
// (rounded half away from zero; the bounds are exact in double).
bool roundsTo(double x, double turns)
{
    // For 1 turn the range is 0.5 up to but not including 1.5, for -1 turn it is the mirror image,
    // as round takes halves away from zero. The callers pass nonzero turns only.
    return turns > 0.0 ? x >= turns - 0.5 && x < turns + 0.5 : x > turns - 0.5 && x <= turns + 0.5;
}

// Must be even, since the SSE2 loop takes two keys per step.
constexpr size_t kUnrollBlock = 16;

// Whether none of the kUnrollBlock keys after v[0] lies farther than `limit`
// from the key before it (both finite): a block the unroll leaves as it is.
bool noJumps(const float* v, double limit)
{
#if defined(__SSE2__)
    const __m128d lim = _mm_set1_pd(limit);
    const __m128d largest = _mm_set1_pd(DBL_MAX);
    // Clears the sign bit, which gives the absolute value.
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d jumps = _mm_setzero_pd();
    for (size_t k = 0; k < kUnrollBlock; k += 2) {
        // Loads exactly two floats, so the last step reads v[15] and v[16] and nothing behind the
        // block. Widening to double gives the same differences as the key-by-key code.
        const __m128d previous = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k))));
        const __m128d value = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k + 1))));
        const __m128d far = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(value, previous), magnitude), lim);
        // The comparison is false for NaN and infinity. Without this mask an infinite key would
        // count as a jump.
        const __m128d finite = _mm_and_pd(_mm_cmple_pd(_mm_and_pd(previous, magnitude), largest),
                                          _mm_cmple_pd(_mm_and_pd(value, magnitude), largest));
        jumps = _mm_or_pd(jumps, _mm_and_pd(far, finite));
    }
    return _mm_movemask_pd(jumps) == 0;
#else
    int jumps = 0;
    for (size_t k = 0; k < kUnrollBlock; ++k) {
        const double previous = v[k], value = v[k + 1];
        jumps |= int(std::isfinite(previous) && std::isfinite(value) && std::fabs(value - previous) > limit);
    }
    return jumps == 0;
#endif
}

// Whether the unroll of keys first .. first + count - 1 moves each of them
// by `turns` full turns (0: leaves each where it is), every key compared
// with the one before it as moved; the keys as moved go to `moved`. The
// same arithmetic as one key at a time, without a chain from key to key.
bool sameTurns(const float* values, size_t first, size_t count, double limit, double turns, float* moved)
{
    // The key before the block is read as v[-1], so first must be at least 1.
    const float* v = values + first;
    for (size_t k = 0; k < count; ++k)
        moved[k] = turns == 0.0 ? v[k] : static_cast<float>(double(v[k]) + 360.0 * turns);
    // Every key was moved above on the assumption that all take the same turns; now each one is
    // checked against its moved predecessor. One that would have turned otherwise makes the whole
    // block fail, and moved must then not be used.
    int all = 1;
    for (size_t k = 0; k < count; ++k) {
        const double previous = k ? double(moved[k - 1]) : double(v[-1]);
        const double value = v[k];
        const int jump = int(std::fabs(value) <= DBL_MAX) & int(std::fabs(previous) <= DBL_MAX)
                         & int(std::fabs(value - previous) > limit);
        // With no turns a key may not jump at all. Otherwise it must jump and its distance must
        // round to just these turns.
        if (turns == 0.0)
            all &= jump ^ 1;
        else
            all &= jump & int(roundsTo((previous - value) / 360.0, turns));
    }
    return all != 0;
}

}  // namespace

// Takes whole turns out of a rotation curve in degrees, in place. Keys 170, -170, -160 become 170,
// 190, 200: each later key lies more than 180.25 from the moved key before it at the default
// tolerance, and gets one turn. The first key stays as it is, and a negative tolerance counts as
// zero.
bool FbxAnimCurveFilterUnroll::Apply(FbxAnimCurve& curve)
{
    const std::vector<float>& values = curve.keyValues();
    if (values.empty())
        return true;
    const double tolerance = std::max(0.0, m_tolerance);
    const double limit = 180.0 + tolerance;
    // Has to go on pointing at the curve's live values: the comparisons below read keys already
    // moved back through it.
    const float* v = values.data();
    const size_t n = values.size();
    // Each key is compared with the one before it as moved. A block of keys
    // that all take the turns of the key before them (none, mostly) is
    // checked and moved at once; any other block goes key by key.
    float moved[kUnrollBlock];
    double turns = 0.0;  // of the key before
    for (size_t i = 1; i < n;) {
        const size_t count = std::min(kUnrollBlock, n - i);
        // The quickest check, for full blocks after a key that wasn't moved. A shorter block at
        // the end goes to the checks below.
        if (turns == 0.0 && count == kUnrollBlock && noJumps(v + i - 1, limit)) {
            i += count;
            continue;
        }
        // Suits the stretch after a wrap. Once the last key of a block was moved by one turn,
        // following blocks that all need the same turn are moved together. The bound is the one
        // under which roundsTo is exact.
        if (std::fabs(turns) < 1048576.0 && sameTurns(v, i, count, limit, turns, moved)) {
            if (turns != 0.0)
                for (size_t k = 0; k < count; ++k)
                    curve.setValueUnchecked(i + k, moved[k]);
            i += count;
            continue;
        }
        for (const size_t end = i + count; i < end; ++i) {
            const double previous = v[i - 1];
            double value = v[i];
            // Reset for each key, so that after the block it holds the turns of the last key,
            // which the next block starts from.
            turns = 0.0;
            // A key that isn't finite stays as it is, and so does the key right after it, which
            // has nothing to be measured against.
            if (std::isfinite(value) && std::isfinite(previous) && std::fabs(value - previous) > limit) {
                // The distance is over 180 here, so the quotient is over one half and rounds to at
                // least one turn.
                turns = std::round((previous - value) / 360.0);
                value += 360.0 * turns;
                curve.setValueUnchecked(i, static_cast<float>(value));
            }
        }
    }
    return true;
}

// Null entries are skipped; only a null array makes the call fail.
bool FbxAnimCurveFilterUnroll::Apply(FbxAnimCurve** curves, int count)
{
    if (!curves)
        return false;
    for (int i = 0; i < count; ++i)
        if (curves[i])
            Apply(*curves[i]);
    return true;
}

// ---------------------------------------------------------------------------
// Nodes and attributes

bool FbxPropertyDouble3::Set(const FbxDouble3& value)
{
    m_value = value;
    return true;
}

// A property has at most one curve node per layer. A new node copies the property's value as its
// defaults, and a later Set doesn't reach that copy, so set the value before asking for the node.
FbxAnimCurveNode* FbxPropertyDouble3::GetCurveNode(FbxAnimLayer* layer, bool create)
{
    if (!layer)
        return nullptr;
    for (FbxAnimCurveNode* n : m_curveNodes)
        if (n->layer() == layer)
            return n;
    if (!create)
        return nullptr;
    FbxManager* manager = m_owner->GetFbxManager();
    auto* node = manager->adopt(new FbxAnimCurveNode(manager, m_curveNodeName));
    node->m_layer = layer;
    node->m_node = m_owner;
    node->m_propertyName = m_name;
    for (int i = 0; i < 3; ++i)
        node->m_defaults[i] = m_value[i];
    m_curveNodes.push_back(node);
    layer->addCurveNode(node);
    return node;
}

FbxAnimCurve* FbxPropertyDouble3::GetCurve(FbxAnimLayer* layer, const char* name, const char* channel,
                                           bool create)
{
    if (!layer || !name || !channel)
        return nullptr;
    // The curve comes from the owner's property called name, which need not be this one. With
    // create set, a missing curve node is made along with the curve.
    FbxPropertyDouble3* property = m_owner->FindProperty(name);
    if (!property)
        return nullptr;
    unsigned index;
    if (std::strcmp(channel, "X") == 0)
        index = 0;
    else if (std::strcmp(channel, "Y") == 0)
        index = 1;
    else if (std::strcmp(channel, "Z") == 0)
        index = 2;
    else
        return nullptr;
    FbxAnimCurveNode* node = property->GetCurveNode(layer, create);
    return node ? node->curve(index, create) : nullptr;
}

FbxNull* FbxNull::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxNull(manager, name)) : nullptr;
}

FbxMarker* FbxMarker::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxMarker(manager, name)) : nullptr;
}

FbxSkeleton* FbxSkeleton::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxSkeleton(manager, name)) : nullptr;
}

FbxNode* FbxNode::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxNode(manager, name)) : nullptr;
}

// Keeps node and attribute paired one to one: the attribute leaves its former node, and the
// attribute it replaces loses its link to this node but isn't destroyed. Null is refused, so it
// can't be used to detach.
bool FbxNode::SetNodeAttribute(FbxNodeAttribute* attribute)
{
    if (!attribute)
        return false;
    if (attribute->m_node && attribute->m_node != this)
        attribute->m_node->m_attribute = nullptr;
    if (m_attribute && m_attribute != attribute)
        m_attribute->m_node = nullptr;
    m_attribute = attribute;
    attribute->m_node = this;
    return true;
}

bool FbxNode::AddChild(FbxNode* child)
{
    if (!child)
        return false;
    // Walks up from this node to the root. A child found on the way is this node or one of its
    // ancestors, and adding it would close a loop.
    for (const FbxNode* n = this; n; n = n->m_parent)
        if (n == child)
            return false;
    // A node has one parent, so it is taken from the old one first. Adding it again to the same
    // parent moves it to the end.
    if (child->m_parent) {
        auto& siblings = child->m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->m_parent = this;
    m_children.push_back(child);
    GetFbxManager()->nodesChanged();
    return true;
}

FbxNode* FbxNode::GetChild(int index) const
{
    return index >= 0 && size_t(index) < m_children.size() ? m_children[size_t(index)] : nullptr;
}

// Only the three local transforms can be found by name, spelled exactly like this; GetCurve
// depends on it.
FbxPropertyDouble3* FbxNode::FindProperty(const char* name)
{
    if (!name)
        return nullptr;
    if (std::strcmp(name, "Lcl Translation") == 0)
        return &LclTranslation;
    if (std::strcmp(name, "Lcl Rotation") == 0)
        return &LclRotation;
    if (std::strcmp(name, "Lcl Scaling") == 0)
        return &LclScaling;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Documents and scenes

FbxDocumentInfo* FbxDocumentInfo::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxDocumentInfo(manager, name)) : nullptr;
}

FbxScene* FbxScene::Create(FbxManager* manager, const char* name)
{
    // The manager is tested first, so a call without one doesn't use up a planned failure.
    if (!manager || takeFailure(gFailScenes))
        return nullptr;
    auto* scene = manager->adopt(new FbxScene(manager, name));
    scene->m_root = FbxNode::Create(manager, "RootNode");
    return scene;
}

// Answers from an index that is rebuilt when the manager's node generation has moved on since the
// last build. Although the method is const, it may write that index, and it takes no lock. The
// root itself isn't indexed, so its name isn't found.
FbxNode* FbxScene::FindNodeByName(const char* name) const
{
    if (!name || !m_root)
        return nullptr;
    const unsigned long long generation = GetFbxManager()->nodeGeneration();
    if (m_indexGeneration != generation) {
        // Depth first, children in order; the first node of a name wins.
        m_index.clear();
        std::vector<const FbxNode*> pending;
        // Children go on the stack in reverse, so the first child is taken off first. emplace
        // keeps an existing entry, which is what lets the first node of a name win.
        for (int i = m_root->GetChildCount() - 1; i >= 0; --i)
            pending.push_back(m_root->GetChild(i));
        while (!pending.empty()) {
            const FbxNode* n = pending.back();
            pending.pop_back();
            m_index.emplace(n->GetName(), const_cast<FbxNode*>(n));
            for (int i = n->GetChildCount() - 1; i >= 0; --i)
                pending.push_back(n->GetChild(i));
        }
        m_indexGeneration = generation;
    }
    const auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : it->second;
}

FbxAnimStack* FbxScene::GetAnimStack(int index) const
{
    return index >= 0 && size_t(index) < m_stacks.size() ? m_stacks[size_t(index)] : nullptr;
}

}  // namespace fbxkit
