// The KORX reader over lines far longer than any recording's: markup longer
// than the bound (1,048,576 characters) is refused before either reader
// holds it, a number longer than any double's text (4,096 characters) is no
// number, and long texts read by the reference reader in pieces give what
// they say whole. Both readers alike.

#include "korximporttesthelpers.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace korxitest;

namespace {

constexpr int kBound = 1 << 20;
const QString kRefusal = QStringLiteral("Error parsing XML: A tag, comment or other markup longer than 1048576 characters");

const char* readerName(int r)
{
    return r == 0 ? "fast reader" : "reference reader";
}

KorxImport::Reader reader(int r)
{
    return r == 0 ? KorxImport::Reader::Auto : KorxImport::Reader::Reference;
}

QByteArray frame(int time, const QByteArray& children = "<position>1 2 3 4 5 6 7 8 9</position>")
{
    return "<frame time=\"" + QByteArray::number(time) + "\">" + children + "</frame>\n";
}

// A comment of exactly length characters, "<!--" and "-->" included.
QByteArray comment(int length)
{
    return "<!--" + QByteArray(length - 7, 'c') + "-->";
}

QByteArray utf16(const QByteArray& utf8)
{
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(QString::fromUtf8(utf8).replace(QStringLiteral("encoding=\"UTF-8\""),
                                                   QStringLiteral("encoding=\"UTF-16\"")));
}

} // namespace

TEST(KorxImportLongText, MarkupLongerThanTheBoundIsRefusedBeforeEitherReaderHoldsIt)
{
    const QByteArray longLabel = "label=\"" + QByteArray(kBound, 'a') + "\" frameRate=\"60\"";
    // Two-byte characters: a tag of more bytes than the bound, fewer
    // characters.
    QByteArray wideLabel = "label=\"";
    for (int i = 0; i < kBound - 100; ++i)
        wideLabel += "\xc3\xa9";
    wideLabel += "\" frameRate=\"60\"";
    const QByteArray two = frame(0) + frame(17);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        int frames;
    };
    const Case cases[] = {
        {"a subject label", document(standardHead(), two, 4, longLabel), false, 0},
        {"a subject label in UTF-16", utf16(document(standardHead(), two, 4, longLabel)), false, 0},
        {"a subject label in ISO-8859-1",
         document(standardHead(), two, 4, longLabel).replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""), false,
         0},
        {"a label of two-byte characters under the bound", document(standardHead(), two, 4, wideLabel), true, 2},
        {"a label of bytes 0x80 to 0xBF in ISO-8859-1",
         document(standardHead(), two, 4, "label=\"" + QByteArray(kBound, '\xa9') + "\" frameRate=\"60\"")
             .replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""),
         false, 0},
        // An encoding the scan does not read: the file is read as before.
        {"a subject label in Shift_JIS",
         document(standardHead(), two, 4, longLabel).replace("encoding=\"UTF-8\"", "encoding=\"Shift_JIS\""), true, 2},
        {"a comment between frames", document(standardHead(), two + comment(kBound + 1) + frame(34)), false, 2},
        {"a comment of the bound", document(standardHead(), two + comment(kBound) + frame(34)), true, 3},
        {"a processing instruction",
         document(standardHead(), two + "<?p " + QByteArray(kBound, 'p') + "?>" + frame(34)), false, 2},
        {"a CDATA section in a marker",
         document(standardHead(), two + frame(34, "<marker><![CDATA[" + QByteArray(kBound, 'm') + "]]></marker>")),
         false, 3},
        {"an end tag", document(standardHead(), two + "<x></x" + QByteArray(kBound, ' ') + ">" + frame(34)), false, 2},
        {"a character reference", document(standardHead(), two + frame(34, "<marker>&#" + QByteArray(kBound, '0') +
                                                                                "65;</marker>")),
         false, 3},
        {"a document type declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE korx [<!-- don't --><!ENTITY e '" +
             QByteArray(kBound, 'e') + "'>]>" + document(standardHead(), two).mid(39),
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.write(QStringLiteral("long.korx"), c.bytes);
        ASSERT_FALSE(path.isEmpty());
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(readerName(r));
            KorxImport im;
            im.setReader(reader(r));
            EXPECT_EQ(im.initialize(path, nullptr), c.ok) << im.lastError().toStdString();
            if (!c.ok) {
                EXPECT_EQ(im.lastError(), kRefusal);
            }
            EXPECT_EQ(im.frameCount(), c.frames);
        }
    }
}

// A value of up to 4,096 characters reads as it says (leading zeros
// included), a longer one is no number: within the count its frame is
// invalid, beyond it it is only counted. Characters, not bytes, count. The
// blanks before the values make the reference reader's text come in pieces,
// cut within the long value.
TEST(KorxImportLongText, NumbersLongerThanAnyDoubleTextAreNoNumbers)
{
    const auto padded = [](int length, const QByteArray& number) {
        return QByteArray(length - number.size(), '0') + number;
    };
    QByteArray wide;
    for (int i = 0; i < 4096; ++i)
        wide += "\xc3\xa9";
    struct Case {
        const char* name;
        QByteArray values;
        bool valid;
        double first;
    };
    const QByteArray rest = " 2 3 4 5 6 7 8 9";
    const Case cases[] = {
        {"4,096 characters", padded(4096, "1.5") + rest, true, 1.5},
        {"4,096 characters after blanks", QByteArray(70000, ' ') + "-" + padded(4095, "2.25e-1") + rest, true, -0.225},
        {"4,097 characters", padded(4097, "1.5") + rest, false, 0},
        {"4,097 characters after blanks", QByteArray(70000, ' ') + padded(4097, "1.5") + rest, false, 0},
        {"a million characters", padded(1000000, "1.5") + rest, false, 0},
        {"4,096 two-byte characters (no number, read as 0)", wide + rest, true, 0.0},
        {"4,097 two-byte characters", wide + "\xc3\xa9" + rest, false, 0},
        {"a million characters beyond the count", "1.5" + rest + " " + padded(1000000, "1"), true, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.write(
            QStringLiteral("in.korx"),
            document(standardHead(), frame(0) + frame(17, "<position>" + c.values + "</position>") + frame(34)));
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(readerName(r));
            KorxImport im;
            im.setReader(reader(r));
            ASSERT_TRUE(im.initialize(path, nullptr)) << im.lastError().toStdString();
            ASSERT_EQ(im.frameCount(), 3);
            TavPose pose;
            EXPECT_EQ(im.getPose(pose, 1), c.valid);
            if (c.valid) {
                EXPECT_EQ(pose.segments[0].position[0], c.first);
                EXPECT_EQ(pose.segments[2].position[2], 9.0);
            } else {
                EXPECT_EQ(im.lastWarning(), QStringLiteral("Frame 1 is invalid: value 1 of position is not a finite number"));
            }
        }
    }
}

// Texts far longer than the pieces the reference reader takes them in: a
// list of external data values, a comment with line breaks, references and
// two-byte characters, and blanks between frames. Both readers give the
// values the texts say (as strtod reads them), the comment as XML reads it
// (CR LF as one line break) and the same calls of the host; the reference
// reader gives the same for the file in UTF-16.
TEST(KorxImportLongText, LongTextsReadInPiecesSayWhatTheySayWhole)
{
    constexpr int kValues = 150000;
    QByteArray values;
    std::vector<double> expected;
    unsigned state = 12345;
    for (int i = 0; i < kValues; ++i) {
        state = state * 1103515245u + 12345u;
        const QByteArray text = i % 7 == 0 ? QByteArray::number(double(state % 100000) * 1e-7, 'g', 17)
                                           : QByteArray::number(int(state % 2000001) - 1000000) + "." +
                                                 QByteArray::number(state % 1000000).rightJustified(6, '0');
        values += (i > 0 ? " " : "") + text;
        expected.push_back(std::strtod(text.constData(), nullptr));
    }
    QByteArray commentText;
    QString commentRead;
    for (int i = 0; i < 40000; ++i) {
        commentText += "line &amp; \xc3\xa9\r\n";
        commentRead += QStringLiteral("line & \u00e9\n");
    }
    QByteArray head = standardHead();
    head.replace("<comment>Walk one</comment>", "<comment>" + commentText + "</comment>");
    const QByteArray frames = frame(0) + QByteArray(300000, ' ') + frame(17, "<externalData channel=\"1\" sample=\"5\">" +
                                                                              values + "</externalData>") +
                              QByteArray(200000, '\n') + frame(34);
    TempDir dir;
    const QByteArray utf8 = document(head, frames);
    const QString paths[] = {dir.write(QStringLiteral("in.korx"), utf8),
                             dir.write(QStringLiteral("in16.korx"), utf16(utf8))};
    QList<int> firstProgress;
    QStringList firstTexts;
    for (int f = 0; f < 2; ++f) {
        for (int r = f; r < 2; ++r) {
            SCOPED_TRACE(std::string(f == 0 ? "UTF-8, " : "UTF-16, ") + readerName(r));
            KorxImport im;
            im.setReader(reader(r));
            RecordingReporter reporter;
            ASSERT_TRUE(im.initialize(paths[f], &reporter)) << im.lastError().toStdString();
            ASSERT_EQ(im.frameCount(), 3);
            EXPECT_EQ(im.userComment(), commentRead);
            ExternalData e;
            ASSERT_TRUE(im.takeExternalData(e, 1, 1));
            EXPECT_EQ(e.sample, 5);
            ASSERT_EQ(e.values.size, DvSize(kValues));
            int wrong = 0;
            for (int i = 0; i < kValues; ++i)
                wrong += e.values.data[i] != expected[size_t(i)];
            EXPECT_EQ(wrong, 0);
            if (f == 0 && r == 0) {
                firstProgress = reporter.progress;
                firstTexts = reporter.texts;
            } else {
                EXPECT_EQ(reporter.progress.size(), firstProgress.size());
                EXPECT_EQ(reporter.texts, firstTexts);
            }
        }
    }
}

// A point's position and a frame's foot contacts: only their first parts
// count, however long the text after them; blanks before them make the
// reference reader's text come in pieces; a part longer than 4,096
// characters is no number (and no contact).
TEST(KorxImportLongText, PositionsAndFootContactsReadTheirFirstPartsOfAnyLength)
{
    const QByteArray blanks(70000, ' ');
    struct Case {
        const char* name;
        QByteArray position;
        QByteArray contacts;
        bool ok;
        double z;
        int contactCount;
    };
    const Case cases[] = {
        {"after blanks", blanks + "0.5 0.25 -0.125" + blanks, blanks + "1 0 0 1" + blanks, true, -0.125, 2},
        {"a long part", "0.5 0.25 " + QByteArray(5000, '1'), "1 1 1 " + QByteArray(5000, '1'), true, NAN, 3},
        {"a part of 4,096 characters", "0.5 0.25 -" + QByteArray(4090, '0') + "0.125", "1 1 1 1", true, -0.125, 4},
        {"many parts", "0.5 0.25 0.125" + QByteArray(" 7").repeated(100000), "1 1 0 1" + QByteArray(" 1").repeated(100000),
         false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray head = standardHead();
        head.replace("<pos_b>0.000000 0.100000 -0.200000</pos_b>", "<pos_b>" + c.position + "</pos_b>");
        TempDir dir;
        const QString path = dir.write(
            QStringLiteral("in.korx"),
            document(head, frame(0, "<position>1 2 3 4 5 6 7 8 9</position><footContacts>" + c.contacts + "</footContacts>")));
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(readerName(r));
            KorxImport im;
            im.setReader(reader(r));
            ASSERT_EQ(im.initialize(path, nullptr), c.ok) << im.lastError().toStdString();
            if (!c.ok) {
                EXPECT_EQ(im.lastError(), QStringLiteral("Error parsing XML: Invalid pos_b"));
                continue;
            }
            const TavPointArray points = im.pointInfoList(0);
            ASSERT_EQ(points.size(), 2u);
            EXPECT_EQ(points[0].position[0], 0.5);
            EXPECT_EQ(points[0].position[1], 0.25);
            if (std::isnan(c.z)) {
                EXPECT_TRUE(std::isnan(points[0].position[2]));
            } else {
                EXPECT_EQ(points[0].position[2], c.z);
            }
            TavPose pose;
            ASSERT_TRUE(im.getPose(pose, 0));
            EXPECT_EQ(int(pose.contacts.size()), c.contactCount);
        }
    }
}

// A joint's connectors: only their first three parts count (two name a
// segment and a point, a third makes the connector invalid), however long
// the text; a name far longer than any label names nothing.
TEST(KorxImportLongText, ConnectorsReadTheirFirstPartsOfAnyLength)
{
    const QByteArray slashes(70000, '/');
    struct Case {
        const char* name;
        QByteArray connector;
        const char* error;
    };
    const Case cases[] = {
        {"after slashes", slashes + "Pelvis" + slashes + "pTop" + slashes, nullptr},
        {"a third part", "Pelvis/pTop/" + QByteArray(100000, 'x'), "Invalid connector"},
        {"many parts", "Pelvis/pTop" + QByteArray("/x").repeated(100000), "Invalid connector"},
        {"a long point name", "Pelvis/pTop" + QByteArray(2 * kBound, 'p'), "Unable to find connector point name"},
        {"a long segment name", QByteArray(2 * kBound, 's') + "/pTop", "Unable to find connector segment name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray head = standardHead();
        head.replace("<connector1>Pelvis/pTop</connector1>", "<connector1>" + c.connector + "</connector1>");
        TempDir dir;
        const QString path = dir.write(QStringLiteral("in.korx"), document(head, frame(0)));
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(readerName(r));
            KorxImport im;
            im.setReader(reader(r));
            ASSERT_EQ(im.initialize(path, nullptr), c.error == nullptr) << im.lastError().toStdString();
            if (c.error) {
                EXPECT_EQ(im.lastError(), QStringLiteral("Error parsing XML: ") + QLatin1String(c.error));
                continue;
            }
            const TavJointArray joints = im.jointInfoList();
            ASSERT_EQ(joints.size(), 1u);
            EXPECT_EQ(joints[0].first.segment, 0);
            EXPECT_EQ(joints[0].first.point, 1);
            EXPECT_EQ(joints[0].second.segment, 1);
        }
    }
}
