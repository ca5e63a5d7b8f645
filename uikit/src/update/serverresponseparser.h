// The update and usage server's line protocol: the texts of its requests and
// replies, the request lines, and the parser that cuts replies off the front
// of the bytes received so far.
//
// A request is one line: a command, blank-separated arguments, a line feed
// (a usage upload is "USAGE", " <length> " and a settings archive). A reply
// is a command, a blank, a decimal length, a blank and exactly that many
// payload bytes; replies follow each other without separators.
#pragma once

#include "uikit_export.h"

#include <davrel_settings.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace updateserver {

UIKIT_EXPORT extern const char* const LIST;
UIKIT_EXPORT extern const char* const LIST2;
UIKIT_EXPORT extern const char* const GET;
UIKIT_EXPORT extern const char* const GET2;
UIKIT_EXPORT extern const char* const USAGE;
UIKIT_EXPORT extern const char* const ERR;
UIKIT_EXPORT extern const char* const ACK;
UIKIT_EXPORT extern const char* const ERROR_SECTION;
UIKIT_EXPORT extern const char* const ERROR_MESSAGE_SETTING;
UIKIT_EXPORT extern const char* const ERROR_COMMAND_SETTING;
UIKIT_EXPORT extern const char* const ERROR_ID_SETTING;
UIKIT_EXPORT extern const char* const ERROR_MASK_SETTING;
UIKIT_EXPORT extern const char* const ERROR_VERSION_SETTING;

// The largest payload a reply may announce. A longer one is refused before
// anything of it is buffered.
constexpr std::uint64_t kMaxReplyLength = 64u * 1024u * 1024u;

// An argument that may go into a request line: no blank and no control
// character (either would end the argument or the line early). Empty is
// allowed: it leaves nothing between its two separators.
UIKIT_EXPORT bool isValidArgument(const QString& argument);

// The request line "<command> <a1> <a2>[ <a3>]\n" in Latin-1 (a character
// outside Latin-1 becomes "?"); empty when an argument is not valid.
UIKIT_EXPORT QByteArray requestLine(const char* command, const QString& id, const QString& mask);
UIKIT_EXPORT QByteArray requestLine(const char* command, const QString& id, const QString& mask,
                                    const QString& version);
// "USAGE <length> " followed by the archive.
UIKIT_EXPORT QByteArray usageUpload(const QByteArray& archive);

} // namespace updateserver

class UIKIT_EXPORT ServerResponseParser : public QObject
{
    Q_OBJECT
public:
    enum ParseStatus { Complete = 0, Failed = 1, HeaderIncomplete = 2, PayloadIncomplete = 3 };

    // The reply commands, ordered by byte comparison.
    using KnownCommands = std::set<std::string>;

    class UIKIT_EXPORT ParseResult
    {
    public:
        ParseResult();
        virtual ~ParseResult();
        void clear();

        int status = Failed;
        std::uint64_t bytesConsumed = 0;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        std::string command;
        std::string message;
        davrel::SettingsFile data;
        // Failed because the announced length exceeds kMaxReplyLength.
        bool overLimit = false;
    };

    // Positions at the buffer's first byte. The buffer must not change while
    // the parser is used.
    ServerResponseParser(QByteArray& buffer, QObject* parent = nullptr);

    // Reads at most one reply from the buffer's first byte; never changes the
    // buffer.
    void parse(ParseResult& result);

    bool readCommandHeader(std::string& command, unsigned long& length);
    bool readCommand(std::string& command);
    // Also false for a number above kMaxReplyLength (the digits are then
    // passed, and m_overLimit is set).
    bool readUInt(unsigned long& value);
    bool readMessage(char delimiter, bool keepDelimiter, std::string& text);
    bool readCommandData(unsigned long length, davrel::SettingsFile& data);

    static const KnownCommands& knownCommands() { return m_knownCommands; }

signals:
    void progressChanged(size_t progress, size_t total);

private:
    static KnownCommands generateKnownCommands();
    static const KnownCommands m_knownCommands;

    const char* m_begin;
    const char* m_cursor;
    const char* m_end;
    bool m_overLimit = false;
};

namespace updateserver {

// What consumeReplies did with the buffer.
enum class ConsumeOutcome {
    // Every complete reply was taken; what is left (if anything) is the
    // beginning of the next one.
    NeedMore,
    // The buffer did not hold a readable reply (garbage, a rejected payload,
    // a length over the bound): it was emptied.
    Dropped,
};

// Parses replies off the front of buffer until it is empty or holds only the
// beginning of a reply; complete replies go to onReply, progress to
// onProgress (may be empty). On a failed parse the whole buffer is dropped,
// so no byte is ever parsed twice; failure then holds the failed result.
UIKIT_EXPORT ConsumeOutcome consumeReplies(QByteArray& buffer,
                                           const std::function<void(ServerResponseParser::ParseResult&)>& onReply,
                                           const std::function<void(size_t, size_t)>& onProgress,
                                           ServerResponseParser::ParseResult* failure);

} // namespace updateserver
