// dvexception.h - DvException, the exception class of the math and common
// libraries, and the helper that builds the math library's error texts.
#ifndef DAVREL_DVEXCEPTION_H
#define DAVREL_DVEXCEPTION_H

#include <exception>

#include "dvtypes.h"

// An integer code and a text. Code 256 is the default; math errors carry
// the text "<full signature> <message>". Exported type information, so that
// an exception thrown in one module is caught by type in another.
class __attribute__((visibility("default"))) DvException : public std::exception {
public:
    // code 256; the text is deep-copied (std::bad_alloc may escape)
    explicit DvException(const DvString& text) : m_code(256), m_text(text) {}
    DvException(int code, const DvString& text) : m_code(code), m_text(text) {}
    DvException(const DvException& other) = default;
    DvException& operator=(const DvException& other) = default;
    ~DvException() override {}

    int code() const noexcept { return m_code; }
    const DvString& text() const noexcept { return m_text; }
    // the text, or an empty text when there is none
    const char* what() const noexcept override
    {
        if (DvString_empty(&m_text))
            return "";
        return static_cast<const char*>(m_text.data);
    }

    int m_code;
    DvString m_text;
};

namespace davrel {

// Throws DvException(256, signature + " " + message). The signature is the
// throwing function's full declaration, e.g.
// "void davrel::Matrix::changeSize(DvSize, DvSize)".
[[noreturn]] inline void throwMathError(const char* signature, const char* message)
{
    DvString text(signature);
    text << " ";
    DvString tail(message);
    DvString_append(&text, &tail);
    if (tail.count > 0 && text.data == nullptr)
        throw std::bad_alloc();
    throw DvException(256, text);
}

} // namespace davrel

#endif // DAVREL_DVEXCEPTION_H
