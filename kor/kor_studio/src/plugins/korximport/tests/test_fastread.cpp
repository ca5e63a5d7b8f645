// The KORX reader's two roads: which files the fast reader (expat) takes
// and which it leaves to the reference reader (QXmlStreamReader), that both
// give the same for a file the fast one takes, that an abort the host made
// while the fast reader ran is made again after it declined, and that its
// numbers over UTF-8 are those read from the decoded text.

#include "korximporttesthelpers.h"

#include "korxnumbers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korxitest;

namespace {

// Fits standardHead(): its nine position values are three coordinates for each of three segments.
// The two bytes c3 a9 in the marker are one UTF-8 character, which the cases below cut or swap to
// make the file undecodable.
const QByteArray kFrame = "<frame time=\"3\" ms=\"40\" type=\"normal\"><position>1 2 3 4.5 5 6 7 8 9</position>"
                          "<marker>m\xc3\xa9</marker></frame>";

// When the environment variable has this value, an importer left at its default reader is expected
// to report Reference, so the fast flag of a case is not checked in such a run.
bool forcedReference()
{
    return qEnvironmentVariable("KORX_IMPORT_READER") == QStringLiteral("reference");
}

// One input and the road expected for it: fast is true when the fast reader must finish the file
// itself, false when it must decline and leave the result to the reference reader.
struct RoadCase {
    const char* name;
    QByteArray bytes;
    bool fast;
};

} // namespace

// Reads each file twice, by the default choice of reader and by the reference reader alone, and
// compares all that both report. Files that fail to import are compared too, so errors, warnings
// and the frames kept must also agree.
TEST(KorxImportFastRead, WhichReaderTakesAFile)
{
    // The variants are copies of this document with one feature changed, so a case that takes the
    // wrong road points to that feature. A replacement pattern must keep matching the text
    // document() builds, or the variant silently stays equal to this one.
    const QByteArray good = document(standardHead(), kFrame + "\n" + kFrame);
    QByteArray latin1 = good;
    latin1.replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
    QByteArray prefixed = good;
    // Only binds the prefix p; the next two variants start from it because a prefix in use must be
    // declared.
    prefixed.replace("<korx version=\"4\">", "<korx xmlns:p=\"urn:p\" version=\"4\">");
    QByteArray prefixedChannel = prefixed;
    prefixedChannel.replace("<channel name=\"EMG1\"", "<channel p:name=\"EMG1\"");
    QByteArray prefixedElements = prefixed;
    // The blank after "<frame" keeps the enclosing "<frames segmentCount" from matching, and
    // "</frame>" cannot match "</frames>", so only the single frames get the prefix.
    prefixedElements.replace("<frame ", "<p:frame ").replace("</frame>", "</p:frame>");
    QByteArray cdata = good;
    cdata.replace("<marker>m\xc3\xa9</marker>", "<marker><![CDATA[<m>]]>&amp;&#x1F600;<!-- c --></marker>");
    QByteArray badUtf8 = good;
    // Leaves the lead byte c3 followed directly by "<", a sequence that is never completed.
    badUtf8.replace("m\xc3\xa9", "m\xc3");
    QByteArray surrogate = good;
    // These three bytes would encode U+D800, which UTF-8 does not allow although the bit pattern
    // is well formed.
    surrogate.replace("m\xc3\xa9", "m\xed\xa0\x80");
    const RoadCase cases[] = {
        {"writer's form", good, true},
        {"no declaration", good.mid(good.indexOf("<korx")), true},
        {"prefixes bound", prefixedElements, true},
        {"CDATA, references, comment", cdata, true},
        {"CRLF", QByteArray(good).replace("\n", "\r\n"), true},
        {"ISO-8859-1", latin1, false},
        {"byte-order mark", "\xef\xbb\xbf" + good, false},
        {"DTD", QByteArray(good).replace("?>\n<korx", "?>\n<!DOCTYPE korx>\n<korx"), false},
        {"standalone", QByteArray(good).replace("encoding=\"UTF-8\"", "encoding=\"UTF-8\" standalone=\"yes\""), false},
        {"XML 1.1", QByteArray(good).replace("version=\"1.0\"", "version=\"1.1\""), false},
        {"channel attribute in a namespace", prefixedChannel, false},
        {"cut UTF-8", badUtf8, false},
        {"surrogate in UTF-8", surrogate, false},
        {"no korx root", "<svg/>", false},
        {"cut off", good.left(good.size() / 2), false},
        {"unsupported version", document(standardHead(), kFrame, 5), false},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.write(QStringLiteral("in.korx"), c.bytes);
        KorxImport fast;
        WarningCapture warnings;
        const bool ok = fast.initialize(path, nullptr);
        // Taken as a copy because both captures share one static list, and constructing the second
        // one clears it.
        const QStringList fastWarnings = warnings.lines();
        KorxImport reference;
        reference.setReader(KorxImport::Reader::Reference);
        WarningCapture referenceWarnings;
        EXPECT_EQ(reference.initialize(path, nullptr), ok);
        EXPECT_EQ(referenceWarnings.lines(), fastWarnings);
        if (forcedReference()) {
            EXPECT_EQ(fast.readBy(), KorxImport::ReadBy::Reference);
        } else {
            // A declined file still ends with a full result, so the comparisons below hold for
            // both roads.
            EXPECT_EQ(fast.readBy(), c.fast ? KorxImport::ReadBy::Fast : KorxImport::ReadBy::ReferenceAfterDecline);
        }
        EXPECT_EQ(fast.lastError(), reference.lastError());
        EXPECT_EQ(fast.lastWarning(), reference.lastWarning());
        EXPECT_EQ(fast.frameCount(), reference.frameCount());
        EXPECT_EQ(fast.segmentNames(), reference.segmentNames());
        EXPECT_EQ(fast.userComment(), reference.userComment());
        EXPECT_EQ(fast.availableSegmentData(), reference.availableSegmentData());
        const TavMarkerArray a = fast.markers();
        const TavMarkerArray b = reference.markers();
        ASSERT_EQ(a.size(), b.size());
        for (DvSize i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i].text.toStdString(), b[i].text.toStdString());
        for (int f = 0; f < fast.frameCount(); ++f) {
            TavPose p, q;
            ASSERT_TRUE(fast.getPose(p, f));
            ASSERT_TRUE(reference.getPose(q, f));
            EXPECT_EQ(p.time, q.time);
            EXPECT_EQ(p.absoluteTime, q.absoluteTime);
            ASSERT_EQ(p.segments.size(), q.segments.size());
            // Compares the bits of the three coordinates, so even a difference in the last place
            // or in the sign of a zero shows.
            for (DvSize s = 0; s < p.segments.size(); ++s)
                EXPECT_EQ(std::memcmp(p.segments[s].position.values, q.segments[s].position.values, 3 * sizeof(double)),
                          0);
        }
        QList<QXmlStreamAttributes> x, y;
        fast.getExternalChannelAttributes(x);
        reference.getExternalChannelAttributes(y);
        ASSERT_EQ(x.size(), y.size());
        // Attributes are compared in document order and by qualified name, so a prefix such as the
        // one in p:name has to survive as well.
        for (qsizetype i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].size(), y[i].size());
            for (qsizetype k = 0; k < x[i].size(); ++k) {
                EXPECT_EQ(x[i][k].qualifiedName(), y[i][k].qualifiedName());
                EXPECT_EQ(x[i][k].value(), y[i][k].value());
                EXPECT_EQ(x[i][k].isDefault(), y[i][k].isDefault());
            }
        }
    }
}

// The host aborts from the frames' status text; a cut-off sequence of UTF-8
// lies some way after the frames. The reference reader decodes up to 8 KiB
// ahead of the token it reads, so a near one fails the import there and a
// far one does not; the fast reader, which declines for it, gives the same.
TEST(KorxImportFastRead, AbortAndUndecodableBytesAheadAsTheReferenceReaderHasThem)
{
    // Filler of 100 and 6000 bytes is shorter than 8 KiB (8192), the other lengths exceed it. Only
    // the two extremes have a fixed error below; for those between, the readers just have to
    // agree.
    for (const int distance : {100, 6000, 9000, 20000, 400000}) {
        SCOPED_TRACE(distance);
        // The text closes the frames element itself, so that the filler follows it inside the
        // subject. document() then adds a second closing tag, which the replacement below removes
        // to keep the nesting right.
        QByteArray frames = kFrame + "\n" + kFrame + "</frames><filler>" + QByteArray(distance, 'x') + "\xc3</filler>";
        QByteArray bytes = document(standardHead(), frames);
        bytes.replace("</filler>\n</frames>", "</filler>");
        TempDir dir;
        const QString path = dir.write(QStringLiteral("in.korx"), bytes);
        QString errors[2];
        int frameCounts[2];
        int segments[2];
        // Pass 0 leaves the choice of reader to the importer, pass 1 forces the reference reader;
        // the results are stored under the same index.
        for (int r = 0; r < 2; ++r) {
            KorxImport importer;
            importer.setReader(r == 0 ? KorxImport::Reader::Auto : KorxImport::Reader::Reference);
            RecordingReporter reporter;
            // The abort is made from inside initialize(), at the moment the frames are announced.
            reporter.onStatusText = [&](const QString& text) {
                if (text == QStringLiteral("Importing frame data"))
                    importer.abort(true);
            };
            WarningCapture warnings;
            EXPECT_FALSE(importer.initialize(path, &reporter));
            errors[r] = importer.lastError();
            frameCounts[r] = importer.frameCount();
            segments[r] = int(importer.segmentNames().size());
        }
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(frameCounts[0], frameCounts[1]);
        EXPECT_EQ(segments[0], segments[1]);
        // Here the bad bytes are decoded before the abort takes effect, so the encoding error
        // wins.
        if (distance == 100) {
            EXPECT_EQ(errors[1], QStringLiteral("Error parsing XML: Encountered incorrectly encoded content."));
        }
        // Here the bad bytes are too far ahead to be reached, so the abort is what gets reported.
        if (distance == 400000) {
            EXPECT_EQ(errors[1], QStringLiteral("Parsing KORX aborted by user."));
        }
    }
}

// No expected values are listed: the numbers read from the decoded text are the measure for those
// read from the bytes.
TEST(KorxImportFastRead, NumbersOverUtf8AreThoseOfTheDecodedText)
{
    // Some literals are split after a hex escape because the escape would otherwise swallow a
    // following digit: "\xa0" "5" must not become one escape.
    const char* const texts[] = {
        "", " ", "1", "1 2  3 ", "-0.000001 0.000000 123456789.123456", "1234567890123456 1.0000000000000001",
        "nan inf -inf 1e308 1e309 -1e-320 0x10 +1 .5 5. 1,5 - -. 1.2.3", "1\t2 3\n4 \xc2\xa0" "5 \xe2\x80\x83" "6",
        "\xef\xbc\x91 \xf0\x9d\x9f\x8f", "00000000000000000001 -000.5",
        // Six decimals before a blank, and what only looks like them: the
        // bytes next to the digits ('/' and ':'), five or seven decimals, a
        // tab, too many digits for an exact mantissa.
        "0.123456 -1.654321 12.000000 -0.000000 9.999999 1", "1.:23456 1 1.12/456 1 1.1234:6 1 1.12345/ 1",
        "1.12345x 2 1.1234567 3 1.123456\t4 1.12345 6 -0.0000009 1", "999999999.999999 1 9999999999.999999 1",
        "1.123456\xc2\xa0 1 1.\xef\xbc\x91" "23456 1 1.123456 1.123456",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const QString decoded = QString::fromUtf8(t);
        std::vector<double> a, b;
        korx::appendNumbers(decoded.constData(), decoded.constData() + decoded.size(), a);
        korx::appendNumbersUtf8(t, t + std::strlen(t), b);
        // The counts must match first, since the loop indexes both vectors by the size of one.
        ASSERT_EQ(a.size(), b.size());
        // Bits are compared rather than values because a NaN is unequal to itself and -0.0 equals
        // 0.0.
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << i;
    }
}
