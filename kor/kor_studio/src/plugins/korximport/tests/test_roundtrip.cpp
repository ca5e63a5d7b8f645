// The KORX round trip: the stand-in host's synthetic recording, exported with
// every data kind by the built KORX writer (through the korhost command), is
// read back by the reader and compared value by value with the recording
// itself, for format versions 3 and 4 and frameSkip 0 and 2. External data
// and markers are compared with python3's ElementTree reading of the same
// file; a second export of the imported recording must read back the same.

#include "korximporttesthelpers.h"

#include <hostrecording.h>
#include <korhost.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace korxitest;

namespace {

// Six decimals in the text: half a unit of the last place, and a little.
constexpr double kTol = 5.0e-7 * (1.0 + 1e-9) + 1e-15;

// Given to the exporter behind "synthetic:" and, without that prefix, to SyntheticOptions::parse
// in the test. Both sides must use the same text, or the file and the expected values describe
// different recordings.
const char* const kRecording = "frames=210,full=1";

// Each name serves twice: exportKorx turns it into a "--set name=true" pair, and
// EveryKindReadsBack looks it up in the settings the reader reports. A name added here is
// therefore also expected back from the import.
const QStringList kIncludes{
    QStringLiteral("includePosition"), QStringLiteral("includeVelocity"), QStringLiteral("includeAcceleration"),
    QStringLiteral("includeOrientation"), QStringLiteral("includeAngularVelocity"),
    QStringLiteral("includeAngularAcceleration"), QStringLiteral("includeTimeCode"),
    QStringLiteral("includeSensorFreeAcceleration"), QStringLiteral("includeSensorMagneticField"),
    QStringLiteral("includeSensorOrientation"), QStringLiteral("includeSensorAcceleration"),
    QStringLiteral("includeSensorAngularVelocity"), QStringLiteral("includeCenterOfMass"),
    QStringLiteral("includeJointAngle"), QStringLiteral("includeContacts"), QStringLiteral("includeGlobalPosition"),
    QStringLiteral("includeExternalData")};

using plugintest::korhostPath;

using ProcessRun = plugintest::ProcessResult;
using plugintest::run;

// Runs "korhost export" with all of kIncludes switched on. The recording is either "synthetic:"
// with options or the path of a KORX file, which is how the re-export tests feed an import back
// in. On failure the tool's error output goes to *error; on success *error is left as it was.
bool exportKorx(const TempDir& dir, const QString& recording, const QString& out, int version, int skip,
                QString* error)
{
    QStringList args{QStringLiteral("--settings"), dir.path(QStringLiteral("settings")), QStringLiteral("export"),
                     QStringLiteral("KorxExport"), QStringLiteral("--recording"), recording,
                     QStringLiteral("--out"), out};
    for (const QString& k : kIncludes)
        args << QStringLiteral("--set") << k + QStringLiteral("=true");
    args << QStringLiteral("--set") << QStringLiteral("korxVersion=%1").arg(version);
    args << QStringLiteral("--set") << QStringLiteral("frameSkip=%1").arg(skip);
    const ProcessRun r = run(korhostPath(), args, 600000);
    if (r.exitCode != 0)
        *error = r.err;
    return r.exitCode == 0;
}

// The size is asserted before the components are read, because the wanted vector carries its own
// length. A failed assertion leaves only this helper; the calling test goes on.
void expectNear3(const DvVector3& got, const DvVector& want, double tol = kTol)
{
    ASSERT_EQ(want.size, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got.values[i], want.data[i], tol) << "component " << i;
}

// Compares component by component, so q and -q count as different although they are the same
// rotation: the sign has to survive the round trip too.
void expectNearQ(const DvQuaternion& got, const DvQuaternion& want)
{
    EXPECT_NEAR(got.w, want.w, kTol);
    EXPECT_NEAR(got.x, want.x, kTol);
    EXPECT_NEAR(got.y, want.y, kTol);
    EXPECT_NEAR(got.z, want.z, kTol);
}

// Checks orientation and position alone. The base is applied to the wanted orientations, while
// positions are the same in either base. The segment count is asserted first, as the loop indexes
// by the wanted count.
void expectSpecialPose(const TavPose& got, const KorPose& want, PoseBase base, int segments)
{
    ASSERT_EQ(int(got.segments.size()), segments);
    for (int s = 0; s < segments; ++s) {
        SCOPED_TRACE(s);
        expectNearQ(got.segments[DvSize(s)].orientation, want.q_gb(s, base));
        expectNear3(got.segments[DvSize(s)].position, want.pos_g(s));
    }
}

// The format version to write and the number of frames left out after each written one; skip 2
// keeps frames 0, 3, 6 and so on.
struct Param {
    int version;
    int skip;
};

// Holds no state: each test makes its own temporary directory and exports its own file, so the
// parameter sets do not influence one another.
class KorxRoundTrip : public ::testing::TestWithParam<Param>
{
};

// The expected values come from a recording built in this process from the same options, never
// from the importer. The sections run from the head to the frames, markers and external data, and
// finalize comes last because it empties the importer.
TEST_P(KorxRoundTrip, EveryKindReadsBack)
{
    const Param param = GetParam();
    ASSERT_TRUE(QFile::exists(korhostPath()));
    TempDir dir;
    const QString file = dir.path(QStringLiteral("walk.korx"));
    QString error;
    ASSERT_TRUE(exportKorx(dir, QStringLiteral("synthetic:") + QLatin1String(kRecording), file, param.version,
                           param.skip, &error))
        << error.toStdString();

    SyntheticOptions options;
    ASSERT_TRUE(options.parse(QLatin1String(kRecording), &error)) << error.toStdString();
    const SyntheticRecording rec(options);
    const RecordingInfo& info = rec.info();
    const int step = param.skip + 1;
    // Rounds up, as a last window that is not full still yields its first frame. 210 frames with
    // step 3 give (210 + 2) / 3 = 70; 211 would give 71.
    const int expectedFrames = (info.frameCount + step - 1) / step;
    // Orientations are stored in a base that depends on the format version, so the wanted
    // quaternions must be asked for in the same one.
    const PoseBase base = param.version >= 4 ? PoseBaseDefault : PoseBaseKorx3;

    KorxImport im;
    RecordingReporter reporter;
    ASSERT_TRUE(im.initialize(file, &reporter)) << im.lastError().toStdString();
    EXPECT_EQ(im.lastError(), QString());
    EXPECT_EQ(im.lastWarning(), QString());
    // The writer's file is the fast reader's, unless the suite runs with the
    // reference reader alone.
    EXPECT_EQ(im.readBy(), qEnvironmentVariable("KORX_IMPORT_READER") == QStringLiteral("reference")
                               ? KorxImport::ReadBy::Reference
                               : KorxImport::ReadBy::Fast);

    // ---- head
    EXPECT_EQ(im.frameCount(), expectedFrames);
    // Leaving frames out lowers the rate: 60 frames per second with step 3 become 20.
    EXPECT_DOUBLE_EQ(im.frameRate(), info.frameRate / step);
    EXPECT_EQ(im.poseBase(), base);
    EXPECT_EQ(im.segmentNames(), info.segmentNames);
    EXPECT_EQ(im.sensorIndexList(), info.sensorSegments);
    EXPECT_EQ(im.subjectName(), info.subjectName);
    EXPECT_EQ(im.subjectColor(), info.subjectColor);
    EXPECT_EQ(im.userComment(), info.userComment);
    EXPECT_EQ(im.configuration(), info.configuration);
    EXPECT_EQ(im.userScenario(), info.userScenario);
    EXPECT_EQ(im.processingQuality(), info.processingQuality);
    EXPECT_EQ(im.originalFilename(), info.filename);
    EXPECT_EQ(im.getBiomechanicalModel(), info.biomechanicalModel);
    EXPECT_EQ(im.korVersion(), info.applicationVersion);
    EXPECT_EQ(im.recordingBuild(), info.applicationBuild);
    EXPECT_EQ(im.recordingTime().toMSecsSinceEpoch(), SyntheticRecording::startTime());
    // Guards the indexing of info.points by segment in the loop below.
    ASSERT_EQ(info.points.size(), info.segmentNames.size());
    for (int s = 0; s < info.segmentNames.size(); ++s) {
        SCOPED_TRACE(s);
        const TavPointArray got = im.pointInfoList(s);
        const TavPointArray& want = info.points[s];
        ASSERT_EQ(got.size(), want.size());
        for (DvSize k = 0; k < got.size(); ++k) {
            EXPECT_STREQ(got[k].label.c_str(), want[k].label.c_str());
            // A point is identified by its segment and its place in that segment's list; the
            // joints compared further down refer to points by the same kind of pair.
            EXPECT_EQ(got[k].location.segment, s);
            EXPECT_EQ(got[k].location.point, int(k));
            expectNear3(got[k].position, want[k].position);
        }
    }
    const TavJointArray joints = im.jointInfoList();
    ASSERT_EQ(joints.size(), info.joints.size());
    for (DvSize j = 0; j < joints.size(); ++j) {
        EXPECT_STREQ(joints[j].label.c_str(), info.joints[j].label.c_str());
        EXPECT_EQ(joints[j].first.segment, info.joints[j].first.segment);
        EXPECT_EQ(joints[j].first.point, info.joints[j].first.point);
        EXPECT_EQ(joints[j].second.segment, info.joints[j].second.segment);
        EXPECT_EQ(joints[j].second.point, info.joints[j].second.point);
    }
    // Index 0 is the left hand and 1 the right one, the order of fingerNames and fingerPoints in
    // the recording's info.
    for (int hand = 0; hand < 2; ++hand) {
        const DvHandId id = hand == 0 ? DvHandId_Left : DvHandId_Right;
        EXPECT_EQ(im.fingerTrackingSegmentNames(id), info.fingerNames[hand]);
        for (int k = 0; k < info.fingerNames[hand].size(); ++k) {
            const TavPointArray got = im.fingerTrackingPointInfoList(id, k);
            const TavPointArray& want = info.fingerPoints[hand][k];
            ASSERT_EQ(got.size(), want.size());
            for (DvSize p = 0; p < got.size(); ++p) {
                EXPECT_STREQ(got[p].label.c_str(), want[p].label.c_str());
                expectNear3(got[p].position, want[p].position);
            }
        }
    }
    QList<QXmlStreamAttributes> channels;
    // The channels must come in the recording's order, since external data is later asked for by
    // the index into this list.
    ASSERT_TRUE(im.getExternalChannelAttributes(channels));
    ASSERT_EQ(channels.size(), info.externalChannelNames.size());
    for (int c = 0; c < channels.size(); ++c)
        EXPECT_EQ(channels[c].value(QLatin1String("name")).toString(), info.externalChannelNames[c]);

    // ---- the data kinds found, as the writer's settings
    const QMap<QString, QVariant> settings = im.getOriginalExporterSettings();
    for (const QString& k : kIncludes)
        EXPECT_TRUE(settings.value(k).toBool()) << k.toStdString();
    // These two do not echo the file: 0 and 4 are expected even when it was written with frameSkip
    // 2 or as version 3.
    EXPECT_EQ(settings.value(QStringLiteral("frameSkip")).toInt(), 0);
    EXPECT_EQ(settings.value(QStringLiteral("korxVersion")).toInt(), 4);
    // The masks are the same for all parameter sets, since each export switches on the same kinds.
    // They are compared as unsigned values to match the hexadecimal literals.
    EXPECT_EQ(quint32(im.availableFrameData().toInt()), 0x4000u);
    EXPECT_EQ(quint32(im.availableActorData().toInt()), 0x0e240100u);

    // ---- special frames
    TavPose special;
    // The special poses carry negative frame indices, -2 for the T-pose and -3 for the null pose,
    // and the recording hands them out under the same numbers. The one TavPose is filled twice, so
    // the second call must replace what the first left.
    ASSERT_TRUE(im.getTPose(special));
    EXPECT_EQ(special.frameIndex, -2);
    expectSpecialPose(special, rec.pose(-2), base, int(info.segmentNames.size()));
    ASSERT_TRUE(im.getNullPose(special));
    EXPECT_EQ(special.frameIndex, -3);
    expectSpecialPose(special, rec.pose(-3), base, int(info.segmentNames.size()));

    // ---- every frame, value by value
    const int segments = int(info.segmentNames.size());
    // Row b holds the segment and point that bit b of footContacts stands for. The value 6, with
    // bits 1 and 2 set, gives {21, 5} and then {17, 2}.
    static const int feet[4][2] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
    for (int k = 0; k < im.frameCount(); ++k) {
        // The importer counts the written frames and the recording its own: with step 3, frame 5
        // of the file is host frame 15. The index is expected to be the file's, but both times
        // those of the host frame.
        const int f = k * step;
        SCOPED_TRACE(QStringLiteral("frame %1 (host frame %2)").arg(k).arg(f).toStdString());
        const KorPose want = rec.pose(f);
        ASSERT_TRUE(want.isValid());
        TavPose p;
        ASSERT_TRUE(im.getPose(p, k));
        EXPECT_EQ(p.frameIndex, k);
        EXPECT_EQ(p.time, want.frameTime());
        EXPECT_EQ(p.absoluteTime, want.absoluteTime());
        ASSERT_EQ(int(p.segments.size()), segments);
        for (int s = 0; s < segments; ++s) {
            SCOPED_TRACE(s);
            const TavKinematicState& st = p.segments[DvSize(s)];
            // The orientation is the one quantity here that depends on the base; the other five
            // are taken as the recording gives them.
            expectNearQ(st.orientation, want.q_gb(s, base));
            expectNear3(st.position, want.pos_g(s));
            expectNear3(st.velocity, want.vel_g(s));
            expectNear3(st.acceleration, want.acc_g(s));
            expectNear3(st.angularVelocity, want.angvel_g(s));
            expectNear3(st.angularAcceleration, want.angacc_g(s));
        }
        QList<QPair<int, int>> contacts;
        // Going through the bits upwards fixes the order of the expected contacts, and the loop
        // below compares by position, so the file must list them in this order.
        for (int b = 0; b < 4; ++b)
            if (want.footContacts() & (1 << b))
                contacts.append({feet[b][0], feet[b][1]});
        ASSERT_EQ(int(p.contacts.size()), contacts.size());
        for (int c = 0; c < contacts.size(); ++c) {
            EXPECT_EQ(p.contacts[DvSize(c)].segment, contacts[c].first);
            EXPECT_EQ(p.contacts[DvSize(c)].point, contacts[c].second);
        }
        for (int hand = 0; hand < 2; ++hand) {
            const TavSegmentPoseArray& fingers = hand == 0 ? p.fingersLeft : p.fingersRight;
            // Asserted before the loop, which reads 20 finger segments for each hand whatever the
            // array holds.
            ASSERT_EQ(fingers.size(), 20u);
            for (int i = 0; i < 20; ++i) {
                const TavSegmentPose& w = want.fingerTrackingData(hand == 0 ? DvHandId_Left : DvHandId_Right, i);
                expectNearQ(fingers[DvSize(i)].orientation, w.orientation);
                expectNear3(fingers[DvSize(i)].position, w.position);
            }
        }
        TavSensorKinematicsArray sensors;
        ASSERT_TRUE(im.getSampleData(sensors, k));
        ASSERT_EQ(int(sensors.size()), info.sensorSegments.size());
        for (int i = 0; i < info.sensorSegments.size(); ++i) {
            // The importer's array is packed by sensor, while the recording is asked by segment;
            // sensorSegments translates the i-th sensor into its segment number.
            const int seg = info.sensorSegments[i];
            const TavSensorKinematics& s = sensors[DvSize(i)];
            expectNear3(s.acceleration, want.acc_s(seg));
            expectNear3(s.angularVelocity, want.angvel_s(seg));
            expectNear3(s.magneticField, want.mag_s(seg));
            expectNear3(s.freeAcceleration, want.accG_s(seg));
            expectNearQ(s.orientation, want.q_s(seg));
        }
        DvMatrix angles;
        DvMatrix anglesXzy;
        ASSERT_TRUE(im.getJointAngles(angles, k));
        ASSERT_TRUE(im.getJointAnglesXzy(anglesXzy, k));
        // One row per joint is needed before indexing. Element c of joint j lies at j * stride +
        // c, so the stride and not the column count is the distance between rows.
        ASSERT_EQ(angles.rows, info.joints.size());
        ASSERT_EQ(anglesXzy.rows, info.joints.size());
        for (int j = 0; j < want.jointCount(); ++j) {
            const DvVector a = want.jointAngles(j);
            const DvVector b = want.jointAnglesXzy(j);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(angles.data[DvSize(j) * angles.stride + DvSize(c)], a.data[c], kTol);
                EXPECT_NEAR(anglesXzy.data[DvSize(j) * anglesXzy.stride + DvSize(c)], b.data[c], kTol);
            }
        }
        TavKinematicState com;
        ASSERT_TRUE(im.getCenterOfMass(com, k));
        expectNear3(com.position, want.centerOfMassPos(true));
        expectNear3(com.velocity, want.centerOfMassVel(true));
        expectNear3(com.acceleration, want.centerOfMassAcc(true));
        DvVector gnss;
        ASSERT_TRUE(im.getGlobalPosition(gnss, k));
        const DvVector wantGnss = want.globalPosition();
        ASSERT_EQ(gnss.size, 3u);
        ASSERT_EQ(wantGnss.size, 3u);
        // The first two components need a far finer limit than kTol, so theirs is relative: a
        // value of 1.0 may differ by about 1.05e-15. The third is allowed 5.0e-4, half a unit of
        // the third decimal.
        EXPECT_NEAR(gnss.data[0], wantGnss.data[0], 1e-15 * std::fabs(wantGnss.data[0]) + 5.1e-17);
        EXPECT_NEAR(gnss.data[1], wantGnss.data[1], 1e-15 * std::fabs(wantGnss.data[1]) + 5.1e-17);
        EXPECT_NEAR(gnss.data[2], wantGnss.data[2], 5.0e-4 + 1e-12);
    }
    TavPose beyond;
    // Frame numbers run from 0 to frameCount() - 1, so this is the first one that must be refused.
    EXPECT_FALSE(im.getPose(beyond, im.frameCount()));

    // ---- markers: a marker on a frame left out is written with the next
    // exported frame, the nearest one winning.
    QList<QPair<int, QString>> expectedMarkers;
    // For each kept frame the walk goes back from the frame itself to just after the previous kept
    // one. With step 3 and k = 2 it looks at 6, 5 and 4 and stops at 3. Markers behind the last
    // kept frame are not reached and so not expected.
    for (int k = 0; k < expectedFrames; ++k) {
        for (int g = k * step; g >= 0; --g) {
            // The kept frame is itself a multiple of step, so it is exempted; otherwise the walk
            // would end before looking at it. With step 1 only frame k is looked at.
            if (g != k * step && g % step == 0)
                break;
            const QString text = info.markers.value(g);
            if (!text.isEmpty()) {
                expectedMarkers.append({k, text});
                break;
            }
        }
    }
    // An empty list would make the comparison below pass without testing a marker.
    ASSERT_FALSE(expectedMarkers.isEmpty());
    const TavMarkerArray markers = im.markers();
    ASSERT_EQ(int(markers.size()), expectedMarkers.size());
    for (int i = 0; i < expectedMarkers.size(); ++i) {
        EXPECT_EQ(markers[DvSize(i)].frame, expectedMarkers[i].first);
        EXPECT_EQ(QString::fromUtf8(markers[DvSize(i)].text.c_str()), expectedMarkers[i].second);
    }

    // ---- external data and markers against python's reading of the file
    const ProcessRun py = run(QStringLiteral("python3"),
                       {QStringLiteral(DAVREL_SOURCE_DIR) +
                            QStringLiteral("/kor/kor_studio/src/plugins/korximport/tests/korx_dump.py"),
                        file},
                       600000);
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonObject dump = QJsonDocument::fromJson(py.out.toUtf8()).object();
    const QJsonArray frames = dump.value(QStringLiteral("frames")).toArray();
    // Both readers must see the same number of frames, as frame k of the dump is compared with
    // frame k of the importer from here on.
    ASSERT_EQ(frames.size(), im.frameCount());
    int externalRecords = 0;
    int withoutSample = 0;
    for (int k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const QJsonObject fr = frames[k].toObject();
        // Each channel's elements follow one another, in channel order; a
        // skip window over a frame without samples holds a further element
        // of that channel for the samples after the gap. The reader gives
        // the first element of each channel.
        const QJsonArray all = fr.value(QStringLiteral("external")).toArray();
        QJsonArray records;
        // A dumped record is an array of channel number, first sample number or null, and list of
        // values. A record with the channel of its direct predecessor is a further element; it is
        // checked and then left out of records.
        for (int i = 0; i < all.size(); ++i) {
            const QJsonArray r = all[i].toArray();
            if (i > 0 && r[0].toInt() == all[i - 1].toArray()[0].toInt()) {
                const QJsonArray before = all[i - 1].toArray();
                // The new element must start beyond the end of the one before. If that starts at
                // 100 and holds 4 values, it covers 100 to 103; 104 would continue it without a
                // gap, so at least 105 is needed.
                EXPECT_GT(r[1].toDouble(), before[1].toDouble() + before[2].toArray().size()) << i;
                EXPECT_GT(step, 1) << "a frame of its own holds no gap";
                continue;
            }
            records.append(r);
        }
        // After the further elements are dropped, one record per channel must remain, so that c
        // can index both the records and the importer's channels.
        ASSERT_EQ(records.size(), channels.size());
        for (int c = 0; c < records.size(); ++c) {
            const QJsonArray rec3 = records[c].toArray();
            ASSERT_EQ(rec3[0].toInt(), c);
            ExternalData e;
            ASSERT_TRUE(im.takeExternalData(e, k, c));
            EXPECT_EQ(e.channel, c);
            // Python's null means that no first sample number was found; the importer reports 0
            // for it. A sample of 0 alone therefore does not tell a missing number from a real
            // zero.
            if (rec3[1].isNull()) {
                EXPECT_EQ(e.sample, 0);
                ++withoutSample;
            } else {
                EXPECT_EQ(e.sample, qint64(rec3[1].toDouble()));
            }
            const QJsonArray values = rec3[2].toArray();
            // The values are compared exactly and not within kTol, since both sides read the same
            // text of the same file.
            ASSERT_EQ(int(e.values.size), values.size());
            for (int i = 0; i < values.size(); ++i)
                EXPECT_EQ(e.values.data[i], values[i].toDouble());
            ++externalRecords;
        }
        ExternalData none;
        // One past the last channel index must be refused, like the frame past the end above.
        EXPECT_FALSE(im.takeExternalData(none, k, int(channels.size())));
        const QJsonValue marker = fr.value(QStringLiteral("marker"));
        // Checks both directions: a marker of the importer must have python's text, and a frame
        // has one exactly when python found one there.
        bool found = false;
        for (const TavMarker& m : markers)
            if (m.frame == k) {
                found = true;
                EXPECT_EQ(QString::fromUtf8(m.text.c_str()), marker.toString());
            }
        EXPECT_EQ(found, !marker.isNull());
    }
    // Shows that the loop above really compared something.
    EXPECT_GT(externalRecords, 0);
    // The synthetic second channel drops out once every 50 frames; with frame
    // skip a kept frame also carries the samples of the frames it stands for.
    if (step == 1) {
        EXPECT_GT(withoutSample, 0);
    }

    // ---- progress
    ASSERT_FALSE(reporter.progress.isEmpty());
    // Progress has to start at 0, and the two stages are announced once each, subject data before
    // frame data.
    EXPECT_EQ(reporter.progress.first(), 0);
    EXPECT_EQ(reporter.texts, (QStringList{QStringLiteral("Importing subject data"), QStringLiteral("Importing frame data")}));
    // finalize drops the loaded take: frameCount is 0 afterwards, so nothing may be read from im
    // beyond this point.
    EXPECT_TRUE(im.finalize(false));
    EXPECT_EQ(im.frameCount(), 0);
}

// Compares two imports with each other, not with the synthetic recording. The first export has
// already rounded the values, and writing them again must lose nothing more, so the comparisons
// are exact and use no tolerance.
TEST_P(KorxRoundTrip, ReExportOfTheImportReadsBackTheSame)
{
    const Param param = GetParam();
    TempDir dir;
    const QString first = dir.path(QStringLiteral("first.korx"));
    const QString second = dir.path(QStringLiteral("second.korx"));
    QString error;
    // The skip is applied only in this first export. With frameSkip 2 the 60 frames become 20, and
    // the second export must keep all 20.
    ASSERT_TRUE(exportKorx(dir, QStringLiteral("synthetic:frames=60,full=1"), first, param.version, param.skip, &error))
        << error.toStdString();
    // The imported recording through the host, every frame kept.
    ASSERT_TRUE(exportKorx(dir, first, second, param.version, 0, &error)) << error.toStdString();
    KorxImport a;
    KorxImport b;
    ASSERT_TRUE(a.initialize(first, nullptr)) << a.lastError().toStdString();
    ASSERT_TRUE(b.initialize(second, nullptr)) << b.lastError().toStdString();
    // Asserted because the loop below asks both importers for every frame of the first.
    ASSERT_EQ(a.frameCount(), b.frameCount());
    EXPECT_EQ(a.segmentNames(), b.segmentNames());
    EXPECT_EQ(a.sensorIndexList(), b.sensorIndexList());
    EXPECT_EQ(a.jointInfoList().size(), b.jointInfoList().size());
    EXPECT_EQ(a.userComment(), b.userComment());
    EXPECT_EQ(a.markers() == b.markers(), true);
    TavPose pa;
    TavPose pb;
    ASSERT_TRUE(a.getTPose(pa));
    ASSERT_TRUE(b.getTPose(pb));
    // A result of 0 means equal arrays, so a single call covers all segments at once.
    EXPECT_EQ(DvArray_compare(&pa.segments, &pb.segments), 0);
    for (int k = 0; k < a.frameCount(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(a.getPose(pa, k));
        ASSERT_TRUE(b.getPose(pb, k));
        EXPECT_EQ(pa.time, pb.time);
        EXPECT_EQ(pa.absoluteTime, pb.absoluteTime);
        EXPECT_EQ(DvArray_compare(&pa.segments, &pb.segments), 0);
        EXPECT_EQ(DvArray_compare(&pa.contacts, &pb.contacts), 0);
        EXPECT_EQ(DvArray_compare(&pa.fingersLeft, &pb.fingersLeft), 0);
        EXPECT_EQ(DvArray_compare(&pa.fingersRight, &pb.fingersRight), 0);
        TavSensorKinematicsArray sa;
        TavSensorKinematicsArray sb;
        ASSERT_TRUE(a.getSampleData(sa, k));
        ASSERT_TRUE(b.getSampleData(sb, k));
        EXPECT_EQ(DvArray_compare(&sa, &sb), 0);
        DvMatrix ma;
        DvMatrix mb;
        ASSERT_TRUE(a.getJointAngles(ma, k));
        ASSERT_TRUE(b.getJointAngles(mb, k));
        // The element counts must agree before the flat loop uses one index for both matrices.
        ASSERT_EQ(ma.rows * ma.cols, mb.rows * mb.cols);
        for (DvSize i = 0; i < ma.rows * ma.cols; ++i)
            EXPECT_EQ(ma.data[i], mb.data[i]);
        TavKinematicState ca;
        TavKinematicState cb;
        ASSERT_TRUE(a.getCenterOfMass(ca, k));
        ASSERT_TRUE(b.getCenterOfMass(cb, k));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ca.position[DvSize(i)], cb.position[DvSize(i)]);
            EXPECT_EQ(ca.velocity[DvSize(i)], cb.velocity[DvSize(i)]);
        }
        DvVector ga;
        DvVector gb;
        ASSERT_TRUE(a.getGlobalPosition(ga, k));
        ASSERT_TRUE(b.getGlobalPosition(gb, k));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ga.data[i], gb.data[i]);
    }
}

// A take read from a file of one version and written as another keeps its
// motion: every orientation of the second file, read by python's
// ElementTree, is the recording's in the base of the second file's version.
struct CrossParam {
    // Format version of the first file, written straight from the synthetic recording.
    int from;
    // Format version of the second file, written from the import of the first. It decides the
    // expected base and the expected list of special frames.
    int to;
};

// A fixture of its own, since gtest ties each one to a single parameter type and this test needs a
// pair of versions.
class KorxCrossVersion : public ::testing::TestWithParam<CrossParam>
{
};

// The first file passes through the host's import and export, and python reads the result. An
// error in the base made alike by reader and writer would cancel out if the second file were read
// with KorxImport; here it shows.
TEST_P(KorxCrossVersion, ReExportKeepsTheOrientations)
{
    const CrossParam param = GetParam();
    TempDir dir;
    const QString first = dir.path(QStringLiteral("first.korx"));
    const QString second = dir.path(QStringLiteral("second.korx"));
    // Kept without the "synthetic:" prefix, because SyntheticOptions::parse below takes the bare
    // options; the prefix is added for the export only.
    const QString recording = QStringLiteral("frames=61,full=1");
    QString error;
    ASSERT_TRUE(exportKorx(dir, QStringLiteral("synthetic:") + recording, first, param.from, 0, &error))
        << error.toStdString();
    ASSERT_TRUE(exportKorx(dir, first, second, param.to, 0, &error)) << error.toStdString();

    SyntheticOptions options;
    ASSERT_TRUE(options.parse(recording, &error)) << error.toStdString();
    const SyntheticRecording rec(options);
    const int segments = rec.info().segmentNames.size();

    const ProcessRun py = run(QStringLiteral("python3"),
                              {QStringLiteral(DAVREL_SOURCE_DIR) +
                                   QStringLiteral("/kor/kor_studio/src/plugins/korximport/tests/korx_orientations.py"),
                               second},
                              600000);
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonArray frames = QJsonDocument::fromJson(py.out.toUtf8()).array();
    // Two roundings to six decimals, the first one turned by the base change.
    constexpr double tol = 1.5e-6;
    // The second file's version decides, whatever the first was: from 4 on the default base, below
    // that the one of version 3.
    const PoseBase base = param.to >= 4 ? PoseBaseDefault : PoseBaseKorx3;
    int normal = 0;
    QStringList specials;
    for (const QJsonValue& value : frames) {
        const QJsonObject fr = value.toObject();
        const QString type = fr.value(QStringLiteral("type")).toString();
        KorPose want;
        PoseBase wantBase = base;
        // "identity" and "npose" are the names of the null pose in version 4 and 3 files; both map
        // to pose -3.
        if (type == QStringLiteral("identity") || type == QStringLiteral("npose")) {
            want = rec.pose(-3);
        } else if (type == QStringLiteral("tpose")) {
            want = rec.pose(-2);
        } else if (type == QStringLiteral("tpose-isb")) {
            want = rec.pose(-2);
            // This T-pose is stored in the version 3 base even inside a version 4 file, so it
            // overrides the base of the file.
            wantBase = PoseBaseKorx3;
        } else {
            // Only frames that arrive here advance the counter, so special frames ahead of the
            // motion do not shift its numbering. An unknown type would also land here, but it is
            // added to specials and fails the comparison at the end.
            want = rec.pose(normal++);
        }
        if (type != QStringLiteral("normal"))
            specials << type;
        SCOPED_TRACE(type.toStdString() + " " + fr.value(QStringLiteral("index")).toString().toStdString());
        const QJsonArray q = fr.value(QStringLiteral("orientation")).toArray();
        // The dump holds one flat list per frame, four numbers for each segment. Component i of
        // segment s is at 4 * s + i, so x of segment 2 is at 9.
        ASSERT_EQ(q.size(), 4 * segments);
        for (int s = 0; s < segments; ++s) {
            const DvQuaternion w = want.q_gb(s, wantBase);
            // Puts the scalar part first, the order of the numbers in the file.
            const double expected[4] = {w.w, w.x, w.y, w.z};
            for (int i = 0; i < 4; ++i)
                ASSERT_NEAR(q[4 * s + i].toDouble(), expected[i], tol) << "segment " << s << " component " << i;
        }
    }
    // Must match the frame count in the options above; both exports use frameSkip 0, so none may
    // be missing.
    EXPECT_EQ(normal, 61);
    // The names are compared as a list, so a special frame that is missing, repeated or out of
    // order fails.
    EXPECT_EQ(specials, param.to >= 4 ? QStringList({"identity", "tpose", "tpose-isb"})
                                      : QStringList({"npose", "tpose"}));
}

// The pairs with equal versions check the path without a change of base, the mixed ones the
// conversion in both directions.
INSTANTIATE_TEST_SUITE_P(Versions, KorxCrossVersion,
                         ::testing::Values(CrossParam{3, 3}, CrossParam{3, 4}, CrossParam{4, 3}, CrossParam{4, 4}),
                         [](const ::testing::TestParamInfo<CrossParam>& info) {
                             // gtest needs unique names of letters, digits and underscores;
                             // CrossParam{3, 4} becomes "v3_to_v4".
                             return "v" + std::to_string(info.param.from) + "_to_v" + std::to_string(info.param.to);
                         });

// Skip 0 is the case that expects frames without samples; skip 2 exercises the moved markers and
// the further elements of a channel.
INSTANTIATE_TEST_SUITE_P(VersionsAndSkips, KorxRoundTrip,
                         ::testing::Values(Param{3, 0}, Param{3, 2}, Param{4, 0}, Param{4, 2}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             // Param{4, 2} becomes "v4_skip2".
                             return "v" + std::to_string(info.param.version) + "_skip" +
                                    std::to_string(info.param.skip);
                         });

} // namespace
