#include "korxstore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korx {

namespace {

void packWord(Words& w, quint32 v)
{
    w.push_back(v);
}

void packSize(Words& w, DvSize n)
{
    const quint64 v = quint64(n);
    w.push_back(quint32(v));
    w.push_back(quint32(v >> 32));
}

DvSize unpackSize(const quint32*& p)
{
    const quint64 v = quint64(p[0]) | (quint64(p[1]) << 32);
    p += 2;
    return DvSize(v);
}

void packInt64(Words& w, qint64 v)
{
    packSize(w, DvSize(quint64(v)));
}

qint64 unpackInt64(const quint32*& p)
{
    return qint64(quint64(unpackSize(p)));
}

void packVector3(Words& w, const DvVector3& v)
{
    packNumber(w, v.values[0]);
    packNumber(w, v.values[1]);
    packNumber(w, v.values[2]);
}

void unpackVector3(const quint32*& p, DvVector3& v)
{
    v.values[0] = unpackNumber(p);
    v.values[1] = unpackNumber(p);
    v.values[2] = unpackNumber(p);
}

void packQuaternion(Words& w, const DvQuaternion& q)
{
    packNumber(w, q.w);
    packNumber(w, q.x);
    packNumber(w, q.y);
    packNumber(w, q.z);
}

void unpackQuaternion(const quint32*& p, DvQuaternion& q)
{
    q.w = unpackNumber(p);
    q.x = unpackNumber(p);
    q.y = unpackNumber(p);
    q.z = unpackNumber(p);
}

void packState(Words& w, const TavKinematicState& s)
{
    packQuaternion(w, s.orientation);
    packVector3(w, s.position);
    packVector3(w, s.velocity);
    packVector3(w, s.acceleration);
    packVector3(w, s.angularVelocity);
    packVector3(w, s.angularAcceleration);
}

void unpackState(const quint32*& p, TavKinematicState& s)
{
    unpackQuaternion(p, s.orientation);
    unpackVector3(p, s.position);
    unpackVector3(p, s.velocity);
    unpackVector3(p, s.acceleration);
    unpackVector3(p, s.angularVelocity);
    unpackVector3(p, s.angularAcceleration);
}

void packFingers(Words& w, const TavSegmentPoseArray& a)
{
    packSize(w, a.size());
    for (DvSize i = 0; i < a.size(); ++i) {
        packQuaternion(w, a[i].orientation);
        packVector3(w, a[i].position);
    }
}

void unpackFingers(const quint32*& p, TavSegmentPoseArray& out)
{
    const DvSize n = unpackSize(p);
    TavSegmentPoseArray a;
    if (n > 0) {
        TavSegmentPoseArray full(n);
        for (DvSize i = 0; i < n; ++i) {
            unpackQuaternion(p, full[i].orientation);
            unpackVector3(p, full[i].position);
        }
        DvArray_swap(&full, &a);
    }
    DvArray_swap(&a, &out);
}

} // namespace

// One word for n / 10^6 (n a 32-bit integer other than the escape word) when
// that quotient gives back exactly v; the escape word and v's 64 bits else.
void packNumber(Words& w, double v)
{
    if (std::fabs(v) <= 2147.0) {
        // The nearest integer, or one next to it: the check below decides.
        const double scaled = v * 1e6;
        const long long n = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        const double rebuilt = double(n) / 1e6;
        if (std::memcmp(&rebuilt, &v, sizeof v) == 0) {
            w.push_back(quint32(qint32(n)));
            return;
        }
    }
    quint64 bits;
    std::memcpy(&bits, &v, sizeof v);
    w.push_back(kEscape);
    w.push_back(quint32(bits));
    w.push_back(quint32(bits >> 32));
}

double unpackNumber(const quint32*& p)
{
    const quint32 word = *p++;
    if (word != kEscape)
        return double(qint32(word)) / 1e6;
    const quint64 bits = quint64(p[0]) | (quint64(p[1]) << 32);
    p += 2;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void pack(Words& w, const TavPose& v)
{
    packWord(w, quint32(v.frameIndex));
    packInt64(w, v.time);
    packInt64(w, v.absoluteTime);
    packSize(w, v.segments.size());
    for (DvSize i = 0; i < v.segments.size(); ++i)
        packState(w, v.segments[i]);
    packSize(w, v.contacts.size());
    for (DvSize i = 0; i < v.contacts.size(); ++i) {
        packWord(w, quint32(v.contacts[i].segment));
        packWord(w, quint32(v.contacts[i].point));
    }
    packFingers(w, v.fingersLeft);
    packFingers(w, v.fingersRight);
}

void unpack(const quint32*& p, TavPose& out)
{
    out.frameIndex = qint32(*p++);
    out.time = unpackInt64(p);
    out.absoluteTime = unpackInt64(p);
    {
        const DvSize n = unpackSize(p);
        TavKinematicStateArray a;
        if (n > 0) {
            TavKinematicStateArray full(n);
            for (DvSize i = 0; i < n; ++i)
                unpackState(p, full[i]);
            DvArray_swap(&full, &a);
        }
        DvArray_swap(&a, &out.segments);
    }
    {
        const DvSize n = unpackSize(p);
        TavLocationArray a;
        if (n > 0) {
            TavLocationArray full(n);
            for (DvSize i = 0; i < n; ++i) {
                full[i].segment = qint32(*p++);
                full[i].point = qint32(*p++);
            }
            DvArray_swap(&full, &a);
        }
        DvArray_swap(&a, &out.contacts);
    }
    unpackFingers(p, out.fingersLeft);
    unpackFingers(p, out.fingersRight);
}

void pack(Words& w, const TavSensorKinematicsArray& v)
{
    packSize(w, v.size());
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
    const DvSize n = unpackSize(p);
    TavSensorKinematicsArray a;
    if (n > 0) {
        TavSensorKinematicsArray full(n);
        for (DvSize i = 0; i < n; ++i) {
            TavSensorKinematics& s = full[i];
            unpackVector3(p, s.acceleration);
            unpackVector3(p, s.angularVelocity);
            unpackVector3(p, s.magneticField);
            unpackQuaternion(p, s.orientation);
            unpackVector3(p, s.velocity);
            unpackVector3(p, s.position);
            unpackVector3(p, s.freeAcceleration);
        }
        DvArray_swap(&full, &a);
    }
    DvArray_swap(&a, &out);
}

// The reader's matrices are dense (stride = columns) or empty.
void pack(Words& w, const DvMatrix& v)
{
    const bool empty = v.data == nullptr || v.rows == 0 || v.cols == 0;
    packSize(w, empty ? 0 : v.rows);
    packSize(w, empty ? 0 : v.cols);
    if (empty)
        return;
    for (DvSize r = 0; r < v.rows; ++r)
        for (DvSize c = 0; c < v.cols; ++c)
            packNumber(w, v.data[r * v.stride + c]);
}

void unpack(const quint32*& p, DvMatrix& out)
{
    const DvSize rows = unpackSize(p);
    const DvSize cols = unpackSize(p);
    DvMatrix m;
    if (rows > 0 && cols > 0) {
        DvMatrix full(rows, cols);
        for (DvSize r = 0; r < rows; ++r)
            for (DvSize c = 0; c < cols; ++c) {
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

void unpack(const quint32*& p, TavKinematicState& out)
{
    TavKinematicState s;
    unpackState(p, s);
    TavKinematicState_swap(&s, &out);
}

void pack(Words& w, const DvVector& v)
{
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

void Chunks::clear()
{
    std::vector<Chunk>().swap(m_chunks);
}

const quint32* Chunks::append(const Words& words)
{
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < words.size()) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkWords, words.size());
        chunk.words.reset(new quint32[chunk.capacity]);
        m_chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = m_chunks.back();
    quint32* begin = chunk.words.get() + chunk.used;
    if (!words.empty())
        std::memcpy(begin, words.data(), words.size() * sizeof(quint32));
    chunk.used += words.size();
    return begin;
}

void Chunks::removeLast(const quint32* begin)
{
    Chunk& chunk = m_chunks.back();
    chunk.used = size_t(begin - chunk.words.get());
    if (chunk.used == 0)
        m_chunks.pop_back();
}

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

} // namespace korx
