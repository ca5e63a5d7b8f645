#ifndef SHEETWRITER_H
#define SHEETWRITER_H

// The plain-text SpreadsheetML writers of the spreadsheet exporter: the
// worksheet head and tail, cell references, locale-independent numbers, XML
// character data, the workbook-level entries of one worksheet and the copy
// of a finished file into the archive. Every write is checked: a stream in
// an error state raises std::runtime_error with the file's error text.

#include <QByteArray>
#include <QString>

#include <cstddef>

#include "sheetstream.h"

class XlsxZipWriter;

namespace sheetxml {

// The last row and column a worksheet can address here (ZZ).
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 702;

// Writes the reference of (row, column), e.g. "AB12", NUL-terminated, into
// a buffer of 32 characters; returns its length. Throws for a column beyond
// ZZ or a row beyond the sheet.
int cellRef(int row, int column, char* buffer);
// "%.15g" in the C locale, NUL-terminated; the buffer holds 32 characters.
int formatNumber(double value, char* buffer);
// "%.15f" in the C locale; the buffer holds 48 characters.
int formatFixed15(double value, char* buffer);
int formatInt(long long value, char* buffer);
// The text as UTF-8 XML character data: characters XML forbids are left
// out, "&", "<" and ">" become entity references. preserve is set when the
// text begins or ends with white space.
QByteArray xmlText(const QString& text, bool* preserve = nullptr);
// The text of a shared string: as xmlText, but with the escapes spreadsheet
// readers decode in cell texts. "_x" becomes "_x005F_x" (so that a literal
// "_x0041_" does not read back as "A"), and a carriage return, which XML
// readers turn into a line feed, is written as "_x000D_".
QByteArray cellText(const QString& text, bool* preserve = nullptr);
// The longest text a cell holds, in UTF-16 units.
constexpr int kMaxCellText = 32767;

// Writes bytes, raising the file's error text when the stream fails.
void put(SheetStream& file, const char* data, std::size_t size);
void put(SheetStream& file, const QByteArray& data);
void put(SheetStream& file, const char* text);

} // namespace sheetxml

// Opens path write-only and truncating; throws "Could not create temporary
// file %1" (with the system's reason) when it cannot.
void createBasic(SheetStream& file, const QString& path);
// Opens "sheet<N>.xml" in folder (which ends with a slash) and writes the
// worksheet head with the dimension A1:(rows, columns).
void createSheetFile(SheetStream& file, int sheetNumber, const QString& folder, int rows, int columns);
// When the file is open: the worksheet tail, flush and close, all checked.
void finishSheet(SheetStream& file);
// The same reference text as sheetxml::cellRef.
int cellRefToString(int row, int column, char* buffer);
// Appends one worksheet's entries to the four workbook-level parts and
// advances sheetNumber, when enabled.
void addSheet(bool enabled, int& sheetNumber, const char* title, SheetStream& workbook, SheetStream& contentTypes, SheetStream& app,
              SheetStream& workbookRels);
// Copies a finished file into a new archive entry; throws "Could not add
// file to xlsx" with the reason.
void addFileToZip(XlsxZipWriter& zip, const char* entryName, const QString& filePath);

#endif // SHEETWRITER_H
