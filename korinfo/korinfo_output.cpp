// korinfo_output.cpp - escaping and the property lines.
#include "korinfo_output.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace korinfo {

const char* const kReadError = "the file cannot be read";

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes
// available), or 0 when the byte at p does not start one. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return n;
}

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
        const std::size_t n = utf8SequenceLength(p + i, length - i);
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
    std::cout.flush();
}

void setProperty(const char* key, const std::string& value)
{
    const DvString escaped = escapedString(DvString(value));
    const char* text = stringText(escaped);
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
