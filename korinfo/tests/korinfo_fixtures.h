// korinfo_fixtures.h - test-only writers of binary recordings (.kor) and of
// KORX document heads, and helpers to run korinfo and check its output.
#ifndef KORINFO_FIXTURES_H
#define KORINFO_FIXTURES_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "davrel_settings.h"
#include "davrel_settings_scramble.h"
#include "davrel_variant.h"

namespace korfix {

// ---- binary recordings -------------------------------------------------------

inline void putLE(std::string& bytes, std::size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The 128-byte header; every byte the reader ignores is 0xA5.
inline std::string korHeader(uint64_t archiveOffset, uint32_t archiveLength, int64_t stamp, uint32_t flags)
{
    std::string h(128, static_cast<char>(0xA5));
    putLE(h, 16, archiveOffset, 8);
    putLE(h, 24, archiveLength, 4);
    putLE(h, 32, static_cast<uint64_t>(stamp), 8);
    putLE(h, 52, flags, 4);
    return h;
}

// The binary archive of a tree, written by the common library.
inline std::string archiveOf(davrel::SettingsFile& tree, bool scrambled)
{
    tree.setEncrypted(scrambled);
    DvByteArray bytes;
    tree.serialize(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.elements()), bytes.size());
}

// A text record built byte by byte: "W", name, NUL, "S", text, NUL.
inline std::string textRecord(const std::string& name, const std::string& text)
{
    std::string r = "W" + name;
    r += '\0';
    r += 'S';
    r += text;
    r += '\0';
    return r;
}

// A 32-bit integer record: "W", name, NUL, "I", 4 bytes little-endian.
inline std::string intRecord(const std::string& name, int32_t value)
{
    std::string r = "W" + name;
    r += '\0';
    r += 'I';
    std::string v(4, '\0');
    putLE(v, 0, static_cast<uint32_t>(value), 4);
    return r + v;
}

// A 64-bit integer record ('J').
inline std::string int64Record(const std::string& name, int64_t value)
{
    std::string r = "W" + name;
    r += '\0';
    r += 'J';
    std::string v(8, '\0');
    putLE(v, 0, static_cast<uint64_t>(value), 8);
    return r + v;
}

// A plain archive ("*", count, records) built by hand.
inline std::string plainArchive(const std::vector<std::string>& records)
{
    std::string a = "*";
    std::string count(4, '\0');
    putLE(count, 0, records.size(), 4);
    a += count;
    for (const auto& r : records)
        a += r;
    return a;
}

// The scrambled form of a plain archive: kind "#", every later byte XORed
// with the scramble table.
inline std::string scrambled(const std::string& plain)
{
    std::string a = plain;
    a[0] = '#';
    for (std::size_t k = 1; k < a.size(); ++k)
        a[k] = static_cast<char>(a[k] ^ davrel::kSettingsScrambleTable[(k - 1) % davrel::kSettingsScrambleSize]);
    return a;
}

// A whole recording: header, `gap` bytes standing for motion data, the
// archive, and `tail` more bytes after it.
inline std::string korFile(const std::string& archive, uint32_t flags, int64_t stamp, std::size_t gap = 300,
                           std::size_t tail = 40)
{
    std::string file = korHeader(128 + gap, static_cast<uint32_t>(archive.size()), stamp, flags);
    file += std::string(gap, static_cast<char>(0x5A));
    file += archive;
    file += std::string(tail, static_cast<char>(0x3C));
    return file;
}

// ---- KORX heads ------------------------------------------------------------------

// XML escaping as the KORX writer does it, for attribute values and text.
inline std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

struct KorxHead {
    std::string version = "2026.4.0";
    std::string build = "260430012";
    std::string comment = "A walk";
    std::string label = "Actor 1";
    std::string model = "2";
    std::string torsoColor = "#ea6852";
    std::string frameRate = "60";
    std::string segmentCount = "23";
    std::string recDate = "Wed Apr 29 14:03:07.123 2026";
    std::string recDateMs = "1777471387123";
    std::string originalFilename = "walk.kor";
    std::string configuration = "FullBody";
    std::string scenario = "Single Level";
    std::string quality = "HD";
    bool shortEmptyComment = false; // write an empty comment as <comment/>
    std::string padding;            // text put before the subject element
};

inline std::string commentElement(const KorxHead& h, const char* indent)
{
    if (h.comment.empty() && h.shortEmptyComment)
        return std::string(indent) + "<comment/>\n";
    return std::string(indent) + "<comment>" + xmlEscaped(h.comment) + "</comment>\n";
}

// The document head up to the first segment, laid out as the KORX writer
// writes it (tab indentation, attributes in the writer's order).
inline std::string korxHead(const KorxHead& h)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<korx xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.davrel.com/kor/korx\""
         " xsi:schemaLocation=\"http://www.davrel.com/kor/korx http://www.davrel.com/kor/korx/schema.xsd\""
         " version=\"4\">\n";
    s += "\t<kor version=\"" + xmlEscaped(h.version) + "\" build=\"" + xmlEscaped(h.build) + "\"/>\n";
    s += commentElement(h, "\t");
    s += h.padding;
    s += "\t<subject label=\"" + xmlEscaped(h.label) + "\" model=\"" + xmlEscaped(h.model) + "\" torsoColor=\"" +
         xmlEscaped(h.torsoColor) + "\" frameRate=\"" + xmlEscaped(h.frameRate) + "\" segmentCount=\"" +
         xmlEscaped(h.segmentCount) + "\" recDate=\"" + xmlEscaped(h.recDate) + "\" recDateMSecsSinceEpoch=\"" +
         xmlEscaped(h.recDateMs) + "\" originalFilename=\"" + xmlEscaped(h.originalFilename) +
         "\" configuration=\"" + xmlEscaped(h.configuration) + "\" userScenario=\"" + xmlEscaped(h.scenario) +
         "\" processingQuality=\"" + xmlEscaped(h.quality) + "\">\n";
    s += commentElement(h, "\t\t");
    s += "\t\t<segments>\n\t\t\t<segment label=\"Pelvis\" id=\"1\">\n\t\t\t\t<points>\n";
    return s;
}

// ---- files and processes ------------------------------------------------------------

// The test program's own folder, made under the build's test folder (else
// TMPDIR, else /tmp) on first use and removed with what it holds when the
// program ends.
inline const std::string& testFolder()
{
    // Never destroyed, so that the removal at exit still knows its name.
    static const std::string* folder = [] {
        const char* dir = std::getenv("DAVREL_TEST_TMP");
        if (dir == nullptr || *dir == '\0')
            dir = std::getenv("TMPDIR");
        std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
        std::error_code ignored;
        std::filesystem::create_directories(base, ignored);
        std::string name = base + "/korinfo-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a folder under " + base);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(testFolder(), e);
        });
        return new std::string(name);
    }();
    return *folder;
}

// A path in the test program's own folder.
inline std::string tempPath(const std::string& name)
{
    return testFolder() + "/" + name;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

typedef std::vector<std::pair<std::string, std::string>> Pairs;

struct RunResult {
    std::string out;
    int status = -1; // exit status, or -1 when the program did not exit normally
};

// Runs a program with exactly these arguments (no shell); its standard output
// is captured, or sent to stdoutPath when one is given.
inline RunResult runProgram(const std::vector<std::string>& args, const char* stdoutPath = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdoutPath != nullptr) {
            std::FILE* f = std::freopen(stdoutPath, "w", stdout);
            (void)f;
        } else {
            ::dup2(fds[1], 1);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    RunResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// korinfo on one path.
inline RunResult runKorinfoProgram(const std::string& path)
{
    return runProgram({KORINFO_EXE, path});
}


// Runs a python3 script with the arguments INPUT OUTPUT; the script writes
// pairs of texts to OUTPUT, each text as its length in bytes, a line feed and
// its UTF-8 bytes. Nothing when the script fails.
inline std::optional<Pairs> pythonPairs(const char* script, const std::string& input)
{
    const std::string out = tempPath("python_out");
    const RunResult r = runProgram({"/usr/bin/python3", "-c", script, input, out});
    std::optional<Pairs> result;
    if (r.status == 0) {
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string bytes = ss.str();
        Pairs pairs;
        std::size_t at = 0;
        std::string texts[2];
        int which = 0;
        while (at < bytes.size()) {
            const std::size_t lf = bytes.find('\n', at);
            const std::size_t n = std::stoul(bytes.substr(at, lf - at));
            texts[which] = bytes.substr(lf + 1, n);
            at = lf + 1 + n;
            if (++which == 2) {
                pairs.emplace_back(texts[0], texts[1]);
                which = 0;
            }
        }
        result = pairs;
    }
    std::remove(out.c_str());
    return result;
}

// The writing half of such a script: put(pairs) writes the pairs.
inline const char* pythonPut()
{
    return "import sys\n"
           "def put(pairs):\n"
           "    o=open(sys.argv[2],'wb')\n"
           "    for k,v in pairs:\n"
           "        for t in (k,v):\n"
           "            b=t.encode('utf-8')\n"
           "            o.write(str(len(b)).encode()+b'\\n'+b)\n";
}

// The members of the JSON object in text, in order, decoded by python3's json
// module; nothing when python3 refuses the text as JSON (or a value is not a
// string).
inline std::optional<Pairs> pythonDecode(const std::string& text)
{
    const std::string in = tempPath("json_in");
    writeFile(in, text);
    const std::string script = std::string(pythonPut()) +
                               "import json\n"
                               "pairs=json.loads(open(sys.argv[1],'rb').read(),object_pairs_hook=lambda p:p)\n"
                               "assert all(isinstance(v,str) for k,v in pairs)\n"
                               "put(pairs)\n";
    const std::optional<Pairs> result = pythonPairs(script.c_str(), in);
    std::remove(in.c_str());
    return result;
}

// Standard output of the calling thread collected into a string while alive.
class CaptureStdout
{
public:
    CaptureStdout() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

private:
    std::stringstream m_buffer;
    std::streambuf* m_old;
};

// The output lines of one property as korinfo writes it.
inline std::string line(const std::string& key, const std::string& value)
{
    return ",\n    \"" + key + "\": \"" + value + "\"";
}

inline std::string object(const std::string& fileName, const std::string& lines)
{
    return "{\n    \"filename\": \"" + fileName + "\"" + lines + "\n}\n";
}

} // namespace korfix

#endif
