// davrel_settings_dvf.cpp - the DVF text form of a settings tree: one line
// "dotted.name=<letter>:<contents>" per value, sub-trees first, sorted
// without regard to case.
//
// A text value holding a line break (or a carriage return) cannot stand on
// one line; it is written as "<letter>#" followed by its bytes in
// hexadecimal ("S#61 0A 62" for "a\nb"), which the reader decodes. Every
// other line is the plain text form.
//
// A name holding a line break, a carriage return or "=" cannot be written:
// read back, it would set other settings than its own; nor can a line begin
// with ";", which reads as a comment. Such values (and sub-trees, with
// everything below them) are left out of the text.
#include "davrel_settings.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "davrel_pathhandling.h"
#include "davrel_settings_internal.h"
#include "davrel_text.h"
#include "dvexception.h"

namespace davrel {

namespace {

const char* const kDefaultCreator = "Davrel (tm)";
const char* const kCopyrightLine = "; Copyright (c) Davrel. All rights reserved.\n";

// A name that can be written: no line break, carriage return or "=", and at
// the start of a line (no prefix) no ";", which would make the line a comment.
bool writableName(const std::string& name, const std::string& prefix)
{
    return name.find_first_of("\n\r=") == std::string::npos && !(prefix.empty() && !name.empty() && name[0] == ';');
}

bool isTextKind(const Variant& v)
{
    return v.type == 'S' || v.type == 'T';
}

bool needsHexText(const Variant& v)
{
    if (!isTextKind(v) || v.data == nullptr)
        return false;
    for (const char* p = static_cast<const char*>(v.data); *p != '\0'; ++p)
        if (*p == '\n' || *p == '\r')
            return true;
    return false;
}

void appendHexText(std::string& out, const Variant& v)
{
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(static_cast<char>(v.type));
    out.push_back('#');
    bool firstByte = true;
    for (const char* p = static_cast<const char*>(v.data); *p != '\0'; ++p) {
        if (!firstByte)
            out.push_back(' ');
        firstByte = false;
        const unsigned char c = static_cast<unsigned char>(*p);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
}


// Decodes the "<letter>#" hexadecimal text form; false when it is malformed.
bool readHexText(const char* contents, std::string& text)
{
    const char* p = contents;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0' || *p == '\r' || *p == '\n')
            return true;
        const int high = hexDigitValue(p[0]);
        const int low = high < 0 ? -1 : hexDigitValue(p[1]);
        if (low < 0)
            return false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0')
            return false;
        text.push_back(c);
        p += 2;
    }
}

// The directory part of a file name: up to the last '\\', or the last '/'.
void createDirectoryOf(const DvString& fileName)
{
    const std::string name = fileName.toStdString();
    std::size_t cut = name.rfind('\\');
    if (cut == std::string::npos)
        cut = name.rfind('/');
    if (cut == std::string::npos || cut == 0)
        return;
    DvString full;
    if (DvFile_fullPath(name.substr(0, cut).c_str(), &full) == 0)
        createPath(full);
}

} // namespace

void SettingsFile::writeDvfStringSubTree(const std::string& filter, std::string& out, const std::string& prefix) const
{
    std::vector<const SubTreeMap::value_type*> children;
    children.reserve(m_subTrees->size());
    for (const auto& child : *m_subTrees)
        if (writableName(child.first, prefix))
            children.push_back(&child);
    std::stable_sort(children.begin(), children.end(),
                     [](const SubTreeMap::value_type* a, const SubTreeMap::value_type* b) {
                         return CaseInsensitiveLess()(a->first, b->first);
                     });
    for (const auto* child : children)
        child->second.writeDvfStringSubTree(filter, out, prefix + child->first + ".");

    std::vector<const ValueMap::value_type*> values;
    values.reserve(m_values.size());
    for (const auto& value : m_values)
        if (settings_detail::startsWithNoCase(value.first, filter) && writableName(value.first, prefix))
            values.push_back(&value);
    std::stable_sort(values.begin(), values.end(), [](const ValueMap::value_type* a, const ValueMap::value_type* b) {
        return CaseInsensitiveLess()(a->first, b->first);
    });
    for (const auto* value : values) {
        out += prefix;
        out += value->first;
        out.push_back('=');
        if (needsHexText(value->second))
            appendHexText(out, value->second);
        else
            value->second.writeToString(out);
        if (out.empty() || out.back() != '\n')
            out.push_back('\n');
    }
}

void SettingsFile::writeDvfString(const std::string& filter, std::string& out, const std::string& creator) const
{
    out.clear();
    if (creator != "-") {
        out += "; DVF file created by ";
        out += creator.empty() ? kDefaultCreator : creator;
        out += "\n";
        out += kCopyrightLine;
    }
    writeDvfStringSubTree(filter, out, std::string());
}

int SettingsFile::writeDvf(const DvString& fileName, const std::string& filter, const std::string& creator)
{
    try {
        createDirectoryOf(fileName);
        DvString target(fileName);
        bool adoptName = false;
        if (!DvString_endsWith(&fileName, ".dvf", 0)) {
            target << ".dvf";
            adoptName = !fileOpen();
        }
        std::string text;
        writeDvfString(filter, text, creator);
        int createError = 0;
        if (settings_detail::writeFileSafely(target.toStdString(), text.data(), text.size(), true, &createError) != 0)
            return createError > 0 ? createError : 256;
        if (adoptName) {
            m_fileName = target;
            setDirty(false);
        }
        return 0;
    } catch (const DvException& e) {
        return e.code() != 0 ? e.code() : 256;
    } catch (...) {
        return 256;
    }
}

// One setting line without its line feed: name, "=" (a doubled "=" reads as
// one), the value's text form. A line whose value cannot be read is skipped.
void SettingsFile::readDvfLine(const std::string& line, const std::string& filter, const std::string& prefix)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string name = line.substr(0, eq);
    if (!settings_detail::startsWithNoCase(name, filter))
        return;
    std::size_t at = eq + 1;
    if (at < line.size() && line[at] == '=')
        ++at;
    const std::string valueText = line.substr(at);
    Variant value;
    if (valueText.size() >= 2 && (valueText[0] == 'S' || valueText[0] == 'T') && valueText[1] == '#') {
        std::string text;
        if (!readHexText(valueText.c_str() + 2, text))
            return;
        value = Variant(text);
    } else {
        const int used = value.readFromString(valueText.c_str(), false);
        switch (value.type) {
        case 0:
        case 'B':
        case 'S':
        case 'T':
            break;
        default:
            // a value whose contents could not be read is not stored
            if (used <= 2 && value.typeName().size() != 0)
                return;
            break;
        }
    }
    try {
        setSetting(prefix + name, value);
    } catch (const DvException& e) {
        if (e.code() != 278)
            throw;
        // a name nested deeper than a tree may be: the line is skipped
    }
}

int SettingsFile::readDvfString(const std::string& text, const std::string& filter, const std::string& prefix)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text[start] != ';')
            readDvfLine(text.substr(start, end - start), filter, prefix);
        start = end + 1;
    }
    setDirty(true);
    return 0;
}

int SettingsFile::readDvf(const DvString& fileName, const std::string& filter, const std::string& prefix)
{
    const bool wasEmpty = !fileOpen() && empty();
    DvString name(fileName);
    if (!DvString_endsWith(&fileName, ".dvf", 0))
        name << ".dvf";
    if (!fileOpen())
        m_fileName = name;
    DvFile file;
    if (DvFile_openText(&file, name.c_str(), 1) != 0 || DvFile_isOpen(&file) != 0)
        return 271;
    DvString line;
    while (DvFile_getline(&file, &line) == 0) {
        std::string text = line.toStdString();
        if (text.empty() || text[0] == ';' || text[0] == '\n' || text[0] == '\r')
            continue;
        if (text.back() == '\n')
            text.pop_back();
        readDvfLine(text, filter, prefix);
        if (DvFile_eof(&file))
            break;
    }
    DvFile_close(&file);
    setDirty(!wasEmpty);
    return 0;
}

} // namespace davrel
