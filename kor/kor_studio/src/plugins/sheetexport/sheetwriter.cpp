/*
 * Writes the worksheet files of an xlsx package through SheetStream and copies finished files into
 * the zip. createSheetFile() writes a sheet's opening and marks where its dimension stands,
 * callers add the rows, and finishSheet() closes the XML, patches in the range noted on the stream
 * and finishes the file; only then can addFileToZip() take it. addSheet() enters a sheet in the
 * four parts that refer to it. The number and reference functions fill a caller's buffer and
 * return the length without the ending zero, while failed writes are thrown as std::runtime_error.
 */
#include "sheetwriter.h"

#include "xlsxzipwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sheetxml {

// Both limits are checked before buffer is touched. The longest result, ZZ1048576, takes ten bytes
// with its ending zero, so finishSheet() can pass the tail of a short field.
int cellRef(int row, int column, char* buffer)
{
    if (column < 1 || column > kMaxColumns)
        throw std::runtime_error(QObject::tr("Column %1 is beyond the last column ZZ (%2) a worksheet can address here")
                                     .arg(column)
                                     .arg(kMaxColumns)
                                     .toStdString());
    if (row < 1 || row > kMaxRows)
        throw std::runtime_error(
            QObject::tr("Row %1 is beyond the last row (1,048,576) of a worksheet").arg(row).toStdString());
    int n = 0;
    if (column <= 26) {
        buffer[n++] = char('A' + column - 1);
    } else {
        // Column letters have no zero, so one is taken off first: column 28 gives 27 / 26 = 1 and
        // 27 % 26 = 1, thus "AB", and column 52 gives "AZ".
        buffer[n++] = char('A' + (column - 1) / 26 - 1);
        buffer[n++] = char('A' + (column - 1) % 26);
    }
    const auto r = std::to_chars(buffer + n, buffer + 31, row);
    *r.ptr = '\0';
    return int(r.ptr - buffer);
}

// Fifteen significant digits hide the noise of binary fractions: the sum of 0.1 and 0.2 comes out
// as 0.3. Very large or small values get an exponent, which keeps the text within 31 characters.
int formatNumber(double value, char* buffer)
{
    const auto r = std::to_chars(buffer, buffer + 31, value, std::chars_format::general, 15);
    *r.ptr = '\0';
    return int(r.ptr - buffer);
}

// Without an exponent a large value may not fit: 1e30 has 31 digits, the point and 15 decimals, 47
// characters in all, and just fits, while 1e32 gives an empty string and 0. Callers must handle
// that 0.
int formatFixed15(double value, char* buffer)
{
    const auto r = std::to_chars(buffer, buffer + 47, value, std::chars_format::fixed, 15);
    if (r.ec != std::errc()) {
        buffer[0] = '\0';
        return 0;
    }
    *r.ptr = '\0';
    return int(r.ptr - buffer);
}

int formatInt(long long value, char* buffer)
{
    const auto r = std::to_chars(buffer, buffer + 31, value);
    *r.ptr = '\0';
    return int(r.ptr - buffer);
}

QByteArray xmlText(const QString& text, bool* preserve)
{
    QString kept;
    kept.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        const char16_t c = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // A pair is a character beyond the basic plane: always allowed.
            kept += ch;
            kept += text[++i];
            continue;
        }
        // Lone surrogates, the C0 controls other than tab, line feed and
        // carriage return, and U+FFFE, U+FFFF are not XML characters.
        if (ch.isSurrogate() || (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF)
            continue;
        if (c == u'&')
            kept += QLatin1String("&amp;");
        else if (c == u'<')
            kept += QLatin1String("&lt;");
        else if (c == u'>')
            kept += QLatin1String("&gt;");
        else
            kept += ch;
    }
    // Judged on what was kept: a dropped control character followed by a space leaves a leading
    // blank and sets the flag. Empty text clears it.
    if (preserve) {
        auto blank = [](QChar ch) { return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r'; };
        *preserve = !kept.isEmpty() && (blank(kept.front()) || blank(kept.back()));
    }
    return kept.toUtf8();
}

// Guards text that looks like a spreadsheet escape: "_x000D_" in a cell becomes "_x005F_x000D_"
// and is read back as those characters, not as a carriage return. A real carriage return is
// escaped because an XML parser would turn it into a line feed.
QByteArray cellText(const QString& text, bool* preserve)
{
    QString escaped;
    escaped.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'_' && i + 1 < n && text[i + 1] == u'x') {
            // The underscore itself, escaped; the "x" follows as it is.
            escaped += QLatin1String("_x005F_");
            continue;
        }
        if (c == 0xD) {
            escaped += QLatin1String("_x000D_");
            continue;
        }
        escaped += text[i];
    }
    return xmlText(escaped, preserve);
}

// Turns the stream's false into an exception, so callers can line up puts without checks. An empty
// piece returns before the stream is asked and so does not report an earlier failure.
void put(SheetStream& file, const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (!file.write(data, size))
        throw std::runtime_error(file.errorString().toLatin1().toStdString());
}

void put(SheetStream& file, const QByteArray& data)
{
    put(file, data.constData(), std::size_t(data.size()));
}

void put(SheetStream& file, const char* text)
{
    put(file, text, std::strlen(text));
}

} // namespace sheetxml

using namespace sheetxml;

void createBasic(SheetStream& file, const QString& path)
{
    if (!file.open(path))
        throw std::runtime_error(QObject::tr("Could not create temporary file %1").arg(path).toStdString() + ": " +
                                 file.errorString().toStdString());
}

namespace {
// The dimension's reference is written as a placeholder wide enough for
// any range ("A1:ZZ1048576") and set to the range of the cells written when
// the sheet is finished: a reader that trusts it then sees every row.
constexpr std::size_t kDimensionField = 20; // ref="A1:ZZ1048576" and blanks
} // namespace

// folder must end with a separator, since the name is simply added to it. Too many rows are not
// refused here, only too many columns. The caller goes on with the sheetData element and its rows.
void createSheetFile(SheetStream& file, int sheetNumber, const QString& folder, int rows, int columns)
{
    char ref[32];
    // The reference first: a sheet that cannot be addressed is refused
    // before anything is written.
    if (rows != 0 && columns != 0)
        cellRef(std::min(rows, kMaxRows), columns, ref);
    createBasic(file, folder + QStringLiteral("sheet%1.xml").arg(sheetNumber));
    put(file, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
              "<dimension ");
    // Has to come right before the field is written, because finishSheet() later overwrites
    // kDimensionField bytes at this place.
    file.markDimension(file.position());
    char field[kDimensionField + 1];
    std::memset(field, ' ', kDimensionField);
    std::memcpy(field, "ref=\"A1\"", 9);
    put(file, field, kDimensionField);
    put(file, "/><sheetViews><sheetView showRuler=\"0\" workbookViewId=\"0\"/></sheetViews>"
              "<sheetFormatPr defaultRowHeight=\"15\"/>");
    // A deflated sheet keeps its head, with the dimension, until it ends.
    file.holdHead();
}

// A stream that is not open is passed over, so a sheet that was never started is no error.
// Otherwise a row and sheetData must still be open, as their end tags are written here.
void finishSheet(SheetStream& file)
{
    if (!file.isOpen())
        return;
    put(file, "</row></sheetData></worksheet>");
    if (file.hasDimension()) {
        char field[kDimensionField + 1];
        std::memset(field, ' ', kDimensionField);
        int n = 0;
        std::memcpy(field, "ref=\"A1", 7);
        n = 7;
        // Last row and last column are tracked apart: cells at row 5, column 1 and row 2, column 3
        // give A1:C5. With no cell, or only the first, the reference stays A1.
        if (file.lastRow() > 0 && file.lastColumn() > 0 && (file.lastRow() > 1 || file.lastColumn() > 1)) {
            field[n++] = ':';
            n += cellRef(file.lastRow(), file.lastColumn(), field + n);
        }
        // Replaces the ending zero cellRef() left. For A1:AB12 the quote lands at index 12 and
        // blanks fill the rest of the 20 bytes.
        field[n] = '"';
        if (!file.patch(file.dimensionOffset(), field, kDimensionField))
            throw std::runtime_error(file.errorString().toLatin1().toStdString());
    }
    if (!file.finish())
        throw std::runtime_error(file.errorString().toLatin1().toStdString());
}

int cellRefToString(int row, int column, char* buffer)
{
    return cellRef(row, column, buffer);
}

// One number serves as sheet id, relationship id and file name, so the workbook's r:id finds its
// relationship and that finds the file createSheetFile() named. It goes up only for an enabled
// sheet, which leaves no gaps.
void addSheet(bool enabled, int& sheetNumber, const char* title, SheetStream& workbook, SheetStream& contentTypes, SheetStream& app,
              SheetStream& workbookRels)
{
    if (!enabled)
        return;
    char n[32];
    formatInt(sheetNumber, n);
    const QByteArray t = xmlText(QString::fromUtf8(title));
    put(workbook, "<sheet name=\"");
    put(workbook, t);
    put(workbook, "\" sheetId=\"");
    put(workbook, n);
    put(workbook, "\" r:id=\"rId");
    put(workbook, n);
    put(workbook, "\"/>");

    put(contentTypes, "<Override PartName=\"/xl/worksheets/sheet");
    put(contentTypes, n);
    put(contentTypes, ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");

    put(app, "<vt:lpstr>");
    put(app, t);
    put(app, "</vt:lpstr>");

    put(workbookRels, "<Relationship Id=\"rId");
    put(workbookRels, n);
    put(workbookRels, "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                      "Target=\"worksheets/sheet");
    put(workbookRels, n);
    put(workbookRels, ".xml\"/>");
    ++sheetNumber;
}

void addFileToZip(XlsxZipWriter& zip, const char* entryName, const QString& filePath)
{
    // A file of a deflated stream goes in as it is, after its header.
    char head[SheetStream::kDeflatedHeaderSize];
    SheetStream::DeflatedHeader deflated;
    bool raw = false;
    {
        // A staged file that cannot be read is a failure, never a file
        // without a header: its deflated bytes would go in as its text.
        QFile in(filePath);
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error(QObject::tr("Could not add file to xlsx").toStdString() + ": " +
                                     QObject::tr("cannot read %1: %2").arg(filePath, in.errorString()).toStdString());
        const qint64 got = in.read(head, qint64(sizeof head));
        if (got < 0)
            throw std::runtime_error(QObject::tr("Could not add file to xlsx").toStdString() + ": " +
                                     QObject::tr("cannot read %1: %2").arg(filePath, in.errorString()).toStdString());
        // A file shorter than the header can only be a plain one.
        raw = got == qint64(sizeof head) && SheetStream::readDeflatedHeader(head, sizeof head, &deflated);
    }
    const qint64 size = QFileInfo(filePath).size();
    // A raw entry gets its text size and CRC from the header, since the copied bytes are already
    // compressed, and the copy starts after those 20 bytes. The first step that fails skips the
    // others.
    const bool ok = raw ? zip.openRawEntry(entryName, deflated.size, deflated.crc) &&
                              zip.writeFile(filePath, qint64(SheetStream::kDeflatedHeaderSize)) && zip.closeEntry()
                        : zip.openEntry(entryName, std::uint64_t(size < 0 ? 0 : size)) && zip.writeFile(filePath) &&
                              zip.closeEntry();
    if (!ok)
        throw std::runtime_error(QObject::tr("Could not add file to xlsx").toStdString() + ": " +
                                 zip.errorString().toStdString());
}
