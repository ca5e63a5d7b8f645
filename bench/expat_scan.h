// The reference scan of the KORX benchmarks: a KORX file parsed with expat,
// every number in it converted.
#ifndef DAVREL_BENCH_EXPAT_SCAN_H
#define DAVREL_BENCH_EXPAT_SCAN_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace benchscan {

// The expat scan: every element's text is split at white space and each
// piece converted with std::from_chars; numeric attribute values too.
struct ExpatScan {
    std::string text;
    double sum = 0.0;
    std::size_t numbers = 0;

    void convert(const char* p, const char* end)
    {
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
                ++p;
            const char* q = p;
            while (q < end && *q != ' ' && *q != '\n' && *q != '\t' && *q != '\r')
                ++q;
            if (q > p) {
                double v = 0.0;
                if (std::from_chars(p, q, v).ec == std::errc()) {
                    sum += v;
                    ++numbers;
                }
            }
            p = q;
        }
    }
    static void XMLCALL start(void* data, const XML_Char*, const XML_Char** attributes)
    {
        auto* self = static_cast<ExpatScan*>(data);
        self->text.clear();
        for (int i = 0; attributes[i]; i += 2)
            self->convert(attributes[i + 1], attributes[i + 1] + std::strlen(attributes[i + 1]));
    }
    static void XMLCALL end(void* data, const XML_Char*)
    {
        auto* self = static_cast<ExpatScan*>(data);
        self->convert(self->text.data(), self->text.data() + self->text.size());
        self->text.clear();
    }
    static void XMLCALL characters(void* data, const XML_Char* s, int len)
    {
        static_cast<ExpatScan*>(data)->text.append(s, std::size_t(len));
    }
};

// Returns the count of numbers converted (0 when the parse failed), their sum
// in *sum.
inline std::size_t expatScan(const std::string& file, double* sum)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    ExpatScan scan;
    XML_SetUserData(parser, &scan);
    XML_SetElementHandler(parser, &ExpatScan::start, &ExpatScan::end);
    XML_SetCharacterDataHandler(parser, &ExpatScan::characters);
    bool ok = true;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, 1 << 16);
        const ssize_t n = buffer ? ::read(fd, buffer, 1 << 16) : -1;
        if (n < 0 || XML_ParseBuffer(parser, int(n), n == 0) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    XML_ParserFree(parser);
    ::close(fd);
    *sum = scan.sum;
    return ok ? scan.numbers : 0;
}

} // namespace benchscan

#endif
