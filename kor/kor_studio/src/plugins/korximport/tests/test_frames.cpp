// The KORX reader's frames: special frames and their markers, the lazily
// filled lists, short and garbage numbers, external data and the movers.

#include "korximporttesthelpers.h"
#include "korxnumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace korxitest;

namespace {

// Builds one frame element as raw XML. Both arguments go in unescaped, so a caller writes its own
// quotes and entities, and an empty attribute text still gives a valid tag.
QByteArray frame(const QByteArray& attributes, const QByteArray& children)
{
    return "<frame " + attributes + ">" + children + "</frame>\n";
}

// Puts the frames behind the standard head and imports the result from the given directory. The
// version goes to the head and to the document so that both agree. The tests rely on what this
// head declares: three segments, two sensors, one joint and the external channels 0 and 1.
Imported importFrames(const TempDir& dir, const QByteArray& frames, int version = 4)
{
    return importBytes(dir, document(standardHead(version), frames, version));
}

} // namespace

// Three special frames come before three normal ones. The T pose and the null pose are kept apart
// under their own getters, and the tpose-isb frame is dropped except for its marker, so none of
// the three counts as a frame.
TEST(KorxImportFrames, SpecialFramesAndIndices)
{
    QByteArray frames = frame("time=\"0\" index=\"\" type=\"tpose\"", "<orientation>1 0 0 0 0 1 0 0 0 0 1 0</orientation>"
                                                                  "<marker>in tpose</marker>") +
                        frame("time=\"0\" type=\"identity\"", "<position>9 9 9 9 9 9 9 9 9</position>") +
                        frame("time=\"0\" type=\"tpose-isb\"", "<position>7 7 7 7 7 7 7 7 7</position><marker>isb</marker>");
    // Each frame claims index 77, but the reader numbers kept frames by their order. The first
    // position number equals the loop counter and shows which source frame ended up at which
    // index.
    for (int i = 0; i < 3; ++i)
        frames += frame("time=\"" + QByteArray::number(100 + i) + "\" index=\"77\" type=\"normal\"",
                        "<position>" + QByteArray::number(i) + " 0 0 0 0 0 0 0 0</position>");
    TempDir dir;
    Imported r = importFrames(dir, frames);
    ASSERT_TRUE(r.ok) << r.importer->lastError().toStdString();
    KorxImport& im = *r.importer;
    EXPECT_EQ(im.frameCount(), 3);
    for (int i = 0; i < 3; ++i) {
        TavPose p;
        ASSERT_TRUE(im.getPose(p, i));
        EXPECT_EQ(p.frameIndex, i);
        EXPECT_EQ(p.time, 100 + i);
        EXPECT_EQ(p.segments[0].position[0], double(i));
    }
    TavPose t;
    ASSERT_TRUE(im.getTPose(t));
    // The T pose carries the fixed index -2 and the null pose -3, so neither can be mistaken for a
    // kept frame, whose index starts at 0.
    EXPECT_EQ(t.frameIndex, -2);
    EXPECT_EQ(t.segments.size(), 3u);
    // Quaternions are written w x y z. The second group of four is 0 1 0 0, so segment 1 has x =
    // 1.
    EXPECT_EQ(t.segments[1].orientation.x, 1.0);
    TavPose n;
    ASSERT_TRUE(im.getNullPose(n));
    EXPECT_EQ(n.frameIndex, -3);
    EXPECT_EQ(n.segments[0].position[0], 9.0);
    // Markers in special frames carry the index of the next kept frame.
    const TavMarkerArray markers = im.markers();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].frame, 0);
    EXPECT_STREQ(markers[0].text.c_str(), "in tpose");
    EXPECT_EQ(markers[1].frame, 0);
    EXPECT_STREQ(markers[1].text.c_str(), "isb");
}

// Special type names match without regard to case. An empty or unknown type such as "walking"
// makes a normal frame, while tpose-isb yields neither a frame nor a pose.
TEST(KorxImportFrames, TypeTable)
{
    struct Case {
        const char* type;
        int frames;
        bool tpose;
        bool nullPose;
    };
    const Case cases[] = {
        {"normal", 1, false, false},   {"", 1, false, false},         {"Normal", 1, false, false},
        {"walking", 1, false, false},  {"tpose", 0, true, false},     {"TPOSE", 0, true, false},
        {"npose", 0, false, true},     {"NPose", 0, false, true},     {"identity", 0, false, true},
        {"IDENTITY", 0, false, true},  {"tpose-isb", 0, false, false}, {"TPose-ISB", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        Imported r = importFrames(dir, frame(QByteArray("type=\"") + c.type + "\"", "<position>1 2 3 0 0 0 0 0 0</position>"));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.importer->frameCount(), c.frames);
        TavPose p;
        EXPECT_EQ(r.importer->getTPose(p), c.tpose);
        EXPECT_EQ(r.importer->getNullPose(p), c.nullPose);
        TavSensorKinematicsArray s;
        // The frame holds no sensor element, yet a kept frame still has its sample array, because
        // the head declares sensors. With no kept frame, index 0 is out of range and the call
        // fails.
        EXPECT_EQ(r.importer->getSampleData(s, 0), c.frames == 1);
    }
    // A frame with no type attribute at all is normal too, just like one with an empty type.
    TempDir dir;
    Imported missing = importFrames(dir, frame("time=\"1\"", ""));
    EXPECT_EQ(missing.importer->frameCount(), 1);
}

// There is one slot for the T pose, and a second tpose frame overwrites it, so the values of the
// last one in the file win.
TEST(KorxImportFrames, LaterSpecialFrameReplacesEarlier)
{
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"tpose\"", "<position>1 1 1 1 1 1 1 1 1</position>") +
                                       frame("type=\"tpose\"", "<position>2 2 2 2 2 2 2 2 2</position>"));
    TavPose t;
    ASSERT_TRUE(r.importer->getTPose(t));
    EXPECT_EQ(t.segments[0].position[0], 2.0);
}

// Covers which attribute supplies each time, and what unreadable text gives: a bad time or time
// code becomes 0 and the frame is still kept.
TEST(KorxImportFrames, TimeAttributes)
{
    TempDir dir;
    Imported r = importFrames(
        dir, frame("time=\"17\" tc=\"10:00:00:30\" ms=\"1777543200500\" type=\"normal\"", "") +
                 frame("time=\"x\" tc=\"10:00:00:30\" type=\"normal\"", "") +
                 frame("tc=\"garbage\" type=\"normal\"", "") + frame("time=\"99999999999\" type=\"normal\"", ""));
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    TavPose p;
    ASSERT_TRUE(im.getPose(p, 0));
    EXPECT_EQ(p.time, 17);
    // Both tc and ms are present here, and ms wins. The time code would have given 36000500.
    EXPECT_EQ(p.absoluteTime, 1777543200500LL);
    ASSERT_TRUE(im.getPose(p, 1));
    EXPECT_EQ(p.time, 0);
    // Frame 30 at 60 frames per second: half a second after 10:00.
    EXPECT_EQ(p.absoluteTime, 36000500LL);
    ASSERT_TRUE(im.getPose(p, 2));
    EXPECT_EQ(p.absoluteTime, 0);
    ASSERT_TRUE(im.getPose(p, 3));
    // The value is far above the 32-bit range, so time has to be read and stored as a 64-bit
    // number.
    EXPECT_EQ(p.time, 99999999999LL);
    EXPECT_EQ(quint32(im.availableFrameData().toInt()), 0x4000u);

    Imported none = importFrames(dir, frame("time=\"1\"", ""));
    // A time attribute alone raises no flag, so a frame needs more than that before frame data is
    // reported as available.
    EXPECT_EQ(quint32(none.importer->availableFrameData().toInt()), 0u);
}

TEST(KorxImportFrames, HugeFrameRateWithTimeCode)
{
    // The rate has no int value: the time code is read as if no rate were
    // known, and nothing undefined happens on the way.
    for (const char* rate : {"1e300", "-1e300", "3e9", "2147483647.5"}) {
        SCOPED_TRACE(rate);
        TempDir dir;
        // The last argument adds the frame rate attribute to the document. The largest int is
        // 2147483647, so even 2147483647.5 is out of range and must be refused before any
        // conversion to int.
        Imported r = importBytes(dir, document(standardHead(), frame("tc=\"10:00:00.250\"", ""), 4,
                                               QByteArray("frameRate=\"") + rate + "\""));
        ASSERT_TRUE(r.ok);
        TavPose p;
        ASSERT_TRUE(r.importer->getPose(p, 0));
        // Ten hours are 36000000 ms and the part after the point adds 250, so without a usable
        // rate it is read as milliseconds and not as a frame number.
        EXPECT_EQ(p.absoluteTime, 36000250LL);
    }
}

// The numbers of an element form one flat list, cut by the head's segment or sensor order: four
// per orientation, three per vector. Entry i of a vector list starts at number 3i, so sensor 1's
// acceleration in "1 2 3 4 5 6" starts with 4.
TEST(KorxImportFrames, SegmentAndSensorData)
{
    const QByteArray children =
        "<orientation>1 0 0 0 0.5 0.5 0.5 0.5 0 0 0 1</orientation>"
        "<position>1 2 3 4 5 6 7 8 9</position><velocity>1 1 1 2 2 2 3 3 3</velocity>"
        "<acceleration>-1 -2 -3 0 0 0 0 0 0</acceleration><angularVelocity>0.1 0.2 0.3 0 0 0 0 0 0</angularVelocity>"
        "<angularAcceleration>0 0 0 0 0 0 4 5 6</angularAcceleration>"
        "<sensorOrientation>0 1 0 0 0 0 1 0</sensorOrientation><sensorAcceleration>1 2 3 4 5 6</sensorAcceleration>"
        "<sensorAngularVelocity>7 8 9 10 11 12</sensorAngularVelocity>"
        "<sensorMagneticField>0.1 0.2 0.3 0.4 0.5 0.6</sensorMagneticField>"
        "<sensorFreeAcceleration>-1 -1 -1 -2 -2 -2</sensorFreeAcceleration>";
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", children));
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    TavPose p;
    ASSERT_TRUE(im.getPose(p, 0));
    ASSERT_EQ(p.segments.size(), 3u);
    EXPECT_EQ(p.segments[1].orientation.w, 0.5);
    EXPECT_EQ(p.segments[2].orientation.z, 1.0);
    EXPECT_EQ(p.segments[2].position[2], 9.0);
    EXPECT_EQ(p.segments[1].velocity[0], 2.0);
    EXPECT_EQ(p.segments[0].acceleration[2], -3.0);
    EXPECT_EQ(p.segments[0].angularVelocity[1], 0.2);
    EXPECT_EQ(p.segments[2].angularAcceleration[0], 4.0);
    TavSensorKinematicsArray s;
    ASSERT_TRUE(im.getSampleData(s, 0));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].orientation.x, 1.0);
    EXPECT_EQ(s[1].orientation.y, 1.0);
    EXPECT_EQ(s[1].acceleration[0], 4.0);
    EXPECT_EQ(s[1].angularVelocity[2], 12.0);
    EXPECT_EQ(s[0].magneticField[2], 0.3);
    EXPECT_EQ(s[1].freeAcceleration[1], -2.0);
    // Six segment elements are present and six bits are set. The five sensor elements below
    // likewise give the five bits of 0x8063.
    EXPECT_EQ(quint32(im.availableSegmentData().toInt()), 0x3fu);
    EXPECT_EQ(quint32(im.availableSensorData(0).toInt()), 0x8063u);
    // The argument is not a place in the sensor array: that array has two entries, yet 2 answers
    // here and 1 reports nothing.
    EXPECT_EQ(quint32(im.availableSensorData(2).toInt()), 0x8063u);
    EXPECT_EQ(quint32(im.availableSensorData(1).toInt()), 0u);
    // Orientation and joints present: joint angles count as available.
    EXPECT_EQ(quint32(im.availableJointData().toInt()), 0x80u);
    // With one frame imported, index 0 is the whole valid range, and an index on either side must
    // fail without touching the store.
    EXPECT_FALSE(im.getSampleData(s, 1));
    EXPECT_FALSE(im.getSampleData(s, -1));
}

TEST(KorxImportFrames, ShortAndGarbageNumbersStayInBounds)
{
    // Run under AddressSanitizer: none of these may read or write past the
    // numbers present or the records held. Short and non-finite data of the
    // elements the head sizes make their frame invalid; the others keep
    // what they have.
    const QByteArray longText = QByteArray("1 ").repeated(5000);
    // These elements have their length set by the head. Orientation needs 12 numbers and gets 2,
    // position needs 9 and gets 4, and the acceleration list mixes overflow, nan, infinities and
    // malformed text.
    const QByteArray sized =
        "<orientation>0.5 0.5</orientation><position>1 2 3 4</position><velocity></velocity>"
        "<acceleration>abc 1e400 nan inf -inf +5 0x10 1,5 --1 1e 5e-400 7</acceleration>"
        "<angularVelocity>" + longText + "</angularVelocity>"
        "<sensorOrientation>1</sensorOrientation><sensorAcceleration>" + longText + "</sensorAcceleration>"
        "<jointAngle>1 2</jointAngle><jointAngleXZY>" + longText + "</jointAngleXZY>"
        "<orientationFingersLeft>1 0 0 0 0.5 0.5 0.5 0.5 1 2</orientationFingersLeft>"
        "<positionFingersRight>" + longText + "</positionFingersRight>";
    // These elements go into a frame of their own, so that its pose stays readable and what each
    // one keeps can be checked.
    const QByteArray free =
        "<centerOfMass>1 2</centerOfMass><globalPosition>5</globalPosition>"
        "<footContacts>1 0 1</footContacts><externalData channel=\"0\"></externalData>"
        "<externalData channel=\"1\" sample=\"12\">   </externalData>";
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", sized) + frame("type=\"normal\"", free) +
                                       frame("type=\"normal\"", "<position></position>"));
    ASSERT_TRUE(r.ok) << r.importer->lastError().toStdString();
    KorxImport& im = *r.importer;
    EXPECT_EQ(im.frameCount(), 3);
    TavPose p;
    // An invalid frame keeps its place: the count stays 3 and the good frame is still found at
    // index 1, but its pose cannot be read. Frame 2 fails the same way, as an empty position has 0
    // of the 9 numbers.
    EXPECT_FALSE(im.getPose(p, 0));
    EXPECT_FALSE(im.getPose(p, 2));
    EXPECT_TRUE(im.lastWarning().contains(QLatin1String("orientation"))) << im.lastWarning().toStdString();
    ASSERT_TRUE(im.getPose(p, 1));
    // Three foot flags are fewer than the four needed, so no contact is made and the contact bit
    // stays off, but the frame remains valid.
    EXPECT_EQ(p.contacts.size(), 0u);
    EXPECT_EQ(quint32(im.availableSegmentData().toInt()) & 0x10000u, 0u);
    TavKinematicState com;
    ASSERT_TRUE(im.getCenterOfMass(com, 1));
    // Two numbers do not make a position. The record exists, yet its position stays zero instead
    // of taking the 1 and 2.
    EXPECT_EQ(com.position[0], 0.0);
    DvVector g;
    ASSERT_TRUE(im.getGlobalPosition(g, 1));
    // The global position behaves differently from the centre of mass: what is present is kept and
    // the rest is filled with zeros, so "5" becomes 5 0 0.
    ASSERT_EQ(g.size, 3u);
    EXPECT_EQ(g.data[0], 5.0);
    EXPECT_EQ(g.data[1], 0.0);
    ExternalData e;
    ASSERT_TRUE(im.takeExternalData(e, 1, 0));
    // An element with no text still makes a record with no values, and a missing sample attribute
    // reads as 0. Text made up of blanks gives no values either, as channel 1 shows.
    EXPECT_EQ(e.sample, 0);
    EXPECT_EQ(e.values.size, 0u);
    ASSERT_TRUE(im.takeExternalData(e, 1, 1));
    EXPECT_EQ(e.sample, 12);
    EXPECT_EQ(e.values.size, 0u);
}

// Optional data is stored in lists that grow when a frame first brings such data. Earlier frames
// are then filled with neutral records, while frames after the last one with data have none, so a
// getter succeeds up to that frame and fails beyond it.
TEST(KorxImportFrames, LazilyFilledLists)
{
    QByteArray frames;
    for (int i = 0; i < 10; ++i)
        frames += frame("type=\"normal\"", i == 5 ? "<jointAngle>10 20 30</jointAngle>" : "");
    TempDir dir;
    Imported r = importFrames(dir, frames);
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    EXPECT_EQ(im.frameCount(), 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        DvMatrix m;
        // Data in frame 5 makes the list six entries long. Frames 0 to 4 read as one row of zeros,
        // and frames 6 to 9 report nothing.
        EXPECT_EQ(im.getJointAngles(m, i), i <= 5);
        if (i <= 5) {
            ASSERT_EQ(m.rows, 1u);
            ASSERT_EQ(m.cols, 3u);
            EXPECT_EQ(m.data[1], i == 5 ? 20.0 : 0.0);
        }
        EXPECT_FALSE(im.getJointAnglesXzy(m, i));
        TavKinematicState c;
        EXPECT_FALSE(im.getCenterOfMass(c, i));
        DvVector g;
        EXPECT_FALSE(im.getGlobalPosition(g, i));
    }
    EXPECT_EQ(quint32(im.availableJointData().toInt()), 0x80u);

    Imported com = importFrames(dir, frame("type=\"normal\"", "") + frame("type=\"normal\"", "<centerOfMass>1 2 3</centerOfMass>") +
                                         frame("type=\"normal\"", "<globalPosition>52.1 4.3 12.5</globalPosition>"));
    KorxImport& c = *com.importer;
    // Bit 0x100 stands for the centre of mass, as it also appears below where that is the sole
    // actor data. The other bit, 0x200000, comes from the global position.
    EXPECT_EQ(quint32(c.availableActorData().toInt()), 0x200100u);
    TavKinematicState s;
    ASSERT_TRUE(c.getCenterOfMass(s, 0));
    // A filled-in centre of mass has the identity orientation with w = 1, not four zeros, so it is
    // usable as a rotation.
    EXPECT_EQ(s.orientation.w, 1.0);
    EXPECT_EQ(s.position[0], 0.0);
    ASSERT_TRUE(c.getCenterOfMass(s, 1));
    EXPECT_EQ(s.position[2], 3.0);
    // Each list ends on its own: the centre of mass stops at frame 1, while the global position
    // reaches frame 2.
    EXPECT_FALSE(c.getCenterOfMass(s, 2));
    DvVector g;
    ASSERT_TRUE(c.getGlobalPosition(g, 0));
    EXPECT_EQ(g.size, 3u);
    EXPECT_EQ(g.data[0], 0.0);
    ASSERT_TRUE(c.getGlobalPosition(g, 2));
    EXPECT_EQ(g.data[0], 52.1);
    EXPECT_EQ(g.data[2], 12.5);

    Imported nine = importFrames(dir, frame("type=\"normal\"", "<centerOfMass>1 2 3 4 5 6 7 8 9</centerOfMass>"));
    // Nine numbers are position, velocity and acceleration in turn, so velocity starts at the
    // fourth. The two further bits, 0x6000000, report velocity and acceleration.
    EXPECT_EQ(quint32(nine.importer->availableActorData().toInt()), 0x6000100u);
    ASSERT_TRUE(nine.importer->getCenterOfMass(s, 0));
    EXPECT_EQ(s.velocity[0], 4.0);
    EXPECT_EQ(s.acceleration[2], 9.0);
}

// While a special frame is read, the next free index is already that of the following normal
// frame. Optional data stored under that index would show up in the wrong frame, so it has to be
// discarded; only the marker text of special frames is kept.
TEST(KorxImportFrames, SpecialFrameDataIsNotGivenToTheNextFrame)
{
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"tpose\"", "<centerOfMass>9 9 9</centerOfMass><jointAngle>9 9 9</jointAngle>"
                                                           "<globalPosition>9 9 9</globalPosition>"
                                                           "<externalData channel=\"0\">9</externalData>") +
                                       frame("type=\"normal\"", "<position>1 2 3 0 0 0 0 0 0</position>"));
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    EXPECT_EQ(im.frameCount(), 1);
    TavKinematicState s;
    EXPECT_FALSE(im.getCenterOfMass(s, 0));
    DvMatrix m;
    EXPECT_FALSE(im.getJointAngles(m, 0));
    DvVector g;
    EXPECT_FALSE(im.getGlobalPosition(g, 0));
    ExternalData e;
    EXPECT_FALSE(im.takeExternalData(e, 0, 0));
}

// The four flags stand, in order, for segment 21 points 2 and 5, then segment 17 points 2 and 5.
// Contacts are listed in that order with the unset ones left out.
TEST(KorxImportFrames, FootContacts)
{
    struct Case {
        const char* text;
        QList<QPair<int, int>> contacts;
        // Tells whether contact data counts as available. Four zeros are valid data with no
        // contact, which differs from a list that is too short.
        bool flag;
    };
    // A flag is set by the exact text "1" alone. In the last row "01", "1.0" and "true" do not
    // count, the fourth part gives segment 17 point 5, and the fifth part is ignored.
    const Case cases[] = {
        {"1 0 0 1", {{21, 2}, {17, 5}}, true},
        {"1 1 1 1", {{21, 2}, {21, 5}, {17, 2}, {17, 5}}, true},
        {"0 0 0 0", {}, true},
        {"1 0 1", {}, false},
        {"", {}, false},
        {"01 1.0 true 1 1", {{17, 5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        Imported r = importFrames(dir, frame("type=\"normal\"", QByteArray("<footContacts>") + c.text + "</footContacts>"));
        ASSERT_TRUE(r.ok);
        TavPose p;
        ASSERT_TRUE(r.importer->getPose(p, 0));
        ASSERT_EQ(p.contacts.size(), DvSize(c.contacts.size()));
        for (int i = 0; i < c.contacts.size(); ++i) {
            EXPECT_EQ(p.contacts[DvSize(i)].segment, c.contacts[i].first);
            EXPECT_EQ(p.contacts[DvSize(i)].point, c.contacts[i].second);
        }
        EXPECT_EQ((quint32(r.importer->availableSegmentData().toInt()) & 0x10000u) != 0, c.flag);
    }
}

// An empty marker is dropped, but its frame still counts, so the second marker kept belongs to
// frame 2.
TEST(KorxImportFrames, Markers)
{
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", "<marker>first</marker>") +
                                       frame("type=\"normal\"", "<marker></marker>") +
                                       frame("type=\"normal\"", "<marker>Zürich &amp; more</marker>"));
    ASSERT_TRUE(r.ok);
    const TavMarkerArray m = r.importer->markers();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].frame, 0);
    EXPECT_EQ(m[1].frame, 2);
    // Marker text is held as UTF-8 with entities resolved. The byte escape ends before the r
    // because r is not a hexadecimal digit.
    EXPECT_STREQ(m[1].text.c_str(), "Z\xc3\xbcrich & more");
}

// Entries are matched by their channel attribute, not by their place in the frame, so a missing or
// swapped channel must not shift the others. The sample number is a signed 64-bit value.
TEST(KorxImportFrames, ExternalDataByFrameAndChannel)
{
    const QByteArray frames =
        frame("type=\"normal\"", "<externalData channel=\"0\" sample=\"5000000000\">1 2</externalData>"
                                 "<externalData channel=\"1\" sample=\"7\">3 4</externalData>") +
        // Channel 1 is missing in this frame.
        frame("type=\"normal\"", "<externalData channel=\"0\" sample=\"9223372036854775807\">5</externalData>") +
        frame("type=\"normal\"", "<externalData channel=\"0\" sample=\"18446744073709551615\">6</externalData>"
                                 "<externalData channel=\"1\" sample=\"-3\">7 8 9</externalData>") +
        // Out of order, and one entry naming no declared channel.
        frame("type=\"normal\"", "<externalData channel=\"1\">10</externalData>"
                                 "<externalData channel=\"5\">11</externalData>"
                                 "<externalData channel=\"0\" sample=\"x\">12</externalData>");
    TempDir dir;
    Imported r = importFrames(dir, frames);
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    EXPECT_EQ(quint32(im.availableActorData().toInt()), 0x8000000u);
    struct Expect {
        int frame;
        int channel;
        bool found;
        qint64 sample;
        QList<double> values;
    };
    // The 2^64 - 1 text has all 64 bits set and so reads as -1. An unreadable or absent sample
    // reads as 0. The last four rows ask for an undeclared channel, a negative channel and frames
    // on either side of the valid range.
    const Expect table[] = {
        {0, 0, true, 5000000000LL, {1, 2}},
        {0, 1, true, 7, {3, 4}},
        {1, 0, true, 9223372036854775807LL, {5}},
        {1, 1, false, 0, {}},
        {2, 0, true, -1, {6}}, // an older unsigned text: the same bits
        {2, 1, true, -3, {7, 8, 9}},
        {3, 0, true, 0, {12}},
        {3, 1, true, 0, {10}},
        {0, 2, false, 0, {}},
        {0, -1, false, 0, {}},
        {4, 0, false, 0, {}},
        {-1, 0, false, 0, {}},
    };
    for (const Expect& t : table) {
        SCOPED_TRACE(QStringLiteral("frame %1 channel %2").arg(t.frame).arg(t.channel).toStdString());
        ExternalData e;
        // The marks of 99 show that a failed take leaves the caller's record as it was, and after
        // a successful one they identify our record inside the store.
        e.channel = 99;
        e.sample = 99;
        ASSERT_EQ(im.takeExternalData(e, t.frame, t.channel), t.found);
        if (!t.found) {
            EXPECT_EQ(e.channel, 99);
            EXPECT_EQ(e.sample, 99);
            continue;
        }
        EXPECT_EQ(e.channel, t.channel);
        EXPECT_EQ(e.sample, t.sample);
        ASSERT_EQ(e.values.size, DvSize(t.values.size()));
        for (int i = 0; i < t.values.size(); ++i)
            EXPECT_EQ(e.values.data[i], t.values[i]);
        // The second exchange puts the record back and hands out ours; the
        // record is still found by its frame and channel.
        ExternalData restore = e;
        ASSERT_TRUE(im.takeExternalData(restore, t.frame, t.channel));
        EXPECT_EQ(restore.channel, 99);
        EXPECT_EQ(restore.sample, 99);
        ExternalData again;
        ASSERT_TRUE(im.takeExternalData(again, t.frame, t.channel));
        EXPECT_EQ(again.sample, t.sample);
        // This last exchange hands the imported record back, since the take before it left an
        // empty one in the store.
        ASSERT_TRUE(im.takeExternalData(again, t.frame, t.channel));
    }
}

// A take swaps the caller's object with the stored one, so whatever the caller passed in is what a
// later get returns. A get copies and leaves the store as it was.
TEST(KorxImportFrames, TakeExchangesAndGetCopies)
{
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", "<position>1 2 3 0 0 0 0 0 0</position><jointAngle>4 5 6</jointAngle>"
                                                            "<centerOfMass>7 8 9</centerOfMass>"
                                                            "<globalPosition>1 1 1</globalPosition>"
                                                            "<sensorAcceleration>1 1 1 2 2 2</sensorAcceleration>"));
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    TavPose mine;
    // These values occur nowhere in the file, so finding them through getPose proves that our pose
    // went into the store. Its index stays 42, so a swapped pose is not renumbered.
    mine.frameIndex = 42;
    mine.time = 4242;
    EXPECT_TRUE(im.takePose(mine, 0));
    EXPECT_EQ(mine.frameIndex, 0);
    EXPECT_EQ(mine.segments[0].position[1], 2.0);
    TavPose q;
    ASSERT_TRUE(im.getPose(q, 0));
    EXPECT_EQ(q.frameIndex, 42);
    EXPECT_EQ(q.time, 4242);
    EXPECT_EQ(q.segments.size(), 0u);
    EXPECT_EQ(im.frameCount(), 1);
    EXPECT_FALSE(im.takePose(mine, 1));

    // The 2 by 2 shape differs from the stored 1 by 3, so the row count alone tells which matrix
    // is in the store after the swap.
    DvMatrix m(2, 2);
    EXPECT_TRUE(im.takeJointAngles(m, 0));
    EXPECT_EQ(m.rows, 1u);
    EXPECT_EQ(m.data[2], 6.0);
    DvMatrix after;
    ASSERT_TRUE(im.getJointAngles(after, 0));
    EXPECT_EQ(after.rows, 2u);
    // A list that no frame filled has nothing to exchange, so the take fails.
    EXPECT_FALSE(im.takeJointAnglesXzy(m, 0));

    TavKinematicState s;
    EXPECT_TRUE(im.takeCenterOfMass(s, 0));
    EXPECT_EQ(s.position[0], 7.0);
    TavKinematicState t;
    ASSERT_TRUE(im.getCenterOfMass(t, 0));
    EXPECT_EQ(t.position[0], 0.0);

    DvVector g;
    EXPECT_TRUE(im.takeGlobalPosition(g, 0));
    EXPECT_EQ(g.size, 3u);
    DvVector h;
    ASSERT_TRUE(im.getGlobalPosition(h, 0));
    // The frame still has a global position after the swap, now of size 0: being present does not
    // depend on the vector's length.
    EXPECT_EQ(h.size, 0u);

    TavSensorKinematicsArray a;
    EXPECT_TRUE(im.takeSampleData(a, 0));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].acceleration[0], 2.0);
    // The store now holds the empty array we gave.
    TavSensorKinematicsArray b;
    // An empty sample array counts as no data and makes the get fail, unlike the empty pose and
    // the empty global position above, which are still returned.
    EXPECT_FALSE(im.getSampleData(b, 0));
}

// The settings are derived from what the file contains: an include switch is true when its data
// was found. Foot flags that are all zero still count as contacts being included.
TEST(KorxImportFrames, OriginalExporterSettings)
{
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", "<orientation>1 0 0 0 1 0 0 0 1 0 0 0</orientation><position>1 2 3 0 0 0 0 0 0</position>"
                                                            "<footContacts>0 0 0 0</footContacts>"));
    ASSERT_TRUE(r.ok);
    const QMap<QString, QVariant> s = r.importer->getOriginalExporterSettings();
    EXPECT_EQ(s.size(), 19);
    const QStringList on{QStringLiteral("includePosition"), QStringLiteral("includeOrientation"),
                         QStringLiteral("includeContacts")};
    for (auto it = s.begin(); it != s.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (it.key() == QStringLiteral("frameSkip")) {
            EXPECT_EQ(it.value().typeId(), QMetaType::Int);
            EXPECT_EQ(it.value().toInt(), 0);
        } else if (it.key() == QStringLiteral("korxVersion")) {
            // This is the default version that importFrames writes into the document.
            EXPECT_EQ(it.value().toInt(), 4);
        } else {
            EXPECT_EQ(it.value().typeId(), QMetaType::Bool);
            EXPECT_EQ(it.value().toBool(), on.contains(it.key()));
        }
    }
}

TEST(KorxImportFrames, NumbersReadExactlyAsQtReadsThem)
{
    // Decimal texts of every length around the fast reading's limits, with
    // and without sign, fraction and exponent; each must give the double
    // QString::toDouble gives, bit for bit.
    QStringList texts{QStringLiteral("0"), QStringLiteral("-0"), QStringLiteral("-0.000000"), QStringLiteral("1."),
                      QStringLiteral(".5"), QStringLiteral("-.5"), QStringLiteral("00012.500"),
                      QStringLiteral("123456789012345"), QStringLiteral("1234567890123456"),
                      QStringLiteral("0.1234567890123456789"), QStringLiteral("9007199254740993"),
                      QStringLiteral("179769313486231570000000000000000000000000000000000000000000000000000000000000"),
                      QStringLiteral("1e-5"), QStringLiteral("-2.5E+3"), QStringLiteral("4.9e-324"),
                      QStringLiteral("1.7976931348623157e308"), QStringLiteral("-"), QStringLiteral("1-2"),
                      QStringLiteral("1.2.3"), QStringLiteral("12a"), QStringLiteral("1\t2"), QStringLiteral("1.5\n"),
                      QStringLiteral("+1"), QStringLiteral("0x10"), QStringLiteral("1e400"), QStringLiteral("nan"),
                      QStringLiteral("-inf"), QStringLiteral("0.0000000000000001"), QStringLiteral("99999999999999999999")};
    // The fixed start value gives the same texts on each run, so a failure can be repeated. It
    // must not be zero, because shifting and xoring zero yields zero for ever.
    quint64 state = 0x9e3779b97f4a7c15ULL;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 4000; ++i) {
        // The count is 0 to 11 and one is added when cutting, so there is at least one digit
        // before the point and at most 12. For example, 123456 with a count of 2 gives "123".
        const int intDigits = int(next() % 12);
        const int fracDigits = int(next() % 12);
        QString t;
        if (next() % 2)
            t += QLatin1Char('-');
        t += QString::number(next() % 1000000000000ULL).left(intDigits + 1);
        if (fracDigits > 0) {
            t += QLatin1Char('.');
            for (int k = 0; k < fracDigits; ++k)
                t += QChar(u'0' + char16_t(next() % 10));
        }
        texts << t;
    }
    // Runs of blanks, also before the first and after the last part, are
    // single separators.
    const QByteArray body =
        "<externalData channel=\"0\">  " + texts.join(QStringLiteral("  ")).toUtf8() + " </externalData>";
    TempDir dir;
    Imported r = importFrames(dir, frame("type=\"normal\"", body));
    ASSERT_TRUE(r.ok);
    ExternalData e;
    ASSERT_TRUE(r.importer->takeExternalData(e, 0, 0));
    // A tab or line feed inside a text must not split it: "1\t2" is one part. If it were cut in
    // two, the count would be off and each later value would be compared with the wrong text.
    ASSERT_EQ(int(e.values.size), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        const double want = texts[i].toDouble();
        const double got = e.values.data[i];
        // Comparing bytes tells -0 from 0 and lets a nan match itself, neither of which == can do.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << texts[i].toStdString() << " " << got << " " << want;
    }
}

namespace {

// Compares the stored bytes, so that -0 and 0 differ and equal nan patterns match.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// The frames are held packed: every number comes back as the number reader
// read it, whether or not it has the writer's six decimals, across special
// frames that are taken out and a later frame that fills earlier ones.
TEST(KorxImportFrames, EveryNumberComesBackAsRead)
{
    TempDir dir;
    // Picked around a six-decimal packed form. In millionths, 2147.483648 is 2147483648, one more
    // than a 32-bit int holds, while -2147.483648 just fits. Seven decimals, -0, 1e300 and 5e-324
    // cannot be held as whole millionths either.
    const char* const texts[] = {"0.1234567", "-0", "1e300", "2147.483648", "-2147.483648", "0.000001",
                                 "-0.000001", "12.250000", "5e-324", "-1999.999999", "3", "0.1"};
    QByteArray a = "<position>";
    for (int i = 0; i < 6; ++i)
        a += QByteArray(i ? " " : "") + texts[i];
    a += " 0 0 0</position>";
    QByteArray b = "<position>";
    for (int i = 6; i < 12; ++i)
        b += QByteArray(i > 6 ? " " : "") + texts[i];
    b += " 0 0 0</position>";
    // The T pose carries the same numbers as the normal frame after it and sits between two kept
    // frames, so taking it out must not disturb the packed data on either side.
    Imported r = importFrames(dir, frame("type=\"normal\" time=\"-7\"", a) + frame("type=\"tpose\"", b) +
                                       frame("type=\"normal\"", b + "<globalPosition>0.5 -0 1e-9</globalPosition>") +
                                       frame("type=\"normal\"", "<jointAngle>1 2 3</jointAngle>"));
    ASSERT_TRUE(r.ok);
    KorxImport& im = *r.importer;
    ASSERT_EQ(im.frameCount(), 3);
    auto expected = [&](int i) {
        const QString t = QString::fromLatin1(texts[i]);
        // Uses the reader's own number function, so this test covers storing and returning a
        // number, not the parsing itself.
        return korx::toNumber(t.constData(), t.constData() + t.size());
    };
    TavPose p;
    ASSERT_TRUE(im.getPose(p, 0));
    EXPECT_EQ(p.time, -7);
    ASSERT_GE(p.segments.size(), 2u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sameBits(p.segments[DvSize(i / 3)].position[DvSize(i % 3)], expected(i))) << texts[i];
    // The first round copies and the second takes, and both must unpack the same bits. The take
    // comes last because it leaves an empty pose in the store.
    for (int round = 0; round < 2; ++round) {
        TavPose q;
        ASSERT_TRUE(round == 0 ? im.getPose(q, 1) : im.takePose(q, 1));
        EXPECT_EQ(q.frameIndex, 1);
        ASSERT_GE(q.segments.size(), 2u);
        // Six is a multiple of 3, so i % 3 still gives the axis: i = 10 is segment 1, axis 1.
        for (int i = 6; i < 12; ++i)
            EXPECT_TRUE(sameBits(q.segments[DvSize((i - 6) / 3)].position[DvSize(i % 3)], expected(i))) << texts[i];
    }
    TavPose t;
    ASSERT_TRUE(im.getTPose(t));
    ASSERT_GE(t.segments.size(), 2u);
    EXPECT_TRUE(sameBits(t.segments[0].position[0], expected(6)));
    DvVector g;
    // The T pose takes no index, so the second normal frame, which holds the global position, is
    // frame 1.
    ASSERT_TRUE(im.getGlobalPosition(g, 1));
    ASSERT_EQ(g.size, 3u);
    EXPECT_TRUE(sameBits(g.data[1], -0.0));
    EXPECT_TRUE(sameBits(g.data[2], 1e-9));
    DvMatrix m;
    ASSERT_TRUE(im.getJointAngles(m, 2));
    // Frame 0 has no joint angles of its own. It gets a record when frame 2 brings the first ones,
    // after frame 0 was already stored.
    ASSERT_TRUE(im.getJointAngles(m, 0));
}
