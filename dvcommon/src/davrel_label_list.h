// Label, one word of at most 255 characters, and LabelList, the list of
// labels that typed values and settings archives carry.
#ifndef DAVREL_LABEL_LIST_H
#define DAVREL_LABEL_LIST_H

#include <cstddef>
#include <string>
#include <wchar.h>

#include "davrel_list.h"
#include "dvtypes.h"

namespace davrel {

// A single word of at most 255 characters, always NUL-terminated. Made
// through the assignments below it never holds white space.
class Label
{
public:
    char text[256];

    Label() { text[0] = '\0'; }

    // Stores the first word of s: the characters up to the first white-space
    // character (isspace), at most 255.
    Label& operator=(const char* s);
    // Converts s to multibyte text in the current locale (at most 256 bytes)
    // and stores its first word. Text that cannot be converted gives an empty
    // label.
    Label& operator=(const wchar_t* s);

    // Case-insensitive (ASCII letters) comparisons with converted wide text.
    bool operator==(const wchar_t* s) const;
    bool operator!=(const wchar_t* s) const;
    bool operator<(const wchar_t* s) const;

    // Index at which s occurs, compared without case, or -1. The scan does
    // not restart a failed partial match at its own position: "ab" is not
    // found in "aab". An empty s gives -1 for an empty label, else 1.
    int find(const wchar_t* s) const;
};

template <>
void List<Label>::isShallowCopyOf(const List<Label>& other);
template <>
void List<Label>::sortAscending();

// A list of labels with a binary form, a text form and conversions to and
// from string arrays.
//
// Binary form: u32 count (little-endian), then the labels, each followed by
// a blank except the last, which is followed by a NUL. The empty list is the
// four count bytes alone.
class LabelList : public List<Label>
{
public:
    LabelList() : List<Label>() {}
    explicit LabelList(uint64_t n) : List<Label>(n) {}
    LabelList(const LabelList& other) : List<Label>(other) {}
    explicit LabelList(const DvString& text);
    explicit LabelList(const DvStringArray& texts);
    LabelList& operator=(const LabelList& other);

    // Appends the first word of every piece of text between blanks, tabs and
    // line feeds.
    void appendFromString(const DvString& text);

    DvStringArray toStringArray() const;
    DvStringArray toDvStringArray() const;

    // Writes the binary form when buffer is not null; returns its size.
    int serialize(char* buffer) const;
    // Reads one binary form from at most `available` bytes; returns the bytes
    // consumed, or 0 when the form does not fit (no NUL after the labels
    // within `available`); the list is then unchanged. Every form that
    // serialize writes reads back as the same list. Use this form for
    // untrusted data.
    int deserialize(const char* buffer, size_t available);
    // Trusting form for callers that hand in a complete form.
    int deserialize(const char* buffer);

    // "N:" then each label followed by a blank; returns characters + 1.
    int writeToString(char* buffer) const;
    // "N:" then the labels separated by blanks ("0: " for the empty list);
    // returns the characters appended, the empty list's blank not counted.
    int writeToString(std::string& out) const;
    // Reads the text form; returns the characters consumed, 0 on failure.
    int readFromString(const char* text);

private:
    int deserializeImpl(const char* buffer, size_t textLength);
};

} // namespace davrel

#endif
