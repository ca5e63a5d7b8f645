// The KORX reader's value counts: an element whose count the head fixes
// (per segment, per sensor, per joint, 20 finger segments per hand) with
// fewer values, or with a value that is not finite, makes its frame
// invalid; more values give a warning and the frame is kept. Both readers
// alike.

#include "korximporttesthelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korxitest;

namespace {

// The values 1, 2, ... count as text, with the value at index bad replaced
// by badText when bad is not negative.
QByteArray values(int count, int bad = -1, const char* badText = "")
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += i == bad ? QByteArray(badText) : QByteArray::number(i + 1) + ".5";
    }
    return text;
}

QByteArray element(const char* name, const QByteArray& text)
{
    return "<" + QByteArray(name) + ">" + text + "</" + QByteArray(name) + ">";
}

struct Row {
    const char* name;
    // The count for the standard head (three segments, two sensors, one
    // joint): numbers per item times items.
    int count;
};

// The elements whose count the head fixes, as the frame layout gives it.
const Row kRows[] = {
    {"orientation", 4 * 3},
    {"position", 3 * 3},
    {"angularAcceleration", 3 * 3},
    {"sensorOrientation", 4 * 2},
    {"sensorFreeAcceleration", 3 * 2},
    {"jointAngle", 3 * 1},
    {"jointAngleXZY", 3 * 1},
    {"orientationFingersLeft", 4 * 20},
    {"positionFingersRight", 3 * 20},
};

enum class Expect { Invalid, KeptWithWarning };

struct Variant {
    const char* what;
    int delta;   // values beyond (or short of) the count
    int bad;     // index of a value replaced, or -1; counted from the end when negative below -1
    const char* badText;
    Expect expect;
};

const Variant kVariants[] = {
    {"one value fewer", -1, -1, "", Expect::Invalid},
    {"no values", -1000, -1, "", Expect::Invalid},
    {"nan", 0, 1, "nan", Expect::Invalid},
    {"inf", 0, 0, "inf", Expect::Invalid},
    {"-inf last", 0, -2, "-inf", Expect::Invalid},
    {"-1e400", 0, 2, "-1e400", Expect::Invalid},
    {"1e400", 0, 0, "1e400", Expect::Invalid},
    {"one value more", 1, -1, "", Expect::KeptWithWarning},
    {"many values more", 5000, -1, "", Expect::KeptWithWarning},
    {"nan beyond the count", 1, -3, "nan", Expect::KeptWithWarning},
};

bool forcedReference()
{
    return qEnvironmentVariable("KORX_IMPORT_READER") == QStringLiteral("reference");
}

} // namespace

TEST(KorxImportValueCounts, FixedCountsTable)
{
    const QByteArray whole = element("position", values(9));
    for (const Row& row : kRows) {
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(std::string(row.name) + ": " + v.what);
            const int count = std::max(0, row.count + v.delta);
            // -2: the last value within the count; -3: the one past it.
            const int bad = v.bad < -1 ? count - 1 : v.bad;
            const QByteArray frames = "<frame time=\"0\">" + whole + "</frame>\n<frame time=\"17\">" +
                                      element(row.name, values(count, bad, v.badText)) + "</frame>\n" +
                                      "<frame time=\"34\">" + whole + "</frame>\n";
            TempDir dir;
            const QString path = dir.write(QStringLiteral("in.korx"), document(standardHead(), frames));
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(r == 0 ? "fast reader" : "reference reader");
                KorxImport im;
                im.setReader(r == 0 ? KorxImport::Reader::Auto : KorxImport::Reader::Reference);
                ASSERT_TRUE(im.initialize(path, nullptr)) << im.lastError().toStdString();
                if (r == 0 && !forcedReference()) {
                    EXPECT_EQ(im.readBy(), KorxImport::ReadBy::Fast);
                }
                ASSERT_EQ(im.frameCount(), 3);
                TavPose p;
                EXPECT_TRUE(im.getPose(p, 0));
                EXPECT_TRUE(im.getPose(p, 2));
                const QString warning = im.lastWarning();
                EXPECT_TRUE(warning.contains(QLatin1String(row.name))) << warning.toStdString();
                EXPECT_TRUE(warning.contains(QLatin1String("1"))) << warning.toStdString();
                TavPose q;
                q.time = 99;
                TavSensorKinematicsArray s;
                DvMatrix m;
                if (v.expect == Expect::Invalid) {
                    EXPECT_FALSE(im.getPose(q, 1));
                    EXPECT_EQ(q.time, 99);
                    EXPECT_FALSE(im.getSampleData(s, 1));
                    EXPECT_FALSE(im.getJointAngles(m, 1));
                    EXPECT_FALSE(im.takePose(q, 1));
                    EXPECT_EQ(q.time, 99);
                    EXPECT_TRUE(warning.contains(QLatin1String("invalid"))) << warning.toStdString();
                } else {
                    ASSERT_TRUE(im.getPose(q, 1));
                    EXPECT_EQ(q.time, 17);
                    EXPECT_FALSE(warning.contains(QLatin1String("invalid"))) << warning.toStdString();
                    EXPECT_TRUE(warning.contains(QString::number(count))) << warning.toStdString();
                    EXPECT_TRUE(warning.contains(QString::number(row.count))) << warning.toStdString();
                    // The values within the count are kept as they stand.
                    const std::string name = row.name;
                    if (name == "position") {
                        EXPECT_EQ(q.segments[2].position[2], 9.5);
                    } else if (name == "orientation") {
                        EXPECT_EQ(q.segments[2].orientation.z, 12.5);
                    } else if (name == "positionFingersRight") {
                        ASSERT_EQ(q.fingersRight.size(), 20u);
                        EXPECT_EQ(q.fingersRight[19].position[2], 60.5);
                    } else if (name == "sensorOrientation") {
                        ASSERT_TRUE(im.getSampleData(s, 1));
                        ASSERT_EQ(s.size(), 2u);
                        EXPECT_EQ(s[1].orientation.z, 8.5);
                    } else if (name == "jointAngle") {
                        ASSERT_TRUE(im.getJointAngles(m, 1));
                        ASSERT_EQ(m.rows, 1u);
                        EXPECT_EQ(m.data[2], 3.5);
                    }
                }
            }
        }
    }
}

// Whole elements of every kind give no warning; the first finding of a file
// is the one its warning names.
TEST(KorxImportValueCounts, WholeFramesGiveNoWarningAndTheFirstFindingIsNamed)
{
    QByteArray children;
    for (const Row& row : kRows)
        children += element(row.name, values(row.count));
    children += element("centerOfMass", values(9)) + element("globalPosition", values(3)) +
                element("externalData", values(7)) + element("footContacts", "1 0 0 1");
    const QByteArray frames = "<frame time=\"0\">" + children + "</frame>\n<frame time=\"17\">" +
                              element("sensorAcceleration", values(5)) + element("position", values(10)) +
                              "</frame>\n<frame time=\"34\">" + element("jointAngle", values(3, 0, "nan")) +
                              "</frame>\n";
    TempDir dir;
    const QString wholePath =
        dir.write(QStringLiteral("whole.korx"), document(standardHead(), "<frame time=\"0\">" + children + "</frame>"));
    const QString path = dir.write(QStringLiteral("in.korx"), document(standardHead(), frames));
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r == 0 ? "fast reader" : "reference reader");
        KorxImport whole;
        whole.setReader(r == 0 ? KorxImport::Reader::Auto : KorxImport::Reader::Reference);
        ASSERT_TRUE(whole.initialize(wholePath, nullptr));
        EXPECT_EQ(whole.lastWarning(), QString());
        TavPose p;
        EXPECT_TRUE(whole.getPose(p, 0));
        KorxImport im;
        im.setReader(r == 0 ? KorxImport::Reader::Auto : KorxImport::Reader::Reference);
        ASSERT_TRUE(im.initialize(path, nullptr));
        ASSERT_EQ(im.frameCount(), 3);
        EXPECT_TRUE(im.getPose(p, 0));
        EXPECT_FALSE(im.getPose(p, 1));
        EXPECT_FALSE(im.getPose(p, 2));
        EXPECT_TRUE(im.lastWarning().contains(QLatin1String("sensorAcceleration"))) << im.lastWarning().toStdString();
        EXPECT_TRUE(im.lastWarning().contains(QLatin1String("5"))) << im.lastWarning().toStdString();
        EXPECT_TRUE(im.lastWarning().contains(QLatin1String("6"))) << im.lastWarning().toStdString();
    }
}
