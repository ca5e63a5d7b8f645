// korinfo_kor.cpp - the binary recording's header reader.
#include "korinfo_kor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "davrel_bytes.h"
#include "davrel_settings.h"
#include "davrel_variant.h"
#include "korinfo_output.h"

namespace korinfo {

const char* const kTruncatedHeader = "truncated file: shorter than the 128-byte header";
const char* const kTruncatedArchive = "truncated file: the settings archive reaches past the end of the file";

namespace {

// The stream's size in bytes, or -1 when it cannot be told (not seekable).
// Leaves the stream at its start.
long long streamSize(std::istream& in)
{
    // A stream with an error flag set refuses to seek, so the flags are cleared before each of the
    // two seeks; otherwise a failed jump to the end would also block the return to the start.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    if (end < 0 || in.fail()) {
        // Cleared once more so that the header can still be read from a stream that cannot seek;
        // the -1 then sends readArchive() down its sequential path.
        in.clear();
        return -1;
    }
    return static_cast<long long>(end);
}

// The archive of `length` bytes at `offset`. Nothing is allocated beyond
// what the file really holds: with a known size the range is checked first,
// otherwise the buffer grows only as bytes arrive.
DvByteArray readArchive(std::istream& in, long long size, uint64_t offset, uint32_t length)
{
    if (size >= 0) {
        const uint64_t fileSize = static_cast<uint64_t>(size);
        // Written as a subtraction because offset + length could wrap around in 64 bits. In a file
        // of 1000 bytes with offset 900, a length of 100 passes and 200 throws; the first test
        // keeps the subtraction from going below zero.
        if (offset > fileSize || length > fileSize - offset)
            throw std::runtime_error(kTruncatedArchive);
        in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (in.fail())
            throw std::runtime_error(kTruncatedArchive);
        DvByteArray bytes(length);
        if (length > 0) {
            // the file may have shrunk since its size was taken
            in.read(reinterpret_cast<char*>(bytes.elements()), static_cast<std::streamsize>(length));
            // Tested before fail(), which is also true for a bad stream, so that a read error is
            // not reported as a truncated file.
            if (in.bad())
                throw std::runtime_error(kReadError);
            if (in.fail() || static_cast<uint64_t>(in.gcount()) != length)
                throw std::runtime_error(kTruncatedArchive);
        }
        return bytes;
    }
    // Not seekable: skip to the offset, then read in steps.
    constexpr std::size_t kStep = 1 << 16;
    char skip[4096];
    // The caller has already consumed the header, so the stream stands right behind it; this must
    // stay in step with what loadDataFromKorFile() reads first.
    uint64_t position = kKorHeaderSize;
    if (offset < position)
        throw std::runtime_error(kTruncatedArchive); // cannot go back in this stream
    // For an offset of 5000 this discards 4872 bytes, in reads of 4096 and 776.
    while (position < offset) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(sizeof skip, offset - position));
        in.read(skip, static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n)
            throw std::runtime_error(kTruncatedArchive);
        position += n;
    }
    DvByteArray bytes;
    std::size_t have = 0;
    // The length comes from the header and may be far larger than the data, so the buffer is never
    // more than one step ahead of the bytes received. A length of 150000 is read as 65536, 65536
    // and 18928 bytes; 0 gives an empty array.
    while (have < length) {
        const std::size_t n = std::min<std::size_t>(kStep, length - have);
        bytes.resize(have + n);
        in.read(reinterpret_cast<char*>(bytes.elements()) + have, static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n)
            throw std::runtime_error(kTruncatedArchive);
        have += n;
    }
    return bytes;
}

std::string textSetting(const davrel::SettingsFile& tree, const char* name)
{
    // A missing entry reads as an empty text, so the callers below still set their property
    // instead of leaving it out.
    return tree.defaultSetting(name, davrel::Variant("")).toStdString();
}

} // namespace

void loadDataFromKorFile(std::istream& in)
{
    // Has to come before the header is read, because measuring the size moves the stream back to
    // its start.
    const long long size = streamSize(in);
    unsigned char header[kKorHeaderSize] = {};
    in.read(reinterpret_cast<char*>(header), kKorHeaderSize);
    if (in.bad())
        throw std::runtime_error(kReadError);
    if (static_cast<std::size_t>(in.gcount()) != kKorHeaderSize)
        throw std::runtime_error(kTruncatedHeader);

    const uint64_t offset = davrel::bytes::loadLE(header + kKorArchiveOffsetAt, 8);
    const uint32_t length = static_cast<uint32_t>(davrel::bytes::loadLE(header + kKorArchiveLengthAt, 4));
    const int64_t stamp = static_cast<int64_t>(davrel::bytes::loadLE(header + kKorTimeStampAt, 8));
    const uint32_t flags = static_cast<uint32_t>(davrel::bytes::loadLE(header + kKorFlagsAt, 4));

    // The HD flag is tested first and wins when both are set: flags of 0xA00 give "HD Processed".
    // With neither flag the initial text stays.
    std::string quality = "Fast Processed";
    if (flags & kKorFlagHdProcessed)
        quality = "HD Processed";
    else if (flags & kKorFlagUnprocessed)
        quality = "Unprocessed";
    setProperty("quality", quality);

    if (stamp != 0) {
        DvString date;
        DvTimeStamp_toString(static_cast<DvTimeStamp>(stamp), &date);
        setProperty("date", date);
    }

    davrel::SettingsFile recording;
    {
        // The inner block lets go of the raw archive bytes once the tree is filled; the tree
        // itself is declared outside because the properties below are read from it.
        const DvByteArray archive = readArchive(in, size, offset, length);
        recording.deserialize(archive, 0);
    }

    {
        // This comment field holds a settings text of its own, which is parsed into a second tree
        // to get at the avatarName entry.
        davrel::SettingsFile subject;
        subject.readDvfString(textSetting(recording, "REC.UserComment2"), "", "");
        setProperty("subject", textSetting(subject, "avatarName"));
    }

    // A recording without a sample rate reports 0.
    setProperty("framerate", static_cast<int32_t>(recording.defaultSetting("REC.SampleRate", davrel::Variant(0)).toInt32()));
    setProperty("process_version", textSetting(recording, "REC.ProcessingTavVersion"));
    setProperty("scenario", textSetting(recording, "REC.ScenarioLabel"));
    setProperty("configuration", textSetting(recording, "REC.Configuration"));

    // Unlike the settings above, this one has no default: the property is left out when the entry
    // is missing, so an unknown duration is not mistaken for 0.
    if (recording.hasSetting("REC.RecordingDuration"))
        setProperty("duration_ms", static_cast<uint64_t>(recording.setting("REC.RecordingDuration").toUint64()));

    {
        const DvString comment = recording.defaultSetting("REC.UserComment1", davrel::Variant("")).toDvString();
        DvString trimmed;
        DvString_trimmed(&comment, &trimmed);
        // The line feeds become "\n" through the escaping of the value.
        setProperty("comment", trimmed);
    }

    // Gets the same "KOR " prefix that the KORX reader puts before the build attribute, so
    // record_version has one form for both kinds of recording.
    if (recording.hasSetting("REC.UserComment3"))
        setProperty("record_version", "KOR " + recording.setting("REC.UserComment3").toStdString());
}

void loadDataFromKorFile(std::ifstream& in)
{
    // The cast selects the std::istream overload; without it the call would resolve to this same
    // function and recurse without end.
    loadDataFromKorFile(static_cast<std::istream&>(in));
}

} // namespace korinfo
