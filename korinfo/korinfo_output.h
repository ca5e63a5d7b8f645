// korinfo_output.h - the property lines korinfo writes on standard output.
//
// The output is one JSON object: an opening line, the file-name line, one
// property line per value and the closing. Every value is written between
// double quotes and escaped so that the object stays valid JSON whatever the
// file name or the recording holds.
#ifndef KORINFO_OUTPUT_H
#define KORINFO_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "dvtypes.h"

namespace korinfo {

// Reason text of a file that opened but could not be read (a folder, an I/O
// error).
extern const char* const kReadError;

// The JSON string contents of the bytes [text, text + length): backslash,
// double quote, backspace, form feed, line feed, carriage return and tab
// become their two-character escapes, every other byte below 0x20 becomes
// \u00XX, and a byte that is not part of a well-formed UTF-8 sequence
// becomes \ufffd. Everything else is copied unchanged.
std::string jsonEscaped(const char* text, std::size_t length);
// The same over a NUL-terminated text (null gives "").
std::string jsonEscaped(const char* text);
// The same over the text of a string, up to its first NUL.
std::string jsonEscaped(const DvString& text);

// One pair of enclosing double quotes removed (when the text has at least two
// characters and starts and ends with one), then jsonEscaped.
DvString escapedString(DvString text);

// Writes the opening "{" line and the file-name line.
void writeBegin(const char* fileName);
// Writes the closing and flushes standard output.
void writeEnd();

// One property line: ",", line feed, four blanks, "key": "value".
//  std::string: escapedString of the value; no line when that is empty.
//  DvString:    the escaped text up to its first NUL; written even when empty.
//  const char*: the escaped text; written even when empty.
//  int, uint64: the decimal number, between quotes.
void setProperty(const char* key, const std::string& value);
void setProperty(const char* key, const DvString& value);
void setProperty(const char* key, const char* value);
void setProperty(const char* key, int32_t value);
void setProperty(const char* key, uint64_t value);

} // namespace korinfo

#endif
