#ifndef KORXSTORE_H
#define KORXSTORE_H

// What the KORX reader keeps of a file: the head, and the per-frame records
// with the get and take accessors the host reads them through (Store).
//
// The per-frame stores are held packed: the platform's records
// spend 48 bytes on each three-element vector, more than the text they were
// read from. A frame's record is packed into 32-bit words when the next
// frame's is appended and rebuilt, equal in every value, when it is asked for.
//
// A number n / 10^6 (the writer's six-decimal form) takes one word when n is
// a 32-bit integer, two when it is a 48-bit one (positions far from the
// origin: a walk of an hour goes past 2147 m); any other double, -0 and
// non-finite values included, takes an escape word and its 64 bits. Packing
// is exact for every double.

#include "korxformat.h"

#include <abstractkorpose.h>
#include <abstractplugin.h>
#include <dvtypes.h>
#include <tav.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamAttributes>
#include <QtGlobal>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// The per-frame records hold only heap pointers (no pointer into themselves),
// so the lists may move them bitwise when they grow.
Q_DECLARE_TYPEINFO(TavPose, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(TavSensorKinematicsArray, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(DvMatrix, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ExternalData, Q_RELOCATABLE_TYPE);

namespace korx {

using Words = std::vector<quint32>;

// The word that marks a double held in the two words after it.
constexpr quint32 kEscape = 0x80000000u;
// A word kWide | h marks n / 10^6 with n a 48-bit integer: h its bits 32 to
// 47, the next word its bits 0 to 31.
constexpr quint32 kWide = 0x80010000u;
// The words kEscape to kEscape + kMarkers - 1 are markers, never a number of
// one word.
constexpr quint32 kMarkers = 0x20000u;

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

// Makes v equal to a new record, keeping the storage its arrays hold for the
// next record filled into it.
void clearKeepingStorage(TavPose& v);
void clearKeepingStorage(TavSensorKinematicsArray& v);
template <class T>
void clearKeepingStorage(T& v)
{
    v = T();
}

// Packed records one after another in chunks that never move, so that a
// long take grows by chunks and not by copying all it holds into a buffer
// twice the size.
class Chunks
{
public:
    void clear();
    // Stores the words of one record; where they begin.
    const quint32* append(const Words& words);
    // Room for a record of at most words words; commit says how many it
    // took.
    quint32* reserve(size_t words);
    void commit(size_t words);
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

// Packs v after the records in chunks (scratch: room the packing may use);
// where its words begin. A pose is packed straight into the chunk.
const quint32* appendPacked(Chunks& chunks, Words& scratch, const TavPose& v);
template <class T>
const quint32* appendPacked(Chunks& chunks, Words& scratch, const T& v)
{
    scratch.clear();
    pack(scratch, v);
    return chunks.append(scratch);
}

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

    // Appends a new record, equal to T(), as the new last record; it takes
    // the storage the last one was filled in.
    void appendNew()
    {
        packLive();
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
        m_live = T();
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
        m_offsets.push_back(appendPacked(m_chunks, m_scratch, m_live));
        clearKeepingStorage(m_live);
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

// Everything a KORX file gives, filled element by element by either reader
// (the same calls in the same order), and what the host reads of it: every
// getter and mover of an importer. The head is plain data; the frames are
// reached through the accessors. The importer adds the reading.
class Store : public AbstractImporter
{
public:
    Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Empties everything, so that the next file starts clean (its comment is
    // not appended to the last one's, a missing attribute does not keep the
    // last file's value).
    void clear();

    // ---- head elements ----
    // False, with the error the reference reader raises, for a version
    // other than 3 and 4.
    bool readRootVersion(const QXmlStreamAttributes& attributes, QString* error);
    void takeKorAttributes(const QXmlStreamAttributes& attributes);
    // False when the frame rate is missing or unusable.
    bool takeSubjectAttributes(const QXmlStreamAttributes& attributes);
    void takeSensor(const QXmlStreamAttributes& attributes);
    // The point's or joint's end: an empty text, or the error to raise.
    QString finishPoint(int segment, TavPointArray& array, const QString& label, const QString& positionText,
                        QLatin1String positionName);
    QString finishJoint(const QString& label, const QStringList (&connectors)[2]);
    void finishFingerTrackingSegments();

    // ---- frames ----
    void beginFrame(const QXmlStreamAttributes& attributes);
    void endFrame(const QString& type);
    // A frame's data element: its data kind noted when it is met (a numbers
    // element of the segment, sensor, joint-angle, centre-of-mass or GNSS
    // group), its numbers stored at its end.
    void markElement(const KorxFrameElement& element);
    // How many of an element's numbers are kept; a reader counts the rest
    // without storing them.
    size_t numberLimit(const KorxFrameElement& element) const;
    // numbers holds the first numberLimit(element) of the element's total
    // numbers. An element whose count the head fixes (segment, sensor,
    // finger and joint-angle data) with fewer numbers than that or a number
    // that is not finite makes its frame invalid, one with more numbers
    // gives a warning; the first such finding is the warning.
    void fillNumbers(const KorxFrameElement& element, const std::vector<double>& numbers, qint64 total);
    // The first finding of the frames, or an empty text.
    const QString& frameWarning() const { return m_frameWarning; }
    ExternalData beginExternalData(const QXmlStreamAttributes& attributes);
    void fillExternalData(ExternalData& entry, const std::vector<double>& numbers);
    void fillFootContacts(const QString& text);
    void fillMarker(const QString& text);
    // Packs the last frame's records and indexes the external data: the
    // parse has ended.
    void finish();

    // ---- the host's accessors ----
    double frameRate() const override { return head.frameRate; }
    int frameCount() const override { return int(m_poses.size()); }
    bool getNullPose(TavPose& out) const override;
    bool getTPose(TavPose& out) const override;
    bool getPose(TavPose& out, int frame) const override;
    bool getSampleData(TavSensorKinematicsArray& out, int frame) const override;
    bool getJointAngles(DvMatrix& out, int frame) const override;
    bool getJointAnglesXzy(DvMatrix& out, int frame) const override;
    bool getCenterOfMass(TavKinematicState& out, int frame) const override;
    bool getGlobalPosition(DvVector& out, int frame) const override;
    bool getExternalChannelAttributes(QList<QXmlStreamAttributes>& out) override;
    bool takePose(TavPose& out, int frame) override;
    bool takeSampleData(TavSensorKinematicsArray& out, int frame) override;
    bool takeJointAngles(DvMatrix& out, int frame) override;
    bool takeJointAnglesXzy(DvMatrix& out, int frame) override;
    bool takeCenterOfMass(TavKinematicState& out, int frame) override;
    bool takeGlobalPosition(DvVector& out, int frame) override;
    bool takeExternalData(ExternalData& out, int frame, int channel) override;
    // The writer's settings that give the data kinds found.
    QMap<QString, QVariant> getOriginalExporterSettings() override;
    TavJointArray jointInfoList() const override;
    TavPointArray pointInfoList(int segment) const override;
    QStringList segmentNames() const override;
    QStringList fingerTrackingSegmentNames(DvHandId hand) const override;
    TavPointArray fingerTrackingPointInfoList(DvHandId hand, int segment) const override;
    QList<int> sensorIndexList() const override;
    QString userComment() const override;
    QString subjectName() const override;
    QColor subjectColor() const override;
    QString processingQuality() const override;
    QDateTime recordingTime() const override;
    QString originalFilename() const override;
    QString configuration() const override;
    QString userScenario() const override;
    int getBiomechanicalModel() const override;
    DataTypes availableActorData() const override;
    DataTypes availableActorMetadata() const override;
    DataTypes availableSegmentData() const override;
    DataTypes availableSensorData(int segment) const override;
    DataTypes availableJointData() const override;
    DataTypes availableFrameData() const override;
    QString korVersion() const override;
    QString recordingBuild() const override;
    TavMarkerArray markers() const override;
    PoseBase poseBase() const override;

    // ---- the head, as read ----
    struct Head {
        QStringList segmentNames;
        QStringList fingerSegmentNamesLeft;
        QStringList fingerSegmentNamesRight;
        QList<int> sensorIndexList;
        QList<TavPointArray> segmentPoints;
        QList<TavPointArray> fingerPointsLeft;
        QList<TavPointArray> fingerPointsRight;
        TavJointArray joints;
        quint32 availableActorData = 0;
        quint32 availableActorMetadata = 0;
        quint32 availableSegmentData = 0;
        quint32 availableSensorData = 0;
        quint32 availableJointData = 0;
        quint32 availableFrameData = 0;
        QString userComment;
        QString subjectName;
        QColor subjectColor;
        QString processingQuality;
        double frameRate = 0.0;
        QDateTime recordingTime;
        QString originalFilename;
        QList<QXmlStreamAttributes> externalChannelAttributes;
        TavPose nullPose;
        TavPose tPose;
        QString korVersion;
        QString recordingBuild;
        QString configuration;
        QString userScenario;
        TavMarkerArray markers;
        int formatVersion = 0;
        int biomechanicalModel = 0;
    };
    Head head;

private:
    // Per kept frame, which of its stores are held short: a frame keeps only
    // as many segment states, sensor records, finger segments and joint-angle
    // rows as its data filled, and the rest (all default values) is added
    // when the frame is handed out. Without this, a small file of empty
    // frames under a large head would ask for memory in proportion to frames
    // times segments.
    // Each count is the size the store has when complete (0: nothing to
    // add), taken when the frame was read.
    struct ShortStores {
        quint32 segments = 0;
        quint32 sensors = 0;
        quint32 jointAngles = 0;
        quint32 jointAnglesXzy = 0;
        bool fingersLeft = false;
        bool fingersRight = false;
        // A number of the frame's data was missing or not finite: the frame
        // gives none of its data.
        bool invalid = false;
    };
    bool invalidFrame(int frame) const
    {
        return frame >= 0 && size_t(frame) < m_short.size() && m_short[size_t(frame)].invalid;
    }
    // The number of numbers the head fixes for element, or -1 where it
    // fixes none.
    qint64 fixedCount(const KorxFrameElement& element) const;
    void noteFrameFault(const QString& text);
    QString m_frameWarning;
    static void completePose(TavPose& pose, const ShortStores& s);
    // A joint-angle matrix of a frame, completed to its full rows.
    bool getRows(const FrameStore<DvMatrix>& list, quint32 ShortStores::*rows, DvMatrix& out, int frame) const;
    bool takeRows(FrameStore<DvMatrix>& list, quint32 ShortStores::*rows, DvMatrix& out, int frame);
    void endSpecialFrame(TavPose* destination, int frameIndex);
    void fillSegmentData(KorxElement element, DvSize per, const std::vector<double>& numbers);
    void fillSensorData(KorxElement element, DvSize per, const std::vector<double>& numbers);
    void fillFingerData(KorxElement element, DvSize per, const std::vector<double>& numbers);
    void fillJointAngles(bool xzy, const std::vector<double>& numbers);
    void fillElement(const KorxFrameElement& element, const std::vector<double>& numbers, qint64 total);
    void fillCenterOfMass(const std::vector<double>& numbers, qint64 total);
    void fillGlobalPosition(const std::vector<double>& numbers);
    void indexExternalData();

    // The per-frame records, packed.
    FrameStore<TavPose> m_poses;
    FrameStore<TavSensorKinematicsArray> m_sampleData;
    FrameStore<TavKinematicState> m_centerOfMass;
    FrameStore<DvMatrix> m_jointAngles;
    FrameStore<DvMatrix> m_jointAnglesXzy;
    FrameStore<DvVector> m_globalPositions;
    QList<ExternalData> m_externalData;
    // Where each kept frame's externalData entries lie in m_externalData:
    // [first, end) per frame, so that a frame with a missing or extra entry
    // does not shift the frames after it.
    struct Range {
        qsizetype first = 0;
        qsizetype end = 0;
    };
    QList<Range> m_externalDataRanges;
    // Key f * channels + c of frame f and channel c, with the position of
    // that frame's first record of that channel in m_externalData; sorted by
    // key, one entry per record found (not per frame and channel, which a
    // file of many empty frames and many channels would make huge). Built
    // when the parse ends, so that exchanging a record's channel field does
    // not change where it is found.
    struct ExternalSlot {
        qint64 key = 0;
        qsizetype index = 0;
    };
    std::vector<ExternalSlot> m_externalIndex;
    std::vector<ShortStores> m_short;
};

} // namespace korx

#endif // KORXSTORE_H
