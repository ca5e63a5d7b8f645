// davrel_settings_json.cpp - the JSON form of a settings tree.
//
// The writer produces one compact object: own values first, then sub-trees;
// a sub-tree holding "itemCount" and "item0", "item1", ... becomes an array
// of objects. Names and texts are escaped, so the output is valid JSON.
// The reader is lenient: it looks for quoted member names and dispatches on
// the first character of each value.
#include "davrel_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "davrel_settings_internal.h"
#include "davrel_settings_log.h"
#include "davrel_variant_internal.h"
#include "dvexception.h"

namespace davrel {

namespace {

void appendJsonString(std::string& out, const std::string& text)
{
    variant_internal::appendJsonText(out, text.data(), text.size());
}

// These four are the blanks JSON allows between tokens; readJsonString also trims vertical tabs
// and form feeds, but only at the two ends of the text.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

// Appends one code point as one to four UTF-8 bytes: the lead byte holds the top bits, each
// further byte the next six. U+20AC takes the three-byte branch and gives E2 82 AC. No range check
// is made here; readJsonText passes neither 0 nor a surrogate, and its largest possible value is
// 0x10FFFF.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads exactly four hexadecimal digits of either case. On false, value may hold a part of the
// number, so callers must not use it then.
bool readHex4(const char* p, const char* end, uint32_t& value)
{
    if (end - p < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// Reads the quoted string whose opening quote is at p; returns the position
// after the closing quote, or null when there is none before end. The JSON
// escapes are decoded; a backslash before any other character keeps both.
const char* readJsonText(const char* p, const char* end, std::string& text)
{
    ++p;
    // The caller reuses one string for many members, so the contents of the previous one must go
    // first.
    text.clear();
    while (p < end) {
        const char* stop = p;
        // Plain characters are copied as whole runs; only a quote, a backslash or a NUL ends a run
        // and is looked at by itself.
        while (stop < end && *stop != '"' && *stop != '\\' && *stop != '\0')
            ++stop;
        text.append(p, stop);
        p = stop;
        if (p >= end)
            return nullptr;
        const char c = *p;
        if (c == '"')
            return p + 1;
        if (c == '\0') {
            ++p; // a NUL cannot be held by a text: dropped
            continue;
        }
        // A backslash as the last character has nothing to escape, and reading p[1] would pass the
        // end.
        if (p + 1 >= end)
            return nullptr;
        const char e = p[1];
        p += 2;
        switch (e) {
        case '"':
            text.push_back('"');
            break;
        case '\\':
            text.push_back('\\');
            break;
        case '/':
            text.push_back('/');
            break;
        case 'b':
            text.push_back('\b');
            break;
        case 'f':
            text.push_back('\f');
            break;
        case 'n':
            text.push_back('\n');
            break;
        case 'r':
            text.push_back('\r');
            break;
        case 't':
            text.push_back('\t');
            break;
        case 'u': {
            uint32_t cp;
            // With fewer than four valid digits the backslash and the "u" are kept as text. p
            // stays just behind the "u", so the characters after it are read as ordinary text.
            if (!readHex4(p, end, cp)) {
                text.push_back('\\');
                text.push_back('u');
                break;
            }
            p += 4;
            // Code points above U+FFFF come as two escapes, a high and a low surrogate, each
            // giving ten bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A surrogate without its partner becomes U+FFFD, since UTF-8 cannot express
            // it. After an unpaired high one p is not moved further, so a different escape behind
            // it is still decoded by itself.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low;
                if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && readHex4(p + 2, end, low) && low >= 0xDC00 &&
                    low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            if (cp == 0)
                break; // a NUL cannot be held by a text
            appendUtf8(text, cp);
            break;
        }
        default:
            text.push_back('\\');
            text.push_back(e);
            break;
        }
    }
    return nullptr;
}

// Only marks out the run of characters that could belong to a number; whether they form one is
// decided by from_chars in readJsonNumber.
bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Reads a number at p. Integers without fraction or exponent that fit in
// 64 bits become J, every other number F. Returns the position after it, or
// null when no number starts at p.
const char* readJsonNumber(const char* p, const char* end, Variant& value)
{
    const char* stop = p;
    while (stop < end && isNumberChar(*stop))
        ++stop;
    const char* first = p;
    // from_chars takes a leading "-" but no leading "+", so the plus is stepped over here. A lone
    // "+" leaves nothing to read and is no number.
    if (first < stop && *first == '+')
        ++first;
    if (first >= stop)
        return nullptr;
    bool real = false;
    for (const char* q = first; q < stop; ++q)
        if (*q == '.' || *q == 'e' || *q == 'E')
            real = true;
    // An integer too large for a long makes from_chars report an error, and the same digits are
    // then read again below as a double. The position returned is where from_chars stopped, which
    // can lie before stop: "1-2" yields 1 and leaves "-2" unread.
    if (!real) {
        long integer = 0;
        const auto r = std::from_chars(first, stop, integer);
        if (r.ec == std::errc() && r.ptr != first) {
            value = Variant(integer);
            return r.ptr;
        }
    }
    double d = 0.0;
    const auto r = std::from_chars(first, stop, d);
    if (r.ptr == first)
        return nullptr;
    // out of range: from_chars leaves d unset; a very small number is 0 and
    // a very large one infinity
    if (r.ec == std::errc::result_out_of_range) {
        bool negative = *first == '-';
        bool tiny = false;
        for (const char* q = first; q < r.ptr; ++q)
            if ((*q == 'e' || *q == 'E') && q + 1 < r.ptr && q[1] == '-')
                tiny = true;
        d = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    value = Variant(d);
    return r.ptr;
}

// Takes the number from a name such as "item12", the word in any case. "item" alone and names with
// a leading zero such as "item07" are refused, so an index has one spelling of its digits. index
// is set only on success.
bool parseItemIndex(const std::string& name, long& index)
{
    if (name.size() < 5 || !settings_detail::startsWithNoCase(name, "item"))
        return false;
    if (name[4] == '0' && name.size() > 5)
        return false;
    long v = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        // The bound is tested before the multiplication: v is at most 100000000 there, so the
        // result is at most 1000000009 and fits even a 32-bit long.
        if (name[i] < '0' || name[i] > '9' || v > 100000000)
            return false;
        v = v * 10 + (name[i] - '0');
    }
    index = v;
    return true;
}

// A value as JSON: texts and labels escaped here, the rest by the Variant.
void appendJsonValue(std::string& out, const Variant& value)
{
    if ((value.type == 'S' || value.type == 'T') && value.data != nullptr) {
        const std::string text = value.toStdString();
        // The text "null" is written as a bare null, and readJsonObject turns a bare null back
        // into the text "null", so the value survives a write and a read.
        if (text == "null")
            out += "null";
        else
            appendJsonString(out, text);
        return;
    }
    if (value.type == 'U' && value.data != nullptr) {
        const LabelList& labels = value.toConstLabelList();
        out.push_back('[');
        for (uint64_t i = 0; i < labels.count; ++i) {
            if (i != 0)
                out.push_back(',');
            appendJsonString(out, labels.data[i].text);
        }
        out.push_back(']');
        return;
    }
    out += value.toJsonString(false);
}

} // namespace

// Appends to out without clearing it. The top node is written as an object even when it holds
// "itemCount" and "item0", because readJsonString accepts nothing but an object at the top.
void SettingsFile::writeJsonString(std::string& out) const
{
    writeJsonObject(out);
}

void SettingsFile::writeJsonObject(std::string& out) const
{
    out.push_back('{');
    // One flag serves both loops, so the comma between the last value and the first sub-tree is
    // written exactly when there was a value.
    bool first = true;
    for (const auto& value : m_values) {
        if (!first)
            out.push_back(',');
        first = false;
        appendJsonString(out, value.first);
        out.push_back(':');
        appendJsonValue(out, value.second);
    }
    for (const auto& child : *m_subTrees) {
        if (!first)
            out.push_back(',');
        first = false;
        appendJsonString(out, child.first);
        out.push_back(':');
        child.second.writeJsonSubTree(out, child.first);
    }
    out.push_back('}');
}

// The form of this node as a member value.
void SettingsFile::writeJsonSubTree(std::string& out, const std::string& name) const
{
    (void)name;
    // A node with neither values nor sub-trees is written as "[]"; readJsonArray creates a bare
    // sub-tree for an empty array, which brings the node back.
    if (m_values.empty() && m_subTrees->empty()) {
        out += "[]";
        return;
    }
    if (m_values.empty() && empty()) {
        writeJsonObject(out);
        return;
    }
    const auto countIt = m_values.find("itemCount");
    const SettingsFile* item0 = childNamed("item0");
    if (countIt != m_values.end() && item0 != nullptr && !item0->empty()) {
        // The count is the smaller of "itemCount" and the highest item index plus one. With an
        // "itemCount" of 1000000 and the children item0 and item2, last is 2 and three elements
        // are written, the middle one as "{}". The gap has to be filled, or item2 would be read
        // back as item1.
        long count = countIt->second.toInt32();
        // items past the last existing one would all be "{}": a count from
        // outside must not drive the output size
        long last = -1;
        for (const auto& child : *m_subTrees) {
            long index;
            if (parseItemIndex(child.first, index) && index > last)
                last = index;
        }
        if (count > last + 1)
            count = last + 1;
        if (count < 1) {
            out += "[]";
            return;
        }
        out.push_back('[');
        char itemName[32];
        for (long i = 0; i < count; ++i) {
            if (i != 0)
                out.push_back(',');
            std::snprintf(itemName, sizeof itemName, "item%ld", i);
            const SettingsFile* item = childNamed(itemName);
            // Items go through writeJsonObject, not writeJsonSubTree, so that each element is an
            // object. An item written as "[]" would be an array within an array, which
            // readJsonArray refuses.
            if (item != nullptr)
                item->writeJsonObject(out);
            else
                out += "{}";
        }
        out.push_back(']');
        return;
    }
    writeJsonObject(out);
}

// Reads a whole text into this node: 0 on success or for a blank text, 278 when it is not enclosed
// in braces, 271 when it cannot be parsed. Members are stored as they are met, so those read
// before an error stay in the tree.
int SettingsFile::readJsonString(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // strchr also finds the terminating NUL of its list, so a NUL character needs the extra test
    // not to count as a blank.
    while (begin < end && std::strchr(" \t\n\v\f\r", *begin) != nullptr && *begin != '\0')
        ++begin;
    while (end > begin && std::strchr(" \t\n\v\f\r", end[-1]) != nullptr && end[-1] != '\0')
        --end;
    if (begin == end)
        return 0;
    if (*begin != '{' || end[-1] != '}')
        return 278;
    const char* stop;
    try {
        stop = readJsonObject(begin, end, 0);
    } catch (const DvException&) {
        return 271; // nested too deeply
    }
    // The object must end exactly at the last character. In "{"a":1}}" the parse stops after the
    // first "}", which is not the end, and 271 is returned.
    return (stop == nullptr || stop != end) ? 271 : 0;
}

// Reads one object from the start of a longer text and returns the position after it, or null.
// Unlike readJsonString it skips no leading blanks, leaves what follows the object to the caller,
// and lets a DvException pass through.
const char* SettingsFile::readJsonStringImpl(const char* begin, const char* end)
{
    if (begin == nullptr || begin >= end || *begin != '{')
        return nullptr;
    return readJsonObject(begin, end, 0);
}

// Parses the object whose "{" is at p into this node and returns the position after its "}", or
// null on failure. Each round takes a name, a colon and a value, then moves on to the next comma
// or brace. Nested objects and arrays recurse with a higher depth; an array of objects uses two
// levels, one for the array and one for the object.
const char* SettingsFile::readJsonObject(const char* p, const char* end, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    ++p; // the "{"
    p = skipBlanks(p, end);
    if (p < end && *p == '}')
        return p + 1;
    std::string name;
    std::string text;
    for (;;) {
        // member name
        while (p < end && *p != '"')
            ++p;
        if (p >= end)
            return nullptr;
        p = readJsonText(p, end, name);
        if (p == nullptr)
            return nullptr;
        while (p < end && *p != ':')
            ++p;
        if (p >= end)
            return nullptr;
        p = skipBlanks(p + 1, end);
        // value
        if (p < end) {
            const char c = *p;
            if (c == '"') {
                p = readJsonText(p, end, text);
                if (p == nullptr)
                    return nullptr;
                // a value holds at most kLongTextCapacity - 1 characters
                const std::size_t limit = Variant::kLongTextCapacity - 1;
                if (text.size() > limit && settings_detail::logTextCut)
                    settings_detail::logTextCut(name, text.size(), limit);
                storeSlot(name).set('T', text.c_str(), false);
            } else if (c == '{') {
                // An object under an empty name is read into this node itself instead of a
                // sub-tree.
                SettingsFile& node = name.empty() ? *this : subTree(name);
                p = node.readJsonObject(p, end, depth + 1);
                if (p == nullptr)
                    return nullptr;
            } else if (c == '[') {
                p = readJsonArray(p, end, name, depth + 1);
                if (p == nullptr)
                    return nullptr;
            } else if (c == 't' || c == 'f') {
                // true, false and null are recognised by their first letter. Only that letter is
                // consumed; the scan further down skips the rest of the word.
                setSetting(name, Variant(c == 't'));
                ++p;
            } else if (c == 'n') {
                setSetting(name, Variant("null"));
                ++p;
            } else if (c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
                Variant number;
                const char* after = readJsonNumber(p, end, number);
                // When no number can be read, p stays where it is, nothing is stored, and the scan
                // below passes over the characters.
                if (after != nullptr) {
                    setSetting(name, number);
                    p = after;
                }
            }
        }
        // after the value
        p = skipBlanks(p, end);
        if (p >= end)
            return end;
        if (*p == '}')
            return p + 1;
        if (*p == ',') {
            ++p;
            continue;
        }
        // Skips whatever the value branches left, such as the "rue" of true, up to the comma or
        // brace that ends the member.
        while (p < end && *p != ',' && *p != '}')
            ++p;
        if (p >= end)
            return end;
        if (*p == '}')
            return p + 1;
        ++p;
    }
}

// Parses the array whose "[" is at p and stores it under name. Elements are sorted by kind while
// reading: objects become item sub-trees, numbers and truth values go to reals, strings to texts.
// Nothing reaches this node before the closing "]" is found, so a malformed array changes nothing
// here.
const char* SettingsFile::readJsonArray(const char* p, const char* end, const std::string& name, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    std::unique_ptr<SettingsFile> scratch; // made for the first object element
    std::vector<double> reals;
    std::vector<std::string> texts;
    int items = 0;
    ++p; // the "["
    char itemName[32];
    for (;;) {
        p = skipBlanks(p, end);
        if (p >= end)
            return nullptr;
        const char c = *p;
        if (c == ']') {
            ++p;
            break;
        }
        // Commas are merely skipped, so "[1,,2]" gives two elements.
        if (c == ',') {
            ++p;
            continue;
        }
        if (c == '{') {
            std::snprintf(itemName, sizeof itemName, "item%d", items);
            if (!scratch)
                scratch.reset(new SettingsFile());
            p = scratch->subTree(std::string(itemName)).readJsonObject(p, end, depth + 1);
            if (p == nullptr)
                return nullptr;
            ++items;
        } else if (c == '"') {
            std::string text;
            p = readJsonText(p, end, text);
            if (p == nullptr)
                return nullptr;
            texts.push_back(text);
        } else if (c == 't' || c == 'n') {
            // Truth values become 1 and 0, and null becomes 0. The whole word must be stepped
            // over, as this loop has no scan to the next comma and would take a leftover "r" for
            // an unknown element. The step is limited so that a word cut off by the end does not
            // carry p past it.
            reals.push_back(c == 't' ? 1.0 : 0.0);
            p += std::min<std::ptrdiff_t>(4, end - p);
        } else if (c == 'f') {
            reals.push_back(0.0);
            p += std::min<std::ptrdiff_t>(5, end - p);
        } else {
            Variant number;
            const char* after = readJsonNumber(p, end, number);
            // A nested array ends up here as well, since "[" starts no number; the whole read then
            // fails.
            if (after == nullptr)
                return nullptr; // not an element this reader knows
            reals.push_back(number.toDouble());
            p = after;
        }
    }
    bool stored = false;
    if (scratch && !scratch->empty()) {
        SettingsFile& node = name.empty() ? *this : subTree(name);
        node = *scratch;
        // Set after the assignment, because it belongs to the node and not to the gathered items.
        // It counts the objects only, and is the value writeJsonSubTree looks for when it writes
        // the node as an array again.
        node.setSetting("itemCount", Variant(items));
        stored = true;
    }
    if (!reals.empty()) {
        // the reals are copied once, straight into the stored value
        DvVector view;
        view.data = reals.data();
        view.size = reals.size();
        view.flags = 0;
        storeSlot(name).set('V', &view, false);
        // The view only borrows the memory of reals, which the vector releases itself; it is
        // detached so that it no longer refers to that memory when it goes out of scope.
        view.data = nullptr;
        view.size = 0;
        stored = true;
    }
    // In a mixed array the texts are stored after the numbers, under the same name.
    if (!texts.empty()) {
        DvStringArray array;
        for (const auto& t : texts)
            array.push_back(DvString(t));
        setSetting(name, Variant(array));
        stored = true;
    }
    // An empty array, or one whose objects hold nothing, still leaves a sub-tree of that name, so
    // the member does not vanish.
    if (!stored && !name.empty())
        subTree(name);
    return p;
}

} // namespace davrel
