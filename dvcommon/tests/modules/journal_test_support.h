// Helpers shared by the journal tests: temporary folders, file contents and
// a capture of standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace journaltest {

// Removes the folders that makeTempDir() made when the test program ends.
inline void removeAtExit(const std::string& dir)
{
    // One list serves the whole program, since a static in an inline function is shared by its
    // source files. Its destructor runs at normal program end, so folders stay behind after an
    // abort.
    static struct Folders {
        std::vector<std::string> paths;
        ~Folders()
        {
            for (const std::string& p : paths) {
                // The error_code overload reports failure without throwing; an exception leaving
                // this destructor would end the program.
                std::error_code ignored;
                std::filesystem::remove_all(p, ignored);
            }
        }
    } folders;
    folders.paths.push_back(dir);
}

inline std::string makeTempDir()
{
    std::string base = "/tmp";
    if (const char* dir = getenv("DAVREL_TEST_TMP")) {
        mkdir(dir, 0700);
        base = dir;
    }
    std::string pattern = base + "/journal-XXXXXX";
    // mkdtemp() overwrites the six X characters in place, so it needs a writable, terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return std::string();
    removeAtExit(buffer.data());
    return std::string(buffer.data());
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Splits at '\n' and drops the newlines. A final newline adds no empty entry, but an empty line
// inside does: "a\n\nb\n" gives "a", "", "b".
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Sends file descriptor 2 into a temporary file while alive.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string& path)
        : m_path(path)
    {
        // Text still buffered belongs to the old target and must leave before descriptor 2 is
        // switched.
        fflush(stderr);
        m_saved = dup(2);
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so later output to standard error is not in the file.
    std::string text()
    {
        restore();
        return readFile(m_path);
    }

private:
    void restore()
    {
        // -1 marks the descriptor as already restored, so the destructor does nothing after
        // text().
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    std::string m_path;
    int m_saved = -1;
};

} // namespace journaltest
