// The update server's replies as the client receives them. The input is cut
// into reads (each preceded by one byte: its length); every read is appended
// to the receive buffer and the consume loop runs, as on the client's
// thread. Each read is also parsed alone. The parser must never claim more
// bytes than it was given, and the loop must end with the buffer empty or
// holding only the beginning of a reply.
#include "update/serverresponseparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer;
    size_t at = 0;
    int replies = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(size - at - 1, data[at]);
        const QByteArray read(reinterpret_cast<const char*>(data + at + 1), qsizetype(length));
        at += 1 + length;

        QByteArray alone = read;
        {
            ServerResponseParser parser(alone);
            ServerResponseParser::ParseResult r;
            parser.parse(r);
            if (r.bytesConsumed > std::uint64_t(alone.size()))
                std::abort();
            if (r.status == ServerResponseParser::Complete && r.bytesConsumed == 0)
                std::abort();
        }

        buffer.append(read);
        ServerResponseParser::ParseResult failure;
        const auto outcome = updateserver::consumeReplies(
            buffer, [&](ServerResponseParser::ParseResult&) { ++replies; }, {}, &failure);
        if (outcome == updateserver::ConsumeOutcome::Dropped && !buffer.isEmpty())
            std::abort();
        if (!buffer.isEmpty()) {
            // What is left is an incomplete reply.
            ServerResponseParser parser(buffer);
            ServerResponseParser::ParseResult r;
            parser.parse(r);
            if (r.status != ServerResponseParser::HeaderIncomplete
                && r.status != ServerResponseParser::PayloadIncomplete)
                std::abort();
        }
    }
    return replies >= 0 ? 0 : 1;
}
