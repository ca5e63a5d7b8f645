// The KORX reader against files whose few bytes would ask for much memory:
// many empty frames under a large head (many segments, sensors, joints or
// external channels). Such a file imports with memory in proportion to its
// bytes, and what the getters and movers hand out is the same as for a
// frame that was filled with default values.

#include "korximporttesthelpers.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>

using namespace korxitest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasureHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasureHeap = false;
#else
constexpr bool kMeasureHeap = true;
#endif
#else
constexpr bool kMeasureHeap = true;
#endif

// Bytes the process holds from malloc now.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

QByteArray subjectOpen()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korx version=\"4\">\n"
           "<subject label=\"S\" frameRate=\"60\">\n";
}

QByteArray subjectClose()
{
    return "</subject>\n</korx>\n";
}

// segments segments with one point each, the given number of sensors (all
// on the first segment), joints from the first segment's point to itself and
// channels external channels.
QByteArray head(int segments, int sensors, int joints, int channels)
{
    QByteArray h = "<segments>";
    for (int s = 0; s < segments; ++s)
        h += "<segment label=\"s" + QByteArray::number(s) +
             "\"><points><point label=\"p\"><pos_b>0 0 0</pos_b></point></points></segment>";
    h += "</segments>\n<sensors>";
    for (int s = 0; s < sensors; ++s)
        h += "<sensor label=\"s0\"/>";
    h += "</sensors>\n<joints>";
    for (int j = 0; j < joints; ++j)
        h += "<joint label=\"j\"><connector1>s0/p</connector1><connector2>s0/p</connector2></joint>";
    h += "</joints>\n<externalChannels>";
    for (int c = 0; c < channels; ++c)
        h += "<channel/>";
    h += "</externalChannels>\n";
    return h;
}

QByteArray repeated(const QByteArray& piece, int count)
{
    QByteArray r;
    r.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        r += piece;
    return r;
}

struct Hostile {
    const char* name;
    int segments;
    int sensors;
    int joints;
    int channels;
    const char* frame;
    int frames;
    // The frames' data fall short of what the head fixes: every frame is
    // invalid.
    bool invalid = false;
};

} // namespace

// Each file is a few MB; read naively it would ask for tens of gigabytes.
// The heap it may take is bounded by a generous multiple of its size.
TEST(KorxImportBounds, SmallFilesOfEmptyFramesImportWithBoundedMemory)
{
    const Hostile cases[] = {
        {"segments", 2000, 0, 0, 0, "<frame/>", 200000},
        {"sensors", 1, 100000, 0, 0, "<frame/>", 100000},
        {"segment data", 2000, 0, 0, 0, "<frame><position/><orientation>0 0 0 1</orientation></frame>", 50000, true},
        {"fingers", 1, 0, 0, 0, "<frame><positionFingersLeft/><orientationFingersRight/></frame>", 50000, true},
        {"joint angles", 1, 0, 5000, 0, "<frame><jointAngle/><jointAngleXZY>1 2 3</jointAngleXZY></frame>", 50000, true},
        {"late joint angle", 1, 0, 5000, 0, "<frame/>", 100000},
        {"external channels", 1, 0, 0, 50000, "<frame><externalData channel=\"7\">1</externalData></frame>", 50000},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = subjectOpen() + head(c.segments, c.sensors, c.joints, c.channels) + "<frames>\n" +
                           repeated(c.frame, c.frames);
        if (QByteArray(c.name) == "late joint angle")
            bytes += "<frame><jointAngle>1 2 3" + QByteArray(" 0").repeated(3 * c.joints - 3) + "</jointAngle></frame>";
        bytes += "</frames>\n" + subjectClose();
        ASSERT_LT(bytes.size(), 8 * 1024 * 1024);
        TempDir dir;
        const QString path = dir.write(QStringLiteral("hostile.korx"), bytes);
        ASSERT_FALSE(path.isEmpty());
        const size_t before = heapInUse();
        auto importer = std::make_unique<KorxImport>();
        ASSERT_TRUE(importer->initialize(path, nullptr)) << qPrintable(importer->lastError());
        const size_t after = heapInUse();
        if (kMeasureHeap) {
            const size_t grown = after > before ? after - before : 0;
            EXPECT_LT(grown, size_t(bytes.size()) * 120 + 64 * 1024 * 1024) << grown;
        }
        const int frames = c.frames + (QByteArray(c.name) == "late joint angle" ? 1 : 0);
        ASSERT_EQ(importer->frameCount(), frames);

        if (c.invalid) {
            TavPose pose;
            EXPECT_FALSE(importer->getPose(pose, frames - 1));
            EXPECT_FALSE(importer->lastWarning().isEmpty());
            continue;
        }
        // The last frame and a middle one are handed out in full.
        for (int f : {frames / 2, frames - 1}) {
            SCOPED_TRACE(f);
            TavPose pose;
            ASSERT_TRUE(importer->getPose(pose, f));
            ASSERT_EQ(pose.segments.size(), DvSize(c.segments));
            EXPECT_EQ(pose.segments[c.segments - 1].orientation.w, 1.0);
            EXPECT_EQ(pose.segments[c.segments - 1].position[0], 0.0);
            TavSensorKinematicsArray sensors;
            EXPECT_EQ(importer->getSampleData(sensors, f), c.sensors > 0);
            EXPECT_EQ(sensors.size(), DvSize(c.sensors));
            if (c.sensors > 0) {
                EXPECT_EQ(sensors[c.sensors - 1].orientation.w, 1.0);
            }
            DvMatrix m;
            if (c.joints > 0) {
                ASSERT_TRUE(importer->getJointAngles(m, f));
                ASSERT_EQ(m.rows, DvSize(c.joints));
                ASSERT_EQ(m.cols, 3u);
                const bool last = f == frames - 1 && QByteArray(c.name) == "late joint angle";
                EXPECT_EQ(m.data[0], last ? 1.0 : 0.0);
                EXPECT_EQ(m.data[(m.rows - 1) * m.stride + 2], 0.0);
            }
        }
        if (QByteArray(c.name) == "fingers") {
            TavPose pose;
            ASSERT_TRUE(importer->getPose(pose, 0));
            EXPECT_EQ(pose.fingersLeft.size(), 20u);
            EXPECT_EQ(pose.fingersRight.size(), 20u);
            EXPECT_EQ(pose.fingersRight[19].orientation.w, 1.0);
        }
        if (QByteArray(c.name) == "joint angles") {
            DvMatrix m;
            ASSERT_TRUE(importer->getJointAnglesXzy(m, 3));
            ASSERT_EQ(m.rows, 5000u);
            EXPECT_EQ(m.data[2], 3.0);
            EXPECT_EQ(m.data[3], 0.0);
        }
        if (QByteArray(c.name) == "external channels") {
            ExternalData e;
            EXPECT_TRUE(importer->takeExternalData(e, frames - 1, 7));
            EXPECT_EQ(e.channel, 7);
            ASSERT_EQ(e.values.size, 1u);
            EXPECT_EQ(e.values.data[0], 1.0);
            EXPECT_FALSE(importer->takeExternalData(e, frames - 1, 6));
            EXPECT_FALSE(importer->takeExternalData(e, frames, 7));
        }
        importer->finalize(false);
    }
}

// A take as the writer makes it (orientations and positions of 23 segments
// and 20 finger segments a hand, six decimals) is held in less than half of
// its text, and a few MB (the stores grow by blocks of 4 MiB).
TEST(KorxImportBounds, WritersFramesTakeLessThanHalfOfTheirText)
{
    constexpr int kSegments = 23;
    constexpr int kFrames = 12000;
    unsigned state = 12345;
    auto values = [&](int count) {
        QByteArray text;
        char buffer[32];
        for (int i = 0; i < count; ++i) {
            state = state * 1103515245u + 12345u;
            const double v = double(int(state >> 8) % 2000001 - 1000000) / 1e6;
            text += QByteArray(buffer, std::snprintf(buffer, sizeof buffer, i ? " %.6f" : "%.6f", v));
        }
        return text;
    };
    QByteArray frames;
    for (int f = 0; f < kFrames; ++f) {
        frames += "<frame time=\"" + QByteArray::number(f * 17) + "\" index=\"" + QByteArray::number(f) +
                  "\" tc=\"00:00:00:00\" ms=\"" + QByteArray::number(f * 17) + "\" type=\"normal\">\n";
        frames += "<orientation>" + values(4 * kSegments) + "</orientation>\n";
        frames += "<position>" + values(3 * kSegments) + "</position>\n";
        frames += "<orientationFingersLeft>" + values(80) + "</orientationFingersLeft>\n";
        frames += "<orientationFingersRight>" + values(80) + "</orientationFingersRight>\n";
        frames += "<positionFingersLeft>" + values(60) + "</positionFingersLeft>\n";
        frames += "<positionFingersRight>" + values(60) + "</positionFingersRight>\n</frame>\n";
    }
    const QByteArray bytes = subjectOpen() + head(kSegments, 0, 0, 0) + "<frames>\n" + frames + "</frames>\n" +
                             subjectClose();
    TempDir dir;
    const QString path = dir.write(QStringLiteral("take.korx"), bytes);
    ASSERT_FALSE(path.isEmpty());
    const size_t before = heapInUse();
    auto importer = std::make_unique<KorxImport>();
    ASSERT_TRUE(importer->initialize(path, nullptr)) << qPrintable(importer->lastError());
    const size_t after = heapInUse();
    ASSERT_EQ(importer->frameCount(), kFrames);
    if (kMeasureHeap) {
        const size_t grown = after > before ? after - before : 0;
        EXPECT_LT(grown, size_t(bytes.size()) / 2 + 8 * 1024 * 1024) << grown << " bytes held for a file of " << bytes.size();
    }
    TavPose pose;
    ASSERT_TRUE(importer->getPose(pose, kFrames - 1));
    EXPECT_EQ(pose.segments.size(), DvSize(kSegments));
    EXPECT_EQ(pose.fingersRight.size(), 20u);
    importer->finalize(false);
}

QByteArray zeros(int n)
{
    return QByteArray(" 0").repeated(n);
}

// A frame its data filled only in part is handed out whole, by copy and by
// exchange; once exchanged, the store holds what was given, as it is.
TEST(KorxImportBounds, PartlyFilledFramesAreHandedOutWhole)
{
    const QByteArray bytes = subjectOpen() + head(4, 3, 2, 0) +
                             "<frames>\n"
                             "<frame><position>1 2 3" + zeros(9) + "</position><sensorAcceleration>4 5 6" + zeros(6) +
                             "</sensorAcceleration><jointAngle>7 8 9" + zeros(3) +
                             "</jointAngle><orientationFingersLeft>0.5 0.5 0.5 0.5" + QByteArray(" 1 0 0 0").repeated(19) +
                             "</orientationFingersLeft></frame>\n"
                             "<frame/>\n"
                             "</frames>\n" +
                             subjectClose();
    TempDir dir;
    Imported r = importBytes(dir, bytes);
    ASSERT_TRUE(r.ok) << qPrintable(r.importer->lastError());
    KorxImport& im = *r.importer;
    ASSERT_EQ(im.frameCount(), 2);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Round 0 copies, round 1 exchanges.
        TavPose pose;
        ASSERT_TRUE(round == 0 ? im.getPose(pose, 0) : im.takePose(pose, 0));
        ASSERT_EQ(pose.segments.size(), 4u);
        EXPECT_EQ(pose.segments[0].position[2], 3.0);
        EXPECT_EQ(pose.segments[3].position[2], 0.0);
        EXPECT_EQ(pose.segments[3].orientation.w, 1.0);
        EXPECT_EQ(pose.segments.capacity(), 4u);
        ASSERT_EQ(pose.fingersLeft.size(), 20u);
        EXPECT_EQ(pose.fingersLeft[0].orientation.x, 0.5);
        EXPECT_EQ(pose.fingersLeft[19].orientation.w, 1.0);
        EXPECT_EQ(pose.fingersRight.size(), 0u);

        TavSensorKinematicsArray sensors;
        ASSERT_TRUE(round == 0 ? im.getSampleData(sensors, 0) : im.takeSampleData(sensors, 0));
        ASSERT_EQ(sensors.size(), 3u);
        EXPECT_EQ(sensors[0].acceleration[1], 5.0);
        EXPECT_EQ(sensors[2].acceleration[1], 0.0);

        DvMatrix m;
        ASSERT_TRUE(round == 0 ? im.getJointAngles(m, 0) : im.takeJointAngles(m, 0));
        ASSERT_EQ(m.rows, 2u);
        ASSERT_EQ(m.cols, 3u);
        EXPECT_EQ(m.data[2], 9.0);
        EXPECT_EQ(m.data[m.stride + 2], 0.0);

        TavPose empty;
        ASSERT_TRUE(round == 0 ? im.getPose(empty, 1) : im.takePose(empty, 1));
        EXPECT_EQ(empty.segments.size(), 4u);
        EXPECT_EQ(empty.fingersLeft.size(), 0u);
        EXPECT_EQ(empty.frameIndex, 1);
    }
    // The stores now hold the empty records given.
    TavPose pose;
    ASSERT_TRUE(im.getPose(pose, 0));
    EXPECT_EQ(pose.segments.size(), 0u);
    EXPECT_EQ(pose.fingersLeft.size(), 0u);
    TavSensorKinematicsArray sensors;
    EXPECT_FALSE(im.getSampleData(sensors, 0));
    EXPECT_EQ(sensors.size(), 0u);
    DvMatrix m;
    ASSERT_TRUE(im.getJointAngles(m, 0));
    EXPECT_EQ(m.rows, 0u);
    ASSERT_TRUE(im.getPose(pose, 1));
    EXPECT_EQ(pose.segments.size(), 0u);
}

TEST(KorxImportBounds, CrowdedElementsFailBeforeQtsReaderSeesThem)
{
    // One element with 80,000 attributes (Qt's reader checks them for
    // duplicates in quadratic time; a start tag that long is still under the
    // bound of markup's length): in the head, in a frame, in UTF-16
    // (which only the reference reader reads) and through the reference
    // reader alone. The import fails with the reason; what came before the
    // element was read as without it. The bound itself: 256 attributes are
    // taken, 257 are not.
    const auto attributes = [](int n) {
        QByteArray a;
        for (int i = 0; i < n; ++i)
            a += " a" + QByteArray::number(i) + "=\"1\"";
        return a;
    };
    const QByteArray crowded = "<crowd" + attributes(80000) + "/>";
    const QByteArray frame = "<frame time=\"0\" index=\"0\"><orientation>1 0 0 0</orientation></frame>\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool reference;
        bool ok;
        int frames;
    };
    const QByteArray top = subjectOpen() + head(1, 0, 0, 0);
    const QString utf16 = QString::fromUtf8(top + crowded + "<frames>" + frame + "</frames>" + subjectClose())
                              .replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"UTF-16\""));
    QByteArray utf16Bytes("\xff\xfe");
    utf16Bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    const Case cases[] = {
        {"in the head", top + crowded + "<frames>" + frame + "</frames>" + subjectClose(), false, false, 0},
        {"in a frame", top + "<frames>" + frame + frame + "<frame time=\"2\"" + attributes(80000) + "/>" + frame +
                           "</frames>" + subjectClose(),
         false, false, 2},
        {"in UTF-16", utf16Bytes, false, false, 0},
        {"reference reader alone", top + crowded + "<frames>" + frame + "</frames>" + subjectClose(), true, false, 0},
        {"256 attributes", top + "<crowd" + attributes(256) + "/><frames>" + frame + "</frames>" + subjectClose(), false,
         true, 1},
        {"257 attributes", top + "<crowd" + attributes(257) + "/><frames>" + frame + "</frames>" + subjectClose(), false,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.write(QStringLiteral("crowded.korx"), c.bytes);
        ASSERT_FALSE(path.isEmpty());
        KorxImport importer;
        if (c.reference)
            importer.setReader(KorxImport::Reader::Reference);
        EXPECT_EQ(importer.initialize(path, nullptr), c.ok) << qPrintable(importer.lastError());
        if (!c.ok) {
            EXPECT_EQ(importer.lastError(), QStringLiteral("Error parsing XML: An element with more than 256 attributes"));
        }
        EXPECT_EQ(importer.frameCount(), c.frames);
    }
}
