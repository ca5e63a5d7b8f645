// Both korinfo readers over the same bytes, as a .kor file and as a .korx
// file. Whatever they write must be well-formed property lines whose values
// are valid JSON string contents; a reader may only fail by throwing.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "korinfo_kor.h"
#include "korinfo_korx.h"

namespace {

bool isContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// The contents of a JSON string starting at text[i], up to its closing quote;
// returns the position of that quote, or npos when the contents are invalid.
std::size_t jsonStringEnd(const std::string& text, std::size_t i)
{
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"')
            return i;
        if (c < 0x20)
            return std::string::npos;
        if (c == '\\') {
            if (i + 1 >= text.size())
                return std::string::npos;
            const char e = text[i + 1];
            if (e == 'u') {
                if (i + 6 > text.size())
                    return std::string::npos;
                for (std::size_t k = i + 2; k < i + 6; ++k) {
                    if (!std::isxdigit(static_cast<unsigned char>(text[k])))
                        return std::string::npos;
                }
                i += 6;
            } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                i += 2;
            } else {
                return std::string::npos;
            }
            continue;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // UTF-8: a lead byte and its continuation bytes (the writer checks
        // the finer rules; here only the shape)
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > text.size())
            return std::string::npos;
        for (std::size_t k = 1; k < n; ++k) {
            if (!isContinuation(static_cast<unsigned char>(text[i + k])))
                return std::string::npos;
        }
        i += n;
    }
    return std::string::npos;
}

// Every property line: ",\n    \"key\": \"value\"".
void checkLines(const std::string& text)
{
    static const std::string start = ",\n    \"";
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, start.size(), start) != 0)
            std::abort();
        const std::size_t keyEnd = text.find('"', i + start.size());
        if (keyEnd == std::string::npos || text.compare(keyEnd, 4, "\": \"") != 0)
            std::abort();
        const std::size_t valueEnd = jsonStringEnd(text, keyEnd + 4);
        if (valueEnd == std::string::npos)
            std::abort();
        i = valueEnd + 1;
    }
}

template <class Reader>
void runReader(Reader reader, const std::string& bytes)
{
    std::stringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    std::istringstream in(bytes);
    try {
        reader(in);
    } catch (const std::exception&) {
    }
    std::cout.rdbuf(old);
    checkLines(captured.str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    runReader([](std::istream& in) { korinfo::loadDataFromKorFile(in); }, bytes);
    runReader([](std::istream& in) { korinfo::loadDataFromKorxFile(in); }, bytes);
    return 0;
}
