#ifndef KORXSTORE_H
#define KORXSTORE_H

// The KORX reader's per-frame stores, held packed: the platform's records
// spend 48 bytes on each three-element vector, more than the text they were
// read from. A frame's record is packed into 32-bit words when the next
// frame's is appended and rebuilt, equal in every value, when it is asked for.
//
// A number n / 10^6 with n a 32-bit integer (the writer's six-decimal form)
// takes one word; any other double, -0 and non-finite values included, takes
// an escape word and its 64 bits. Packing is exact for every double.

#include <dvtypes.h>
#include <tav.h>

#include <QtGlobal>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace korx {

using Words = std::vector<quint32>;

// The word that marks a double held in the two words after it.
constexpr quint32 kEscape = 0x80000000u;

void packNumber(Words& w, double v);
double unpackNumber(const quint32*& p);

void pack(Words& w, const TavPose& v);
void pack(Words& w, const TavSensorKinematicsArray& v);
void pack(Words& w, const DvMatrix& v);
void pack(Words& w, const TavKinematicState& v);
void pack(Words& w, const DvVector& v);

// Each rebuilds into out what pack wrote, advancing p past it.
void unpack(const quint32*& p, TavPose& out);
void unpack(const quint32*& p, TavSensorKinematicsArray& out);
void unpack(const quint32*& p, DvMatrix& out);
void unpack(const quint32*& p, TavKinematicState& out);
void unpack(const quint32*& p, DvVector& out);

void swapValues(TavPose& a, TavPose& b);
void swapValues(TavSensorKinematicsArray& a, TavSensorKinematicsArray& b);
void swapValues(DvMatrix& a, DvMatrix& b);
void swapValues(TavKinematicState& a, TavKinematicState& b);
void swapValues(DvVector& a, DvVector& b);

// Packed records one after another in chunks that never move, so that a
// long take grows by chunks and not by copying all it holds into a buffer
// twice the size.
class Chunks
{
public:
    void clear();
    // Stores the words of one record; where they begin.
    const quint32* append(const Words& words);
    // Drops the last record, which begins at begin.
    void removeLast(const quint32* begin);

private:
    struct Chunk {
        std::unique_ptr<quint32[]> words;
        size_t capacity = 0;
        size_t used = 0;
    };
    std::vector<Chunk> m_chunks;
};

// A list of per-frame records of which only the last is held as a record
// (the one the parse is filling); the others are packed. A record the host
// exchanged through a take is held as the record it gave.
template <class T>
class FrameStore
{
public:
    FrameStore() = default;
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    void clear()
    {
        m_chunks.clear();
        Words().swap(m_scratch);
        std::vector<const quint32*>().swap(m_offsets);
        m_replaced.clear();
        m_live = T();
        m_hasLive = false;
        m_count = 0;
    }

    // Appends value as the new last record.
    void append(const T& value)
    {
        packLive();
        m_live = value;
        m_hasLive = true;
        ++m_count;
    }

    // The last record, to be filled in place.
    T& last()
    {
        Q_ASSERT(m_count > 0);
        if (!m_hasLive) {
            // Rebuild the last packed record and drop its words.
            const quint32* p = m_offsets.back();
            T value;
            unpack(p, value);
            swapValues(m_live, value);
            m_chunks.removeLast(m_offsets.back());
            m_offsets.pop_back();
            m_hasLive = true;
        }
        return m_live;
    }

    void removeLast()
    {
        Q_ASSERT(m_count > 0);
        m_replaced.erase(m_count - 1);
        if (m_hasLive) {
            m_live = T();
            m_hasLive = false;
        } else {
            m_chunks.removeLast(m_offsets.back());
            m_offsets.pop_back();
        }
        --m_count;
    }

    // Shrinks to n records (n not above size()).
    void resize(qsizetype n)
    {
        while (m_count > n)
            removeLast();
    }

    // Packs the last record too: the parse has ended.
    void finish()
    {
        packLive();
        Words().swap(m_scratch);
        m_offsets.shrink_to_fit();
    }

    // Record i, 0 <= i < size(), into out.
    void get(qsizetype i, T& out) const
    {
        const auto replaced = m_replaced.find(i);
        if (replaced != m_replaced.end()) {
            out = replaced->second;
            return;
        }
        if (m_hasLive && i == m_count - 1) {
            out = m_live;
            return;
        }
        const quint32* p = m_offsets[size_t(i)];
        unpack(p, out);
    }

    // Record i as a record of its own, to be changed and handed out by a
    // take; it stays held as such.
    T& take(qsizetype i)
    {
        if (m_hasLive && i == m_count - 1)
            return m_live;
        auto replaced = m_replaced.find(i);
        if (replaced == m_replaced.end()) {
            replaced = m_replaced.emplace(i, T()).first;
            const quint32* p = m_offsets[size_t(i)];
            unpack(p, replaced->second);
        }
        return replaced->second;
    }

private:
    void packLive()
    {
        if (!m_hasLive)
            return;
        m_scratch.clear();
        pack(m_scratch, m_live);
        m_offsets.push_back(m_chunks.append(m_scratch));
        m_live = T();
        m_hasLive = false;
    }

    Chunks m_chunks;
    // The record being packed.
    Words m_scratch;
    // Where each packed record begins.
    std::vector<const quint32*> m_offsets;
    std::map<qsizetype, T> m_replaced;
    T m_live;
    bool m_hasLive = false;
    qsizetype m_count = 0;
};

} // namespace korx

#endif // KORXSTORE_H
