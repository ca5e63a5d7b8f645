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
#include <cstring>
#include <string>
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

struct FastReader {
    enum class Ctx : quint8 {
        Doc, Korx, Subject, Comment, Segments, Segment, Points, Point, Sensors, Joints, Joint, FingerSegments,
        Channels, Frames, Frame, Numbers, Text,
    };
    enum class TextKind : quint8 { Position, Connector1, Connector2, FootContacts, Marker };

    QFile& file;
    Store& store;
    ReadHost& host;
    XML_Parser parser = nullptr;
    std::vector<Ctx> stack{Ctx::Doc};
    int skipDepth = 0;
    int depth = 0;
    bool stopped = false;
    bool declined = false;
    bool sawRoot = false;
    // The last event was character data: more of it is the same token.
    bool inText = false;
    // Progress: bytes of the chunks parsed before, less their UTF-16 units.
    qint64 deficitBefore = 0;
    qint64 lastOffset = 0;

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

    void stop()
    {
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
    }
    void decline()
    {
        declined = true;
        stop();
    }

    // The UTF-16 offset of the current event, as the reference reader's
    // character offset counts (near enough for a progress bar).
    qint64 characterOffset()
    {
        qint64 offset = qint64(XML_GetCurrentByteIndex(parser)) - deficitBefore;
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

    static FastReader& of(void* data) { return *static_cast<FastReader*>(data); }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts)
    {
        FastReader& r = of(data);
        if (!r.stopped)
            r.startElement(name, atts);
    }
    static void XMLCALL onEnd(void* data, const XML_Char*)
    {
        FastReader& r = of(data);
        if (!r.stopped)
            r.endElement();
    }
    static void XMLCALL onCharacters(void* data, const XML_Char* s, int len)
    {
        FastReader& r = of(data);
        if (!r.stopped)
            r.characters(s, len);
    }
    static void XMLCALL onComment(void* data, const XML_Char*)
    {
        FastReader& r = of(data);
        if (!r.stopped)
            r.otherToken();
    }
    static bool ascii(const char* s)
    {
        for (; s && *s; ++s)
            if (static_cast<unsigned char>(*s) >= 0x80)
                return false;
        return true;
    }
    static void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char*)
    {
        FastReader& r = of(data);
        if (r.stopped)
            return;
        if (!ascii(target))
            return r.decline();
        r.otherToken();
    }
    static void XMLCALL onNamespace(void* data, const XML_Char* prefix, const XML_Char*)
    {
        FastReader& r = of(data);
        if (!r.stopped && !ascii(prefix))
            r.decline();
    }
    static void XMLCALL onCdataStart(void* data)
    {
        FastReader& r = of(data);
        if (r.stopped)
            return;
        r.otherToken();
        // The section's text is the token just begun.
        r.inText = true;
    }
    static void XMLCALL onCdataEnd(void* data) { of(data).inText = false; }
    static void XMLCALL onXmlDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                                         int standalone)
    {
        FastReader& r = of(data);
        if (r.stopped)
            return;
        if (!version || std::strcmp(version, "1.0") != 0 || standalone != -1 ||
            (encoding && qstricmp(encoding, "UTF-8") != 0))
            r.decline();
    }
    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        FastReader& r = of(data);
        if (!r.stopped)
            r.decline();
    }

    void run()
    {
        parser = XML_ParserCreateNS("UTF-8", kSeparator);
        if (!parser) {
            declined = true;
            return;
        }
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

        // The document loop polls before its first token.
        if (host.aborting())
            stopped = true;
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
        qint64 n = stopped ? 0 : readChunk(current, &currentDeficit);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(current.data());
        // Only UTF-8 that begins with markup: no byte-order mark, no UTF-16,
        // no empty file.
        if (!stopped && (n < 2 || bytes[0] != '<' || bytes[1] == 0))
            declined = true;
        while (!stopped && !declined) {
            qint64 aheadDeficit = 0;
            const qint64 next = n == 0 ? 0 : readChunk(ahead, &aheadDeficit);
            if (next < 0) {
                declined = true;
                break;
            }
            const XML_Status status = XML_Parse(parser, current.data(), int(n), next == 0);
            deficitBefore += currentDeficit;
            if (stopped)
                break;
            if (status != XML_STATUS_OK) {
                declined = true;
                break;
            }
            if (next == 0)
                break;
            current.swap(ahead);
            n = next;
            currentDeficit = aheadDeficit;
        }
        XML_ParserFree(parser);
        parser = nullptr;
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
