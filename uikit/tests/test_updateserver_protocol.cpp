// The update server's line protocol: request lines and the reply parser.
#include "update/serverresponseparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using davrel::SettingsFile;
using P = ServerResponseParser;

namespace {

// The QByteArray constructor with a pointer and a length copies the bytes, so the result outlives
// the local buffer. The length must be passed, because an archive may hold zero bytes that would
// end a C string early.
QByteArray archiveOf(const SettingsFile& tree)
{
    DvByteArray bytes;
    tree.serialize(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data), qsizetype(bytes.size()));
}

// Tests take lengths from the size of this archive instead of writing them down, so settings can
// be changed here with little effect elsewhere. The table's header arithmetic is the exception,
// see hdr.
QByteArray sampleArchive()
{
    SettingsFile t;
    t.setSetting("Product.v1_2_3.version", davrel::Variant(std::string("1.2.3")));
    t.setSetting("Product.v1_2_3.beta", davrel::Variant(std::string("0")));
    return archiveOf(t);
}

// An empty plain archive, written by hand: kind '*' and a record count of 0.
const QByteArray kEmptyPlain("*\0\0\0\0", 5);

// The announced length counts the payload alone, without the header and with no terminator after
// it. With the 5-byte empty archive and "GE2T" the header "GE2T 5 " takes 7 bytes, so the reply is
// 12 bytes long.
QByteArray reply(const char* command, const QByteArray& payload)
{
    return QByteArray(command) + ' ' + QByteArray::number(payload.size()) + ' ' + payload;
}

// One input and everything a single parse call must report for it. Numbers are absolute counts in
// bytes, except that a complete acknowledgement reports 100 of 100 as its progress.
struct Row {
    const char* name;
    QByteArray bytes;
    int status;
    // Can be above zero without a finished header: "LIST 12" gives 7 with HeaderIncomplete, since
    // more digits may follow. It therefore does not by itself mean that the bytes may be removed.
    std::uint64_t consumed;
    std::uint64_t received;
    std::uint64_t total;
    std::string command;
    std::string message;
    // In this table a signal goes with a finished reply or a rejected payload. Incomplete input
    // and a header that fails before the command is reported give none.
    int progressSignals;
};

} // namespace

TEST(UpdateServerProtocol, ParserTable)
{
    const QByteArray a = sampleArchive();
    const QByteArray listA = reply("LIST", a);
    // Length of the "LIST" header, digits included. The "LIS2T" row expects hdr + 1 for its one
    // extra letter, which holds as long as the archive size and that size plus 3 have the same
    // number of digits.
    const std::uint64_t hdr = std::uint64_t(listA.size() - a.size());
    // Take "ERROR 6 wrong\n": 8 header bytes and 6 payload bytes give 14 consumed, and the message
    // loses its line feed. With length 4 the payload is "wron", which lacks the line feed, so it
    // fails with just the 8 header bytes consumed. With length 7 one byte is still awaited. The
    // 25-digit row stops after 5 + 25 = 30 bytes.
    const std::vector<Row> rows = {
        {"three letters", "LIS", P::HeaderIncomplete, 0, 0, 0, "", "", 0},
        {"length without blank", "LIST 12", P::HeaderIncomplete, 7, 0, 0, "", "", 0},
        {"payload 5 of 12", QByteArray("LIST 12 ") + "abcde", P::PayloadIncomplete, 8, 5, 12, "LIST", "", 0},
        {"error complete", "ERROR 6 wrong\n", P::Complete, 14, 6, 6, "ERROR", "wrong", 1},
        {"error length short", "ERROR 4 wrong\n", P::Failed, 8, 0, 0, "ERROR", "", 1},
        {"error length long", "ERROR 7 wrong\n", P::PayloadIncomplete, 8, 6, 7, "ERROR", "", 0},
        {"error without line feed", "ERROR 5 wrong", P::Failed, 8, 0, 0, "ERROR", "", 1},
        {"ack", "ACK 5 USAGE", P::Complete, 11, 100, 100, "USAGE", "", 1},
        {"ack followed by a reply", QByteArray("ACK 5 USAGE") + listA, P::Complete, 11, 100, 100, "USAGE", "", 1},
        // Later bytes cannot acknowledge an upload.
        {"ack without usage", QByteArray("ACK 2 NO") + "ERROR 6 USAGE\n", P::Failed, 6, 0, 0, "ACK", "", 1},
        {"ack payload incomplete", "ACK 5 USA", P::PayloadIncomplete, 6, 3, 5, "ACK", "", 0},
        {"list empty", "LIST 0 ", P::Failed, 7, 0, 0, "LIST", "", 1},
        {"list archive", listA, P::Complete, std::uint64_t(listA.size()), std::uint64_t(a.size()),
         std::uint64_t(a.size()), "LIST", "", 1},
        {"two replies", listA + reply("GET", a), P::Complete, std::uint64_t(listA.size()), std::uint64_t(a.size()),
         std::uint64_t(a.size()), "LIST", "", 1},
        {"hand-made plain archive", reply("GE2T", kEmptyPlain), P::Complete, 12, 5, 5, "GE2T", "", 1},
        {"archive shorter than announced", reply("LIS2T", a + "xyz"), P::Failed, hdr + 1, 0, 0, "LIS2T", "", 1},
        {"archive longer than announced",
         QByteArray("LIST ") + QByteArray::number(a.size() - 1) + ' ' + a, P::Failed,
         std::uint64_t(6 + QByteArray::number(a.size() - 1).size()), 0, 0, "LIST", "", 1},
        {"archive too short to read", "GET 3 #ab", P::Failed, 6, 0, 0, "GET", "", 1},
        {"garbage 15", "HELLO WORLD 123", P::Failed, 0, 0, 0, "", "", 0},
        {"garbage 5", "HELLO", P::HeaderIncomplete, 0, 0, 0, "", "", 0},
        {"lower case command", "list 5 abcdefghij", P::Failed, 0, 0, 0, "", "", 0},
        {"sign in length", "LIST -5 abcdefghij", P::Failed, 5, 0, 0, "", "", 0},
        {"two blanks", "LIST  5 abcdefghij", P::Failed, 5, 0, 0, "", "", 0},
        {"25 digits", "LIST 1234567890123456789012345 x", P::Failed, 30, 0, 0, "", "", 0},
        {"over the bound", QByteArray("LIST ") + QByteArray::number(qulonglong(updateserver::kMaxReplyLength + 1)) + " ",
         P::Failed, 13, 0, 0, "", "", 0},
        {"at the bound", QByteArray("LIST ") + QByteArray::number(qulonglong(updateserver::kMaxReplyLength)) + " ab",
         P::PayloadIncomplete, 14, 2, updateserver::kMaxReplyLength, "LIST", "", 0},
        {"empty buffer", "", P::HeaderIncomplete, 0, 0, 0, "", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray buffer = r.bytes;
        // The two arrays share their data until one is written to. A write through buffer detaches
        // it, so this copy keeps the original bytes for the comparison below.
        const QByteArray before = buffer;
        P parser(buffer);
        std::vector<std::pair<size_t, size_t>> spy;
        // Must be connected before parse, which emits while it runs. Inside the lambda a and b are
        // the signal's two numbers, and a hides the archive of the same name.
        QObject::connect(&parser, &P::progressChanged, [&](size_t a, size_t b) { spy.emplace_back(a, b); });
        P::ParseResult result;
        parser.parse(result);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.bytesConsumed, r.consumed);
        EXPECT_EQ(result.received, r.received);
        EXPECT_EQ(result.total, r.total);
        EXPECT_EQ(result.command, r.command);
        EXPECT_EQ(result.message, r.message);
        EXPECT_EQ(int(spy.size()), r.progressSignals);
        // Guards the index, as many rows expect no signal. The signal must carry the same pair as
        // the result: 100 and 100 for an acknowledgement, 0 and 0 for a rejected payload.
        if (spy.size() == 1) {
            EXPECT_EQ(spy[0].first, size_t(r.received));
            EXPECT_EQ(spy[0].second, size_t(r.total));
        }
        // Parsing reports how much it used but leaves the buffer as it was. Removing bytes is left
        // to consumeReplies.
        EXPECT_EQ(buffer, before);
        EXPECT_LE(result.bytesConsumed, std::uint64_t(buffer.size()));
    }
}

TEST(UpdateServerProtocol, OverLimitIsMarked)
{
    // The run of nines is longer than the 20 digits of the largest 64-bit number, so the length
    // has to be refused while its digits are read, not after a conversion that wrapped round.
    QByteArray buffer("LIST 99999999999999999999999 ");
    P parser(buffer);
    P::ParseResult r;
    parser.parse(r);
    EXPECT_EQ(r.status, P::Failed);
    // Failed alone does not tell an excessive length from malformed input; this flag does.
    EXPECT_TRUE(r.overLimit);
}

TEST(UpdateServerProtocol, ArchiveArrives)
{
    SettingsFile t;
    t.setSetting("a.b", davrel::Variant(std::string("text")));
    t.setSetting("n", davrel::Variant(std::string("7")));
    QByteArray buffer = reply("LIST", archiveOf(t));
    P parser(buffer);
    P::ParseResult r;
    parser.parse(r);
    // Stops the test here on any other status, since the settings below are worth reading only
    // from a complete reply.
    ASSERT_EQ(r.status, P::Complete);
    EXPECT_EQ(r.data.setting("a.b").toStdString(), "text");
    EXPECT_EQ(r.data.setting("n").toStdString(), "7");
}

// A complete reply split at every byte: incomplete until the last byte, then
// complete; never failed on the way.
TEST(UpdateServerProtocol, SplitAtEveryByte)
{
    // One reply of each payload kind: a serialized archive, an error text, an acknowledgement and
    // an archive with no records.
    const std::vector<QByteArray> replies = {reply("LIST", sampleArchive()), "ERROR 6 wrong\n", "ACK 5 USAGE",
                                             reply("GE2T", kEmptyPlain)};
    for (const QByteArray& full : replies) {
        SCOPED_TRACE(full.toStdString());
        // Runs from the empty prefix to one byte short of the whole. For "ACK 5 USAGE" that is 0
        // to 10 bytes, and the full 11 are checked after the loop.
        for (int n = 0; n < full.size(); ++n) {
            QByteArray part = full.left(n);
            // A new parser for each prefix, so the verdict depends on the bytes alone and not on
            // what an earlier call remembered.
            P parser(part);
            P::ParseResult r;
            parser.parse(r);
            EXPECT_TRUE(r.status == P::HeaderIncomplete || r.status == P::PayloadIncomplete) << n;
        }
        QByteArray whole = full;
        P parser(whole);
        P::ParseResult r;
        parser.parse(r);
        EXPECT_EQ(r.status, P::Complete);
        EXPECT_EQ(r.bytesConsumed, std::uint64_t(full.size()));
    }
}

TEST(UpdateServerProtocol, ConsumeConcatenatedReplies)
{
    const QByteArray a = sampleArchive();
    // Three whole replies and then the first 7 bytes of a fourth, as one read from a socket might
    // deliver them.
    QByteArray buffer = reply("LIST", a) + "ERROR 4 bad\n" + "ACK 5 USAGE" + reply("GET", a).left(7);
    std::vector<std::string> commands;
    ServerResponseParser::ParseResult failure;
    const auto outcome = updateserver::consumeReplies(
        buffer, [&](P::ParseResult& r) { commands.push_back(r.command); }, {}, &failure);
    EXPECT_EQ(outcome, updateserver::ConsumeOutcome::NeedMore);
    // The acknowledgement is reported under the name it acknowledges, "USAGE", and not as "ACK".
    // The cut reply must not reach the callback.
    EXPECT_EQ(commands, (std::vector<std::string>{"LIST", "ERROR", "USAGE"}));
    // The unfinished tail has to stay byte for byte, so that the next read can be appended to it.
    EXPECT_EQ(buffer, reply("GET", a).left(7));
}

TEST(UpdateServerProtocol, ConsumeDropsGarbage)
{
    // The first case consumes nothing, so removing just the consumed bytes would leave the buffer
    // stuck on the same input. In the second a well-formed acknowledgement follows the bad archive
    // and is dropped with it, because the position in the stream can no longer be relied on.
    const std::vector<QByteArray> cases = {
        "HELLO WORLD 123 and more",                // nothing consumed
        QByteArray("LIST 3 abc") + "ACK 5 USAGE", // the rest of a rejected payload
        "LIST 99999999999 ",                      // over the bound
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        QByteArray buffer = bytes;
        int replies = 0;
        P::ParseResult failure;
        const auto outcome = updateserver::consumeReplies(buffer, [&](P::ParseResult&) { ++replies; }, {}, &failure);
        EXPECT_EQ(outcome, updateserver::ConsumeOutcome::Dropped);
        EXPECT_TRUE(buffer.isEmpty());
        EXPECT_EQ(replies, 0);
        EXPECT_EQ(failure.status, P::Failed);
    }
}

TEST(UpdateServerProtocol, RequestLines)
{
    using namespace updateserver;
    // An empty argument keeps its blank, so the positions of the others do not shift. The GET2
    // line below shows the same with two blanks in a row.
    EXPECT_EQ(requestLine(LIST, "Product", ""), QByteArray("LIST Product \n"));
    EXPECT_EQ(requestLine(LIST2, "dev", "mask"), QByteArray("LIS2T dev mask\n"));
    EXPECT_EQ(requestLine(GET, "a", "b", "c"), QByteArray("GET a b c\n"));
    EXPECT_EQ(requestLine(GET2, "a", "", "c"), QByteArray("GE2T a  c\n"));
    // A "%2" inside an argument is not filled in again.
    EXPECT_EQ(requestLine(LIST, "%2", "%1"), QByteArray("LIST %2 %1\n"));
    // Lines go out in Latin-1: the two UTF-8 bytes of the accented letter become the single byte
    // e9. The euro sign has no Latin-1 code and turns into a question mark.
    EXPECT_EQ(requestLine(LIST, QString::fromUtf8("caf\xc3\xa9"), ""), QByteArray("LIST caf\xe9 \n"));
    EXPECT_EQ(requestLine(LIST, QString::fromUtf8("\xe2\x82\xac"), ""), QByteArray("LIST ? \n"));
    // Arguments that would end the argument or the line are refused.
    for (const char* bad : {"a b", "a\nGET x y z", "a\r", "a\t", "\x7f", "a\x01"}) {
        SCOPED_TRACE(bad);
        // Refusal is signalled by an empty result, which a caller has to test before sending. The
        // next line checks that the last argument is examined too.
        EXPECT_TRUE(requestLine(LIST, QString::fromLatin1(bad), "").isEmpty());
        EXPECT_TRUE(requestLine(GET, "x", "y", QString::fromLatin1(bad)).isEmpty());
    }
    // The Unicode line separator is refused outright, although it lies outside Latin-1 like the
    // euro sign, which is merely replaced.
    EXPECT_TRUE(requestLine(LIST, QString(QChar(0x2028)), "").isEmpty());
    // An upload is framed by its length and has no line feed at the end, unlike the request lines.
    EXPECT_EQ(usageUpload("abc"), QByteArray("USAGE 3 abc"));
    EXPECT_EQ(usageUpload(QByteArray()), QByteArray("USAGE 0 "));
}

TEST(UpdateServerProtocol, KnownCommandsInOrder)
{
    // Taking begin and end from two calls requires knownCommands to return the same container both
    // times. The expected order is by byte value, where the digit 2 comes before T, hence "GE2T"
    // before "GET".
    std::vector<std::string> names(P::knownCommands().begin(), P::knownCommands().end());
    EXPECT_EQ(names, (std::vector<std::string>{"ACK", "ERROR", "GE2T", "GET", "LIS2T", "LIST"}));
}
