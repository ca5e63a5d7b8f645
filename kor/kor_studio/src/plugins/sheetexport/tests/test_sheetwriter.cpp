// The worksheet cell writers and the zip writer on their own: cell
// references, numbers in any locale, XML character data, the cell texts of
// each kind and the archive's failure reports.

#include "sheettesthelpers.h"
#include "sheetwriter.h"
#include "xlsxzipwriter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

using namespace sheettest;

// minizip keeps the central-directory record of an entry whose local
// header could not be written (a full disk) and never frees it; the leak
// is the library's, on a failure path only.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this hook by its fixed name and reads the returned text as one
    // suppression per line. The "leak:" prefix drops a leak only when the named function is in its
    // allocation stack, so leaks allocated elsewhere still fail the run.
    return "leak:zipOpenNewFileInZip4_64\n";
}

namespace {

// Valid columns run from 1 to 702 (A to ZZ) and rows from 1 up to 1048576. Inside these limits the
// text and its length must match, and the values tried outside them must throw.
TEST(SheetWriter, CellReferences)
{
    // Column letters count in base 26 without a zero digit, so multiples of 26 are the delicate
    // cases. 52 is 1*26 + 26 and gives AZ, 53 is 2*26 + 1 and gives BA, and 702 is 26*26 + 26 and
    // gives ZZ, the last column.
    const struct {
        int row, column;
        const char* text;
    } cases[] = {{1, 1, "A1"},     {12, 26, "Z12"},  {1, 27, "AA1"},           {5, 52, "AZ5"},
                 {5, 53, "BA5"},   {2, 80, "CB2"},   {2, 83, "CE2"},           {31, 82, "CD31"},
                 {7, 702, "ZZ7"},  {1048576, 3, "C1048576"}};
    for (const auto& c : cases) {
        char buffer[32];
        const int n = cellRefToString(c.row, c.column, buffer);
        EXPECT_STREQ(buffer, c.text);
        // The returned length leaves out the terminating null, so a caller can append exactly n
        // bytes of the buffer.
        EXPECT_EQ(n, int(std::strlen(c.text)));
    }
    char buffer[32];
    // 703 is the first column that would need three letters; 0 and -1 have no letter at all.
    for (int column : {0, -1, 703, 1000})
        EXPECT_THROW(cellRefToString(1, column, buffer), std::runtime_error) << column;
    EXPECT_THROW(cellRefToString(1048577, 1, buffer), std::runtime_error);
    // No failure branch is needed for a call that doesn't throw, because the loop above already
    // requires column 703 to throw. Here only the message matters: it has to name the last column
    // allowed.
    try {
        cellRefToString(1, 703, buffer);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ZZ"), std::string::npos) << e.what();
    }
}

// Numbers use "." whatever the process locale says.
TEST(SheetWriter, NumbersIgnoreTheLocale)
{
    // The text is copied because setlocale returns a pointer into storage that the next setlocale
    // call may overwrite, and the value is needed again at the end.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (locales-all)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale really has a decimal comma
    // The expected texts carry at most 15 significant digits with trailing zeros removed: 1/3
    // stops after fifteen 3s, and 123456789012345678 is rounded to 1.23456789012346e+17. Tiny
    // values such as 5e-13 survive here; turning them into 0 is the business of the cell writers,
    // checked in CellTexts.
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.1, "0.1"},      {123.125, "123.125"}, {1e20, "1e+20"},   {30.0, "30"},
                 {5e-13, "5e-13"},  {-5e-13, "-5e-13"},   {1.0 / 3.0, "0.333333333333333"},
                 {-2.5, "-2.5"},    {0.0, "0"},           {123456789012345678.0, "1.23456789012346e+17"}};
    for (const auto& c : cases) {
        char buffer[32];
        sheetxml::formatNumber(c.value, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
    char fixed[48];
    sheetxml::formatFixed15(25569.0, fixed);
    EXPECT_STREQ(fixed, "25569.000000000000000");
    // The digits after 25569.041666666667 are no formatting error. Doubles of this size lie about
    // 3.6e-12 apart, so the nearest one to 25569 + 1/24 already differs from it in the twelfth
    // decimal, and fifteen decimals make that visible.
    sheetxml::formatFixed15(25569.0 + 1.0 / 24.0, fixed);
    EXPECT_STREQ(fixed, "25569.041666666667879");
    // The EXPECT checks above don't leave the function when they fail, so this line is reached and
    // later tests run under the old locale.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(SheetWriter, XmlTextDropsWhatXmlForbids)
{
    // The flag is expected for a space at either end and for tabs or line breaks, but not for
    // single spaces between words. Characters XML 1.0 forbids vanish without a substitute: control
    // characters, a lone surrogate half, U+FFFE and U+FFFF. 0x7f is allowed and stays, and a
    // proper surrogate pair comes out as one four-byte UTF-8 sequence.
    const struct {
        QString in;
        const char* out;
        bool preserve;
    } cases[] = {
        {QStringLiteral("plain"), "plain", false},
        {QStringLiteral("a & b < c > d"), "a &amp; b &lt; c &gt; d", false},
        {QStringLiteral("ctl\x01\x02\x1f|\x7f"), "ctl|\x7f", false},
        {QStringLiteral("tab\tline\ncr\r"), "tab\tline\ncr\r", true},
        {QStringLiteral("  lead"), "  lead", true},
        {QStringLiteral("trail "), "trail ", true},
        {QString(), "", false},
        {QString::fromUtf8("\xc3\x9cml\xc3\xa4ut \xe2\x9c\x93 \xf0\x9f\x98\x80"),
         "\xc3\x9cml\xc3\xa4ut \xe2\x9c\x93 \xf0\x9f\x98\x80", false},
        {QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF), "x", false},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of what is expected, so a call that never sets it fails
        // in either direction.
        bool preserve = !c.preserve;
        EXPECT_EQ(sheetxml::xmlText(c.in, &preserve), QByteArray(c.out)) << c.in.toStdString();
        EXPECT_EQ(preserve, c.preserve) << c.in.toStdString();
    }
}

// A file that can't be opened reads as an empty string, which makes the comparison in the calling
// test fail.
QString readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Writes one small sheet through each kind of cell writer and compares the whole file, so a stray
// cell, a wrong column or a changed attribute shows up at once.
TEST(SheetWriter, CellTexts)
{
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=2"));
    MemorySettings settings;
    SheetExport e(host, &settings);
    SheetStream f;
    // The number 7 becomes the file name sheet7.xml. The 31 rows and 82 columns are only an
    // announced size and must not appear in the finished dimension.
    createSheetFile(f, 7, dir.path() + QLatin1Char('/'), 31, 82);
    // "Frame" is given twice on purpose: both cells must refer to string 0, while "x" becomes
    // string 1.
    e.setHeaders(f, {QStringLiteral("Frame"), QStringLiteral("x"), QStringLiteral("Frame")});
    e.newRow(f, 2, 3, true);
    e.writeInt(f, 2, 1, -12);
    const double v[6] = {5e-13, -5e-13, 0.1, std::numeric_limits<double>::quiet_NaN(), 7.0, 8.0};
    // Vector groups count from 0 and take three columns each after column A, so group g starts at
    // column 2 + 3*g. Group 0 fills B to D, where 5e-13 and -5e-13 both become a plain 0 without a
    // minus sign.
    e.writeVec(f, 2, 0, DvVector(3, v));
    // The five values start at v[1]: -5e-13 goes to E as 0, 0.1 to F, and the NaN leaves G without
    // a cell. 7 and 8 must be dropped, or they would spill into H and I, the next group's columns.
    e.writeVec(f, 2, 1, DvVector(5, v + 1)); // only three columns per group
    // Group 3 would start at K, which the quaternion below also uses; an empty vector must
    // therefore write nothing there.
    e.writeVec(f, 2, 3, DvVector());
    // Quaternion groups are four columns wide, so group 2 starts at column 2 + 4*2 = 10, which is
    // J. The infinity leaves L without a cell. Unlike the vectors, 5e-13 is kept as it is.
    e.writeQuat(f, 2, 2, DvQuaternion{5e-13, -1.0, std::numeric_limits<double>::infinity(), 0.25});
    // Column 20 is T. A value that writes no cell must not widen the dimension either, which
    // therefore ends at M.
    e.writeNumber(f, 2, 20, -std::numeric_limits<double>::infinity());
    finishSheet(f);
    EXPECT_FALSE(f.isOpen());
    // The run of blanks after the dimension's ref is part of the format: the head is written
    // before the range is known, so the space for it has a fixed width and is filled in at the
    // end. The last row is closed by finishSheet, as no other call follows the cells.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("sheet7.xml"))),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                             "<dimension ref=\"A1:M2\"         /><sheetViews><sheetView showRuler=\"0\" workbookViewId=\"0\"/>"
                             "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
                             "<sheetData><row r=\"1\" spans=\"1:3\">"
                             "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                             "<c r=\"C1\" t=\"s\"><v>0</v></c>"
                             "</row><row r=\"2\" spans=\"1:3\"><c r=\"A2\"><v>-12</v></c>"
                             "<c r=\"B2\"><v>0</v></c><c r=\"C2\"><v>0</v></c><c r=\"D2\"><v>0.1</v></c>"
                             "<c r=\"E2\"><v>0</v></c><c r=\"F2\"><v>0.1</v></c>"
                             "<c r=\"J2\"><v>5e-13</v></c><c r=\"K2\"><v>-1</v></c><c r=\"M2\"><v>0.25</v></c>"
                             "</row></sheetData></worksheet>"));
    // The table holds each text once in order of first use, while stringCells counts the cells:
    // three cells share two strings.
    EXPECT_EQ(e.sharedStringTable(), (QStringList{"Frame", "x"}));
    EXPECT_EQ(e.stringCells(), 3);

    // The dimension is the range of the cells written (A1:M2 above, not the
    // 31 rows and 82 columns asked for); a sheet without cells is A1 alone.
    SheetStream g;
    createSheetFile(g, 8, dir.path() + QLatin1Char('/'), 0, 5);
    finishSheet(g);
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("sheet8.xml")))
                    .contains(QRegularExpression(QStringLiteral("<dimension ref=\"A1\" *\\/>"))));
}

TEST(SheetWriter, FullDeviceFailsTheCellWithTheSystemsReason)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    TestHost host(QStringLiteral("frames=2"));
    MemorySettings settings;
    SheetExport e(host, &settings);
    SheetStream f;
    // Opening /dev/full succeeds and only the writing fails, with "No space left on device", so
    // this check says nothing about the error to come.
    ASSERT_TRUE(f.open(QStringLiteral("/dev/full")));
    std::string reason;
    try {
        // Cells may collect in a buffer before the device refuses them, so one cell wouldn't do.
        // The many rows force real writes, and the test accepts the error from a cell or from
        // finishSheet, as long as the system's reason is in it.
        for (int row = 1; row < 100000; ++row)
            e.writeNumber(f, row, 1, 0.5);
        finishSheet(f);
    } catch (const std::runtime_error& x) {
        reason = x.what();
    }
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    // The tail alone fails too: nothing is written unchecked.
    SheetStream g;
    ASSERT_TRUE(g.open(QStringLiteral("/dev/full")));
    EXPECT_THROW(finishSheet(g), std::runtime_error);
}

TEST(ZipWriter, FullDeviceIsReported)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    XlsxZipWriter zip;
    ASSERT_TRUE(zip.open(QStringLiteral("/dev/full"), 6));
    // The chain stops at the first step that fails. Three bytes may wait in buffers until the
    // archive is closed, so close counts as a step too, and the reason must be kept whichever step
    // fails.
    const bool ok = zip.openEntry("a.xml") && zip.write("abc", 3) && zip.closeEntry();
    EXPECT_FALSE(ok && zip.close());
    EXPECT_TRUE(zip.errorString().contains(QStringLiteral("No space left on device"))) << zip.errorString().toStdString();
}

TEST(ZipWriter, MissingFolderIsReported)
{
    QTemporaryDir dir;
    XlsxZipWriter zip;
    EXPECT_FALSE(zip.open(dir.filePath(QStringLiteral("missing/x.zip")), 6));
    EXPECT_TRUE(zip.errorString().contains(QStringLiteral("No such file or directory"))) << zip.errorString().toStdString();
    // After a failed open the writer must refuse entries with false, so a caller that missed the
    // first error still gets no archive.
    EXPECT_FALSE(zip.openEntry("a"));
}

// Zip64 headers when an entry reaches the threshold (lowered here); the
// archive reads back with python's zipfile either way.
TEST(ZipWriter, Zip64EntriesReadBack)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.zip"));
    const QString big = dir.filePath(QStringLiteral("zip64.zip"));
    const QByteArray payload(200000, 'x');
    for (const QString& path : {plain, big}) {
        // With the threshold at 1000 the first entry, 200000 bytes, needs Zip64 headers, while the
        // default value keeps the same entry in the plain format.
        XlsxZipWriter::setZip64Threshold(path == big ? 1000 : 0xF0000000ULL);
        XlsxZipWriter zip;
        ASSERT_TRUE(zip.open(path, 6));
        // The size is announced before any data because the local header precedes the data in the
        // archive, and its form depends on this size.
        ASSERT_TRUE(zip.openEntry("first.txt", std::uint64_t(payload.size())));
        ASSERT_TRUE(zip.write(payload.constData(), std::size_t(payload.size())));
        ASSERT_TRUE(zip.closeEntry());
        ASSERT_TRUE(zip.openEntry("second/[x].txt", 5));
        ASSERT_TRUE(zip.write("hello", 5));
        ASSERT_TRUE(zip.closeEntry());
        ASSERT_TRUE(zip.close());
    }
    // The threshold is static and outlives the writer, so it is put back before the skip below can
    // leave the test.
    XlsxZipWriter::setZip64Threshold(0xF0000000ULL);
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no python3";
    // testzip compares each entry with its stored CRC. The script then prints the extra field of
    // the first local header as hex: the name length stands at byte 26, the extra length at byte
    // 28, the name starts at byte 30 and the extra field follows it.
    const QString script = QStringLiteral(
        "import struct, sys, zipfile\n"
        "for p in sys.argv[1:]:\n"
        "    z = zipfile.ZipFile(p)\n"
        "    assert z.testzip() is None\n"
        "    n = [i.filename for i in z.infolist()]\n"
        "    assert n == ['first.txt', 'second/[x].txt'], n\n"
        "    assert z.read('first.txt') == b'x' * 200000\n"
        "    assert z.read('second/[x].txt') == b'hello'\n"
        "    d = open(p, 'rb').read()\n"
        "    nl, el = struct.unpack('<HH', d[26:30])\n"
        "    print(p, d[30 + nl:30 + nl + el].hex() or '-')\n");
    const ProcessResult r = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, plain, big});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    // A Zip64 extra field has the ID 0x0001, stored low byte first, hence "0100" at the start of
    // the hex text. The plain archive must not have it in front and the other one must.
    EXPECT_FALSE(lines[0].section(QLatin1Char(' '), 1).startsWith(QStringLiteral("0100"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].section(QLatin1Char(' '), 1).startsWith(QStringLiteral("0100"))) << lines[1].toStdString();
}

// A worksheet written through a deflated stream (its head patched at the
// end, rows over many buffers, one piece larger than a buffer) goes into the
// package as it is: python's zipfile reads the entry back with the same text
// as the plain stream's file, also with Zip64 headers.
TEST(ZipWriter, DeflatedSheetsReadBackAsTheirText)
{
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=2"));
    MemorySettings settings;
    SheetExport e(host, &settings);
    const QString folder = dir.path() + QLatin1Char('/');
    const QByteArray big(200000, 'y');
    // Both passes write the same rows with the same SheetExport. Its shared strings keep their
    // indices from the first pass to the second, so the header cells, and with them the whole
    // texts, can be equal.
    for (int deflated = 0; deflated < 2; ++deflated) {
        SheetStream f;
        // The mode is chosen before createSheetFile opens the stream and writes the head.
        f.setDeflated(deflated == 1);
        createSheetFile(f, 1 + deflated, folder, 10, 3);
        e.setHeaders(f, {QStringLiteral("Frame"), QStringLiteral("a"), QStringLiteral("b")});
        for (int row = 2; row < 20000; ++row) {
            e.newRow(f, row, 3, true);
            e.writeInt(f, row, 1, row);
            e.writeNumber(f, row, 2, row * 0.37);
            // An XML comment is used as the oversized piece because it may stand between two
            // elements without changing the sheet's cells.
            if (row == 5000) {
                sheetxml::put(f, "<!--");
                sheetxml::put(f, big);
                sheetxml::put(f, "-->");
            }
        }
        finishSheet(f);
    }
    const QString plain = folder + QStringLiteral("sheet1.xml");
    const QString packed = folder + QStringLiteral("sheet2.xml");
    // Checks that the second file really is packed on disk; without this, two plain files would
    // pass the comparisons below.
    EXPECT_LT(QFileInfo(packed).size() * 5, QFileInfo(plain).size());
    EXPECT_TRUE(readAll(plain).contains(QStringLiteral("<dimension ref=\"A1:C19999\"")));

    const QString normal = dir.filePath(QStringLiteral("normal.zip"));
    const QString zip64 = dir.filePath(QStringLiteral("zip64.zip"));
    for (const QString& path : {normal, zip64}) {
        XlsxZipWriter::setZip64Threshold(path == zip64 ? 1000 : 0xF0000000ULL);
        XlsxZipWriter zip;
        ASSERT_TRUE(zip.open(path, 6));
        // Both kinds of file go through the same call, and both entries must unpack to the plain
        // sheet's text. A packed file that was deflated a second time would come back as
        // compressed bytes instead.
        addFileToZip(zip, "plain.xml", plain);
        addFileToZip(zip, "packed.xml", packed);
        ASSERT_TRUE(zip.close()) << zip.errorString().toStdString();
    }
    XlsxZipWriter::setZip64Threshold(0xF0000000ULL);
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no python3";
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "text = open(sys.argv[1], 'rb').read()\n"
        "for p in sys.argv[2:]:\n"
        "    z = zipfile.ZipFile(p)\n"
        "    assert z.testzip() is None\n"
        "    assert z.read('plain.xml') == text\n"
        "    assert z.read('packed.xml') == text\n"
        "    print(z.getinfo('packed.xml').compress_type)\n");
    const ProcessResult r = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, plain, normal, zip64});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 8 is the ZIP number for the deflate method; there is one line for each of the two archives.
    EXPECT_EQ(r.out, QStringLiteral("8\n8\n"));
}

} // namespace
