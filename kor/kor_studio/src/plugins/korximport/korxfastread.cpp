// The KORX reader's fast road: expat over the file, the elements handed to
// the store in the same calls as the reference reader's (korxreferenceread.cpp), in
// the same order, with the abort polls and progress reports at the same
// tokens.
//
// It takes only what the writer makes: UTF-8 (declared so or not declared),
// XML 1.0, no standalone declaration, no document type declaration (so no
// entities beyond the predefined ones, and character references), a korx
// root of a supported version, channel elements whose attributes carry no
// namespace. Anything else, any error of expat and any error the reference
// reader would raise make it decline: initialize() then runs the reference
// reader from the first byte, and that one's result is the import's.
//
// expat runs on a thread of its own (with the file's reading and its checks)
// and hands its events over in a few blocks of bounded size; the calling
// thread reads them into the store, converting the numbers, so that the
// parse and the conversion take about the longer of the two and not their
// sum. The host is called on the calling thread only.
//
// expat is namespace-aware here as QXmlStreamReader is: element names are
// compared by their local name, an undeclared prefix is an error, namespace
// declarations are no attributes.

#include "korxread.h"

#include "korxformat.h"
#include "korxmarkup.h"
#include "korxnumbers.h"
#include "korxstore.h"

#include <QFile>
#include <QtAlgorithms>
#include <QXmlStreamReader>

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korx {

namespace {

// Between a namespace URI, the local name and the prefix of a name expat
// hands over; no XML character, so no URI or name holds it.
constexpr char kSeparator = '\x01';
constexpr int kChunkBytes = 1 << 18;

struct Name {
    const char* local;
    size_t localSize;
    const char* prefix; // null when unprefixed
    size_t prefixSize;
    bool hasNamespace;
};

Name splitName(const char* n)
{
    const char* a = std::strchr(n, kSeparator);
    if (!a)
        return {n, std::strlen(n), nullptr, 0, false};
    const char* local = a + 1;
    const char* b = std::strchr(local, kSeparator);
    if (!b)
        return {local, std::strlen(local), nullptr, 0, true};
    return {local, size_t(b - local), b + 1, std::strlen(b + 1), true};
}

// The writer's names are ASCII; others are left to the reference reader,
// whose table of name characters may not be expat's.
bool asciiName(const Name& n)
{
    for (size_t i = 0; i < n.localSize; ++i)
        if (static_cast<unsigned char>(n.local[i]) >= 0x80)
            return false;
    for (size_t i = 0; i < n.prefixSize; ++i)
        if (static_cast<unsigned char>(n.prefix[i]) >= 0x80)
            return false;
    return true;
}

bool asciiNames(const Name& element, const char** atts)
{
    if (!asciiName(element))
        return false;
    for (int i = 0; atts[i]; i += 2)
        if (!asciiName(splitName(atts[i])))
            return false;
    return true;
}

template <size_t N>
bool is(const Name& n, const char (&literal)[N])
{
    return n.localSize == N - 1 && std::memcmp(n.local, literal, N - 1) == 0;
}

// Checks that text is UTF-8 (RFC 3629: no overlong forms, surrogates or
// values past U+10FFFF), a chunk at a time, and counts how many UTF-16
// units it has less than bytes (one less for each continuation byte, one
// more for each four-byte sequence). ASCII costs one test per eight bytes.
struct Utf8Check {
    int need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    bool bad = false;
    qint64 deficit = 0;

    void feed(const unsigned char* p, qint64 n)
    {
        constexpr quint64 kHigh = 0x8080808080808080ull;
        qint64 i = 0;
        while (i < n && !bad) {
            if (need == 0) {
                while (i + 8 <= n) {
                    quint64 x;
                    std::memcpy(&x, p + i, sizeof x);
                    if (x & kHigh)
                        break;
                    i += 8;
                }
                if (i >= n)
                    break;
                const unsigned char c = p[i++];
                if (c < 0x80)
                    continue;
                if (c < 0xC2) {
                    bad = true;
                } else if (c < 0xE0) {
                    need = 1;
                } else if (c < 0xF0) {
                    need = 2;
                    low = c == 0xE0 ? 0xA0 : 0x80;
                    high = c == 0xED ? 0x9F : 0xBF;
                } else if (c < 0xF5) {
                    need = 3;
                    low = c == 0xF0 ? 0x90 : 0x80;
                    high = c == 0xF4 ? 0x8F : 0xBF;
                    --deficit;
                } else {
                    bad = true;
                }
            } else {
                const unsigned char c = p[i++];
                if (c < low || c > high) {
                    bad = true;
                    break;
                }
                low = 0x80;
                high = 0xBF;
                --need;
                ++deficit;
            }
        }
    }
};

// A character of an attribute value as a character reference, so that the
// value reads back as it is (no normalization of blanks).
void appendEscaped(QString& out, const QString& value)
{
    for (const char32_t c : value.toUcs4()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
            out += QChar(char16_t(c));
        } else {
            out += QStringLiteral("&#");
            out += QString::number(quint32(c));
            out += QLatin1Char(';');
        }
    }
}

// What the parsing thread hands the reading one: events one after another in
// blocks, each an EventHead and its bytes. A start tag's bytes are its name
// and then its attributes' names and values, each ended by a NUL; character
// data's are the characters.
enum class Event : quint8 {
    Start,
    End,
    Characters,
    // A comment or a processing instruction.
    Token,
    CdataStart,
    CdataEnd,
    // Something the fast reader does not take, or an error: the file is the
    // reference reader's.
    Decline,
    // The document has ended.
    Finish,
};

struct EventHead {
    // The UTF-16 offset of the event, as the reference reader's character
    // offset counts it (near enough for a progress bar).
    qint64 offset;
    quint32 size;
    Event kind;
};

constexpr size_t kBlockBytes = 1 << 17;
constexpr int kBlocks = 8;

struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
};

// The blocks between the two threads, a ring of kBlocks of kBlockBytes, so
// that the parse runs at most that far ahead of the reading. The block
// counts handed over and given back order each block's bytes between the
// threads: each side's increment is a release after its last touch of the
// block, and the other side's test of it an acquire before its first; a
// side with nothing to do waits on the condition variable. A start tag
// larger than a
// block (its markup is bounded) has one made to its size, which is given
// back at the usual size.
class EventQueue
{
public:
    EventQueue()
    {
        for (Block& b : m_blocks) {
            b.bytes.reset(new char[kBlockBytes]);
            b.capacity = kBlockBytes;
        }
    }

    // The parsing side: the next empty block, or null once the reading side
    // has stopped.
    Block* take()
    {
        const quint64 handed = m_handed.load(std::memory_order_relaxed);
        const auto room = [&] {
            return m_cancelled.load(std::memory_order_acquire) ||
                   handed - m_givenBack.load(std::memory_order_acquire) < quint64(kBlocks);
        };
        if (!room()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, room);
        }
        if (m_cancelled.load(std::memory_order_acquire))
            return nullptr;
        return &m_blocks[handed % kBlocks];
    }
    // Hands over the block take() gave.
    void hand()
    {
        m_handed.fetch_add(1, std::memory_order_release);
        wake();
    }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The reading side: the next block handed over, waiting for it.
    Block& next()
    {
        const quint64 givenBack = m_givenBack.load(std::memory_order_relaxed);
        const auto ready = [&] { return m_handed.load(std::memory_order_acquire) > givenBack; };
        if (!ready()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, ready);
        }
        return m_blocks[givenBack % kBlocks];
    }
    // Gives back the block next() gave.
    void giveBack(Block& b)
    {
        if (b.capacity > kBlockBytes) {
            b.bytes.reset(new char[kBlockBytes]);
            b.capacity = kBlockBytes;
        }
        b.used = 0;
        m_givenBack.fetch_add(1, std::memory_order_release);
        wake();
    }
    // The reading side has stopped: the parsing side stops too.
    void cancel()
    {
        m_cancelled.store(true, std::memory_order_release);
        wake();
    }

private:
    // A waiter tests its condition under the mutex: taking it after the
    // count changed makes the wake-up reach it.
    void wake()
    {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_changed.notify_all();
    }

    Block m_blocks[kBlocks];
    std::atomic<quint64> m_handed{0};
    std::atomic<quint64> m_givenBack{0};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

bool asciiText(const char* s)
{
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return false;
    return true;
}

// The parsing side: reads the file a chunk ahead of the one parsed, checks
// it (UTF-8, markup bounds) and parses it, handing every event over. What it
// declines ends the parse: nothing after it counts.
struct Parse {
    QFile& file;
    EventQueue& queue;
    XML_Parser parser;
    Block* block = nullptr;
    // Declined, or the reading side has stopped: no more events.
    bool done = false;
    // Bytes of the chunks parsed before, less their UTF-16 units.
    qint64 deficitBefore = 0;
    // What the parse could not go on from (an allocation that failed): the
    // reading side throws it on its own thread once this one has ended.
    std::exception_ptr failure;

    Parse(QFile& input, EventQueue& events, XML_Parser p) : file(input), queue(events), parser(p) {}

    void end()
    {
        done = true;
        XML_StopParser(parser, XML_FALSE);
    }

    // Room for an event of size bytes, or null when no more are handed over.
    char* room(Event kind, size_t size)
    {
        if (done)
            return nullptr;
        const size_t need = sizeof(EventHead) + size;
        if (block && block->capacity - block->used < need) {
            queue.hand();
            block = nullptr;
        }
        if (!block) {
            // Whether the reading side has stopped is asked once a block,
            // not once an event: the answer is shared with that side.
            block = queue.cancelled() ? nullptr : queue.take();
            if (!block) {
                end();
                return nullptr;
            }
            if (block->capacity < need) {
                // Inside expat's callback: nothing is thrown through it.
                try {
                    block->bytes.reset(new char[need]);
                } catch (...) {
                    failure = std::current_exception();
                    end();
                    return nullptr;
                }
                block->capacity = need;
            }
        }
        const EventHead head{qint64(XML_GetCurrentByteIndex(parser)) - deficitBefore, quint32(size), kind};
        char* p = block->bytes.get() + block->used;
        std::memcpy(p, &head, sizeof head);
        block->used += need;
        return p + sizeof head;
    }

    void event(Event kind) { room(kind, 0); }

    void decline()
    {
        event(Event::Decline);
        end();
    }

    void start(const char* name, const char** atts)
    {
        size_t size = std::strlen(name) + 1;
        for (int i = 0; atts[i]; ++i)
            size += std::strlen(atts[i]) + 1;
        char* p = room(Event::Start, size);
        if (!p)
            return;
        const auto put = [&p](const char* s) {
            const size_t n = std::strlen(s) + 1;
            std::memcpy(p, s, n);
            p += n;
        };
        put(name);
        for (int i = 0; atts[i]; ++i)
            put(atts[i]);
    }

    void characters(const char* s, int len)
    {
        // Pieces of at most a block: the reader takes character data in
        // pieces of any size.
        constexpr size_t kMostPiece = kBlockBytes - sizeof(EventHead);
        size_t left = size_t(len);
        while (left > 0) {
            const size_t piece = std::min(left, kMostPiece);
            char* p = room(Event::Characters, piece);
            if (!p)
                return;
            std::memcpy(p, s, piece);
            s += piece;
            left -= piece;
        }
    }

    static Parse& of(void* data) { return *static_cast<Parse*>(data); }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts)
    {
        of(data).start(name, atts);
    }
    static void XMLCALL onEnd(void* data, const XML_Char*) { of(data).event(Event::End); }
    static void XMLCALL onCharacters(void* data, const XML_Char* s, int len) { of(data).characters(s, len); }
    static void XMLCALL onComment(void* data, const XML_Char*) { of(data).event(Event::Token); }
    static void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char*)
    {
        Parse& p = of(data);
        if (!asciiText(target))
            return p.decline();
        p.event(Event::Token);
    }
    static void XMLCALL onNamespace(void* data, const XML_Char* prefix, const XML_Char*)
    {
        if (!asciiText(prefix))
            of(data).decline();
    }
    static void XMLCALL onCdataStart(void* data) { of(data).event(Event::CdataStart); }
    static void XMLCALL onCdataEnd(void* data) { of(data).event(Event::CdataEnd); }
    static void XMLCALL onXmlDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                                         int standalone)
    {
        if (!version || std::strcmp(version, "1.0") != 0 || standalone != -1 ||
            (encoding && qstricmp(encoding, "UTF-8") != 0))
            of(data).decline();
    }
    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of(data).decline();
    }

    // The parse thread: whatever it throws ends the parse, and the end is
    // handed over, so that the reading side never waits for more.
    void run()
    {
        try {
            parse();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            done = false; // for the end alone (a block's room is never allocated for it)
        event(Event::Finish);
        if (block)
            queue.hand();
        block = nullptr;
    }

    void parse()
    {
        XML_SetReturnNSTriplet(parser, XML_TRUE);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser, &onCharacters);
        XML_SetCommentHandler(parser, &onComment);
        XML_SetProcessingInstructionHandler(parser, &onProcessingInstruction);
        XML_SetCdataSectionHandler(parser, &onCdataStart, &onCdataEnd);
        XML_SetXmlDeclHandler(parser, &onXmlDeclaration);
        XML_SetStartNamespaceDeclHandler(parser, &onNamespace);
        XML_SetStartDoctypeDeclHandler(parser, &onDoctype);

        // One chunk is read and checked ahead of the one parsed: the
        // reference reader decodes up to 8 KiB ahead of where it reads and
        // fails at undecodable bytes there, also when an abort would end it
        // before its tokens reach them.
        std::vector<char> current(kChunkBytes);
        std::vector<char> ahead(kChunkBytes);
        Utf8Check check;
        // Markup too long for expat to hold is left to the reference
        // reader's error.
        MarkupScan markup;
        const auto readChunk = [&](std::vector<char>& buffer, qint64* deficit) -> qint64 {
            const qint64 n = file.isOpen() ? file.read(buffer.data(), kChunkBytes) : -1;
            if (n < 0)
                return -1;
            markup.scan(buffer.data(), n);
            if (markup.overlongAt() >= 0)
                return -1;
            const qint64 before = check.deficit;
            check.feed(reinterpret_cast<const unsigned char*>(buffer.data()), n);
            *deficit = check.deficit - before;
            // A sequence cut off by the end of the file is no UTF-8 either.
            if (check.bad || (n == 0 && check.need != 0))
                return -1;
            return n;
        };
        qint64 currentDeficit = 0;
        qint64 n = readChunk(current, &currentDeficit);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(current.data());
        // Only UTF-8 that begins with markup: no byte-order mark, no UTF-16,
        // no empty file.
        if (n < 2 || bytes[0] != '<' || bytes[1] == 0)
            decline();
        while (!done) {
            qint64 aheadDeficit = 0;
            const qint64 next = n == 0 ? 0 : readChunk(ahead, &aheadDeficit);
            if (next < 0) {
                decline();
                break;
            }
            const XML_Status status = XML_Parse(parser, current.data(), int(n), next == 0);
            deficitBefore += currentDeficit;
            if (done)
                break;
            if (status != XML_STATUS_OK) {
                decline();
                break;
            }
            if (next == 0)
                break;
            current.swap(ahead);
            n = next;
            currentDeficit = aheadDeficit;
        }
    }
};

struct FastReader {
    enum class Ctx : quint8 {
        Doc, Korx, Subject, Comment, Segments, Segment, Points, Point, Sensors, Joints, Joint, FingerSegments,
        Channels, Frames, Frame, Numbers, Text,
    };
    enum class TextKind : quint8 { Position, Connector1, Connector2, FootContacts, Marker };

    QFile& file;
    Store& store;
    ReadHost& host;
    std::vector<Ctx> stack{Ctx::Doc};
    int skipDepth = 0;
    int depth = 0;
    bool stopped = false;
    bool declined = false;
    bool sawRoot = false;
    // The last event was character data: more of it is the same token.
    bool inText = false;
    // Progress: the offset of the event being read, the last one reported.
    qint64 eventOffset = 0;
    qint64 lastOffset = 0;
    // A start tag's name and attributes, rebuilt from its event.
    std::vector<const char*> tag;

    // The element being read at each level that needs it.
    QStringList* segmentNames = nullptr;
    QList<TavPointArray>* segmentLists = nullptr;
    bool segmentFingers = false;
    QString segmentLabel;
    int segmentIndex = 0;
    QString pointLabel;
    QLatin1String positionName{""};
    bool acceptPosS = false;
    QString positionText;
    QString jointLabel;
    QStringList connectors[2];
    DvHandId fingerHand = DvHandId_Left;
    QString frameType;
    // The numbers element being read.
    const KorxFrameElement* numberElement = nullptr;
    std::vector<double> numbers;
    // How many of the element's numbers are stored; how many it has.
    size_t numberLimit = 0;
    qint64 numberTotal = 0;
    ExternalData external;
    TextKind textKind = TextKind::Marker;
    std::string text;
    FirstParts parts = FirstParts::numbers();
    std::string carry;
    std::string comment;

    FastReader(QFile& input, Store& target, ReadHost& readHost) : file(input), store(target), host(readHost) {}

    Ctx top() const { return stack.back(); }

    void stop() { stopped = true; }
    void decline()
    {
        declined = true;
        stop();
    }

    // The UTF-16 offset of the current event, never less than one reported
    // before.
    qint64 characterOffset()
    {
        qint64 offset = eventOffset;
        if (offset < lastOffset)
            offset = lastOffset;
        lastOffset = offset;
        return offset;
    }

    // Before each token that the document, root, subject and frames loops
    // read: the abort poll, and in the frames the progress report.
    bool poll(Ctx ctx)
    {
        if (ctx != Ctx::Doc && ctx != Ctx::Korx && ctx != Ctx::Subject && ctx != Ctx::Frames)
            return true;
        if (host.aborting()) {
            stop();
            return false;
        }
        if (ctx == Ctx::Frames)
            host.reportFrameProgress(characterOffset());
        return true;
    }

    // An element's attributes as QXmlStreamReader gives them, for lookups
    // by qualified name. False (declined) when one has a namespace and
    // noNamespaces is set: such an attribute cannot be rebuilt with its URI.
    bool attributes(const char** atts, QXmlStreamAttributes& out, bool noNamespaces)
    {
        for (int i = 0; atts[i]; i += 2) {
            const Name n = splitName(atts[i]);
            if (n.hasNamespace && noNamespaces) {
                decline();
                return false;
            }
            QString qualified;
            if (n.prefix) {
                qualified = QString::fromUtf8(n.prefix, qsizetype(n.prefixSize));
                qualified += QLatin1Char(':');
            }
            qualified += QString::fromUtf8(n.local, qsizetype(n.localSize));
            out.append(qualified, QString::fromUtf8(atts[i + 1]));
        }
        return true;
    }

    // A channel's attributes are kept whole, as QXmlStreamReader makes
    // them: it reads them again from an element written for the purpose.
    bool channelAttributes(const char** atts, QXmlStreamAttributes& out)
    {
        QXmlStreamAttributes named;
        if (!attributes(atts, named, true))
            return false;
        QString element = QStringLiteral("<c");
        for (const QXmlStreamAttribute& a : named) {
            element += QLatin1Char(' ');
            element += a.qualifiedName();
            element += QStringLiteral("=\"");
            appendEscaped(element, a.value().toString());
            element += QLatin1Char('"');
        }
        element += QStringLiteral("/>");
        QXmlStreamReader reader(element);
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
        }
        if (reader.hasError() || reader.attributes().size() != named.size()) {
            decline();
            return false;
        }
        out = reader.attributes();
        return true;
    }

    QXmlStreamAttributes attributes(const char** atts)
    {
        QXmlStreamAttributes a;
        attributes(atts, a, false);
        return a;
    }

    static QString labelOf(const char** atts)
    {
        for (int i = 0; atts[i]; i += 2) {
            // Only an unprefixed "label" matches, as by qualified name.
            if (std::strcmp(atts[i], "label") == 0)
                return QString::fromUtf8(atts[i + 1]);
        }
        return QString();
    }

    void skip() { skipDepth = 1; }

    void numbersLeaf(const KorxFrameElement& element)
    {
        numberElement = &element;
        numbers.clear();
        numberTotal = 0;
        numberLimit = element.group == KorxElementGroup::ExternalData ? size_t(-1) : store.numberLimit(element);
        carry.clear();
        stack.push_back(Ctx::Numbers);
    }

    void textLeaf(TextKind kind)
    {
        textKind = kind;
        text.clear();
        parts = kind == TextKind::Connector1 || kind == TextKind::Connector2
                    ? FirstParts::connector(kMaxMarkupCharacters)
                    : FirstParts::numbers();
        stack.push_back(Ctx::Text);
    }

    void startFrameChild(const Name& n, const char** atts)
    {
        const KorxFrameElement* element = KorxFormat::findFrameElement(n.local, n.localSize);
        if (!element)
            return skip();
        switch (element->group) {
        case KorxElementGroup::Unread:
            return skip();
        case KorxElementGroup::FootContacts:
            return textLeaf(TextKind::FootContacts);
        case KorxElementGroup::Marker:
            return textLeaf(TextKind::Marker);
        case KorxElementGroup::ExternalData:
            external = store.beginExternalData(attributes(atts));
            return numbersLeaf(*element);
        default:
            return numbersLeaf(*element);
        }
    }

    void startElement(const char* rawName, const char** atts)
    {
        inText = false;
        // The reference reader refuses an element with too many attributes.
        for (int i = 0; atts[i] != nullptr; i += 2)
            if (i / 2 >= kMaxAttributes)
                return decline();
        if (skipDepth > 0) {
            ++skipDepth;
            if (++depth > kMaxDepth || !asciiNames(splitName(rawName), atts))
                decline();
            return;
        }
        const Ctx ctx = top();
        if (!poll(ctx))
            return;
        if (++depth > kMaxDepth)
            return decline();
        const Name n = splitName(rawName);
        if (!asciiNames(n, atts))
            return decline();
        switch (ctx) {
        case Ctx::Doc:
            if (is(n, element::kRoot)) {
                sawRoot = true;
                QString error;
                if (!store.readRootVersion(attributes(atts), &error))
                    return decline();
                stack.push_back(Ctx::Korx);
            } else {
                skip();
            }
            return;
        case Ctx::Korx:
            if (is(n, element::kKor)) {
                store.takeKorAttributes(attributes(atts));
                skip();
            } else if (is(n, element::kSubject)) {
                host.beginSubject();
                if (!store.takeSubjectAttributes(attributes(atts)))
                    return decline();
                stack.push_back(Ctx::Subject);
            } else {
                skip();
            }
            return;
        case Ctx::Subject:
            if (is(n, element::kComment)) {
                comment.clear();
                stack.push_back(Ctx::Comment);
            } else if (is(n, element::kSegments)) {
                store.head.segmentPoints.clear();
                store.head.sensorIndexList.clear();
                store.head.segmentNames.clear();
                stack.push_back(Ctx::Segments);
            } else if (is(n, element::kFingerTrackingSegmentsLeft) || is(n, element::kFingerTrackingSegmentsRight)) {
                fingerHand = is(n, element::kFingerTrackingSegmentsLeft) ? DvHandId_Left : DvHandId_Right;
                if (fingerHand == DvHandId_Left) {
                    store.head.fingerSegmentNamesLeft.clear();
                    store.head.fingerPointsLeft.clear();
                } else {
                    store.head.fingerSegmentNamesRight.clear();
                    store.head.fingerPointsRight.clear();
                }
                stack.push_back(Ctx::FingerSegments);
            } else if (is(n, element::kSensors)) {
                stack.push_back(Ctx::Sensors);
            } else if (is(n, element::kJoints)) {
                store.head.joints.resize(0);
                stack.push_back(Ctx::Joints);
            } else if (is(n, element::kFrames)) {
                host.beginFrames();
                stack.push_back(Ctx::Frames);
            } else if (is(n, element::kExternalChannels)) {
                stack.push_back(Ctx::Channels);
            } else {
                skip();
            }
            return;
        case Ctx::Comment:
            skip();
            return;
        case Ctx::Segments:
        case Ctx::FingerSegments:
            if (is(n, element::kSegment)) {
                const bool fingers = ctx == Ctx::FingerSegments;
                segmentFingers = fingers;
                segmentNames = !fingers ? &store.head.segmentNames
                               : fingerHand == DvHandId_Left ? &store.head.fingerSegmentNamesLeft
                                                             : &store.head.fingerSegmentNamesRight;
                segmentLists = !fingers ? &store.head.segmentPoints
                               : fingerHand == DvHandId_Left ? &store.head.fingerPointsLeft
                                                             : &store.head.fingerPointsRight;
                segmentLabel = labelOf(atts);
                segmentIndex = int(segmentNames->size());
                stack.push_back(Ctx::Segment);
            } else {
                skip();
            }
            return;
        case Ctx::Segment:
            if (is(n, element::kPoints)) {
                segmentLists->append(TavPointArray());
                stack.push_back(Ctx::Points);
            } else {
                skip();
            }
            return;
        case Ctx::Points:
            if (is(n, element::kPoint)) {
                pointLabel = labelOf(atts);
                positionName = QLatin1String(store.head.formatVersion >= 4 || segmentFingers ? element::kBodyPosition
                                                                                : element::kSegmentPosition);
                acceptPosS = store.head.formatVersion < 4;
                positionText.clear();
                stack.push_back(Ctx::Point);
            } else {
                skip();
            }
            return;
        case Ctx::Point:
            if ((n.localSize == size_t(positionName.size()) &&
                 std::memcmp(n.local, positionName.data(), n.localSize) == 0) ||
                (acceptPosS && is(n, element::kSegmentPosition)))
                textLeaf(TextKind::Position);
            else
                skip();
            return;
        case Ctx::Sensors:
            if (is(n, element::kSensor))
                store.takeSensor(attributes(atts));
            skip();
            return;
        case Ctx::Joints:
            if (is(n, element::kJoint)) {
                jointLabel = labelOf(atts);
                connectors[0].clear();
                connectors[1].clear();
                stack.push_back(Ctx::Joint);
            } else {
                skip();
            }
            return;
        case Ctx::Joint:
            if (is(n, element::kConnector1))
                textLeaf(TextKind::Connector1);
            else if (is(n, element::kConnector2))
                textLeaf(TextKind::Connector2);
            else
                skip();
            return;
        case Ctx::Channels:
            if (is(n, element::kChannel)) {
                QXmlStreamAttributes a;
                if (!channelAttributes(atts, a))
                    return;
                store.head.externalChannelAttributes.append(a);
            }
            skip();
            return;
        case Ctx::Frames:
            if (is(n, element::kFrame)) {
                const QXmlStreamAttributes a = attributes(atts);
                frameType = a.value(QLatin1String("type")).toString();
                store.beginFrame(a);
                stack.push_back(Ctx::Frame);
            } else {
                skip();
            }
            return;
        case Ctx::Frame:
            startFrameChild(n, atts);
            return;
        case Ctx::Numbers:
        case Ctx::Text:
            // The reference reader takes their text with an error for a
            // child element.
            return decline();
        }
    }

    void endNumbers()
    {
        if (!carry.empty()) {
            appendNumbersUtf8(carry.data(), carry.data() + carry.size(), numbers, numberLimit, numberTotal);
            carry.clear();
        }
        if (numberElement->group == KorxElementGroup::ExternalData) {
            store.fillExternalData(external, numbers);
            external = ExternalData();
        } else {
            store.markElement(*numberElement);
            store.fillNumbers(*numberElement, numbers, numberTotal);
        }
    }

    void endText()
    {
        switch (textKind) {
        case TextKind::Position:
            positionText = parts.text();
            break;
        case TextKind::Connector1:
        case TextKind::Connector2:
            connectors[textKind == TextKind::Connector1 ? 0 : 1] =
                parts.text().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            break;
        case TextKind::FootContacts:
            store.fillFootContacts(parts.text());
            break;
        case TextKind::Marker:
            store.fillMarker(QString::fromUtf8(text.data(), qsizetype(text.size())));
            break;
        }
    }

    void endElement()
    {
        inText = false;
        if (skipDepth > 0) {
            --skipDepth;
            --depth;
            return;
        }
        const Ctx ctx = top();
        if (!poll(ctx))
            return;
        --depth;
        stack.pop_back();
        switch (ctx) {
        case Ctx::Comment:
            store.head.userComment += QString::fromUtf8(comment.data(), qsizetype(comment.size()));
            break;
        case Ctx::Segment:
            segmentNames->append(segmentLabel);
            break;
        case Ctx::Point: {
            const QString error = store.finishPoint(segmentIndex, segmentLists->last(), pointLabel,
                                                 positionText,
                                                 positionName);
            if (!error.isEmpty())
                decline();
            break;
        }
        case Ctx::Joint:
            if (!store.finishJoint(jointLabel, connectors).isEmpty())
                decline();
            break;
        case Ctx::FingerSegments:
            store.finishFingerTrackingSegments();
            break;
        case Ctx::Frame:
            store.endFrame(frameType);
            break;
        case Ctx::Numbers:
            endNumbers();
            break;
        case Ctx::Text:
            endText();
            break;
        default:
            break;
        }
    }

    // A part longer than kMaxNumberLength characters reads as no number:
    // this many bytes of it stand for it.
    static constexpr size_t kMaxNumberCarry = 4 * (kMaxNumberLength + 1);

    void feedNumbers(const char* s, int len)
    {
        const char* const e = s + len;
        if (!carry.empty()) {
            const char* blank = static_cast<const char*>(std::memchr(s, ' ', size_t(len)));
            if (!blank) {
                // A part past what is stored is only counted: one byte
                // stands for it, however long it is.
                if (numbers.size() < numberLimit)
                    carry.append(s, std::min(size_t(len), kMaxNumberCarry - std::min(kMaxNumberCarry, carry.size())));
                return;
            }
            carry.append(s, std::min(size_t(blank - s), kMaxNumberCarry - std::min(kMaxNumberCarry, carry.size())));
            appendNumbersUtf8(carry.data(), carry.data() + carry.size(), numbers, numberLimit, numberTotal);
            carry.clear();
            s = blank;
        }
        const char* last = static_cast<const char*>(memrchr(s, ' ', size_t(e - s)));
        if (!last) {
            carry.assign(s, std::min<size_t>(numbers.size() < numberLimit ? kMaxNumberCarry : 1, size_t(e - s)));
            return;
        }
        appendNumbersUtf8(s, last, numbers, numberLimit, numberTotal);
        carry.assign(last + 1,
                     std::min<size_t>(numbers.size() < numberLimit ? kMaxNumberCarry : 1, size_t(e - last - 1)));
    }

    void characters(const char* s, int len)
    {
        if (skipDepth > 0) {
            inText = true;
            return;
        }
        const Ctx ctx = top();
        if (!inText) {
            inText = true;
            if (!poll(ctx))
                return;
        }
        switch (ctx) {
        case Ctx::Numbers:
            feedNumbers(s, len);
            break;
        case Ctx::Text:
            // Of all but a marker only the first parts count.
            if (textKind == TextKind::Marker)
                text.append(s, size_t(len));
            else
                parts.feedUtf8(s, len);
            break;
        case Ctx::Comment:
            comment.append(s, size_t(len));
            break;
        default:
            break;
        }
    }

    // A comment, a processing instruction or the start of a CDATA section:
    // a token of its own.
    void otherToken()
    {
        inText = false;
        if (skipDepth > 0)
            return;
        poll(top());
    }

    // Reads one start tag's event: its name, then its attributes' names and
    // values.
    void startEvent(const char* p, const char* e)
    {
        tag.clear();
        while (p < e) {
            tag.push_back(p);
            p += std::strlen(p) + 1;
        }
        tag.push_back(nullptr);
        startElement(tag[0], tag.data() + 1);
    }

    // Reads the events of one block, until the reading stops.
    bool readBlock(const Block& block)
    {
        const char* p = block.bytes.get();
        const char* const end = p + block.used;
        while (p < end && !stopped) {
            EventHead head;
            std::memcpy(&head, p, sizeof head);
            const char* const data = p + sizeof head;
            p = data + head.size;
            eventOffset = head.offset;
            switch (head.kind) {
            case Event::Start:
                startEvent(data, p);
                break;
            case Event::End:
                endElement();
                break;
            case Event::Characters:
                characters(data, int(head.size));
                break;
            case Event::Token:
                otherToken();
                break;
            case Event::CdataStart:
                otherToken();
                // The section's text is the token just begun.
                inText = true;
                break;
            case Event::CdataEnd:
                inText = false;
                break;
            case Event::Decline:
                decline();
                break;
            case Event::Finish:
                return true;
            }
        }
        return false;
    }

    void run()
    {
        const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
            XML_ParserCreateNS("UTF-8", kSeparator), &XML_ParserFree);
        if (!parser) {
            declined = true;
            return;
        }
        // The document loop polls before its first token.
        if (host.aborting()) {
            stopped = true;
            return;
        }
        EventQueue queue;
        Parse parse(file, queue, parser.get());
        std::thread parsing;
        try {
            parsing = std::thread([&parse] { parse.run(); });
        } catch (const std::system_error&) {
            declined = true;
            return;
        }
        {
            // The parse stops with the reading, however that ends.
            struct Join {
                EventQueue& queue;
                std::thread& thread;
                ~Join()
                {
                    queue.cancel();
                    thread.join();
                }
            } join{queue, parsing};
            bool finished = false;
            while (!stopped && !finished) {
                Block& block = queue.next();
                finished = readBlock(block);
                queue.giveBack(block);
            }
        }
        // The parse thread's failure is the read's, thrown here.
        if (parse.failure)
            std::rethrow_exception(parse.failure);
        // A document without a korx root is left to the reference reader.
        if (!stopped && !declined && !sawRoot)
            declined = true;
    }
};

} // namespace

qint64 crowdedElementOffset(QFile& file)
{
    // expat counts an element's attributes as it meets them (its duplicate
    // check is linear), in whatever encoding the document declares.
    struct Scan {
        XML_Parser parser = nullptr;
        qint64 at = -1;
        static void onStart(void* data, const char*, const char** atts)
        {
            auto* scan = static_cast<Scan*>(data);
            int n = 0;
            while (atts[2 * n] != nullptr)
                ++n;
            if (n > kMaxAttributes) {
                scan->at = XML_GetCurrentByteIndex(scan->parser);
                XML_StopParser(scan->parser, XML_FALSE);
            }
        }
    } scan;
    if (!file.isOpen())
        return -1;
    scan.parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!scan.parser)
        return -1;
    XML_SetUserData(scan.parser, &scan);
    XML_SetStartElementHandler(scan.parser, &Scan::onStart);
    file.seek(0);
    std::vector<char> buffer(kChunkBytes);
    // expat is not given markup too long (it would hold it whole): the
    // reference reader ends before it.
    MarkupScan markup;
    for (;;) {
        qint64 n = file.read(buffer.data(), kChunkBytes);
        if (n > 0) {
            const qint64 scanned = markup.scan(buffer.data(), n);
            if (markup.overlongAt() >= 0) {
                XML_Parse(scan.parser, buffer.data(), int(scanned), XML_FALSE);
                break;
            }
        }
        if (n < 0 || XML_Parse(scan.parser, buffer.data(), int(n), n == 0) != XML_STATUS_OK || n == 0)
            break;
    }
    XML_ParserFree(scan.parser);
    file.seek(0);
    return scan.at;
}

namespace {

class ExpatReader final : public Reader
{
public:
    ReadResult read(QFile& file, Store& store, ReadHost& host) const override
    {
        FastReader reader(file, store, host);
        reader.run();
        ReadResult result;
        result.declined = reader.declined;
        result.sawRoot = reader.sawRoot;
        return result;
    }
};

} // namespace

const Reader& fastReader()
{
    static const ExpatReader reader;
    return reader;
}

} // namespace korx
