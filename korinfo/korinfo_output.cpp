// korinfo_output.cpp - escaping and the property lines.
#include "korinfo_output.h"

#include "davrel_text.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace korinfo {

// Builds one JSON object piece by piece, straight onto standard output. writeBegin ends without a
// comma or line feed, a property line starts with the comma that parts it from what came before,
// and writeEnd adds the closing brace, so the calls must come in that order. Text values go
// through jsonEscaped on their way to writeLine, while keys are written as given and must need no
// escaping.
const char* const kReadError = "the file cannot be read";

namespace {

const char* stringText(const DvString& text)
{
    if (text.data == nullptr || text.count == 0)
        return "";
    return static_cast<const char*>(text.data);
}

void writeLine(const char* key, const std::string& escapedValue)
{
    std::cout << ",\n    \"" << key << "\": \"" << escapedValue << '"';
}

} // namespace

std::string jsonEscaped(const char* text, std::size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length + length / 8 + 2);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const std::size_t n = davrel::utf8SequenceLength(p + i, p + length);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text + i, n);
            i += n;
        }
    }
    return out;
}

std::string jsonEscaped(const char* text)
{
    if (text == nullptr)
        return std::string();
    return jsonEscaped(text, std::strlen(text));
}

std::string jsonEscaped(const DvString& text)
{
    return jsonEscaped(stringText(text));
}

DvString escapedString(DvString text)
{
    const char* s = stringText(text);
    std::size_t length = std::strlen(s);
    // The length test keeps a lone quote from counting as both ends; "ab" with its quotes has
    // length 4 and leaves 2.
    if (length >= 2 && s[0] == '"' && s[length - 1] == '"') {
        ++s;
        length -= 2;
    }
    return DvString(jsonEscaped(s, length));
}

void writeBegin(const char* fileName)
{
    std::cout << "{\n    \"filename\": \"" << jsonEscaped(fileName) << '"';
}

void writeEnd()
{
    std::cout << "\n}\n";
    // Flushing here brings a failed write into the stream state, which runKorinfo tests next.
    std::cout.flush();
}

void setProperty(const char* key, const std::string& value)
{
    const DvString escaped = escapedString(DvString(value));
    const char* text = stringText(escaped);
    // A value of just two double quotes is also empty by now and gets no line.
    if (text[0] == '\0')
        return;
    writeLine(key, text);
}

void setProperty(const char* key, const DvString& value)
{
    writeLine(key, jsonEscaped(value));
}

void setProperty(const char* key, const char* value)
{
    writeLine(key, jsonEscaped(value));
}

void setProperty(const char* key, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters; to_chars adds no NUL, hence the string
    // built from two pointers.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    writeLine(key, std::string(buffer, result.ptr));
}

void setProperty(const char* key, uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    writeLine(key, std::string(buffer, result.ptr));
}

} // namespace korinfo
