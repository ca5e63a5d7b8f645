/*
 * Turns the parts of a motion recording into per-frame records and hands them out again by frame
 * number. While a file is read, beginFrame opens a slot in the frame lists, fillNumbers checks and
 * stores each number list, and endFrame keeps the slot or moves it out as a special pose; finish
 * then closes the lists and indexes the external data, after which the get and take methods serve
 * callers. The pack and unpack overloads turn one record into 32-bit words and back, numbers bit
 * for bit, and Chunks holds such words. Short frames are stored as they came, with the full sizes
 * in m_short, and are grown when handed out, so m_short must stay in step with m_poses and
 * m_sampleData.
 */
#include "korxstore.h"

#include "korxnumbers.h"

#include <davrel_timeconversion.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korx {

namespace {

template <class W>
void packWord(W& w, quint32 v)
{
    w.push_back(v);
}

// The low word goes first, and unpackSize relies on that order: 2^32 + 5 is written as 5, 1.
template <class W>
void packSize(W& w, DvSize n)
{
    const quint64 v = quint64(n);
    w.push_back(quint32(v));
    w.push_back(quint32(v >> 32));
}

// Moves p past the words it reads, as the other unpack functions do. None of them is given an end
// to check against, so p must stand at the start of a record written by the matching pack
// function.
DvSize unpackSize(const quint32*& p)
{
    const quint64 v = quint64(p[0]) | (quint64(p[1]) << 32);
    p += 2;
    return DvSize(v);
}

// A count of a frame's array: one word below 2^32 - 1, else that word and
// the count's 64 bits.
constexpr quint32 kLongCount = 0xFFFFFFFFu;

// A count of 23 takes the one word 23; a count of 2^32 - 1 equals the marker itself and so takes
// three words: the marker, 0xFFFFFFFF and 0.
template <class W>
void packCount(W& w, DvSize n)
{
    if (quint64(n) < kLongCount) {
        w.push_back(quint32(n));
        return;
    }
    w.push_back(kLongCount);
    packSize(w, n);
}

DvSize unpackCount(const quint32*& p)
{
    const quint32 word = *p++;
    return word != kLongCount ? DvSize(word) : unpackSize(p);
}

// The two's complement bits travel through packSize, so -1 becomes two words of 0xFFFFFFFF and
// unpackInt64 turns them back into -1. This needs a DvSize of 64 bits; a narrower one would lose
// the upper half.
template <class W>
void packInt64(W& w, qint64 v)
{
    packSize(w, DvSize(quint64(v)));
}

qint64 unpackInt64(const quint32*& p)
{
    return qint64(quint64(unpackSize(p)));
}

// One word for n / 10^6 when n is a 32-bit integer whose word is no marker
// and that quotient gives back exactly v, two when n is a 48-bit integer; the
// escape word and v's 64 bits else.
template <class W>
inline void packNumberTo(W& w, double v)
{
    // Up to 1.5e8, n * 10^6 is far inside a long long; the 48 bits end at
    // 2^47 / 10^6, about 1.407e8.
    if (std::fabs(v) < 1.5e8) {
        // The nearest integer, or one next to it: the check below decides.
        const double scaled = v * 1e6;
        // The cast cuts towards zero, so half a unit is added away from zero first: 0.29 * 1e6 may
        // land just below 290000 and still gives n = 290000.
        const long long n = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        const double rebuilt = double(n) / 1e6;
        constexpr long long kWideLimit = 1LL << 47;
        // The bytes are compared, not the values: -0.0 gives n = 0, which rebuilds as +0.0 and
        // equals it under ==, yet its sign would be lost. It therefore takes the escape form, as
        // does a number with more than six decimals. NaN and infinity already fail the range test
        // above.
        if (n >= -kWideLimit && n < kWideLimit && std::memcmp(&rebuilt, &v, sizeof v) == 0) {
            const quint64 bits = quint64(n);
            const quint32 low = quint32(bits);
            // The subtraction is unsigned and wraps, so one comparison tells whether low lies
            // outside the kMarkers words that start at kEscape. An n whose low word falls among
            // them must take the two-word form, or unpackNumber would read it as a marker.
            if (n >= INT32_MIN && n <= INT32_MAX && low - kEscape >= kMarkers) {
                w.push_back(low);
            } else {
                // Bits 32 to 47 of n share a word with the marker and the low 32 bits follow.
                // 3000.0 gives n = 3000000000, above INT32_MAX, and is written as kWide,
                // 3000000000; for -3000.0 the upper 16 bits are 0xFFFF and the low word is
                // 1294967296.
                w.push_back(kWide | quint32((bits >> 32) & 0xFFFFu));
                w.push_back(low);
            }
            return;
        }
    }
    quint64 bits;
    std::memcpy(&bits, &v, sizeof v);
    // The raw bits of v follow the marker, low word first, so any double, NaN payloads included,
    // comes back unchanged at a cost of three words.
    w.push_back(kEscape);
    w.push_back(quint32(bits));
    w.push_back(quint32(bits >> 32));
}

// Each number picks its own length, so a vector takes three to nine words and cannot be skipped
// without decoding it.
template <class W>
void packVector3(W& w, const DvVector3& v)
{
    packNumberTo(w, v.values[0]);
    packNumberTo(w, v.values[1]);
    packNumberTo(w, v.values[2]);
}

void unpackVector3(const quint32*& p, DvVector3& v)
{
    v.values[0] = unpackNumber(p);
    v.values[1] = unpackNumber(p);
    v.values[2] = unpackNumber(p);
}

template <class W>
void packQuaternion(W& w, const DvQuaternion& q)
{
    packNumberTo(w, q.w);
    packNumberTo(w, q.x);
    packNumberTo(w, q.y);
    packNumberTo(w, q.z);
}

void unpackQuaternion(const quint32*& p, DvQuaternion& q)
{
    q.w = unpackNumber(p);
    q.x = unpackNumber(p);
    q.y = unpackNumber(p);
    q.z = unpackNumber(p);
}

// Compares bytes so that a vector holding -0.0 does not count as zero: a vector reported here is
// left out by the packer and comes back as +0.0, which would drop the sign.
bool allPositiveZero(const DvVector3& v)
{
    static const double zeros[3] = {0.0, 0.0, 0.0};
    return std::memcmp(v.values, zeros, sizeof zeros) == 0;
}

// Makes out an array of n elements to be overwritten whole: out's own
// storage when it holds n elements in storage of its own with no other flag
// (a record asked for frame after frame into the same variable costs no
// allocation), else a new array of exactly n, as a new one would be.
template <class A>
void prepareArray(A& out, DvSize n)
{
    // DV_DATA_OWNED must be the one flag set, as the test is for equality and not for a bit. An n
    // of 0 goes on to the swap below, so out ends as a default-constructed array.
    if (n > 0 && out.size() == n && out.flags == DV_DATA_OWNED)
        return;
    A a;
    if (n > 0) {
        A full(n);
        DvArray_swap(&full, &a);
    }
    DvArray_swap(&a, &out);
}

// A state: five bits, one for each of its five vectors that holds anything
// but +0 (a file rarely holds all of them: the others take no room), the
// orientation, then those vectors. The bits of a lone state take a word; a
// pose's states have theirs six to a word before them.
constexpr int kStatesPerMaskWord = 6;

// Bit i stands for entry i of the vectors array. The same order is spelled out in packStateVectors
// and unpackStateVectors, and the three must agree. A state with just a position and a velocity
// gives 1 + 2 = 3.
quint32 presentVectors(const TavKinematicState& s)
{
    const DvVector3* const vectors[5] = {&s.position, &s.velocity, &s.acceleration, &s.angularVelocity,
                                         &s.angularAcceleration};
    quint32 present = 0;
    for (int i = 0; i < 5; ++i)
        if (!allPositiveZero(*vectors[i]))
            present |= 1u << i;
    return present;
}

// present must come from presentVectors for the same state and must itself be stored by the
// caller, since nothing in these words tells which vectors follow the orientation.
template <class W>
void packStateVectors(W& w, const TavKinematicState& s, quint32 present)
{
    const DvVector3* const vectors[5] = {&s.position, &s.velocity, &s.acceleration, &s.angularVelocity,
                                         &s.angularAcceleration};
    packQuaternion(w, s.orientation);
    for (int i = 0; i < 5; ++i)
        if (present & (1u << i))
            packVector3(w, *vectors[i]);
}

template <class W>
void packState(W& w, const TavKinematicState& s)
{
    const quint32 present = presentVectors(s);
    w.push_back(present);
    packStateVectors(w, s, present);
}

// Vectors whose bit is clear are set to zero explicitly, because s may be a reused array element
// that still holds another frame's values.
void unpackStateVectors(const quint32*& p, TavKinematicState& s, quint32 present)
{
    DvVector3* const vectors[5] = {&s.position, &s.velocity, &s.acceleration, &s.angularVelocity,
                                   &s.angularAcceleration};
    unpackQuaternion(p, s.orientation);
    for (int i = 0; i < 5; ++i) {
        if (present & (1u << i)) {
            unpackVector3(p, *vectors[i]);
        } else {
            vectors[i]->values[0] = 0.0;
            vectors[i]->values[1] = 0.0;
            vectors[i]->values[2] = 0.0;
        }
    }
}

void unpackState(const quint32*& p, TavKinematicState& s)
{
    const quint32 present = *p++;
    unpackStateVectors(p, s, present);
}

// For 23 states there are (23 + 5) / 6 = 4 mask words after the count. State 7 has its five bits
// in mask word 1, shifted by 5 * (7 % 6) = 5; six states use 30 of a word's 32 bits.
template <class W>
void packStates(W& w, const TavKinematicStateArray& a)
{
    const DvSize n = a.size();
    packCount(w, n);
    // The masks are remembered as an index and not as a pointer: the vectors pushed in the loop
    // can make a growing container move its storage. They are reserved as zeros up front because
    // the loop only ORs bits into them.
    const size_t masks = w.size();
    w.resize(masks + (n + kStatesPerMaskWord - 1) / kStatesPerMaskWord, 0);
    for (DvSize i = 0; i < n; ++i) {
        const quint32 present = presentVectors(a[i]);
        w[masks + i / kStatesPerMaskWord] |= present << (5 * (i % kStatesPerMaskWord));
        packStateVectors(w, a[i], present);
    }
}

void unpackStates(const quint32*& p, TavKinematicStateArray& out)
{
    const DvSize n = unpackCount(p);
    // The masks stay readable through this pointer while p moves on to the first state's
    // orientation, so both are walked side by side.
    const quint32* const masks = p;
    p += (n + kStatesPerMaskWord - 1) / kStatesPerMaskWord;
    prepareArray(out, n);
    for (DvSize i = 0; i < n; ++i)
        unpackStateVectors(p, out[i], (masks[i / kStatesPerMaskWord] >> (5 * (i % kStatesPerMaskWord))) & 31u);
}

// Finger segments carry no presence bits: all seven numbers are written for each, orientation
// before position, and unpackFingers reads them in that order.
template <class W>
void packFingers(W& w, const TavSegmentPoseArray& a)
{
    packCount(w, a.size());
    for (DvSize i = 0; i < a.size(); ++i) {
        packQuaternion(w, a[i].orientation);
        packVector3(w, a[i].position);
    }
}

void unpackFingers(const quint32*& p, TavSegmentPoseArray& out)
{
    const DvSize n = unpackCount(p);
    prepareArray(out, n);
    for (DvSize i = 0; i < n; ++i) {
        unpackQuaternion(p, out[i].orientation);
        unpackVector3(p, out[i].position);
    }
}

} // namespace

void packNumber(Words& w, double v)
{
    packNumberTo(w, v);
}

// Mirrors the three forms of packNumberTo. The first test is the same wrapped comparison, the
// second tells the two-word form from the escape. The divisions repeat the one used for the
// packer's check, which is what makes the result exact.
double unpackNumber(const quint32*& p)
{
    const quint32 word = *p++;
    if (word - kEscape >= kMarkers)
        return double(qint32(word)) / 1e6;
    if (word != kEscape) {
        const quint32 high = word & 0xFFFFu;
        qint64 n = qint64((quint64(high) << 32) | quint64(*p++));
        // Sign-extends the 48-bit integer. For -3000.0 the words give 65535 * 2^32 + 1294967296,
        // and taking 2^48 away leaves -3000000000.
        if (high & 0x8000u)
            n -= qint64(1) << 48;
        return double(n) / 1e6;
    }
    const quint64 bits = quint64(p[0]) | (quint64(p[1]) << 32);
    p += 2;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Written as a template so that the same code fills a growing Words and the fixed RawWords. The
// order of the parts is the storage format: unpack for a TavPose has to read them alike, and
// poseWordBound has to count each of them.
template <class W>
void packPose(W& w, const TavPose& v)
{
    packWord(w, quint32(v.frameIndex));
    packInt64(w, v.time);
    packInt64(w, v.absoluteTime);
    packStates(w, v.segments);
    packCount(w, v.contacts.size());
    for (DvSize i = 0; i < v.contacts.size(); ++i) {
        packWord(w, quint32(v.contacts[i].segment));
        packWord(w, quint32(v.contacts[i].point));
    }
    packFingers(w, v.fingersLeft);
    packFingers(w, v.fingersRight);
}

// Words written straight into storage that has room for them.
struct RawWords {
    // Start of the storage; size and operator[] count from here, which lets packStates address its
    // mask words by index.
    quint32* begin;
    // One past the last word written. The capacity is not recorded, so whoever makes a RawWords
    // must have reserved enough room beforehand.
    quint32* end;
    void push_back(quint32 v) { *end++ = v; }
    size_t size() const { return size_t(end - begin); }
    // Only grows: with n at or below the current size nothing is written or dropped, which is
    // enough for the mask words of packStates.
    void resize(size_t n, quint32 v)
    {
        while (size() < n)
            push_back(v);
    }
    quint32& operator[](size_t i) { return begin[i]; }
};

// The most words a pose packs into: a number takes at most three.
size_t poseWordBound(const TavPose& v)
{
    // The terms follow packPose: 5 for the frame index and two 64-bit times, 3 for the segment
    // count, the mask words, 19 numbers per state, 3 for the contact count and 2 words per
    // contact, 3 for each hand's count and 7 numbers per finger segment. With 23 states and
    // nothing else that is 5 + 3 + 4 + 1311 + 3 + 6 = 1332. A part added to packPose must be added
    // here too, as RawWords does not check its room.
    const size_t states = v.segments.size();
    const size_t fingers = v.fingersLeft.size() + v.fingersRight.size();
    return 5 + 3 + (states + kStatesPerMaskWord - 1) / kStatesPerMaskWord + states * (4 + 5 * 3) * 3 + 3 +
           2 * v.contacts.size() + 2 * 3 + fingers * 7 * 3;
}

void pack(Words& w, const TavPose& v)
{
    packPose(w, v);
}

// Packs straight into the chunk without an intermediate buffer, which is why the Words argument
// has no name. Room for the worst case is reserved, then just the words really written are
// committed, so the surplus is free for the next record.
const quint32* appendPacked(Chunks& chunks, Words&, const TavPose& v)
{
    const size_t bound = poseWordBound(v);
    quint32* const begin = chunks.reserve(bound);
    RawWords out{begin, begin};
    packPose(out, v);
    Q_ASSERT(out.size() <= bound);
    chunks.commit(out.size());
    return begin;
}

// Overwrites out completely, contacts and fingers included, so it can be reused from frame to
// frame; prepareArray keeps its arrays when the counts match.
void unpack(const quint32*& p, TavPose& out)
{
    out.frameIndex = qint32(*p++);
    out.time = unpackInt64(p);
    out.absoluteTime = unpackInt64(p);
    unpackStates(p, out.segments);
    {
        const DvSize n = unpackCount(p);
        prepareArray(out.contacts, n);
        for (DvSize i = 0; i < n; ++i) {
            out.contacts[i].segment = qint32(*p++);
            out.contacts[i].point = qint32(*p++);
        }
    }
    unpackFingers(p, out.fingersLeft);
    unpackFingers(p, out.fingersRight);
}

// Each sensor takes 22 numbers in this fixed order, without presence bits. The order is the
// format, so a change here needs the same change in the unpack below.
void pack(Words& w, const TavSensorKinematicsArray& v)
{
    packCount(w, v.size());
    for (DvSize i = 0; i < v.size(); ++i) {
        const TavSensorKinematics& s = v[i];
        packVector3(w, s.acceleration);
        packVector3(w, s.angularVelocity);
        packVector3(w, s.magneticField);
        packQuaternion(w, s.orientation);
        packVector3(w, s.velocity);
        packVector3(w, s.position);
        packVector3(w, s.freeAcceleration);
    }
}

void unpack(const quint32*& p, TavSensorKinematicsArray& out)
{
    const DvSize n = unpackCount(p);
    prepareArray(out, n);
    for (DvSize i = 0; i < n; ++i) {
        TavSensorKinematics& s = out[i];
        unpackVector3(p, s.acceleration);
        unpackVector3(p, s.angularVelocity);
        unpackVector3(p, s.magneticField);
        unpackQuaternion(p, s.orientation);
        unpackVector3(p, s.velocity);
        unpackVector3(p, s.position);
        unpackVector3(p, s.freeAcceleration);
    }
}

// The reader's matrices are dense (stride = columns) or empty.
void pack(Words& w, const DvMatrix& v)
{
    // A matrix without elements is written as 0 x 0 whatever its shape, so a 0 x 3 one comes back
    // as a default-constructed matrix.
    const bool empty = v.data == nullptr || v.rows == 0 || v.cols == 0;
    packSize(w, empty ? 0 : v.rows);
    packSize(w, empty ? 0 : v.cols);
    if (empty)
        return;
    // Writes row by row through the stride, so padding between rows would not be stored. The
    // reader needs only rows and cols and uses the stride of its own new matrix.
    for (DvSize r = 0; r < v.rows; ++r)
        for (DvSize c = 0; c < v.cols; ++c)
            packNumber(w, v.data[r * v.stride + c]);
}

void unpack(const quint32*& p, DvMatrix& out)
{
    // Rows and columns are read in separate statements because p moves with each call; as two
    // arguments of one call their order would not be fixed.
    const DvSize rows = unpackSize(p);
    const DvSize cols = unpackSize(p);
    DvMatrix m;
    if (rows > 0 && cols > 0) {
        DvMatrix full(rows, cols);
        for (DvSize r = 0; r < rows; ++r)
            for (DvSize c = 0; c < cols; ++c) {
                // The number is read even when the matrix has no storage, so that p still ends
                // behind the record.
                const double v = unpackNumber(p);
                if (full.data != nullptr)
                    full.data[r * full.stride + c] = v;
            }
        DvMatrix_swap(&full, &m);
    }
    DvMatrix_swap(&m, &out);
}

void pack(Words& w, const TavKinematicState& v)
{
    packState(w, v);
}

// Decodes into a fresh state and swaps it in, so out keeps nothing of what it held before.
void unpack(const quint32*& p, TavKinematicState& out)
{
    TavKinematicState s;
    unpackState(p, s);
    TavKinematicState_swap(&s, &out);
}

void pack(Words& w, const DvVector& v)
{
    // A vector without data is stored as length 0 whatever its size says, so the loop below never
    // reads through a null pointer.
    const DvSize n = v.data == nullptr ? 0 : v.size;
    packSize(w, n);
    for (DvSize i = 0; i < n; ++i)
        packNumber(w, v.data[i]);
}

void unpack(const quint32*& p, DvVector& out)
{
    const DvSize n = unpackSize(p);
    DvVector v;
    if (n > 0) {
        DvVector full(n);
        for (DvSize i = 0; i < n; ++i) {
            // As with the matrix, the number is taken from the stream before the storage is
            // tested, to keep p in step.
            const double x = unpackNumber(p);
            if (full.data != nullptr)
                full.data[i] = x;
        }
        DvVector_swap(&full, &v);
    }
    DvVector_swap(&v, &out);
}

// Chunks of a million words (4 MB); a record larger than that gets a chunk
// of its own size.
constexpr size_t kChunkWords = size_t(1) << 20;

// Swapping with an empty vector frees the list's own memory as well as the chunks. Pointers
// returned by append, reserve or appendPacked are invalid afterwards.
void Chunks::clear()
{
    std::vector<Chunk>().swap(m_chunks);
}

// A record is never split: if the last chunk has too little room its tail stays unused and a new
// chunk is started. With 1048000 of 1048576 words used, a record of 1000 words opens a new chunk.
// Earlier chunks are not searched for room.
const quint32* Chunks::append(const Words& words)
{
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < words.size()) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkWords, words.size());
        chunk.words.reset(new quint32[chunk.capacity]);
        // Growing the list moves the Chunk objects but not the words they point to, so pointers
        // handed out earlier stay good.
        m_chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = m_chunks.back();
    quint32* begin = chunk.words.get() + chunk.used;
    // An empty vector may give a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!words.empty())
        std::memcpy(begin, words.data(), words.size() * sizeof(quint32));
    chunk.used += words.size();
    return begin;
}

// Returns writable room but does not count it as used. Until commit is called, another reserve or
// an append could hand out the same words, so the two calls belong directly together.
quint32* Chunks::reserve(size_t words)
{
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < words) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkWords, words);
        chunk.words.reset(new quint32[chunk.capacity]);
        m_chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = m_chunks.back();
    return chunk.words.get() + chunk.used;
}

// words must not exceed what the preceding reserve asked for. It applies to the last chunk, the
// one that reserve returned room from.
void Chunks::commit(size_t words)
{
    m_chunks.back().used += words;
}

// begin must be the start of the newest record, as returned when it was added: everything from
// there to the end of the last chunk is given up. A chunk left empty is dropped, so the chunk
// before it becomes the one that is filled next.
void Chunks::removeLast(const quint32* begin)
{
    Chunk& chunk = m_chunks.back();
    chunk.used = size_t(begin - chunk.words.get());
    if (chunk.used == 0)
        m_chunks.pop_back();
}

// The swapValues overloads put the library's separately named swap functions under one name, so
// that code written for any record type can call them.
void swapValues(TavPose& a, TavPose& b)
{
    TavPose_swap(&a, &b);
}

void swapValues(TavSensorKinematicsArray& a, TavSensorKinematicsArray& b)
{
    DvArray_swap(&a, &b);
}

void swapValues(DvMatrix& a, DvMatrix& b)
{
    DvMatrix_swap(&a, &b);
}

void swapValues(TavKinematicState& a, TavKinematicState& b)
{
    TavKinematicState_swap(&a, &b);
}

void swapValues(DvVector& a, DvVector& b)
{
    DvVector_swap(&a, &b);
}

// Resets each member that pack writes for a pose, so that nothing of one frame can show up in the
// next one filled into the same variable.
void clearKeepingStorage(TavPose& v)
{
    v.frameIndex = 0;
    v.time = 0;
    v.absoluteTime = 0;
    v.segments.resize(0);
    v.contacts.resize(0);
    v.fingersLeft.resize(0);
    v.fingersRight.resize(0);
}

void clearKeepingStorage(TavSensorKinematicsArray& v)
{
    v.resize(0);
}

// ---- what a file gives ------------------------------------------------------

namespace {

QString tr(const char* text)
{
    // The importer's texts, under its translation context.
    return QCoreApplication::translate("KorxImport", text);
}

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
    // Only the blank character separates; a tab or line break stays inside a part. Text with two
    // blanks in a row, such as "1  0", gives two parts. The pointers passed to f point into text,
    // so f must copy what it wants to keep longer.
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

// The file's quaternions come with w first, then x, y and z.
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
    // The lower bound is one below INT_MIN because the cast cuts towards zero: -2147483648.5 still
    // becomes a valid int. A rate of 59.94 gives 59. Casting a value outside the range would be
    // undefined, hence the test comes first.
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
    // The elements already filled are carried over, so a short first data element of a frame is
    // not lost when a longer one follows.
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
    // With 23 pending and data for 10, the array grows to 10 and pending stays 23; a later element
    // of the same frame with 23 items grows it to 23 and clears pending. From then on the array's
    // own size is the limit, so surplus items are ignored.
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
    // A matrix without storage goes on even when it has enough rows, so asking for 0 rows still
    // gives a matrix with three columns.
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

// Calls set(entry, values) for each entry the numbers fill, per numbers to an
// entry; the array grows as fillItems says.
template <class A, class Set>
void fillEntries(A& array, quint32& pending, DvSize per, const std::vector<double>& numbers, Set&& set)
{
    // The division drops an incomplete last entry: 90 numbers at 4 to an entry fill 22 entries and
    // leave two numbers unused. per must not be 0, and set may read no more than per numbers.
    const DvSize items = fillItems(array, pending, numbers.size() / per);
    for (DvSize i = 0; i < items; ++i)
        set(array[i], numbers.data() + i * per);
}

} // namespace

Store::Store()
{
    clear();
}

// Brings the store back to the state a new one has; the constructor calls it for that. The pose,
// sample, external range and m_short lists share one frame numbering, so they have to be emptied
// together.
void Store::clear()
{
    head.korVersion = tr("N/A");
    head.recordingBuild = tr("N/A");
    head.segmentPoints.clear();
    head.sensorIndexList.clear();
    head.segmentNames.clear();
    head.joints.resize(0);
    head.fingerSegmentNamesLeft.clear();
    head.fingerSegmentNamesRight.clear();
    head.fingerPointsLeft.clear();
    head.fingerPointsRight.clear();
    TavPose_clear(&head.nullPose);
    TavPose_clear(&head.tPose);
    m_poses.clear();
    m_sampleData.clear();
    m_centerOfMass.clear();
    m_jointAngles.clear();
    m_jointAnglesXzy.clear();
    m_globalPositions.clear();
    head.externalChannelAttributes.clear();
    m_externalData.clear();
    m_externalDataRanges.clear();
    m_externalIndex.clear();
    m_short.clear();
    m_frameWarning.clear();
    head.markers.resize(0);
    head.availableActorData = 0;
    head.availableActorMetadata = 0;
    head.availableSegmentData = 0;
    head.availableSensorData = 0;
    head.availableJointData = 0;
    head.availableFrameData = 0;
    head.userComment.clear();
    head.subjectName.clear();
    head.subjectColor = QColor();
    head.processingQuality.clear();
    head.frameRate = 0.0;
    head.recordingTime = QDateTime();
    head.originalFilename.clear();
    head.configuration.clear();
    head.userScenario.clear();
    head.formatVersion = 0;
    head.biomechanicalModel = 0;
}

bool Store::readRootVersion(const QXmlStreamAttributes& attributes, QString* error)
{
    const QStringView versionText = attributes.value(QLatin1String("version"));
    bool ok = false;
    const int version = versionText.toInt(&ok);
    // Text that is not an integer, "3.1" for example, counts as version 0 and is refused below.
    // The message quotes the text as found in the file, and error has to point to a string.
    head.formatVersion = ok ? version : 0;
    if (head.formatVersion != 3 && head.formatVersion != 4) {
        *error = tr("Error parsing KORX: Unsupported file version: %1").arg(versionText.toString());
        return false;
    }
    return true;
}

// A missing attribute gives an empty string, which replaces the "N/A" set by clear.
void Store::takeKorAttributes(const QXmlStreamAttributes& attributes)
{
    head.korVersion = attributes.value(QLatin1String("version")).toString();
    head.recordingBuild = attributes.value(QLatin1String("build")).toString();
}

// Reads all attributes even when the frame rate is unusable, and only then returns false. The data
// flags are reset here, so this must run before finishFingerTrackingSegments and before the frames
// that set them.
bool Store::takeSubjectAttributes(const QXmlStreamAttributes& attributes)
{
    head.subjectName = attributes.value(QLatin1String("label")).toString();
    // The name and colour bits are set whether or not the attributes are present; an absent colour
    // leaves an invalid QColor.
    head.availableActorMetadata |= kSubjectName;
    head.subjectColor = QColor::fromString(attributes.value(QLatin1String("torsoColor")));
    head.availableActorMetadata |= kSubjectColor;
    bool ok = false;
    const int model = attributes.value(QLatin1String("model")).toInt(&ok);
    head.biomechanicalModel = ok ? model : 0;
    head.frameRate = attributes.value(QLatin1String("frameRate")).toString().toDouble();
    // A rate that is not finite is as unusable as a missing one.
    const bool rateBad = head.frameRate == 0.0 || !std::isfinite(head.frameRate);
    if (rateBad)
        head.frameRate = 0.0;
    // The milliseconds are preferred. A missing, unreadable or zero value falls back to the
    // textual date, which is parsed in Qt's own text format.
    const qint64 msecs = attributes.value(QLatin1String("recDateMSecsSinceEpoch")).toLongLong(&ok);
    if (ok && msecs != 0)
        head.recordingTime = QDateTime::fromMSecsSinceEpoch(msecs);
    else
        head.recordingTime = QDateTime::fromString(attributes.value(QLatin1String("recDate")).toString(), Qt::TextDate);
    head.originalFilename = attributes.value(QLatin1String("originalFilename")).toString();
    head.processingQuality = attributes.value(QLatin1String("processingQuality")).toString();
    head.availableActorData = 0;
    head.availableSegmentData = 0;
    head.availableSensorData = 0;
    head.availableJointData = 0;
    head.availableFrameData = 0;
    head.configuration = attributes.value(QLatin1String("configuration")).toString();
    head.userScenario = attributes.value(QLatin1String("userScenario")).toString();
    return !rateBad;
}

void Store::takeSensor(const QXmlStreamAttributes& attributes)
{
    const QString label = attributes.value(QLatin1String("label")).toString();
    // The sensor is tied to the segment with the same label, so the segment names must be known by
    // now. A label without a segment is dropped and then does not count towards the sensor values
    // expected per frame.
    const qsizetype index = head.segmentNames.indexOf(label);
    if (index >= 0)
        head.sensorIndexList.append(int(index));
}

// Returns an empty string on success, else the text of the fault with the array left untouched.
// The point's number is its place in the array, taken before it is added, and that is the number
// joints refer to.
QString Store::finishPoint(int segment, TavPointArray& array, const QString& label, const QString& positionText,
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

QString Store::finishJoint(const QString& label, const QStringList (&connectors)[2])
{
    // Each connector must have split into exactly a segment name and a point name. A joint is
    // added only when both of its ends were resolved; any fault returns before head.joints is
    // touched.
    if (connectors[0].size() != 2 || connectors[1].size() != 2)
        return QStringLiteral("Invalid connector");
    int segments[2];
    for (int c = 0; c < 2; ++c) {
        segments[c] = int(head.segmentNames.indexOf(connectors[c][0]));
        if (segments[c] < 0)
            return QStringLiteral("Unable to find connector segment name");
    }
    int points[2] = {-1, -1};
    for (int c = 0; c < 2; ++c) {
        // The points list may be shorter than the list of names; such a segment is treated as
        // having no points, and the connector is reported as not found.
        if (segments[c] < head.segmentPoints.size()) {
            const TavPointArray& array = head.segmentPoints[segments[c]];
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
    head.joints.push_back(joint);
    return QString();
}

// Both hands need segment names before finger tracking counts as available;
// fingerTrackingPointInfoList depends on this flag.
void Store::finishFingerTrackingSegments()
{
    if (!head.fingerSegmentNamesLeft.isEmpty() && !head.fingerSegmentNamesRight.isEmpty())
        head.availableActorData |= bit(DataType::FingerTracking);
}

// Opens one entry in each list that has one per frame. The joint angle, centre of mass and global
// position lists are left alone: their fill methods catch up when such data first appears.
void Store::beginFrame(const QXmlStreamAttributes& attributes)
{
    m_poses.appendNew();
    m_sampleData.appendNew();
    // An empty range at the current end; fillExternalData extends it as records of this frame
    // arrive.
    m_externalDataRanges.append(Range{m_externalData.size(), m_externalData.size()});
    ShortStores stores;
    // The full sizes come from the header lists, so segments and sensors must be read before the
    // first frame. They stay pending until the data has filled the arrays.
    stores.segments = quint32(head.segmentNames.size());
    stores.sensors = quint32(head.sensorIndexList.size());
    m_short.push_back(stores);
    TavPose& pose = m_poses.last();
    // The frame number is the slot in the list and is not read from the file. Special frames leave
    // their slot again, so the first kept frame is number 0.
    pose.frameIndex = int(m_poses.size() - 1);
    pose.time = attributes.value(QLatin1String("time")).toLongLong();
    const bool hasMs = attributes.hasAttribute(QLatin1String("ms"));
    const bool hasTc = attributes.hasAttribute(QLatin1String("tc"));
    // A time in milliseconds wins over a time code when both are given. The time code has to be
    // converted with the frame rate, so takeSubjectAttributes must have run before.
    if (hasMs) {
        pose.absoluteTime = attributes.value(QLatin1String("ms")).toLongLong();
    } else if (hasTc) {
        pose.absoluteTime = davrel::timeStampFromTimeString(
            attributes.value(QLatin1String("tc")).toString().toStdString(), frameRateAsInt(head.frameRate));
    }
    if (hasMs || hasTc)
        head.availableFrameData |= bit(DataType::TimeCode);
    // The segment states and sensor records are made as the frame's data
    // fills them (see m_short).
}

// A type not listed here keeps its frame like a normal one. The negative numbers replace the frame
// index of a special pose, which no kept frame can have; a tpose-isb frame is dropped altogether.
void Store::endFrame(const QString& type)
{
    if (type == QLatin1String("normal"))
        return;
    if (type.compare(QLatin1String("tpose"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(&head.tPose, -2);
    else if (type.compare(QLatin1String("npose"), Qt::CaseInsensitive) == 0 ||
             type.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(&head.nullPose, -3);
    else if (type.compare(QLatin1String("tpose-isb"), Qt::CaseInsensitive) == 0)
        endSpecialFrame(nullptr, 0);
}

// Takes the frame just read out of the per-frame stores: its pose into
// destination (dropped when null), its sensor data dropped. What the frame
// wrote into the lazily filled lists and its external data are dropped too,
// so that none of it is taken for the next kept frame's.
void Store::endSpecialFrame(TavPose* destination, int frameIndex)
{
    const qsizetype slot = m_poses.size() - 1;
    // An invalid special frame replaces nothing.
    if (m_short.back().invalid)
        destination = nullptr;
    if (destination) {
        // The pose is brought to full size now, as it leaves the list and its m_short entry is
        // about to be dropped; getTPose and getNullPose copy it as it is.
        completePose(m_poses.last(), m_short.back());
        TavPose_swap(destination, &m_poses.last());
        destination->frameIndex = frameIndex;
    }
    m_poses.removeLast();
    m_sampleData.removeLast();
    m_short.pop_back();
    // These lists are longer than slot only if this frame wrote to them, so a list that was not
    // reached is left as it is.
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

// The flags cover the whole file: one frame with an element is enough to set its kind. Finger
// data, foot contacts and external data are not marked through the groups handled here.
void Store::markElement(const KorxFrameElement& element)
{
    const quint32 kind = bit(element.kind);
    switch (element.group) {
    case KorxElementGroup::Segment: head.availableSegmentData |= kind; break;
    case KorxElementGroup::Sensor: head.availableSensorData |= kind; break;
    case KorxElementGroup::JointAngles: head.availableJointData |= kind; break;
    case KorxElementGroup::CenterOfMass:
    case KorxElementGroup::GlobalPosition: head.availableActorData |= kind; break;
    default: break;
    }
}

// The number of values a complete element has in each frame, or -1 for groups without a fixed
// count. With 23 segments and 4 values to an orientation that is 92. Joint angles count three per
// joint whatever itemsPerEntry says.
qint64 Store::fixedCount(const KorxFrameElement& element) const
{
    const qint64 per = element.itemsPerEntry;
    switch (element.group) {
    case KorxElementGroup::Segment: return per * head.segmentNames.size();
    case KorxElementGroup::Sensor: return per * head.sensorIndexList.size();
    case KorxElementGroup::Fingers: return per * kFingerSegments;
    case KorxElementGroup::JointAngles: return 3 * qint64(head.joints.size());
    default: return -1;
    }
}

// How many numbers of an element can matter to the fill methods; the largest size_t stands for no
// limit.
size_t Store::numberLimit(const KorxFrameElement& element) const
{
    const qint64 fixed = fixedCount(element);
    if (fixed >= 0)
        return size_t(fixed);
    switch (element.group) {
    // Three or exactly nine: one more tells a longer list from nine.
    case KorxElementGroup::CenterOfMass: return 10;
    case KorxElementGroup::GlobalPosition: return 3;
    default: return size_t(-1);
    }
}

void Store::noteFrameFault(const QString& text)
{
    // Keeps the first message and ignores later ones, so a file with many faulty frames reports
    // where the trouble began.
    if (m_frameWarning.isEmpty())
        m_frameWarning = text;
}

// total is how many values the element had and may exceed numbers.size(). A non-finite or missing
// value makes the frame invalid, while surplus values only give a warning. An invalid frame keeps
// its slot, so later frames keep their numbers, and the getters refuse it.
void Store::fillNumbers(const KorxFrameElement& element, const std::vector<double>& numbers, qint64 total)
{
    const qint64 fixed = fixedCount(element);
    if (fixed >= 0 && !m_short.empty()) {
        const qint64 frame = m_poses.size() - 1;
        const QString name = QString::fromLatin1(element.name);
        qint64 bad = -1;
        // Only values that would be used are tested; a bad one beyond the fixed count is part of
        // the ignored surplus.
        for (size_t i = 0; i < numbers.size() && qint64(i) < fixed; ++i) {
            if (!std::isfinite(numbers[i])) {
                bad = qint64(i);
                break;
            }
        }
        // A non-finite value is reported ahead of a wrong count. In the message the frame is
        // counted from 0 and the value from 1.
        if (bad >= 0) {
            m_short.back().invalid = true;
            noteFrameFault(QStringLiteral("Frame %1 is invalid: value %2 of %3 is not a finite number")
                               .arg(frame)
                               .arg(bad + 1)
                               .arg(name));
        } else if (total < fixed) {
            m_short.back().invalid = true;
            noteFrameFault(QStringLiteral("Frame %1 is invalid: %2 has %3 values, %4 expected")
                               .arg(frame)
                               .arg(name)
                               .arg(total)
                               .arg(fixed));
        } else if (total > fixed) {
            noteFrameFault(QStringLiteral("Frame %1: %2 has %3 values, %4 expected; the rest is ignored")
                               .arg(frame)
                               .arg(name)
                               .arg(total)
                               .arg(fixed));
        }
    }
    fillElement(element, numbers, total);
}

void Store::fillElement(const KorxFrameElement& element, const std::vector<double>& numbers, qint64 total)
{
    const DvSize per = DvSize(element.itemsPerEntry);
    switch (element.group) {
    case KorxElementGroup::Segment: return fillSegmentData(element.element, per, numbers);
    case KorxElementGroup::Sensor: return fillSensorData(element.element, per, numbers);
    case KorxElementGroup::Fingers: return fillFingerData(element.element, per, numbers);
    case KorxElementGroup::JointAngles: return fillJointAngles(element.element == KorxElement::JointAngleXzy, numbers);
    case KorxElementGroup::CenterOfMass: return fillCenterOfMass(numbers, total);
    case KorxElementGroup::GlobalPosition: return fillGlobalPosition(numbers);
    default: return;
    }
}

// The element decides how many values set reads: per must be at least 4 for an orientation and 3
// for the others. Any element not named in the switch goes to the angular acceleration.
void Store::fillSegmentData(KorxElement element, DvSize per, const std::vector<double>& numbers)
{
    const auto set = [element](TavKinematicState& s, const double* v) {
        switch (element) {
        case KorxElement::Orientation: setQuaternion(s.orientation, v); break;
        case KorxElement::Position: setVector3(s.position, v); break;
        case KorxElement::Velocity: setVector3(s.velocity, v); break;
        case KorxElement::Acceleration: setVector3(s.acceleration, v); break;
        case KorxElement::AngularVelocity: setVector3(s.angularVelocity, v); break;
        default: setVector3(s.angularAcceleration, v); break;
        }
    };
    fillEntries(m_poses.last().segments, m_short.back().segments, per, numbers, set);
}

void Store::fillSensorData(KorxElement element, DvSize per, const std::vector<double>& numbers)
{
    const auto set = [element](TavSensorKinematics& s, const double* v) {
        switch (element) {
        case KorxElement::SensorOrientation: setQuaternion(s.orientation, v); break;
        case KorxElement::SensorAcceleration: setVector3(s.acceleration, v); break;
        case KorxElement::SensorAngularVelocity: setVector3(s.angularVelocity, v); break;
        case KorxElement::SensorMagneticField: setVector3(s.magneticField, v); break;
        default: setVector3(s.freeAcceleration, v); break;
        }
    };
    fillEntries(m_sampleData.last(), m_short.back().sensors, per, numbers, set);
}

void Store::fillJointAngles(bool xzy, const std::vector<double>& numbers)
{
    FrameStore<DvMatrix>& list = xzy ? m_jointAnglesXzy : m_jointAngles;
    // A pointer to member picks the pending row count that belongs to the chosen list, so both
    // kinds of angles share the code below.
    quint32 ShortStores::*target = xzy ? &ShortStores::jointAnglesXzy : &ShortStores::jointAngles;
    const DvSize jointCount = head.joints.size();
    // Frames before this one that had no such element get an all-zero
    // joints x 3 matrix, made when handed out.
    while (list.size() < m_poses.size()) {
        if (jointCount == 0) {
            list.append(DvMatrix(0, 3));
        } else {
            // list.size() is the frame about to be added, so its pending count must be set before
            // the append. If frame 4 is the first with angles, entries 0 to 4 are added here and
            // the last one is filled below.
            m_short[size_t(list.size())].*target = quint32(jointCount);
            list.append(DvMatrix());
        }
    }
    DvMatrix& m = list.last();
    quint32& full = m_short.back().*target;
    if (full != 0) {
        // Only whole rows count. The matrix grows to the rows given and, once it has all of them,
        // the pending count is cleared so that getRows hands it out as it is.
        const DvSize given = std::min<DvSize>(full, numbers.size() / 3);
        if (given > m.rows)
            growMatrixTo(m, given);
        if (m.rows >= full)
            full = 0;
    }
    if (m.data == nullptr)
        return;
    // Without pending rows the matrix keeps its size, and a further element in the same frame
    // overwrites its rows from the top.
    const DvSize rows = std::min<DvSize>(m.rows, numbers.size() / 3);
    for (DvSize r = 0; r < rows; ++r)
        for (DvSize c = 0; c < 3; ++c)
            m.data[r * m.stride + c] = numbers[r * 3 + c];
}

void Store::fillCenterOfMass(const std::vector<double>& numbers, qint64 total)
{
    // Frames without a centre of mass get a default state, which keeps list positions equal to
    // frame numbers.
    while (m_centerOfMass.size() < m_poses.size())
        m_centerOfMass.append(TavKinematicState());
    TavKinematicState& s = m_centerOfMass.last();
    if (numbers.size() >= 3)
        setVector3(s.position, numbers.data());
    // total is tested as well as the size, since a longer list may have been cut. Three to eight
    // values set only the position, and the velocity and acceleration flags are raised only for
    // exactly nine.
    if (total == 9 && numbers.size() == 9) {
        head.availableActorData |= bit(DataType::CenterOfMassVelocity) | bit(DataType::CenterOfMassAcceleration);
        setVector3(s.velocity, numbers.data() + 3);
        setVector3(s.acceleration, numbers.data() + 6);
    }
}

void Store::fillGlobalPosition(const std::vector<double>& numbers)
{
    // Skipped frames get a vector of length 3, so that the current frame's entry is the last one.
    while (m_globalPositions.size() < m_poses.size())
        m_globalPositions.append(DvVector(3));
    DvVector& v = m_globalPositions.last();
    for (DvSize i = 0; i < 3 && i < numbers.size() && i < v.size; ++i)
        v.data[i] = numbers[i];
}

void Store::fillFingerData(KorxElement element, DvSize per, const std::vector<double>& numbers)
{
    const bool left = element == KorxElement::OrientationFingersLeft || element == KorxElement::PositionFingersLeft;
    const bool orientation =
        element == KorxElement::OrientationFingersLeft || element == KorxElement::OrientationFingersRight;
    TavPose& pose = m_poses.last();
    TavSegmentPoseArray& fingers = left ? pose.fingersLeft : pose.fingersRight;
    // At most 20 segments per hand are filled. The flag set after growing tells completePose
    // whether to extend the hand to 20; a frame without finger elements keeps it clear, and its
    // hand stays empty.
    const DvSize items = std::min<DvSize>(kFingerSegments, numbers.size() / per);
    if (fingers.size() < items)
        growTo(fingers, items);
    (left ? m_short.back().fingersLeft : m_short.back().fingersRight) = fingers.size() < kFingerSegments;
    for (DvSize i = 0; i < items; ++i) {
        const double* v = numbers.data() + i * per;
        if (orientation)
            setQuaternion(fingers[i].orientation, v);
        else
            setVector3(fingers[i].position, v);
    }
}

// Needs at least four parts; with fewer the frame has no contacts and the kind is not marked as
// available. Parts after the fourth are ignored.
void Store::fillFootContacts(const QString& text)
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
    head.availableSegmentData |= bit(DataType::FootContacts);
    static const TavLocation feet[4] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
    // Only the exact text "1" means contact: "1 0 0 1" adds {21, 2} and {17, 5}.
    for (int i = 0; i < 4; ++i)
        if (parts[i] == u"1")
            contacts.push_back(feet[i]);
}

ExternalData Store::beginExternalData(const QXmlStreamAttributes& attributes)
{
    head.availableActorData |= bit(DataType::ExternalData);
    ExternalData entry;
    bool ok = false;
    const int channel = attributes.value(QLatin1String("channel")).toInt(&ok);
    entry.channel = ok ? channel : 0;
    // Sample numbers are written signed; older files hold a negative one as
    // its unsigned 64-bit bits, which read back into the same bits.
    const QStringView sampleText = attributes.value(QLatin1String("sample"));
    // 18446744073709551615 does not fit a signed 64-bit integer but reads as unsigned and becomes
    // -1. Text that is no number at all gives sample 0.
    qint64 sample = sampleText.toLongLong(&ok);
    if (!ok) {
        const quint64 bits = sampleText.toULongLong(&ok);
        sample = ok ? qint64(bits) : 0;
    }
    entry.sample = sample;
    return entry;
}

// An entry without numbers is still recorded, with its vector left empty. The range extended is
// that of the frame begun last, so beginFrame must have been called.
void Store::fillExternalData(ExternalData& entry, const std::vector<double>& numbers)
{
    if (!numbers.empty())
        entry.values = DvVector(DvSize(numbers.size()), numbers.data());
    m_externalData.append(entry);
    m_externalDataRanges.last().end = m_externalData.size();
}

void Store::fillMarker(const QString& text)
{
    if (text.isEmpty())
        return;
    TavMarker marker;
    // The marker belongs to the frame begun last; an empty text adds no marker.
    marker.frame = int(m_poses.size() - 1);
    marker.text = DvString(text.toStdString());
    head.markers.push_back(marker);
}

// Grows the arrays the file left short to their full size and keeps the entries that are there. A
// frame with no segment element at all gets its whole segment array here.
void Store::completePose(TavPose& pose, const ShortStores& s)
{
    if (s.segments != 0)
        growTo(pose.segments, s.segments);
    if (s.fingersLeft)
        growTo(pose.fingersLeft, kFingerSegments);
    if (s.fingersRight)
        growTo(pose.fingersRight, kFingerSegments);
}

bool Store::getNullPose(TavPose& out) const
{
    // No segments means the file had no usable pose of this kind, and out is left as it was.
    if (head.nullPose.segments.isEmpty())
        return false;
    out = head.nullPose;
    return true;
}

bool Store::getTPose(TavPose& out) const
{
    if (head.tPose.segments.isEmpty())
        return false;
    out = head.tPose;
    return true;
}

// The stored frame stays as it is: the copy in out is completed, so the same frame can be asked
// for again.
bool Store::getPose(TavPose& out, int frame) const
{
    if (frame < 0 || frame >= m_poses.size() || invalidFrame(frame))
        return false;
    m_poses.get(frame, out);
    completePose(out, m_short[size_t(frame)]);
    return true;
}

bool Store::getSampleData(TavSensorKinematicsArray& out, int frame) const
{
    if (frame < 0 || frame >= m_sampleData.size() || invalidFrame(frame))
        return false;
    m_sampleData.get(frame, out);
    if (m_short[size_t(frame)].sensors != 0)
        growTo(out, m_short[size_t(frame)].sensors);
    // out has been overwritten by the time this decides, so its content is not to be used when
    // false is returned.
    return out.size() > 0 && (out.flags & 4u) == 0;
}

bool Store::getRows(const FrameStore<DvMatrix>& list, quint32 ShortStores::*rows, DvMatrix& out, int frame) const
{
    // The lazily filled lists end at the last frame that had the element. With angles in frames 0
    // and 2 of 5, frame 1 gives a matrix of the full row count while frames 3 and 4 return false.
    if (frame < 0 || frame >= list.size() || invalidFrame(frame))
        return false;
    list.get(frame, out);
    const quint32 full = m_short[size_t(frame)].*rows;
    if (full != 0)
        growMatrixTo(out, full);
    return true;
}

bool Store::getJointAngles(DvMatrix& out, int frame) const
{
    return getRows(m_jointAngles, &ShortStores::jointAngles, out, frame);
}

bool Store::getJointAnglesXzy(DvMatrix& out, int frame) const
{
    return getRows(m_jointAnglesXzy, &ShortStores::jointAnglesXzy, out, frame);
}

bool Store::getCenterOfMass(TavKinematicState& out, int frame) const
{
    if (frame < 0 || frame >= m_centerOfMass.size() || invalidFrame(frame))
        return false;
    m_centerOfMass.get(frame, out);
    return true;
}

bool Store::getGlobalPosition(DvVector& out, int frame) const
{
    if (frame < 0 || frame >= m_globalPositions.size() || invalidFrame(frame))
        return false;
    m_globalPositions.get(frame, out);
    return true;
}

// Swaps the pose out in place of copying it. It is completed before the swap, and the pending
// sizes are then cleared, because the slot now holds whatever out held and must not be grown by
// them.
bool Store::takePose(TavPose& out, int frame)
{
    if (frame < 0 || frame >= m_poses.size() || invalidFrame(frame))
        return false;
    ShortStores& s = m_short[size_t(frame)];
    TavPose& held = m_poses.take(frame);
    completePose(held, s);
    s.segments = 0;
    s.fingersLeft = s.fingersRight = false;
    TavPose_swap(&out, &held);
    return true;
}

bool Store::takeSampleData(TavSensorKinematicsArray& out, int frame)
{
    if (frame < 0 || frame >= m_sampleData.size() || invalidFrame(frame))
        return false;
    quint32& sensors = m_short[size_t(frame)].sensors;
    TavSensorKinematicsArray& held = m_sampleData.take(frame);
    if (sensors != 0)
        growTo(held, sensors);
    sensors = 0;
    DvArray_swap(&out, &held);
    return out.size() > 0 && (out.flags & 4u) == 0;
}

// Shared by both angle kinds; list and rows must belong together, as in the two callers below.
bool Store::takeRows(FrameStore<DvMatrix>& list, quint32 ShortStores::*rows, DvMatrix& out, int frame)
{
    if (frame < 0 || frame >= list.size() || invalidFrame(frame))
        return false;
    quint32& full = m_short[size_t(frame)].*rows;
    DvMatrix& held = list.take(frame);
    if (full != 0)
        growMatrixTo(held, full);
    full = 0;
    DvMatrix_swap(&out, &held);
    return true;
}

bool Store::takeJointAngles(DvMatrix& out, int frame)
{
    return takeRows(m_jointAngles, &ShortStores::jointAngles, out, frame);
}

bool Store::takeJointAnglesXzy(DvMatrix& out, int frame)
{
    return takeRows(m_jointAnglesXzy, &ShortStores::jointAnglesXzy, out, frame);
}

bool Store::takeCenterOfMass(TavKinematicState& out, int frame)
{
    if (frame < 0 || frame >= m_centerOfMass.size() || invalidFrame(frame))
        return false;
    TavKinematicState_swap(&out, &m_centerOfMass.take(frame));
    return true;
}

bool Store::takeGlobalPosition(DvVector& out, int frame)
{
    if (frame < 0 || frame >= m_globalPositions.size() || invalidFrame(frame))
        return false;
    DvVector_swap(&out, &m_globalPositions.take(frame));
    return true;
}

bool Store::takeExternalData(ExternalData& out, int frame, int channel)
{
    const qint64 channels = head.externalChannelAttributes.size();
    if (frame < 0 || channel < 0 || channel >= channels)
        return false;
    // With 3 channels, channel 1 of frame 2 has the key 2 * 3 + 1 = 7. A frame past the end needs
    // no test of its own, as its key is not in the index. The index is built by finish, so nothing
    // is found before that.
    const qint64 key = qint64(frame) * channels + channel;
    const auto found = std::lower_bound(m_externalIndex.begin(), m_externalIndex.end(), key,
                                        [](const ExternalSlot& s, qint64 k) { return s.key < k; });
    if (found == m_externalIndex.end() || found->key != key)
        return false;
    const qsizetype index = found->index;
    ExternalData& entry = m_externalData[index];
    // The record is swapped out, so the stored entry afterwards holds what out held, its channel
    // number included; the index entry still points to it.
    std::swap(out.channel, entry.channel);
    std::swap(out.sample, entry.sample);
    DvVector_swap(&out.values, &entry.values);
    return true;
}

// To be called once the last frame has ended. The external index comes from the ranges left after
// special frames were removed, and its keys depend on the final number of channel attributes.
void Store::finish()
{
    m_poses.finish();
    m_sampleData.finish();
    m_centerOfMass.finish();
    m_jointAngles.finish();
    m_jointAnglesXzy.finish();
    m_globalPositions.finish();
    indexExternalData();
}

// Each kept frame's records by their channel attribute; the first record of
// a channel in a frame counts, records of undeclared channels are not found.
void Store::indexExternalData()
{
    const qsizetype channels = head.externalChannelAttributes.size();
    m_externalIndex.clear();
    if (channels == 0 || m_externalData.isEmpty())
        return;
    for (qsizetype f = 0; f < m_externalDataRanges.size(); ++f) {
        const Range range = m_externalDataRanges[f];
        const size_t begin = m_externalIndex.size();
        // With 2 channels, records of frame 1 for channels 1, 0, 1 get the keys 3, 2, 3. Sorting
        // gives 2, 3, 3 and unique leaves 2, 3, the 3 being the first record because the sort is
        // stable. The whole index stays ascending, which the binary search in takeExternalData
        // needs.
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

QMap<QString, QVariant> Store::getOriginalExporterSettings()
{
    const auto key = [](SettingName n) { return KorxFormat::s_settingsNameMap.value(n); };
    QMap<QString, QVariant> map;
    // The writer's segment word holds the body's kinds (segment, joint and
    // centre-of-mass data), its actor word those of the whole frame.
    const quint32 segment = head.availableSegmentData | head.availableJointData | head.availableActorData;
    const quint32 actor = head.availableActorData | head.availableFrameData;
    for (const KorxDataKind& kind : KorxFormat::s_dataKinds) {
        const quint32 word = kind.word == KorxFlagWord::Segment  ? segment
                             : kind.word == KorxFlagWord::Sensor ? head.availableSensorData
                                                                 : actor;
        // A setting is on when at least one of its kind's bits is in the word chosen for it.
        map.insert(key(kind.setting), (word & bit(kind.types)) != 0);
    }
    // These two are fixed values: the version is given as 4 even when a version 3 file was read.
    map.insert(key(FrameSkip), int(0));
    map.insert(key(KorxVersion), int(4));
    return map;
}

bool Store::getExternalChannelAttributes(QList<QXmlStreamAttributes>& out)
{
    out = head.externalChannelAttributes;
    return true;
}

TavJointArray Store::jointInfoList() const
{
    return head.joints;
}

TavPointArray Store::pointInfoList(int segment) const
{
    // A segment number out of range gives an empty list, so callers need not check it first.
    if (segment < 0 || segment >= head.segmentPoints.size())
        return TavPointArray();
    return head.segmentPoints[segment];
}

QStringList Store::segmentNames() const
{
    return head.segmentNames;
}

QStringList Store::fingerTrackingSegmentNames(DvHandId hand) const
{
    // Any hand other than the left one is treated as the right.
    return hand == DvHandId_Left ? head.fingerSegmentNamesLeft : head.fingerSegmentNamesRight;
}

TavPointArray Store::fingerTrackingPointInfoList(DvHandId hand, int segment) const
{
    // Without names for both hands the flag is clear and no points are given, even if some were
    // read for one hand.
    if (!(head.availableActorData & bit(DataType::FingerTracking)))
        return TavPointArray();
    const QList<TavPointArray>& lists = hand == DvHandId_Left ? head.fingerPointsLeft : head.fingerPointsRight;
    if (segment < 0 || segment >= lists.size())
        return TavPointArray();
    return lists[segment];
}

QList<int> Store::sensorIndexList() const
{
    return head.sensorIndexList;
}

QString Store::userComment() const
{
    return head.userComment;
}

QString Store::subjectName() const
{
    return head.subjectName;
}

QColor Store::subjectColor() const
{
    return head.subjectColor;
}

QString Store::processingQuality() const
{
    return head.processingQuality;
}

QDateTime Store::recordingTime() const
{
    return head.recordingTime;
}

QString Store::originalFilename() const
{
    return head.originalFilename;
}

QString Store::configuration() const
{
    return head.configuration;
}

QString Store::userScenario() const
{
    return head.userScenario;
}

int Store::getBiomechanicalModel() const
{
    return head.biomechanicalModel;
}

DataTypes Store::availableActorData() const
{
    return DataTypes::fromInt(int(head.availableActorData));
}

DataTypes Store::availableActorMetadata() const
{
    return DataTypes::fromInt(int(head.availableActorMetadata));
}

DataTypes Store::availableSegmentData() const
{
    return DataTypes::fromInt(int(head.availableSegmentData));
}

DataTypes Store::availableSensorData(int segment) const
{
    // The flags are kept for all sensors together; a segment that carries no sensor reports none.
    return head.sensorIndexList.contains(segment) ? DataTypes::fromInt(int(head.availableSensorData)) : DataTypes();
}

DataTypes Store::availableJointData() const
{
    quint32 flags = head.availableJointData;
    // Joint angles are also reported when the file has segment orientations and joints but no
    // angle element, so a true flag here does not mean that getJointAngles will find a matrix.
    if ((head.availableSegmentData & bit(DataType::Orientation)) && !head.joints.isEmpty())
        flags |= bit(DataType::JointAngles);
    return DataTypes::fromInt(int(flags));
}

DataTypes Store::availableFrameData() const
{
    return DataTypes::fromInt(int(head.availableFrameData));
}

QString Store::korVersion() const
{
    return head.korVersion;
}

QString Store::recordingBuild() const
{
    return head.recordingBuild;
}

TavMarkerArray Store::markers() const
{
    return head.markers;
}

PoseBase Store::poseBase() const
{
    // Version 3 files have their own pose base; a cleared store, with version 0, gives the same
    // answer.
    return head.formatVersion < 4 ? PoseBaseKorx3 : PoseBaseDefault;
}

} // namespace korx
