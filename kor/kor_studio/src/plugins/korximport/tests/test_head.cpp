// The KORX reader's head, its failures with their exact texts, its tolerance
// of unknown elements, both abort routes and its state between files.

#include "korximporttesthelpers.h"

#include <gtest/gtest.h>

using namespace korxitest;

namespace {

// Runs KorxImport over small documents built as text, written to a temporary directory and read
// back through initialize. Many tests edit standardHead's text, wrap it with document and hand it
// to importBytes, which returns the outcome together with the importer to inspect; tests that call
// initialize twice, or abort from a callback, hold the importer themselves. Reporter callbacks run
// inside initialize, which is how an abort lands in the middle of a read. QByteArray::replace
// changes nothing when its search text is absent, so the edits depend on the exact wording of the
// standard head.
const QByteArray kOneFrame = "<frame time=\"0\" index=\"0\" type=\"normal\"><position>1 2 3 4 5 6 7 8 9</position></frame>";

// One row of the failure table. error is the whole expected lastError text, prefix included. warns
// says whether the same text must also be logged: the rows starting "Error parsing XML" expect a
// log line, those starting "Error parsing KORX" expect none.
struct FailureCase {
    const char* name;
    QByteArray bytes;
    QString error;
    bool warns;
};

// Works on its own copy, since the argument is taken by value. The search text spans the end of
// the XML declaration, one line break and the root tag; if document laid these out differently,
// the bytes would come back without a DTD and the case using them would import instead of failing.
QByteArray withDoctype(QByteArray d)
{
    return d.replace("?>\n<korx", "?>\n<!DOCTYPE korx SYSTEM \"korx.dtd\">\n<korx");
}

// The text is the version 4 head, whose points carry pos_b. The version 3 comes from the document
// call that wraps it, and that mismatch is what must end in "Invalid pos_s".
QByteArray v3HeadWithPosB()
{
    QByteArray head = standardHead(4);
    return head;
}

} // namespace

TEST(KorxImportHead, FailureTable)
{
    const QByteArray good = standardHead(4);
    // Each variant starts as a copy of good and differs from it in one edit, so a row's error can
    // be traced to that edit alone. QByteArray shares its data until written to, so good itself
    // stays as it was.
    QByteArray badConnector = good;
    badConnector.replace("<connector1>Pelvis/pTop</connector1>", "<connector1>Pelvis</connector1>");
    QByteArray missingConnector = good;
    missingConnector.replace("<connector2>T8/pT8</connector2>", "");
    QByteArray threePartConnector = good;
    threePartConnector.replace("<connector1>Pelvis/pTop</connector1>", "<connector1>Pelvis/pTop/x</connector1>");
    QByteArray unknownSegment = good;
    // T9 is not among the head's segments Pelvis, T8 and Head, so the lookup stops at the segment
    // name and the point name is not what is reported.
    unknownSegment.replace("<connector2>T8/pT8</connector2>", "<connector2>T9/pT8</connector2>");
    QByteArray unknownPoint = good;
    // Here the segment is found and only the case of the point name differs, pt8 against pT8. This
    // pins that point names are compared case-sensitively.
    unknownPoint.replace("<connector2>T8/pT8</connector2>", "<connector2>T8/pt8</connector2>");
    QByteArray twoCoordinates = good;
    twoCoordinates.replace("1.000000 2.000000 3.000000", "1.000000 2.000000");
    QByteArray fourCoordinates = good;
    fourCoordinates.replace("1.000000 2.000000 3.000000", "1 2 3 4");
    QByteArray noPosition = good;
    noPosition.replace("<pos_b>1.000000 2.000000 3.000000</pos_b>", "");

    const QString xmlPrefix = QStringLiteral("Error parsing XML: ");
    const FailureCase cases[] = {
        {"version 5", document(good, kOneFrame, 5), QStringLiteral("Error parsing KORX: Unsupported file version: 5"),
         false},
        {"version 2", document(good, kOneFrame, 2), QStringLiteral("Error parsing KORX: Unsupported file version: 2"),
         false},
        {"no version", "<korx><subject frameRate=\"60\"/></korx>",
         QStringLiteral("Error parsing KORX: Unsupported file version: "), false},
        {"version text", "<korx version=\"four\"/>", QStringLiteral("Error parsing KORX: Unsupported file version: four"),
         false},
        {"version beyond int", "<korx version=\"4294967300\"/>",
         QStringLiteral("Error parsing KORX: Unsupported file version: 4294967300"), false},
        {"empty file", "", xmlPrefix + QStringLiteral("Premature end of document."), true},
        {"not closed", "<korx version=\"4\"><subject frameRate=\"60\">",
         xmlPrefix + QStringLiteral("Premature end of document."), true},
        {"frameRate missing", document(good, kOneFrame, 4, "label=\"S\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"frameRate zero", document(good, kOneFrame, 4, "frameRate=\"0\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"frameRate text", document(good, kOneFrame, 4, "frameRate=\"fast\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"frameRate nan", document(good, kOneFrame, 4, "frameRate=\"nan\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"frameRate inf", document(good, kOneFrame, 4, "frameRate=\"inf\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"frameRate overflow", document(good, kOneFrame, 4, "frameRate=\"1e400\""),
         xmlPrefix + QStringLiteral("Failed to read subject:frameRate"), true},
        {"pos_b in version 3", document(v3HeadWithPosB(), kOneFrame, 3), xmlPrefix + QStringLiteral("Invalid pos_s"),
         true},
        {"pos_s in version 4", document(standardHead(3), kOneFrame, 4), xmlPrefix + QStringLiteral("Invalid pos_b"),
         true},
        {"two coordinates", document(twoCoordinates, kOneFrame), xmlPrefix + QStringLiteral("Invalid pos_b"), true},
        {"four coordinates", document(fourCoordinates, kOneFrame), xmlPrefix + QStringLiteral("Invalid pos_b"), true},
        {"no position", document(noPosition, kOneFrame), xmlPrefix + QStringLiteral("Invalid pos_b"), true},
        {"connector without slash", document(badConnector, kOneFrame), xmlPrefix + QStringLiteral("Invalid connector"),
         true},
        {"connector missing", document(missingConnector, kOneFrame), xmlPrefix + QStringLiteral("Invalid connector"),
         true},
        {"connector of three parts", document(threePartConnector, kOneFrame),
         xmlPrefix + QStringLiteral("Invalid connector"), true},
        {"connector segment unknown", document(unknownSegment, kOneFrame),
         xmlPrefix + QStringLiteral("Unable to find connector segment name"), true},
        {"connector point unknown (case)", document(unknownPoint, kOneFrame),
         xmlPrefix + QStringLiteral("Unable to find connector point name"), true},
        {"no korx root", "<?xml version=\"1.0\"?><svg><korx-not/></svg>",
         QStringLiteral("Error parsing KORX: no korx element"), false},
        {"nesting beyond 256", QByteArray("<korx version=\"4\">") + QByteArray("<a>").repeated(300) +
                                   QByteArray("</a>").repeated(300) + "</korx>",
         xmlPrefix + QStringLiteral("Elements nested deeper than 256 levels"), true},
        // A DTD is refused before anything it declares is used: a file that
        // references one long entity many times would otherwise expand
        // into hundreds of megabytes.
        {"entity amplification",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE korx [<!ENTITY e \"") + QByteArray(4000, 'x') +
             "\">]><korx version=\"4\"><kor comment=\"" + QByteArray("&e;").repeated(30000) + "\"/></korx>",
         xmlPrefix + QStringLiteral("A document type declaration (DTD) is not accepted"), true},
        {"empty DTD", "<!DOCTYPE korx><korx version=\"4\"/>",
         xmlPrefix + QStringLiteral("A document type declaration (DTD) is not accepted"), true},
        {"DTD before a good document", withDoctype(document(good, kOneFrame)),
         xmlPrefix + QStringLiteral("A document type declaration (DTD) is not accepted"), true},
    };
    // Each row gets a directory and a warning capture of its own, so lines logged for one row
    // cannot count towards the next.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Must exist before importBytes runs, because the warnings are raised during the import.
        WarningCapture warnings;
        Imported r = importBytes(dir, c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.importer->lastError(), c.error);
        // A failed import speaks through lastError only; lastWarning is for imports that succeed
        // with something left out. QString() compares equal to any empty string, so null and empty
        // are not told apart here.
        EXPECT_EQ(r.importer->lastWarning(), QString());
        if (c.warns) {
            // Asserted rather than expected because first() must not be called on an empty list. A
            // failure here leaves the whole test, so the rows after it do not run.
            ASSERT_EQ(warnings.lines().size(), 1);
            // The logged line is compared whole, so its prefix is pinned too, number included, and
            // a change to that prefix must be made here as well.
            EXPECT_EQ(warnings.lines().first(),
                      QStringLiteral("korximport.cpp(167): readFromStream ") + c.error);
        } else {
            EXPECT_TRUE(warnings.lines().isEmpty());
        }
    }
}

TEST(KorxImportHead, MissingFileFailsWithText)
{
    TempDir dir;
    KorxImport importer;
    const QString path = dir.path(QStringLiteral("nothing.korx"));
    EXPECT_FALSE(importer.initialize(path, nullptr));
    EXPECT_EQ(importer.lastError(), QStringLiteral("Error opening KORX: file not found: ") + path);
    // Nothing is open, so a real file can be read next.
    const QString good = dir.write(QStringLiteral("good.korx"), document(standardHead(), kOneFrame));
    // No finalize is needed after an initialize that could not open its file. This differs from
    // SecondInitializeWithoutFinalizeFails, where the first call succeeded. The old error text
    // must also be gone after the success.
    EXPECT_TRUE(importer.initialize(good, nullptr));
    EXPECT_EQ(importer.lastError(), QString());
}

TEST(KorxImportHead, NestingUpTo256LevelsIsSkipped)
{
    // Root at level 1, subject at 2: 254 nested unknown elements reach 256.
    const QByteArray deep = QByteArray("<x>").repeated(254) + QByteArray("</x>").repeated(254);
    TempDir dir;
    Imported r = importBytes(dir, document(deep + standardHead(), kOneFrame));
    EXPECT_TRUE(r.ok) << r.importer->lastError().toStdString();
    // The nest stands before the standard head inside subject. Finding the three segments shows
    // that the skip ends at the matching end tag and reading goes on with the next sibling.
    EXPECT_EQ(r.importer->segmentNames().size(), 3);
    EXPECT_EQ(r.importer->frameCount(), 1);

    // One level more than above: 2 + 255 = 257, which is past the limit of 256.
    const QByteArray deeper = QByteArray("<x>").repeated(255) + QByteArray("</x>").repeated(255);
    Imported r2 = importBytes(dir, document(deeper + standardHead(), kOneFrame));
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.importer->lastError(), QStringLiteral("Error parsing XML: Elements nested deeper than 256 levels"));
}

TEST(KorxImportHead, ReadsTheHead)
{
    TempDir dir;
    const QByteArray attributes =
        "label=\"Anna\" model=\"7\" torsoColor=\"#3399cc\" frameRate=\"59.94\" segmentCount=\"99\" "
        "recDate=\"Wed Apr 29 14:03:07.123 2026\" recDateMSecsSinceEpoch=\"1777543200123\" "
        "originalFilename=\"take1.kor\" configuration=\"FullBody\" userScenario=\"Single Level\" "
        "processingQuality=\"HD\"";
    // The attributes disagree with the rest on purpose of the checks below: segmentCount says 99
    // where the head lists three segments, and the two recording dates name different moments.
    Imported r = importBytes(dir, document(standardHead(), kOneFrame, 4, attributes));
    ASSERT_TRUE(r.ok) << r.importer->lastError().toStdString();
    KorxImport& im = *r.importer;
    EXPECT_EQ(im.subjectName(), QStringLiteral("Anna"));
    EXPECT_EQ(im.getBiomechanicalModel(), 7);
    EXPECT_EQ(im.subjectColor(), QColor(0x33, 0x99, 0xcc));
    EXPECT_DOUBLE_EQ(im.frameRate(), 59.94);
    // The millisecond value wins over the recDate text. 1777543200123 is 30 April 2026,
    // 10:00:00.123 UTC, while the text says 29 April, 14:03:07.123, a gap of almost twenty hours
    // that no time zone explains.
    EXPECT_EQ(im.recordingTime().toMSecsSinceEpoch(), 1777543200123LL);
    EXPECT_EQ(im.originalFilename(), QStringLiteral("take1.kor"));
    EXPECT_EQ(im.configuration(), QStringLiteral("FullBody"));
    EXPECT_EQ(im.userScenario(), QStringLiteral("Single Level"));
    EXPECT_EQ(im.processingQuality(), QStringLiteral("HD"));
    EXPECT_EQ(im.userComment(), QStringLiteral("Walk one"));
    EXPECT_EQ(im.korVersion(), QStringLiteral("2026.4.0"));
    EXPECT_EQ(im.recordingBuild(), QStringLiteral("260430012"));
    EXPECT_EQ(quint32(im.availableActorMetadata().toInt()), 0x3u);
    // The names come from the segment elements in document order, and the position in this list is
    // the segment index used by the sensor, point and joint checks below. The segmentCount of 99
    // has no effect on it.
    EXPECT_EQ(im.segmentNames(), (QStringList{QStringLiteral("Pelvis"), QStringLiteral("T8"), QStringLiteral("Head")}));
    // Sensors are given as segment indices: Pelvis is 0 and Head is 2, and T8, index 1, has no
    // sensor.
    EXPECT_EQ(im.sensorIndexList(), (QList<int>{0, 2}));
    EXPECT_EQ(im.poseBase(), PoseBaseDefault);

    const TavPointArray pelvis = im.pointInfoList(0);
    // The size is asserted before the elements are read, since indexing a shorter array would be
    // undefined.
    ASSERT_EQ(pelvis.size(), 2u);
    EXPECT_STREQ(pelvis[1].label.c_str(), "pTop");
    EXPECT_EQ(pelvis[1].location.segment, 0);
    EXPECT_EQ(pelvis[1].location.point, 1);
    // Compared exactly, not within a tolerance: the text must be converted to the same double as
    // the literal here.
    EXPECT_EQ(pelvis[0].position[1], 0.1);
    EXPECT_EQ(pelvis[0].position[2], -0.2);
    const TavPointArray t8 = im.pointInfoList(1);
    ASSERT_EQ(t8.size(), 1u);
    EXPECT_EQ(t8[0].location.segment, 1);
    EXPECT_EQ(t8[0].position[2], 3.0);
    // Segment 2 exists but has no points, while 3 and -1 are outside the list. The three calls
    // give the same empty array, so a caller cannot tell a bad index from a segment without
    // points.
    EXPECT_EQ(im.pointInfoList(2).size(), 0u);
    EXPECT_EQ(im.pointInfoList(3).size(), 0u);
    EXPECT_EQ(im.pointInfoList(-1).size(), 0u);

    const TavJointArray joints = im.jointInfoList();
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_STREQ(joints[0].label.c_str(), "jL5S1");
    // The connector texts are resolved to index pairs. "Pelvis/pTop" becomes segment 0, point 1,
    // and "T8/pT8" becomes segment 1, point 0.
    EXPECT_EQ(joints[0].first.segment, 0);
    EXPECT_EQ(joints[0].first.point, 1);
    EXPECT_EQ(joints[0].second.segment, 1);
    EXPECT_EQ(joints[0].second.point, 0);

    QList<QXmlStreamAttributes> channels;
    EXPECT_TRUE(im.getExternalChannelAttributes(channels));
    ASSERT_EQ(channels.size(), 2);
    // A channel is handed out as its raw XML attributes, so a value is looked up by attribute name
    // and stays text.
    EXPECT_EQ(channels[1].value(QLatin1String("unit")).toString(), QStringLiteral("mV"));
    EXPECT_EQ(channels[1].size(), 3);
}

TEST(KorxImportHead, RecDateTextWhenNoMilliseconds)
{
    TempDir dir;
    // A millisecond value of 0 counts as not given, so the recDate text is parsed instead. The
    // expected QDateTime is built without a time zone, which Qt takes as local time, so the text
    // is read as local time too.
    Imported r = importBytes(
        dir, document(standardHead(), kOneFrame, 4,
                      "frameRate=\"60\" recDate=\"Wed Apr 29 14:03:07.123 2026\" recDateMSecsSinceEpoch=\"0\""));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.importer->recordingTime(),
              QDateTime(QDate(2026, 4, 29), QTime(14, 3, 7, 123)));
    // A date text that cannot be parsed is no error: the import succeeds and the recording time is
    // merely invalid. The same holds for the torso colour, which this file leaves out.
    Imported r2 = importBytes(dir, document(standardHead(), kOneFrame, 4, "frameRate=\"60\" recDate=\"yesterday\""));
    ASSERT_TRUE(r2.ok);
    EXPECT_FALSE(r2.importer->recordingTime().isValid());
    EXPECT_FALSE(r2.importer->subjectColor().isValid());
    EXPECT_EQ(r2.importer->korVersion(), QStringLiteral("2026.4.0"));
}

TEST(KorxImportHead, Version3ReadsPosS)
{
    TempDir dir;
    Imported r = importBytes(dir, document(standardHead(3), kOneFrame, 3));
    ASSERT_TRUE(r.ok) << r.importer->lastError().toStdString();
    // The T8 point has its coordinates in pos_s here, and they arrive unchanged through the same
    // pointInfoList. What differs for the caller is poseBase, PoseBaseKorx3 instead of the
    // PoseBaseDefault that ReadsTheHead gets from version 4.
    EXPECT_EQ(r.importer->pointInfoList(1)[0].position[0], 1.0);
    EXPECT_EQ(r.importer->poseBase(), PoseBaseKorx3);
}

TEST(KorxImportHead, UnknownElementsAreSkippedAnywhere)
{
    // The unknown element holds names the reader does know: a segment, a point whose pos_b has one
    // value, and a tpose frame. Matching names without regard to their parent would add a "Fake"
    // segment, fail on the position or store a T-pose.
    const QByteArray junk = "<unknown a=\"1\"><segment label=\"Fake\"><points><point label=\"q\"><pos_b>1</pos_b>"
                            "</point></points></segment><frame type=\"tpose\"/>text</unknown>";
    QByteArray head = standardHead();
    head.replace("<segments>", "<segments>" + junk);
    // replace changes each occurrence, including the points tag inside the junk inserted just
    // before, so that copy becomes nested. Inserted text is not searched again, so the replacement
    // ends.
    head.replace("<points>", "<points>" + junk);
    head.replace("<point label=\"pHip\">", "<point label=\"pHip\" extra=\"x\">" + junk);
    head.replace("<sensors>", "<sensors>" + junk);
    head.replace("<sensor label=\"Pelvis\"/>", "<sensor label=\"Pelvis\">" + junk + "</sensor>");
    head.replace("<joint label=\"jL5S1\">", "<joint label=\"jL5S1\">" + junk);
    head.replace("<joints>", "<joints>" + junk);
    head.replace("<externalChannels>", "<externalChannels>" + junk);
    // The text of the child element is dropped and the pieces around it are joined: "Walk " and
    // "one" give "Walk one", the value checked further down.
    head.replace("<comment>Walk one</comment>", "<comment>Walk <b>bold</b>one</comment>" + junk);
    head += "<ergonomicJointAngles><ergonomicJointAngle label=\"T8_Head\"/></ergonomicJointAngles>"
            "<footContactDefinition><contactDefinition label=\"LeftFoot_Heel\" index=\"0\"/></footContactDefinition>";
    // Junk is placed inside position as well, where only text may stand. This is the one place
    // where an unknown element is not skipped, and the import fails.
    QByteArray frames = "<frame time=\"5\" type=\"normal\">" + junk + "<position>" + junk +
                        "</position><orientation>1 0 0 0</orientation></frame>" + junk;
    QByteArray bytes = document(head, frames);
    bytes.replace("<subject ", junk + "<subject ");
    bytes.replace("<securityCode", junk + "<securityCode");
    bytes.replace("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    TempDir dir;
    WarningCapture warnings;
    Imported r = importBytes(dir, bytes);
    // The position element holding an element is an error of the XML reader.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.importer->lastError(), QStringLiteral("Error parsing XML: Expected character data."));

    // The junk now stands beside the value element, not within it. The twelve numbers are four for
    // each of the three segments, so segment 1 gets 0.5 0.5 0.5 0.5.
    frames = "<frame time=\"5\" type=\"normal\">" + junk + "<orientation>1 0 0 0 0.5 0.5 0.5 0.5 1 0 0 0</orientation>" + junk +
             "</frame>" + junk;
    bytes = document(head, frames);
    bytes.replace("<subject ", junk + "<subject ");
    bytes.replace("<securityCode", junk + "<securityCode");
    Imported ok = importBytes(dir, bytes);
    ASSERT_TRUE(ok.ok) << ok.importer->lastError().toStdString();
    KorxImport& im = *ok.importer;
    EXPECT_EQ(im.segmentNames(), (QStringList{QStringLiteral("Pelvis"), QStringLiteral("T8"), QStringLiteral("Head")}));
    EXPECT_EQ(im.pointInfoList(0).size(), 2u);
    EXPECT_EQ(im.sensorIndexList(), (QList<int>{0, 2}));
    EXPECT_EQ(im.jointInfoList().size(), 1u);
    EXPECT_EQ(im.userComment(), QStringLiteral("Walk one"));
    QList<QXmlStreamAttributes> channels;
    im.getExternalChannelAttributes(channels);
    EXPECT_EQ(channels.size(), 2);
    EXPECT_EQ(im.frameCount(), 1);
    TavPose pose;
    ASSERT_TRUE(im.getPose(pose, 0));
    EXPECT_EQ(pose.time, 5);
    EXPECT_EQ(pose.segments[1].orientation.w, 0.5);
    TavPose special;
    // The only tpose frame in the file is the one inside the junk, so finding none shows that the
    // skipped content left no trace.
    EXPECT_FALSE(im.getTPose(special));
}

TEST(KorxImportHead, UnknownSensorLabelIsDropped)
{
    QByteArray head = standardHead();
    // Neither "Hand" nor "head" is a segment label, the second only by its case. They are left out
    // without an error and without shifting the others, so Pelvis and Head keep the indices 0 and
    // 2.
    head.replace("<sensor label=\"Head\"/>", "<sensor label=\"Hand\"/><sensor label=\"head\"/><sensor label=\"Head\"/>");
    TempDir dir;
    Imported r = importBytes(dir, document(head, kOneFrame));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.importer->sensorIndexList(), (QList<int>{0, 2}));
    EXPECT_EQ(quint32(r.importer->availableSensorData(1).toInt()), 0u);
}

TEST(KorxImportHead, FingerTrackingFlagNeedsBothHands)
{
    const QByteArray left = "<fingerTrackingSegmentsLeft><segment label=\"LeftCarpus\" index=\"0\"><points>"
                            "<point label=\"pLeftCarpus\"><pos_b>0 0 0</pos_b></point></points></segment>"
                            "</fingerTrackingSegmentsLeft>";
    const QByteArray right = "<fingerTrackingSegmentsRight><segment label=\"RightCarpus\" index=\"0\"><points>"
                             "<point label=\"pRightCarpus\"><pos_b>1 2 3</pos_b></point></points></segment>"
                             "</fingerTrackingSegmentsRight>";
    TempDir dir;
    Imported one = importBytes(dir, document(standardHead() + left, kOneFrame));
    ASSERT_TRUE(one.ok);
    // With the left hand alone the flag stays clear. The segment names can already be read, but
    // the point list is empty although the file gives LeftCarpus a point; in the version 3 import
    // below, with both hands present, the same query returns it.
    EXPECT_EQ(quint32(one.importer->availableActorData().toInt()) & 0x40000u, 0u);
    EXPECT_EQ(one.importer->fingerTrackingSegmentNames(DvHandId_Left), QStringList{QStringLiteral("LeftCarpus")});
    EXPECT_EQ(one.importer->fingerTrackingPointInfoList(DvHandId_Left, 0).size(), 0u);

    // The right hand comes first here, and the left one first in the imports below, so the result
    // must not depend on their order.
    Imported both = importBytes(dir, document(standardHead() + right + left, kOneFrame));
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(quint32(both.importer->availableActorData().toInt()) & 0x40000u, 0x40000u);
    const TavPointArray points = both.importer->fingerTrackingPointInfoList(DvHandId_Right, 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].position[2], 3.0);
    EXPECT_EQ(both.importer->fingerTrackingPointInfoList(DvHandId_Right, 1).size(), 0u);

    // Format 3 as the writer makes it: pos_s for body points, pos_b for
    // finger points (pos_s is taken there too).
    QByteArray rightS = right;
    rightS.replace("<pos_b>1 2 3</pos_b>", "<pos_s>1 2 3</pos_s>");
    Imported v3 = importBytes(dir, document(standardHead(3) + left + rightS, kOneFrame, 3));
    ASSERT_TRUE(v3.ok) << v3.importer->lastError().toStdString();
    EXPECT_EQ(v3.importer->fingerTrackingPointInfoList(DvHandId_Right, 0)[0].position[1], 2.0);
    EXPECT_EQ(v3.importer->fingerTrackingPointInfoList(DvHandId_Left, 0).size(), 1u);
    // In format 4 a finger point needs pos_b.
    Imported v4 = importBytes(dir, document(standardHead(4) + left + rightS, kOneFrame, 4));
    EXPECT_FALSE(v4.ok);
    EXPECT_EQ(v4.importer->lastError(), QStringLiteral("Error parsing XML: Invalid pos_b"));
}

// ---- aborting ---------------------------------------------------------------

TEST(KorxImportHead, UserAbortFromStatusText)
{
    TempDir dir;
    KorxImport importer;
    RecordingReporter reporter;
    // The lambda runs inside importer.initialize and calls back into the same importer. It asks
    // for the abort when the frame phase is announced, before a frame has been stored, hence the
    // count of 0 although the file has two.
    reporter.onStatusText = [&](const QString& text) {
        if (text == QStringLiteral("Importing frame data"))
            importer.abort(true);
    };
    const QString path = dir.write(QStringLiteral("a.korx"), document(standardHead(), kOneFrame + kOneFrame));
    EXPECT_FALSE(importer.initialize(path, &reporter));
    EXPECT_EQ(importer.lastError(), QStringLiteral("Parsing KORX aborted by user."));
    EXPECT_EQ(importer.lastWarning(), QString());
    // The abort state outlives the failed call, so a caller can still ask afterwards whether the
    // import was aborted.
    EXPECT_TRUE(importer.isAborting());
    EXPECT_EQ(importer.frameCount(), 0);
    // The head read so far stays.
    EXPECT_EQ(importer.segmentNames().size(), 3);
    EXPECT_EQ(reporter.texts, (QStringList{QStringLiteral("Importing subject data"), QStringLiteral("Importing frame data")}));
    ASSERT_FALSE(reporter.progress.isEmpty());
    EXPECT_EQ(reporter.progress.first(), 0);
}

TEST(KorxImportHead, BaseAbortKeepsFramesWithWarning)
{
    TempDir dir;
    KorxImport importer;
    RecordingReporter reporter;
    // The 1000-frame progress report comes between frames 999 and 1000.
    reporter.onProgress = [&](int) {
        if (importer.frameCount() == 1000)
            importer.AbstractImporter::abort(true);
    };
    QByteArray frames;
    for (int i = 0; i < 1500; ++i)
        frames += "<frame time=\"" + QByteArray::number(i) + "\" type=\"normal\"><position>0 0 0 0 0 0 0 0 0</position></frame>\n";
    const QString path = dir.write(QStringLiteral("a.korx"), document(standardHead(), frames));
    EXPECT_TRUE(importer.initialize(path, &reporter));
    EXPECT_EQ(importer.lastError(), QString());
    EXPECT_EQ(importer.lastWarning(),
              QStringLiteral("Not all frames loaded. Davrel Kor ran out of memory trying to import the file."));
    // Frames 0 to 999 are kept out of 1500. Time equals index in this file, so the last kept pose
    // must have time 999.
    EXPECT_EQ(importer.frameCount(), 1000);
    TavPose pose;
    ASSERT_TRUE(importer.getPose(pose, 999));
    EXPECT_EQ(pose.time, 999);
}

TEST(KorxImportHead, UserAbortFromProgressBetweenFrames)
{
    TempDir dir;
    KorxImport importer;
    RecordingReporter reporter;
    // Same moment as in the test before, but through KorxImport's own abort, so the import fails.
    // The 1000 frames already stored are still counted; initialize does not drop them on this
    // path.
    reporter.onProgress = [&](int) {
        if (importer.frameCount() == 1000)
            importer.abort(true);
    };
    QByteArray frames;
    for (int i = 0; i < 1200; ++i)
        frames += "<frame type=\"normal\"/>\n";
    const QString path = dir.write(QStringLiteral("a.korx"), document(standardHead(), frames));
    EXPECT_FALSE(importer.initialize(path, &reporter));
    EXPECT_EQ(importer.lastError(), QStringLiteral("Parsing KORX aborted by user."));
    EXPECT_EQ(importer.frameCount(), 1000);
}

TEST(KorxImportHead, XmlErrorTakesPrecedenceOverAbort)
{
    TempDir dir;
    KorxImport importer;
    RecordingReporter reporter;
    // An abort is requested at each status text, and the zero frame rate is an error of its own.
    // With both present, the error in the file is reported and not the abort.
    reporter.onStatusText = [&](const QString&) { importer.abort(true); };
    WarningCapture warnings;
    const QString path = dir.write(QStringLiteral("a.korx"), "<korx version=\"4\"><subject frameRate=\"0\">");
    EXPECT_FALSE(importer.initialize(path, &reporter));
    EXPECT_EQ(importer.lastError(), QStringLiteral("Error parsing XML: Failed to read subject:frameRate"));
}

// ---- progress and state -------------------------------------------------------

TEST(KorxImportHead, TinyFileReportsProgressWithoutDivisionByZero)
{
    TempDir dir;
    const QByteArray bytes = "<korx version=\"4\"><subject frameRate=\"1\"><frames/></subject></korx>";
    // The text is 67 bytes long. Dividing a size below 90 by 90 in whole numbers gives 0, which
    // must not end up as a divisor. The assertion keeps this precondition should the text be
    // edited.
    ASSERT_LT(bytes.size(), 90);
    RecordingReporter reporter;
    Imported r = importBytes(dir, bytes, &reporter);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(reporter.progress.size(), 2);
    EXPECT_EQ(reporter.progress.first(), 0);
    for (int p : reporter.progress)
        EXPECT_GE(p, 0);
}

TEST(KorxImportHead, ProgressApproachesNinety)
{
    TempDir dir;
    QByteArray frames;
    for (int i = 0; i < 3000; ++i)
        frames += "<frame type=\"normal\"><position>0.000000 0.000000 0.000000</position></frame>\n";
    RecordingReporter reporter;
    Imported r = importBytes(dir, document(standardHead(), frames), &reporter);
    ASSERT_TRUE(r.ok);
    ASSERT_FALSE(reporter.progress.isEmpty());
    // Starting from 0 also rejects a negative first value. Equal neighbours are allowed; only a
    // step backwards fails.
    int last = 0;
    for (int p : reporter.progress) {
        EXPECT_GE(p, last);
        last = p;
    }
    // The last report need not be exactly 90, since some bytes can follow it, but with 3000 frames
    // making up nearly the whole file it must come close. Going beyond 90 is an error.
    EXPECT_GE(last, 85);
    EXPECT_LE(last, 90);
}

TEST(KorxImportHead, SecondInitializeWithoutFinalizeFails)
{
    TempDir dir;
    KorxImport importer;
    const QString a = dir.write(QStringLiteral("a.korx"), document(standardHead(), kOneFrame));
    QByteArray other = standardHead();
    // The second file differs in its comment and in its number of frames, so a mixture of both
    // files would show in the checks below.
    other.replace("Walk one", "Other");
    const QString b = dir.write(QStringLiteral("b.korx"), document(other, kOneFrame + kOneFrame));
    ASSERT_TRUE(importer.initialize(a, nullptr));
    // The refusal is told by the return value alone: lastError stays empty, and the data of the
    // first file remains readable. Callers must call finalize between two files.
    EXPECT_FALSE(importer.initialize(b, nullptr));
    EXPECT_EQ(importer.lastError(), QString());
    EXPECT_EQ(importer.userComment(), QStringLiteral("Walk one"));
    EXPECT_EQ(importer.frameCount(), 1);
}

TEST(KorxImportHead, SecondFileAfterFinalizeStartsClean)
{
    TempDir dir;
    KorxImport importer;
    // The first file sets the values that the second leaves out, so anything carried over shows up
    // as a wrong value instead of an empty one.
    const QByteArray attributes = "label=\"First\" model=\"3\" torsoColor=\"#112233\" frameRate=\"100\" "
                                  "configuration=\"A\" userScenario=\"B\" processingQuality=\"HD\" "
                                  "originalFilename=\"x.kor\" recDateMSecsSinceEpoch=\"5000\"";
    const QString a = dir.write(QStringLiteral("a.korx"), document(standardHead(), kOneFrame, 4, attributes));
    QByteArray second = "<?xml version=\"1.0\"?><korx version=\"3\"><subject frameRate=\"30\">"
                        "<comment>Second</comment></subject></korx>";
    const QString b = dir.write(QStringLiteral("b.korx"), second);
    ASSERT_TRUE(importer.initialize(a, nullptr));
    EXPECT_TRUE(importer.finalize(false));
    // finalize already clears the data, before another file is opened. Results must therefore be
    // taken from the importer before calling it.
    EXPECT_EQ(importer.frameCount(), 0);
    EXPECT_EQ(importer.userComment(), QString());
    ASSERT_TRUE(importer.initialize(b, nullptr));
    EXPECT_EQ(importer.userComment(), QStringLiteral("Second"));
    EXPECT_EQ(importer.subjectName(), QString());
    EXPECT_EQ(importer.getBiomechanicalModel(), 0);
    EXPECT_FALSE(importer.subjectColor().isValid());
    EXPECT_EQ(importer.configuration(), QString());
    EXPECT_EQ(importer.userScenario(), QString());
    EXPECT_EQ(importer.processingQuality(), QString());
    EXPECT_EQ(importer.originalFilename(), QString());
    EXPECT_FALSE(importer.recordingTime().isValid());
    // "N/A" is the value for a file without a kor element; the version read from the first file
    // must not survive.
    EXPECT_EQ(importer.korVersion(), QStringLiteral("N/A"));
    EXPECT_EQ(importer.recordingBuild(), QStringLiteral("N/A"));
    EXPECT_DOUBLE_EQ(importer.frameRate(), 30.0);
    EXPECT_EQ(importer.segmentNames(), QStringList());
    EXPECT_EQ(importer.jointInfoList().size(), 0u);
    EXPECT_EQ(importer.poseBase(), PoseBaseKorx3);
    QList<QXmlStreamAttributes> channels;
    importer.getExternalChannelAttributes(channels);
    EXPECT_TRUE(channels.isEmpty());
    EXPECT_TRUE(importer.finalize(true));
}

TEST(KorxImportHead, KorElementWithoutAttributesGivesEmptyTexts)
{
    TempDir dir;
    Imported r = importBytes(dir, "<korx version=\"4\"><kor/><subject frameRate=\"60\"/></korx>");
    ASSERT_TRUE(r.ok);
    // An element that is present but has no attributes gives empty texts, whereas a missing
    // element gives "N/A", so the two cases can be told apart.
    EXPECT_EQ(r.importer->korVersion(), QString());
    EXPECT_EQ(r.importer->recordingBuild(), QString());
    Imported none = importBytes(dir, "<korx version=\"4\"><subject frameRate=\"60\"/></korx>");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.importer->korVersion(), QStringLiteral("N/A"));
}
