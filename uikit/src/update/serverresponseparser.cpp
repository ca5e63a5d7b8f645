/*
 * Builds the request lines for the update server and cuts its replies off the front of a receive
 * buffer. consumeReplies() makes a fresh parser for each reply, lets parse() read header and
 * payload through one moving cursor, then removes the used bytes and hands the result on. The
 * parser holds raw pointers into the buffer, so the buffer may change only after the parser is
 * gone. An incomplete reply stays in the buffer and is read again from its first byte on the next
 * call; an unreadable one empties the buffer.
 */
#include "update/serverresponseparser.h"

#include <dvtypes.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace updateserver {

const char* const LIST = "LIST";
const char* const LIST2 = "LIS2T";
const char* const GET = "GET";
const char* const GET2 = "GE2T";
const char* const USAGE = "USAGE";
const char* const ERR = "ERROR";
const char* const ACK = "ACK";
const char* const ERROR_SECTION = "error";
const char* const ERROR_MESSAGE_SETTING = "message";
const char* const ERROR_COMMAND_SETTING = "command";
const char* const ERROR_ID_SETTING = "id";
const char* const ERROR_MASK_SETTING = "mask";
const char* const ERROR_VERSION_SETTING = "version";

bool isValidArgument(const QString& argument)
{
    for (const QChar c : argument) {
        const char16_t u = c.unicode();
        // Besides the blank and the control ranges, isSpace() also catches the no-break space
        // U+00A0, which would otherwise go out as one Latin-1 byte.
        if (u <= 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || c.isSpace())
            return false;
    }
    return true;
}

QByteArray requestLine(const char* command, const QString& id, const QString& mask)
{
    if (!isValidArgument(id) || !isValidArgument(mask))
        return QByteArray();
    // One multi-argument arg(): a "%2" inside an argument stays as it is.
    return QStringLiteral("%1 %2 %3\n").arg(QString::fromLatin1(command), id, mask).toLatin1();
}

// A valid line is never empty because it ends in a line feed, so callers take an empty result as
// the refusal. An empty mask keeps its place: GET with id "a", no mask and version "1" has two
// blanks between "a" and "1".
QByteArray requestLine(const char* command, const QString& id, const QString& mask, const QString& version)
{
    if (!isValidArgument(id) || !isValidArgument(mask) || !isValidArgument(version))
        return QByteArray();
    return QStringLiteral("%1 %2 %3 %4\n").arg(QString::fromLatin1(command), id, mask, version).toLatin1();
}

QByteArray usageUpload(const QByteArray& archive)
{
    // The length counts the archive's bytes only: 5 bytes give "USAGE 5 " and then those bytes,
    // without a line feed.
    return QByteArray(USAGE) + QStringLiteral(" %1 ").arg(archive.size()).toLatin1() + archive;
}

} // namespace updateserver

ServerResponseParser::ParseResult::ParseResult() = default;
ServerResponseParser::ParseResult::~ParseResult() = default;

void ServerResponseParser::ParseResult::clear()
{
    status = Failed;
    bytesConsumed = 0;
    received = 0;
    total = 0;
    command.clear();
    message.clear();
    data.clear();
    overLimit = false;
}

ServerResponseParser::KnownCommands ServerResponseParser::generateKnownCommands()
{
    using namespace updateserver;
    // No command is the beginning of another one, so readCommand() can take the first match
    // whatever the order of the set. Keep this when adding a command.
    return KnownCommands{ACK, ERR, GET2, GET, LIST2, LIST};
}

const ServerResponseParser::KnownCommands ServerResponseParser::m_knownCommands =
    ServerResponseParser::generateKnownCommands();

ServerResponseParser::ServerResponseParser(QByteArray& buffer, QObject* parent)
    : QObject(parent)
{
    // The pointers below must point into data that this buffer owns alone, not into data shared
    // with a copy.
    buffer.detach();
    m_begin = buffer.constData();
    m_cursor = m_begin;
    m_end = m_begin + buffer.size();
}

bool ServerResponseParser::readCommand(std::string& command)
{
    command.clear();
    const std::size_t left = std::size_t(m_end - m_cursor);
    for (const std::string& known : m_knownCommands) {
        // The length is compared first, so memcmp() never reads past the end. A command that has
        // only partly arrived, such as "LIS", matches nothing and leaves the cursor in place.
        if (known.size() <= left && std::memcmp(m_cursor, known.data(), known.size()) == 0) {
            command = known;
            m_cursor += known.size();
            return true;
        }
    }
    return false;
}

bool ServerResponseParser::readUInt(unsigned long& value)
{
    if (m_cursor == m_end || *m_cursor < '0' || *m_cursor > '9')
        return false;
    std::uint64_t v = 0;
    bool over = false;
    // The bound is tested after each digit and stops the adding up, so v never exceeds 671088649
    // and cannot overflow however many digits come. 67108864 passes, 67108865 does not.
    while (m_cursor != m_end && *m_cursor >= '0' && *m_cursor <= '9') {
        if (!over) {
            v = v * 10 + std::uint64_t(*m_cursor - '0');
            over = v > updateserver::kMaxReplyLength;
        }
        ++m_cursor;
    }
    if (over) {
        m_overLimit = true;
        return false;
    }
    value = static_cast<unsigned long>(v);
    return true;
}

bool ServerResponseParser::readCommandHeader(std::string& command, unsigned long& length)
{
    if (!readCommand(command))
        return false;
    if (m_cursor == m_end || *m_cursor != ' ')
        return false;
    ++m_cursor;
    if (!readUInt(length))
        return false;
    // A number at the end of the buffer is not accepted yet: in "LIST 12" more digits may follow,
    // and only the blank closes it.
    if (m_cursor == m_end || *m_cursor != ' ')
        return false;
    ++m_cursor;
    return true;
}

bool ServerResponseParser::readMessage(char delimiter, bool keepDelimiter, std::string& text)
{
    const char* found = std::find(m_cursor, m_end, delimiter);
    if (found == m_end) {
        text.clear();
        return false;
    }
    text.assign(m_cursor, found + (keepDelimiter ? 1 : 0));
    m_cursor = found + 1;
    return true;
}

bool ServerResponseParser::readCommandData(unsigned long length, davrel::SettingsFile& data)
{
    data.clear();
    if (length == 0 || length > std::size_t(m_end - m_cursor))
        return false;
    try {
        DvByteArray bytes(length, reinterpret_cast<const uint8_t*>(m_cursor));
        const int used = data.deserialize(bytes, 0);
        // A tree that reads fewer bytes than the header announced means that payload and length
        // disagree, so the reply is rejected.
        if (used < 0 || static_cast<unsigned long>(used) != length) {
            data.clear();
            return false;
        }
    } catch (const std::exception&) {
        data.clear();
        return false;
    }
    m_cursor += length;
    return true;
}

void ServerResponseParser::parse(ParseResult& result)
{
    result.clear();
    m_cursor = m_begin;
    m_overLimit = false;
    std::string command;
    unsigned long length = 0;
    if (!readCommandHeader(command, length)) {
        // m_cursor stands where reading the header stopped, so the 12 below counts the unread
        // bytes: "LIST 12" leaves none and waits for more, while twelve bytes of an unknown word
        // are all unread and fail.
        result.overLimit = m_overLimit;
        // An over-long length is refused at once; otherwise the header may
        // still be arriving while fewer bytes than the longest header are here.
        result.status = (!m_overLimit && m_end - m_cursor < 12) ? HeaderIncomplete : Failed;
        result.bytesConsumed = std::uint64_t(m_cursor - m_begin);
        return;
    }
    const std::uint64_t header = std::uint64_t(m_cursor - m_begin);
    const std::uint64_t present = std::uint64_t(m_end - m_cursor);
    result.command = command;
    if (present < length) {
        result.status = PayloadIncomplete;
        result.received = present;
        result.total = length;
        result.bytesConsumed = header;
        return;
    }
    if (command == updateserver::ERR) {
        // The message must end exactly where the payload ends.
        const char* payloadEnd = m_cursor + length;
        // The end is drawn in for the search, so that a line feed in a following reply cannot
        // close this message. "oops" plus its line feed has length 5 and passes as 4 + 1; a second
        // line in the payload makes the sum too small and fails.
        const char* saved = m_end;
        m_end = payloadEnd;
        const bool ok = readMessage('\n', false, result.message) && result.message.size() + 1 == length;
        m_end = saved;
        if (ok) {
            result.status = Complete;
            result.received = result.total = length;
        } else {
            m_cursor = m_begin + header;
            result.message.clear();
            result.status = Failed;
        }
        result.bytesConsumed = std::uint64_t(m_cursor - m_begin);
        emit progressChanged(size_t(result.received), size_t(result.total));
        return;
    }
    if (command == updateserver::ACK) {
        // Only the reply's own payload can acknowledge an upload.
        const char* payloadEnd = m_cursor + length;
        const std::size_t n = std::strlen(updateserver::USAGE);
        if (std::search(m_cursor, payloadEnd, updateserver::USAGE, updateserver::USAGE + n) != payloadEnd) {
            // An accepted ACK is reported under the name USAGE, which is the command that
            // UpdateServerComm::upload() compares with.
            result.command = updateserver::USAGE;
            result.status = Complete;
            result.bytesConsumed = header + length;
            result.received = result.total = 100;
            emit progressChanged(100, 100);
        } else {
            result.status = Failed;
            result.bytesConsumed = header;
            emit progressChanged(0, 0);
        }
        return;
    }
    if (readCommandData(length, result.data)) {
        result.status = Complete;
        result.received = result.total = length;
        result.bytesConsumed = header + length;
    } else {
        result.status = Failed;
        result.bytesConsumed = header;
    }
    emit progressChanged(size_t(result.received), size_t(result.total));
}

namespace updateserver {

ConsumeOutcome consumeReplies(QByteArray& buffer, const std::function<void(ServerResponseParser::ParseResult&)>& onReply,
                              const std::function<void(size_t, size_t)>& onProgress,
                              ServerResponseParser::ParseResult* failure)
{
    ServerResponseParser::ParseResult result;
    while (!buffer.isEmpty()) {
        {
            ServerResponseParser parser(buffer);
            if (onProgress)
                QObject::connect(&parser, &ServerResponseParser::progressChanged, onProgress);
            parser.parse(result);
        }
        if (result.status == ServerResponseParser::Complete) {
            // Every complete reply uses at least its header.
            buffer.remove(0, qsizetype(result.bytesConsumed));
            // The bytes are removed before the callback runs, so the buffer already starts at the
            // next reply. The result object is used again in the next round, so onReply must copy
            // what it wants to keep.
            onReply(result);
            continue;
        }
        if (result.status == ServerResponseParser::Failed) {
            // The stream no longer starts at a reply: nothing after this point
            // can be trusted to be one.
            buffer.clear();
            if (failure) {
                *failure = ServerResponseParser::ParseResult();
                failure->status = result.status;
                failure->bytesConsumed = result.bytesConsumed;
                failure->command = result.command;
                failure->overLimit = result.overLimit;
            }
            return ConsumeOutcome::Dropped;
        }
        break;
    }
    return ConsumeOutcome::NeedMore;
}

} // namespace updateserver
