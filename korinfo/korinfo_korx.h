// korinfo_korx.h - the properties of a KORX recording, taken from the head of
// the document without parsing the XML.
#ifndef KORINFO_KORX_H
#define KORINFO_KORX_H

#include <fstream>
#include <istream>
#include <string>

namespace korinfo {

// Reads at most the first 10 KiB of the document and writes the properties
// record_version, comment, subject, framerate, date, scenario and quality
// (each when found) through setProperty. A recDateMSecsSinceEpoch that is
// not a number throws the standard conversion error of std::stoll; a text
// without a korx or kor start tag throws std::runtime_error(kNotKorx).
void loadDataFromKorxFile(std::istream& in);
void loadDataFromKorxFile(std::ifstream& in);

namespace korxscan {

// The head is read in chunks of this many bytes, at most kMaxChunks of them.
constexpr std::size_t kChunkSize = 1024;
constexpr int kMaxChunks = 10;

// The scanned text: whole zero-filled chunks (so it grows by zeros after the
// end of the file) until the kor start tag, the end of a comment and the
// subject start tag are all present, or the chunk budget is spent.
std::string readHead(std::istream& in);

// The matchers below look for the leftmost match of one pattern, where "."
// stands for any byte except line feed and carriage return (a pattern never
// spans lines), "*" is greedy and "*?" is lazy. Each returns whether the
// pattern matched and, when it did, sets group to the captured text (still
// holding its XML entities).

// <kor .*?>  and  <subject .*?>: open (e.g. "<kor ") followed by a ">" on
// the same line.
bool hasStartTag(const std::string& text, const char* open);
// Whether the text holds a start tag of the document element korx or of the
// application element kor (with or without a namespace prefix). A text
// without either is no KORX document; a KORX document without head elements
// still has them.
// (korinfo_korxelement.h, over a string.)
bool hasKorElement(const std::string& text);
// The reason given for a file without them.
constexpr const char* kNotKorx = "not a KORX file: no <korx> or <kor> element in its first 10240 bytes";
// </comment>, or an empty comment element <comment/> (blanks allowed before
// the "/>").
bool hasCommentEnd(const std::string& text);
// <kor .*build="(.*?)"[ \t]*/>
bool matchBuild(const std::string& text, std::string& group);
// <comment>(.*?)</comment>, or an empty comment element, whichever starts
// first; the empty element gives an empty group.
bool matchComment(const std::string& text, std::string& group);
// <subject label="(.*?)".*>
bool matchSubjectLabel(const std::string& text, std::string& group);
// <subject .*ATTRIBUTE="(.*?)".*>  with attribute e.g. "frameRate".
bool matchSubjectAttribute(const std::string& text, const char* attribute, std::string& group);

// The text with the five predefined XML entities (&amp; &lt; &gt; &quot;
// &apos;) replaced by their characters, in one pass; any other "&" stays.
std::string decodeEntities(const std::string& text);

} // namespace korxscan

} // namespace korinfo

#endif
