// korinfo_kor.h - the properties of a binary recording (.kor): its 128-byte
// header and the settings archive embedded in the file.
#ifndef KORINFO_KOR_H
#define KORINFO_KOR_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>

namespace korinfo {

// Header layout (little-endian); every other header byte is ignored.
constexpr std::size_t kKorHeaderSize = 128;
constexpr std::size_t kKorArchiveOffsetAt = 16; // uint64: file offset of the archive
constexpr std::size_t kKorArchiveLengthAt = 24; // uint32: its length in bytes
constexpr std::size_t kKorTimeStampAt = 32;     // int64: ms since the epoch, 0 = none
constexpr std::size_t kKorFlagsAt = 52;         // uint32: processing flags
constexpr uint32_t kKorFlagHdProcessed = 0x800;
constexpr uint32_t kKorFlagUnprocessed = 0x200;

// Reason texts of a file that ends before the data its header describes.
extern const char* const kTruncatedHeader;
extern const char* const kTruncatedArchive;

// Writes quality, date, subject, framerate, process_version, scenario,
// configuration, duration_ms, comment and record_version (each as the
// recording holds it) through setProperty. Failures throw: a file shorter
// than its header or its archive throws std::runtime_error with one of the
// texts above (after quality and date for the archive), a damaged archive or
// a value that does not convert throws the common library's DvException.
// The stream is read from its start.
void loadDataFromKorFile(std::istream& in);
void loadDataFromKorFile(std::ifstream& in);

} // namespace korinfo

#endif
