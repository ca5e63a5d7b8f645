// The TUS 1.0.0 uploader against the loopback TUS server of tus_fixtures.h:
// the requests on the wire, the chunk edge cases, a table of injected faults,
// credentials and origins, bounded retries, and the calls from other threads
// (this file also runs under ThreadSanitizer).
#include "tus_fixtures.h"

#include "update/netmanager.h"
#include "upload/tusuploader.h"

#include <davrel_variant.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

using tus_test::Fault;
using tus_test::quickPolicy;
using tus_test::Recorded;
using tus_test::Rule;
using tus_test::TusServer;
using tus_test::Watch;

namespace {

// Each test gets its own fixture object, so its own temporary folder, which QTemporaryDir removes
// when the fixture is destroyed. The uploaders and servers are locals of the test bodies and are
// gone by then, so no upload still holds a file there.
class Tus : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on to
    // build paths from a folder that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Returns the path even when writing failed: the ASSERT macros need a function returning void,
    // so the failure is recorded with EXPECT and the test runs on.
    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(tus_test::writeFile(path, bytes));
        return path;
    }

    QTemporaryDir m_dir;
};

// The offsets in the order the server recorded the requests. Text that is not a number turns into
// 0 in toLongLong, so a 0 in the result does not by itself prove that the client sent a valid
// header.
std::vector<qint64> offsetsOf(const std::vector<Recorded>& patches)
{
    std::vector<qint64> out;
    for (const Recorded& r : patches)
        out.push_back(r.header("Upload-Offset").toLongLong());
    return out;
}

// The offsets with repeats in a row folded: Qt itself sends a request once
// more when its connection closes before any answer, so a chunk cut by the
// server may reach it twice (the second time at a stale offset, which it
// refuses with 409, or again cut).
std::vector<qint64> foldedOffsetsOf(const std::vector<Recorded>& patches)
{
    std::vector<qint64> out = offsetsOf(patches);
    // std::unique drops neighbours that are equal and leaves the rest alone: {0, 1000, 1000, 2000}
    // becomes {0, 1000, 2000}, while {0, 1000, 0} would stay as it is, so a real step backwards
    // still shows.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Taken from the header the client announced, not from the bytes that arrived. With a fault that
// cuts a body the two differ.
std::vector<qint64> lengthsOf(const std::vector<Recorded>& patches)
{
    std::vector<qint64> out;
    for (const Recorded& r : patches)
        out.push_back(r.header("Content-Length").toLongLong());
    return out;
}

std::string text(TusState s)
{
    std::ostringstream os;
    os << s;
    return os.str();
}

} // namespace

// ---------------------------------------------------------------- pure parts

TEST(TusState, TextForms)
{
    EXPECT_EQ(text(TusState::Init), "TusState::Init(0)");
    EXPECT_EQ(text(TusState::Start), "TusState::Start(1)");
    EXPECT_EQ(text(TusState::Patch), "TusState::Patch(2)");
    EXPECT_EQ(text(TusState::Finish), "TusState::Finish(3)");
    EXPECT_EQ(text(TusState::Error), "TusState::Error(4)");
    // 7 is none of the five named states, so this reaches the fallback text of the stream
    // operator, which shows the bare number.
    EXPECT_EQ(text(static_cast<TusState>(7)), "Unknown case: 7");
}

TEST(TusMetadata, PairsAreBase64OfTheRawJsonText)
{
    QString md;
    // The value goes in as its bare text: YSBi is Base64 of the three bytes of a b, without the
    // quotes a JSON string would carry. In the same way 42 is encoded as its two digits, which
    // gives one padding sign, and true as four letters, which gives two.
    TusUploader::appendMetaData(md, QStringLiteral("k1"), davrel::Variant("a b"));
    EXPECT_EQ(md, QStringLiteral("k1 YSBi")) << "no leading comma";
    TusUploader::appendMetaData(md, QStringLiteral("k2"), davrel::Variant(42));
    EXPECT_EQ(md, QStringLiteral("k1 YSBi,k2 NDI="));
    TusUploader::appendMetaData(md, QStringLiteral("flag"), davrel::Variant(true));
    EXPECT_EQ(md, QStringLiteral("k1 YSBi,k2 NDI=,flag dHJ1ZQ=="));
    // Keys TUS does not allow are not appended.
    for (const char* bad : {"", "a b", "a,b", "gr\xc3\xbc\xc3\x9f"}) {
        // Starting from a filled text shows both possible slips, an added pair and a lone trailing
        // comma. In the header a space divides key from value and a comma divides pairs, so a key
        // holding either would change how the server splits the list; the other two bad keys are
        // the empty one and one with non-ASCII letters.
        QString same = QStringLiteral("x eQ==");
        TusUploader::appendMetaData(same, QString::fromUtf8(bad), davrel::Variant("y"));
        EXPECT_EQ(same, QStringLiteral("x eQ==")) << bad;
    }
}

TEST(TusChunkSize, DefaultsAndBounds)
{
    // No upload is started in this test, so the address is never contacted; an uploader can be
    // configured and asked for its settings before any start.
    TusUploader u(QStringLiteral("http://127.0.0.1:1/files"));
    // 33554432 is 32 * 1024 * 1024, the size used until setChunkSize names another.
    EXPECT_EQ(u.chunkSize(), 33554432);
    // Zero and negative sizes select the default, and sizes above 2147483647, the largest signed
    // 32-bit number, are cut to it: 2147483648 is the first value that changes. The smallest size
    // taken as given is 1. The LL suffix is needed because shifting a 32-bit int by 40 is
    // undefined.
    const struct {
        qint64 in, out;
    } cases[] = {{-5, 33554432}, {0, 33554432}, {1, 1}, {4194304, 4194304},
                 {2147483647, 2147483647}, {2147483648LL, 2147483647}, {1LL << 40, 2147483647}};
    for (const auto& c : cases) {
        u.setChunkSize(c.in);
        EXPECT_EQ(u.chunkSize(), c.out) << c.in;
    }
    const TusRetryPolicy p = u.retryPolicy();
    EXPECT_EQ(p.retryDelayMs, 5000);
    // Just the sign is checked, so the default number of retries can be tuned without touching
    // this test, while the 5000 ms first delay is pinned.
    EXPECT_GT(p.maxRetries, 0);
    EXPECT_EQ(u.getState(), TusState::Init);
}

TEST(TusLocation, ResolvedAgainstTheEndpoint)
{
    // The endpoint has a port, a folder and no trailing slash, so each kind of reference gives a
    // different result. A relative files/abc replaces the last segment: /api/files becomes
    // /api/files/abc, not /api/files/files/abc. A leading slash replaces the whole path, and a
    // leading double slash keeps the scheme alone, dropping port 8443.
    const QUrl endpoint(QStringLiteral("https://up.example.com:8443/api/files"));
    const struct {
        const char* location;
        const char* url;
    } cases[] = {
        {"https://other.example.org/x/1", "https://other.example.org/x/1"},
        {"http://up.example.com:8443/y", "http://up.example.com:8443/y"},
        {"//h2.example.net/p/2", "https://h2.example.net/p/2"},
        {"/p/3", "https://up.example.com:8443/p/3"},
        {"files/abc", "https://up.example.com:8443/api/files/abc"},
        {"  /padded  ", "https://up.example.com:8443/padded"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TusUploader::resolveLocation(endpoint, c.location).toString().toStdString(), std::string(c.url))
            << c.location;
    // By the URL rules an empty reference means the base itself, so plain resolution would send
    // the chunks to the creation address. An empty or blank Location must therefore come out as
    // invalid, which the caller can detect.
    EXPECT_FALSE(TusUploader::resolveLocation(endpoint, "").isValid());
    EXPECT_FALSE(TusUploader::resolveLocation(endpoint, "   ").isValid());
}

TEST(TusCredentials, OnlyToTheEndpointsOriginAndNeverInPlainTextToAnotherHost)
{
    // Scheme, host and port together decide, and the path plays no part. A missing port counts as
    // the scheme's default, so https without a port equals :443, and host names compare without
    // regard to case.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } origins[] = {
        {"https://h.example/a", "https://h.example:443/b", true},
        {"https://h.example/a", "https://H.EXAMPLE/b", true},
        {"https://h.example/a", "http://h.example/a", false},
        {"https://h.example/a", "https://h.example:444/a", false},
        {"https://h.example/a", "https://evil.example/a", false},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/zzz", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
    };
    for (const auto& o : origins)
        EXPECT_EQ(TusUploader::sameOrigin(QUrl(o.a), QUrl(o.b)), o.same) << o.a << " " << o.b;

    const struct {
        const char* url;
        bool secure;
    } transports[] = {
        {"https://up.example.com/f", true}, {"http://up.example.com/f", false}, {"http://192.0.2.7/f", false},
        {"http://127.0.0.1:9/f", true},     {"http://127.8.9.10/f", true},      {"http://[::1]:9/f", true},
        {"http://localhost:9/f", true},     {"ftp://127.0.0.1/f", false},
    };
    for (const auto& t : transports)
        EXPECT_EQ(TusUploader::secureForCredentials(QUrl(t.url)), t.secure) << t.url;

    // fillAuthentication by the request's URL, for an https endpoint.
    TusUploader u(QStringLiteral("https://up.example.com/files"));
    // Setting the credentials does not attach them to anything yet; fillAuthentication decides for
    // each request by comparing its URL with the endpoint given to the constructor.
    u.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
    const struct {
        const char* url;
        bool gets;
    } requests[] = {
        {"https://up.example.com/files/1", true},
        {"https://up.example.com:443/files/1", true},
        {"http://up.example.com/files/1", false},
        {"https://cdn.example.net/files/1", false},
    };
    for (const auto& r : requests) {
        // A new request for every row, so that a header set for an accepted URL cannot carry over
        // into the next row.
        QNetworkRequest request{QUrl(QString::fromLatin1(r.url))};
        u.fillAuthentication(request);
        // rawHeader gives an empty array for a header that is not set, so the comparison is false
        // then and one line covers both the rows that get the header and those that do not. Token
        // and key must go together or not at all.
        EXPECT_EQ(request.rawHeader("Authorization") == "Bearer tok", r.gets) << r.url;
        EXPECT_EQ(request.rawHeader("Ocp-Apim-Subscription-Key") == "key", r.gets) << r.url;
    }
    // A plain-http endpoint elsewhere than on this machine gets none.
    TusUploader plain(QStringLiteral("http://up.example.com/files"));
    plain.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
    // This URL has the same origin as its endpoint, so the origin check passes and it is the
    // transport rule alone that must hold the headers back.
    QNetworkRequest request{QUrl(QStringLiteral("http://up.example.com/files/1"))};
    plain.fillAuthentication(request);
    EXPECT_FALSE(request.hasRawHeader("Authorization"));
    EXPECT_FALSE(request.hasRawHeader("Ocp-Apim-Subscription-Key"));
    // Empty texts: no header.
    u.setAuthentication(QString(), QStringLiteral("key"));
    // The later setAuthentication replaces the pair as a whole: the token from the first call must
    // not linger when the new one is empty, while the key is still sent.
    QNetworkRequest keyOnly{QUrl(QStringLiteral("https://up.example.com/files/1"))};
    u.fillAuthentication(keyOnly);
    EXPECT_FALSE(keyOnly.hasRawHeader("Authorization"));
    EXPECT_EQ(keyOnly.rawHeader("Ocp-Apim-Subscription-Key"), "key");
}

// ---------------------------------------------------------------- on the wire

TEST_F(Tus, UploadsInChunksWithTheProtocolsHeaders)
{
    // Declared before the uploader and the Watch, so it is destroyed after them: locals go in
    // reverse order, and the uploader never outlives the server it talks to.
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QByteArray bytes = tus_test::testBytes(2500);
    // 2500 bytes at a chunk size of 1000 give two full chunks and a rest of 500, so both a full
    // and a short last chunk are on the wire.
    const QString file = makeFile(QStringLiteral("a.bin"), bytes);
    TusUploader u(server.endpoint());
    u.setChunkSize(1000);
    u.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
    // Attached before the start, so that no signal of the upload can pass before it is listening.
    Watch w(&u);
    QString md;
    TusUploader::appendMetaData(md, QStringLiteral("filename"), davrel::Variant("a.bin"));
    ASSERT_TRUE(u.startUploadFile(file, md));
    // The state has to be Start as soon as the call returns, before any answer of the server has
    // been handled; callers can rely on it to see that the uploader is taken.
    EXPECT_EQ(u.getState(), TusState::Start);
    ASSERT_TRUE(w.wait());
    // Checked with ASSERT and the failure's reason, as the checks below would otherwise report
    // many missing requests instead of the one cause.
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    EXPECT_EQ(w.path, file);
    EXPECT_EQ(u.getState(), TusState::Finish);
    EXPECT_EQ(u.serverFilePath(), server.endpoint() + QStringLiteral("/u1"));
    EXPECT_EQ(server.data(), bytes);
    // Went through in one pass: the digest of what was sent is known.
    EXPECT_EQ(u.sentSha256().toHex(), tus_test::sha256(server.data()));

    const auto posts = server.requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/files");
    EXPECT_EQ(posts[0].header("Tus-Resumable"), "1.0.0");
    EXPECT_EQ(posts[0].header("Upload-Length"), "2500");
    EXPECT_EQ(posts[0].header("Upload-Metadata"), "filename YS5iaW4=");
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(posts[0].header("Ocp-Apim-Subscription-Key"), "key");
    // Creation carries no file data: the POST announces the length, and the bytes follow in the
    // PATCH requests.
    EXPECT_EQ(posts[0].header("Content-Length"), "0");

    const auto patches = server.requests("PATCH");
    EXPECT_EQ(offsetsOf(patches), (std::vector<qint64>{0, 1000, 2000}));
    EXPECT_EQ(lengthsOf(patches), (std::vector<qint64>{1000, 1000, 500}));
    for (const Recorded& p : patches) {
        EXPECT_EQ(p.path, "/files/u1");
        EXPECT_EQ(p.header("Tus-Resumable"), "1.0.0");
        EXPECT_EQ(p.header("Content-Type"), "application/offset+octet-stream");
        // Counted and not just read, because a second Content-Length would make the end of the
        // body ambiguous for the receiver.
        EXPECT_EQ(p.count("Content-Length"), 1);
        EXPECT_EQ(p.header("Connection").toLower(), "keep-alive");
        EXPECT_EQ(p.header("Authorization"), "Bearer tok");
        EXPECT_EQ(p.header("Ocp-Apim-Subscription-Key"), "key");
        EXPECT_EQ(p.status, 204);
        // A request straight to a server names just the path; the absolute form with scheme and
        // host belongs to requests sent to a proxy.
        EXPECT_FALSE(p.absoluteForm);
    }
    // The chunks follow one another on one kept connection.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[1].connection, patches[0].connection);
    EXPECT_EQ(patches[2].connection, patches[0].connection);
    EXPECT_TRUE(server.requests("HEAD").empty()) << "no failure, no offset request";

    // Progress: within 0..100, never backwards, ending at 100 with the file's size.
    ASSERT_FALSE(w.progress.empty());
    // Starting at 0 also rules out the indeterminate -1 for this file, a value that ChunkEdgeCases
    // tolerates.
    int last = 0;
    for (const auto& p : w.progress) {
        EXPECT_GE(p.percent, last);
        EXPECT_LE(p.percent, 100);
        EXPECT_GE(p.bytesPerSecond, 0);
        EXPECT_LE(p.sent, 2500);
        last = p.percent;
    }
    EXPECT_EQ(w.progress.back().percent, 100);
    EXPECT_EQ(w.progress.back().sent, 2500);
}

TEST_F(Tus, WithoutCredentialsOrMetadataThoseHeadersAreLeftOut)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QString file = makeFile(QStringLiteral("b.bin"), tus_test::testBytes(10));
    TusUploader u(server.endpoint());
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    // Without a method filter, so the rule is checked for the creation and for the chunks, which
    // are sent in different ways.
    for (const Recorded& r : server.requests()) {
        EXPECT_FALSE(r.has("Authorization")) << r.method.constData();
        EXPECT_FALSE(r.has("Ocp-Apim-Subscription-Key")) << r.method.constData();
        EXPECT_FALSE(r.has("Upload-Metadata")) << r.method.constData();
    }
}

// The chunk edge cases of the default chunk size, and the empty file.
TEST_F(Tus, ChunkEdgeCases)
{
    const qint64 mib32 = 33554432;
    // One byte over the limit must cost a second chunk of one byte, and exactly 32 MiB must not
    // cause an empty extra one. An empty file still sends a single PATCH of length 0 at offset 0.
    const struct {
        const char* name;
        qint64 size;
        std::vector<qint64> offsets;
        std::vector<qint64> lengths;
    } cases[] = {
        {"exactly 32 MiB", mib32, {0}, {mib32}},
        {"32 MiB + 1", mib32 + 1, {0, mib32}, {mib32, 1}},
        {"empty", 0, {0}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with an empty record, so the offsets and lengths read
        // below belong to this case alone.
        TusServer server;
        ASSERT_TRUE(server.startServer());
        const QByteArray bytes = tus_test::testBytes(c.size, 3);
        const QString file = makeFile(QString::fromLatin1(c.name), bytes);
        TusUploader u(server.endpoint());
        // A size that is not positive selects the default of 32 MiB, so the table's sizes sit
        // right at the edge of one chunk.
        u.setChunkSize(-5);
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait(60000));
        ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
        EXPECT_EQ(u.getState(), TusState::Finish);
        EXPECT_EQ(server.requests("POST").at(0).header("Upload-Length"), QByteArray::number(c.size));
        const auto patches = server.requests("PATCH");
        EXPECT_EQ(offsetsOf(patches), c.offsets);
        EXPECT_EQ(lengthsOf(patches), c.lengths);
        EXPECT_EQ(tus_test::sha256(server.data()), tus_test::sha256(bytes));
        // Indeterminate (-1) or 0..100, never a division by zero; 100 at the end.
        ASSERT_FALSE(w.progress.empty());
        for (const auto& p : w.progress) {
            EXPECT_GE(p.percent, -1);
            EXPECT_LE(p.percent, 100);
            EXPECT_GE(p.total, -1);
        }
        // For the empty file this is the 0 of 0 case: percent must be 100 although there is no
        // total to divide by.
        EXPECT_EQ(w.progress.back().percent, 100);
        EXPECT_EQ(w.progress.back().sent, c.size);
    }
}

// ------------------------------------------------------- fault-injection table

TEST_F(Tus, InjectedFaults)
{
    // 3500 bytes at a chunk size of 1000 give the undisturbed offsets 0, 1000, 2000 and 3000, the
    // last chunk holding 500. Rows that resume at an odd offset keep stepping by 1000 from there.
    const QByteArray bytes = tus_test::testBytes(3500, 11);
    const QString file = makeFile(QStringLiteral("faults.bin"), bytes);
    struct Case {
        const char* name;
        // A rule reads as method, which request of that method it hits (1 for the first, 0 for
        // every one), fault, status, byte count and text. So {"PATCH", 2, Fault::Drop, 0, 400}
        // cuts the connection after 400 bytes of the second chunk.
        std::vector<Rule> rules;
        bool finishes;
        const char* reason;                // a part of the failure's reason
        std::vector<qint64> patchOffsets;  // when not empty: the offsets of the PATCH requests
        // Each failed chunk that is tried again is preceded by a HEAD for the server's offset, so
        // this number counts the chunk retries. That matters because repeated PATCH offsets are
        // folded before the comparison: for a chunk that never gets through, the four HEADs are
        // what proves four retries.
        int heads;                         // HEAD requests expected (-1: any)
        // 2 where the creation itself fails in a way that passes and is sent again; a failure
        // among the chunks must not create a second upload.
        int posts;
    };
    // Statuses 503, 423 and 409, a cut, a stall and an unreadable answer are retried; 500, 403,
    // 413, a redirect or a wrong success code end the upload at once. After a drop at 400 bytes
    // the HEAD reports 1400, so the offsets go 1400, 2400, 3400. An answer confirming 300 bytes of
    // a chunk needs no HEAD, as it already names 1300, but one confirming no byte counts as a
    // failure. Confirmed offsets outside the chunk just sent, such as 2500 or 999 after 1000, are
    // final errors.
    const Case cases[] = {
        {"creation answered 500", {{"POST", 1, Fault::Status, 500}}, false, "answered 500", {}, 0, 1},
        {"creation answered 403", {{"POST", 1, Fault::Status, 403}}, false, "answered 403", {}, 0, 1},
        {"creation answered 200, not 201", {{"POST", 1, Fault::Status, 200}}, false, "answered 200", {}, 0, 1},
        {"creation without Location", {{"POST", 1, Fault::Status, 201}}, false, "without a Location", {}, 0, 1},
        {"unusable Location", {{"POST", 1, Fault::Location, 0, 0, "ftp://127.0.0.1/files/{id}"}}, false,
         "unusable Location", {}, 0, 1},
        {"creation answered 503 once", {{"POST", 1, Fault::Status, 503}}, true, "", {0, 1000, 2000, 3000}, 0, 2},
        {"creation dropped once", {{"POST", 1, Fault::Drop, 0, 0}}, true, "", {0, 1000, 2000, 3000}, 0, 2},
        {"chunk answered 500", {{"PATCH", 2, Fault::Status, 500}}, false, "answered 500", {0, 1000}, 0, 1},
        {"chunk answered 200, not 204", {{"PATCH", 1, Fault::Status, 200}}, false, "answered 200", {0}, 0, 1},
        // A chunk's redirect is not followed, not even within the origin.
        {"chunk redirected", {{"PATCH", 2, Fault::Status, 307, 0, "Location: /files/elsewhere"}}, false,
         "answered 307", {0, 1000}, 0, 1},
        {"chunk answered 503 once", {{"PATCH", 2, Fault::Status, 503}}, true, "", {0, 1000, 1000, 2000, 3000}, 1, 1},
        {"chunk answered 423 once", {{"PATCH", 2, Fault::Status, 423}}, true, "", {0, 1000, 1000, 2000, 3000}, 1, 1},
        {"chunk answered 409 once", {{"PATCH", 3, Fault::Status, 409}}, true, "", {0, 1000, 2000, 2000, 3000}, 1, 1},
        {"offset beyond the chunk", {{"PATCH", 2, Fault::WrongOffset, 0, 0, "2500"}}, false,
         "confirmed offset 2500 after a chunk of 1000 bytes at offset 1000", {0, 1000}, 0, 1},
        {"offset before the chunk", {{"PATCH", 2, Fault::WrongOffset, 0, 0, "999"}}, false, "confirmed offset 999",
         {0, 1000}, 0, 1},
        {"offset not a number", {{"PATCH", 1, Fault::WrongOffset, 0, 0, "12abc"}}, false, "Upload-Offset \"12abc\"",
         {0}, 0, 1},
        {"server keeps a part of a chunk", {{"PATCH", 2, Fault::StorePartial, 0, 300}}, true, "",
         {0, 1000, 1300, 2300, 3300}, 0, 1},
        {"server keeps no byte of a chunk", {{"PATCH", 2, Fault::StorePartial, 0, 0}}, true, "",
         {0, 1000, 1000, 2000, 3000}, 1, 1},
        {"connection dropped in a chunk", {{"PATCH", 2, Fault::Drop, 0, 400}}, true, "", {0, 1000, 1400, 2400, 3400},
         1, 1},
        {"connection dropped in the last chunk", {{"PATCH", 4, Fault::Drop, 0, 200}}, true, "",
         {0, 1000, 2000, 3000, 3200}, 1, 1},
        {"connection stalled in a chunk", {{"PATCH", 2, Fault::Stall, 0, 300}}, true, "", {0, 1000, 1300, 2300, 3300},
         1, 1},
        {"offset request stalled", {{"PATCH", 2, Fault::Drop, 0, 100}, {"HEAD", 1, Fault::Stall, 0, 0}}, true, "",
         {0, 1000, 1100, 2100, 3100}, 2, 1},
        {"offset request answered 500", {{"PATCH", 2, Fault::Drop, 0, 100}, {"HEAD", 1, Fault::Status, 500}}, false,
         "answered 500", {0, 1000}, 1, 1},
        {"upload gone", {{"PATCH", 2, Fault::Drop, 0, 100}, {"HEAD", 1, Fault::Status, 404}}, false, "gone", {0, 1000},
         1, 1},
        {"server claims more than the file", {{"PATCH", 2, Fault::Drop, 0, 100}, {"HEAD", 1, Fault::WrongOffset, 0, 0, "9999"}},
         false, "holds 9999 bytes of a file of 3500 bytes", {0, 1000}, 1, 1},
        {"offset request without an offset", {{"PATCH", 2, Fault::Drop, 0, 100}, {"HEAD", 1, Fault::Status, 200}}, false,
         "no valid Upload-Offset", {0, 1000}, 1, 1},
        {"every chunk dropped", {{"PATCH", 0, Fault::Drop, 0, 0}}, false, "given up after 4 retries", {0, 0, 0, 0, 0}, 4,
         1},
        {"every chunk answered 503", {{"PATCH", 0, Fault::Status, 503}}, false, "answered 503", {0, 0, 0, 0, 0}, 4, 1},
        {"Location as a path", {{"POST", 1, Fault::Location, 0, 0, "/files/{id}"}}, true, "", {0, 1000, 2000, 3000}, 0,
         1},
        // The connection's own answers: a close after each answer costs no
        // retry; an answer before the body's end ends the chunk; bytes that
        // are not HTTP, or a head without an end, are a failure that passes.
        {"connection closed after each answer", {{"PATCH", 0, Fault::CloseAfter}}, true, "", {0, 1000, 2000, 3000}, 0,
         1},
        {"chunk refused before its body ends", {{"PATCH", 2, Fault::EarlyStatus, 413, 100}}, false, "answered 413",
         {0, 1000}, 0, 1},
        {"chunk answered 503 before its body ends", {{"PATCH", 2, Fault::EarlyStatus, 503, 100}}, true, "",
         {0, 1000, 1000, 2000, 3000}, 1, 1},
        {"answer not HTTP", {{"PATCH", 0, Fault::Raw, 0, 0, "SSH-2.0-OpenSSH_9.2\r\n\r\n"}}, false, "not valid HTTP",
         {0, 0, 0, 0, 0}, 4, 1},
        {"answer head without an end", {{"PATCH", 0, Fault::Raw, 0, 300000, "HTTP/1.1 204 No Content\r\nX-A: b\r\n"}},
         false, "not valid HTTP", {0, 0, 0, 0, 0}, 4, 1},
        {"Location relative", {{"POST", 1, Fault::Location, 0, 0, "files/{id}"}}, true, "", {0, 1000, 2000, 3000}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TusServer server;
        // The rules are in place before the server starts, so the first request can already be hit
        // by one.
        for (const Rule& r : c.rules)
            server.addRule(r);
        ASSERT_TRUE(server.startServer());
        TusUploader u(server.endpoint());
        u.setChunkSize(1000);
        // The table depends on this policy's limit: the text "given up after 4 retries" and the
        // rows with four HEADs follow from it, so a change to quickPolicy has to be carried into
        // those rows.
        u.setRetryPolicy(quickPolicy());
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        // Exactly one end signal, whichever it is; the branches below then check that it is the
        // expected one.
        EXPECT_EQ(w.finished + w.failed, 1);
        if (c.finishes) {
            EXPECT_EQ(w.finished, 1) << w.reason.toStdString();
            EXPECT_EQ(u.getState(), TusState::Finish);
            EXPECT_EQ(tus_test::sha256(server.data()), tus_test::sha256(bytes));
            EXPECT_EQ(w.progress.back().percent, 100);
            // The digest of the bytes sent is known only when no byte went
            // twice and none was skipped; else it is left to the caller.
            const bool onePass = c.heads == 0 && c.patchOffsets == std::vector<qint64>{0, 1000, 2000, 3000};
            // A retried creation still counts as one pass, since no file byte had gone out. The
            // row that keeps 300 bytes shows why HEADs alone do not decide it: it has none, yet
            // bytes 1300 to 1999 went twice, so its digest must be empty.
            EXPECT_EQ(u.sentSha256().toHex(), onePass ? tus_test::sha256(bytes) : QByteArray());
        } else {
            EXPECT_TRUE(u.sentSha256().isEmpty());
            EXPECT_EQ(w.failed, 1);
            EXPECT_EQ(u.getState(), TusState::Error);
            EXPECT_TRUE(w.reason.contains(QString::fromUtf8(c.reason))) << w.reason.toStdString();
        }
        EXPECT_EQ(w.path, file);
        if (!c.patchOffsets.empty()) {
            std::vector<qint64> expected = c.patchOffsets;
            // The table writes out repeats, such as {0, 1000, 1000, 2000, 3000}, to show the
            // course of the upload. They are folded in the same way as the recorded offsets, or
            // the two lists could not match.
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            EXPECT_EQ(foldedOffsetsOf(server.requests("PATCH")), expected);
        }
        if (c.heads >= 0) {
            EXPECT_EQ(int(server.requests("HEAD").size()), c.heads);
        }
        EXPECT_EQ(int(server.requests("POST").size()), c.posts);
        // Nothing more happens after the end.
        const size_t seen = server.requests().size();
        // Time for a retry timer or a late answer left over from the upload to act; a request or a
        // second end signal caused by it shows in the counts below.
        tus_test::settle(60);
        EXPECT_EQ(server.requests().size(), seen);
        EXPECT_EQ(w.finished + w.failed, 1);
    }
}

// -------------------------------------------------------- origins and secrets

// A Location on another origin (here another port) gets the chunks, but not
// the credentials.
TEST_F(Tus, CredentialsStayWithTheEndpointsOrigin)
{
    // Both servers keep their uploads in this one store, so an upload created at the first can
    // receive its chunks at the second, and its bytes can be read through either.
    auto store = std::make_shared<tus_test::Store>();
    TusServer endpoint(store);
    TusServer other(store);
    // Started first because its port is part of the Location that the endpoint's rule hands out.
    ASSERT_TRUE(other.startServer());
    endpoint.addRule({"POST", 1, Fault::Location, 0, 0, other.origin().toLatin1() + "/files/{id}"});
    ASSERT_TRUE(endpoint.startServer());
    const QByteArray bytes = tus_test::testBytes(2100);
    const QString file = makeFile(QStringLiteral("o.bin"), bytes);
    TusUploader u(endpoint.endpoint());
    u.setChunkSize(1000);
    u.setAuthentication(QStringLiteral("secret-token"), QStringLiteral("secret-key"));
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    EXPECT_EQ(u.serverFilePath(), other.endpoint() + QStringLiteral("/u1"));
    EXPECT_EQ(endpoint.data(), bytes);
    // The creation is the one request the endpoint sees, and it does carry the credentials;
    // everything after it goes to the other origin.
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(endpoint.requests()[0].header("Authorization"), "Bearer secret-token");
    const auto patches = other.requests("PATCH");
    ASSERT_EQ(patches.size(), 3u);
    for (const Recorded& r : other.requests()) {
        EXPECT_FALSE(r.has("Authorization"));
        EXPECT_FALSE(r.has("Ocp-Apim-Subscription-Key"));
    }
}

// A redirect to another origin is not followed: the other server sees nothing.
TEST_F(Tus, RedirectsToAnotherOriginAreNotFollowed)
{
    TusServer endpoint;
    TusServer other;
    ASSERT_TRUE(other.startServer());
    // Status 307 asks the client to repeat the same method at the new address, so a followed
    // redirect would show as a POST at the other server.
    endpoint.addRule({"POST", 1, Fault::Status, 307, 0, "Location: " + other.endpoint().toLatin1()});
    ASSERT_TRUE(endpoint.startServer());
    const QString file = makeFile(QStringLiteral("r.bin"), tus_test::testBytes(100));
    TusUploader u(endpoint.endpoint());
    u.setAuthentication(QStringLiteral("tok"), QString());
    u.setRetryPolicy(quickPolicy());
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.failed, 1);
    EXPECT_EQ(u.getState(), TusState::Error);
    EXPECT_TRUE(other.requests().empty());
    // The redirect is a final failure: although the policy allows retries, the creation is not
    // sent again.
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

namespace {

// Sends every request to the loopback server whatever host its URL names,
// so that endpoints on other hosts can be tried without leaving this machine.
class LoopbackUploader : public TusUploader
{
public:
    LoopbackUploader(const QString& url, quint16 port) : TusUploader(url), m_port(port) {}
    // Counts the requests that got as far as being prepared, so a test can tell a refusal before
    // sending from a request that was lost on its way.
    std::atomic<int> prepared{0};

protected:
    QNetworkRequest& prepareRequest(QNetworkRequest& request) override
    {
        ++prepared;
        QUrl url = request.url();
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_port);
        request.setUrl(url);
        return request;
    }

private:
    quint16 m_port;
};

} // namespace

TEST_F(Tus, NoCredentialsOverPlainHttpToAnotherHost)
{
    const QString file = makeFile(QStringLiteral("p.bin"), tus_test::testBytes(300));
    TusServer server;
    ASSERT_TRUE(server.startServer());
    {
        LoopbackUploader u(QStringLiteral("http://uploads.example.com/files"), server.port());
        u.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
        Watch w(&u);
        // The start is accepted even so: the refusal arrives as a failed upload through the
        // signal, not as a false return value.
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.failed, 1);
        EXPECT_TRUE(w.reason.contains(QStringLiteral("refusing to send credentials over plain http to uploads.example.com")))
            << w.reason.toStdString();
        EXPECT_EQ(u.getState(), TusState::Error);
        EXPECT_EQ(u.prepared, 0) << "nothing was sent";
    }
    EXPECT_TRUE(server.requests().empty());
    {
        // Without credentials the same endpoint uploads (through the loopback).
        LoopbackUploader u(QStringLiteral("http://uploads.example.com/files"), server.port());
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.finished, 1) << w.reason.toStdString();
    }
    {
        // Over https the credentials go (the test redirects to the loopback
        // only after the headers are set).
        LoopbackUploader u(QStringLiteral("https://uploads.example.com/files"), server.port());
        u.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        const auto posts = server.requests("POST");
        // The server is shared by the blocks of this test. The first block sent nothing and the
        // one without credentials sent the first POST, so the request of this block is at index 1.
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1].header("Authorization"), "Bearer tok");
        EXPECT_EQ(posts[1].header("Ocp-Apim-Subscription-Key"), "key");
    }
    {
        // Control characters in a credential would split the header.
        TusUploader u(server.endpoint());
        // Written into a request as it stands, the line break would end the Authorization line and
        // the rest would be read as a header of its own.
        u.setAuthentication(QStringLiteral("tok\r\nX-Injected: 1"), QString());
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.failed, 1);
        EXPECT_TRUE(w.reason.contains(QStringLiteral("control characters")));
    }
    // Covers the requests of every block above, so a header smuggled in by any of them would show.
    for (const Recorded& r : server.requests())
        EXPECT_FALSE(r.has("X-Injected"));
}

// Behind a proxy every request goes through it, the chunks too (they leave
// the uploader's own connection to the shared manager). The loopback server
// stands for the proxy: it takes the absolute form a proxy gets.
TEST_F(Tus, ThroughAProxyEveryRequestGoesToTheProxy)
{
    TusServer server;
    // The Location names the unresolvable host too, so the chunks can reach the server through the
    // proxy and in no other way.
    server.addRule({"POST", 1, Fault::Location, 0, 0, "http://uploads.invalid/files/{id}"});
    ASSERT_TRUE(server.startServer());
    const QByteArray bytes = tus_test::testBytes(2300, 3);
    const QString file = makeFile(QStringLiteral("proxied.bin"), bytes);
    // The application proxy holds for the whole process, so the old one is remembered and put back
    // once the uploader is gone.
    const QNetworkProxy before = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    {
        // A name that never resolves (Qt sends requests for loopback
        // addresses around a proxy): only through the proxy is it reached.
        TusUploader u(QStringLiteral("http://uploads.invalid/files"));
        u.setChunkSize(1000);
        u.setRetryPolicy(quickPolicy());
        Watch w(&u);
        ASSERT_TRUE(u.startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.finished, 1) << w.reason.toStdString();
    }
    QNetworkProxy::setApplicationProxy(before);
    EXPECT_EQ(server.data(), bytes);
    EXPECT_EQ(offsetsOf(server.requests("PATCH")), (std::vector<qint64>{0, 1000, 2000}));
    ASSERT_FALSE(server.requests().empty());
    for (const Recorded& r : server.requests()) {
        EXPECT_TRUE(r.absoluteForm) << r.method.toStdString();
        // Host names the target of the request, not the proxy that carries it.
        EXPECT_EQ(r.header("Host"), "uploads.invalid") << r.method.toStdString();
    }
}

// ------------------------------------------------------------ bounded retries

TEST_F(Tus, AnUnreachableServerFailsAfterTheRetriesWithBackOff)
{
    // The port comes from a server that has been started and destroyed again, so nothing should
    // listen there and a connection is refused at once instead of running into a timeout.
    quint16 port = 0;
    {
        TusServer gone;
        ASSERT_TRUE(gone.startServer());
        port = gone.port();
    }
    const QString file = makeFile(QStringLiteral("u.bin"), tus_test::testBytes(10));
    TusUploader u(QStringLiteral("http://127.0.0.1:%1/files").arg(port));
    TusRetryPolicy p = quickPolicy();
    p.retryDelayMs = 40;
    p.maxRetries = 3;
    u.setRetryPolicy(p);
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.failed, 1);
    EXPECT_EQ(u.getState(), TusState::Error);
    // The reason has to carry both the number of retries and the network error behind it, so a
    // user can tell an unreachable server from a refused upload.
    EXPECT_TRUE(w.reason.contains(QStringLiteral("given up after 3 retries"))) << w.reason.toStdString();
    EXPECT_TRUE(w.reason.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << w.reason.toStdString();
}

TEST(TusRetryPolicy, TheDelayDoublesUpToItsBound)
{
    TusRetryPolicy p;
    // The index is the number of retries already made, so 0 gives the base delay. 5000 doubles to
    // 40000 at index 3; the next step would be 80000 and is held at 60000 from there on.
    const int defaults[] = {5000, 10000, 20000, 40000, 60000, 60000, 60000, 60000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(TusUploader::retryDelay(p, i), defaults[i]) << i;
    p.retryDelayMs = 40;
    p.maxDelayMs = 200;
    const int quick[] = {40, 80, 160, 200, 200};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(TusUploader::retryDelay(p, i), quick[i]) << i;
    // 40 doubled a thousand times fits no integer type, so the doubling has to stop at the bound;
    // cutting the finished product would come too late.
    EXPECT_EQ(TusUploader::retryDelay(p, 1000), 200) << "no overflow";
}

// A server that goes away in the middle of a chunk and comes back on the
// same port and store: the upload asks it for its offset and goes on.
TEST_F(Tus, ResumesAfterTheServerComesBack)
{
    // Held outside the servers, so the bytes received by the first are still there when the second
    // takes over.
    auto store = std::make_shared<tus_test::Store>();
    auto first = std::make_unique<TusServer>(store);
    first->addRule({"PATCH", 2, Fault::Stall, 0, 700});
    ASSERT_TRUE(first->startServer());
    const quint16 port = first->port();
    const QByteArray bytes = tus_test::testBytes(4000, 5);
    const QString file = makeFile(QStringLiteral("back.bin"), bytes);
    TusUploader u(first->endpoint());
    u.setChunkSize(1000);
    TusRetryPolicy p = quickPolicy();
    p.retryDelayMs = 50;
    // The retries must last longer than the 150 ms without a server. If they ran out earlier, the
    // upload would fail before the second server starts.
    p.maxRetries = 6;
    u.setRetryPolicy(p);
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(tus_test::waitFor([&] { return first->requests("PATCH").size() == 2; }, 10000));
    // The wait before this one ensures that index 1 exists. This one ensures that 700 bytes of the
    // second chunk have arrived, because stopping the server sooner would leave a smaller offset
    // than the one expected at the end.
    ASSERT_TRUE(tus_test::waitFor([&] { return first->requests("PATCH")[1].bodyBytes >= 700; }, 10000));
    first.reset(); // down: connections end, new ones are refused
    tus_test::settle(150);
    TusServer second(store);
    // The same port is required, since the upload's address contains it and the uploader keeps
    // using that address.
    ASSERT_TRUE(second.startServer(port));
    ASSERT_TRUE(w.wait());
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    EXPECT_EQ(second.data(), bytes);
    ASSERT_FALSE(second.requests().empty());
    // After a broken connection the client cannot know how much was stored, so it must ask before
    // it sends another byte.
    EXPECT_EQ(second.requests()[0].method, "HEAD");
    // 1000 bytes from the first chunk plus 700 of the second: the upload goes on in the middle of
    // a chunk and does not repeat those 700.
    EXPECT_EQ(offsetsOf(second.requests("PATCH")).front(), 1700);
}

// ------------------------------------------------------------------ lifecycle

TEST_F(Tus, AMissingFileIsRefusedAtOnce)
{
    TusUploader u(QStringLiteral("http://127.0.0.1:1/files"));
    Watch w(&u);
    // The failure is told by the return value and the state alone; the last check makes sure that
    // no end signal follows, so a caller waiting just for signals would wait in vain.
    EXPECT_FALSE(u.startUploadFile(m_dir.filePath(QStringLiteral("none.bin")), QString()));
    EXPECT_EQ(u.getState(), TusState::Error);
    EXPECT_FALSE(u.startUploadFile(m_dir.path(), QString())) << "a folder";
    tus_test::settle(50);
    EXPECT_FALSE(w.done());
}

TEST_F(Tus, AStartWhileAnUploadRunsIsRefusedAndTheUploaderCanBeUsedAgain)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QByteArray one = tus_test::testBytes(5000, 1);
    const QByteArray two = tus_test::testBytes(1234, 2);
    const QString first = makeFile(QStringLiteral("one.bin"), one);
    const QString second = makeFile(QStringLiteral("two.bin"), two);
    TusUploader u(server.endpoint());
    u.setChunkSize(1000);
    Watch w(&u);
    // Tried while a chunk is on its way (the uploader's progress comes only
    // then): the state is Patch for a moment only, which a poll can miss.
    bool tried = false, secondRefused = false, missingRefused = false;
    // Starts as Error, and the refused flags as false, so that a callback that never ran cannot
    // satisfy the checks below.
    TusState afterwards = TusState::Error;
    QObject::connect(&u, &TusUploader::uploadProgress, &u, [&] {
        // Acts once, on the first progress seen in state Patch. Both starts are then made from
        // inside the uploader's own signal, so startUploadFile has to cope with being called while
        // the uploader is emitting.
        if (tried || u.getState() != TusState::Patch)
            return;
        tried = true;
        secondRefused = !u.startUploadFile(second, QString());
        missingRefused = !u.startUploadFile(m_dir.filePath(QStringLiteral("missing.bin")), QString());
        afterwards = u.getState();
    });
    ASSERT_TRUE(u.startUploadFile(first, QString()));
    // Refused right after the first start as well, before any chunk is on its way.
    EXPECT_FALSE(u.startUploadFile(second, QString()));
    ASSERT_TRUE(w.wait());
    ASSERT_TRUE(tried) << "no progress while a chunk was on its way";
    EXPECT_TRUE(secondRefused);
    EXPECT_TRUE(missingRefused);
    EXPECT_EQ(afterwards, TusState::Patch) << "a missing file does not stop the running upload";
    ASSERT_EQ(w.finished, 1);
    EXPECT_EQ(w.path, first);
    ASSERT_TRUE(u.startUploadFile(second, QString()));
    // The Watch already holds the end of the first upload, so the test waits for the count to
    // reach two.
    ASSERT_TRUE(tus_test::waitFor([&] { return w.finished == 2; }, 10000));
    EXPECT_EQ(w.path, second);
    EXPECT_EQ(server.data("u1"), one);
    EXPECT_EQ(server.data("u2"), two);
    EXPECT_EQ(server.requests("POST").at(1).header("Upload-Length"), "1234");
    // Five chunks of the first file, then the second from 0 again: 1234 bytes make one chunk of
    // 1000 and one of 234. Nothing of the first upload's offset may be left in the reused
    // uploader.
    EXPECT_EQ(offsetsOf(server.requests("PATCH")), (std::vector<qint64>{0, 1000, 2000, 3000, 4000, 0, 1000}));
}

// The threaded paths: a start from another thread is queued to the
// uploader's thread; state, location and offset are read from there while
// the upload runs.
TEST_F(Tus, StartAndStateFromAnotherThread)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QByteArray bytes = tus_test::testBytes(64 * 1024, 9);
    const QString file = makeFile(QStringLiteral("thread.bin"), bytes);
    TusUploader u(server.endpoint());
    u.setChunkSize(4096);
    Watch w(&u);
    // Written by the worker while this thread reads them, hence atomic. The plain QString below
    // them is read just after join(), which orders the two accesses.
    std::atomic<bool> started{false}, refused{false}, done{false};
    std::atomic<int> sawPatch{0};
    QString location;
    std::thread worker([&] {
        u.setAuthentication(QStringLiteral("tok"), QStringLiteral("key"));
        // Set from the worker before its start, so both this size and the credentials must already
        // be in force when the uploader's thread begins; the checks at the end look for 8192 and
        // the token.
        u.setChunkSize(8192);
        started = u.startUploadFile(file, QStringLiteral("name dGhyZWFk"));
        // This can run before the uploader's thread has picked up the first start. The second must
        // be refused all the same, so the uploader has to count as busy from the moment the first
        // call returns true.
        refused = !u.startUploadFile(file, QString());
        // Read from this thread until the upload ends (the outer wait
        // bounds it); on a loaded machine the Patch state may pass unseen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        // The limit of 25 seconds is shorter than the 30 the main thread waits, so the worker ends
        // by itself and the join does not hang on a stuck upload.
        while (std::chrono::steady_clock::now() < deadline) {
            const TusState s = u.getState();
            if (s == TusState::Patch)
                ++sawPatch;
            (void)u.confirmedOffset();
            (void)u.retryPolicy();
            if (s == TusState::Finish || s == TusState::Error)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        location = u.serverFilePath();
        done = true;
    });
    // The uploader lives in this thread and needs its events handled, so the test waits here
    // first. Joining the worker straight away would block those events, and the upload could not
    // move on.
    const bool ended = tus_test::waitFor([&] { return done.load(); }, 30000);
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(started);
    EXPECT_TRUE(refused);
    (void)sawPatch.load();
    EXPECT_FALSE(server.requests("PATCH").empty());
    ASSERT_TRUE(w.wait());
    ASSERT_EQ(w.finished, 1) << w.reason.toStdString();
    // The worker read the location right after it saw the final state, so the location must be in
    // place before other threads can see Finish.
    EXPECT_EQ(location, server.endpoint() + QStringLiteral("/u1"));
    EXPECT_EQ(server.data(), bytes);
    EXPECT_EQ(server.requests("POST").at(0).header("Authorization"), "Bearer tok");
    EXPECT_EQ(lengthsOf(server.requests("PATCH")).front(), 8192);
}

// Uploads on several threads' requests at once, each with its own uploader.
TEST_F(Tus, SeveralUploadersStartedFromSeveralThreads)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    constexpr int kCount = 4;
    std::vector<QByteArray> bytes;
    std::vector<QString> files;
    // Held by pointer because a QObject cannot be moved and each Watch refers to its uploader; the
    // address stays the same when the vector grows. The watches are declared later and so are
    // destroyed first.
    std::vector<std::unique_ptr<TusUploader>> uploaders;
    std::vector<std::unique_ptr<Watch>> watches;
    for (int i = 0; i < kCount; ++i) {
        // Length and content differ for each uploader, so bytes that end up in the wrong upload
        // are noticed.
        bytes.push_back(tus_test::testBytes(20000 + i, quint32(100 + i)));
        files.push_back(makeFile(QStringLiteral("m%1.bin").arg(i), bytes.back()));
        uploaders.push_back(std::make_unique<TusUploader>(server.endpoint()));
        uploaders.back()->setChunkSize(3000);
        watches.push_back(std::make_unique<Watch>(uploaders.back().get()));
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Each thread gets its own copy of i, as the loop changes the variable while the threads run.
    // The vectors are no longer resized at this point, and each thread uses its own elements.
    for (int i = 0; i < kCount; ++i)
        threads.emplace_back([&, i] { ok += uploaders[size_t(i)]->startUploadFile(files[size_t(i)], QString()); });
    // Joining blocks the thread the uploaders live in, which works because a start from elsewhere
    // is queued and returns without waiting for that thread. A start that waited for it would hang
    // here.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, kCount);
    ASSERT_TRUE(tus_test::waitFor(
        [&] {
            for (const auto& w : watches)
                if (!w->done())
                    return false;
            return true;
        },
        30000));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(watches[size_t(i)]->finished, 1) << i;
        // The order in which the threads' creations reach the server is open, so uploader 0 need
        // not own u1. The id is taken from the last path segment of the address this uploader was
        // given.
        const QByteArray id =
            QUrl(uploaders[size_t(i)]->serverFilePath()).path().section(QLatin1Char('/'), -1).toLatin1();
        EXPECT_EQ(server.data(id), bytes[size_t(i)]) << i;
    }
}

TEST_F(Tus, CancelFromAnotherThreadEndsTheUpload)
{
    TusServer server;
    server.addRule({"PATCH", 2, Fault::Stall, 0, 100});
    ASSERT_TRUE(server.startServer());
    const QString file = makeFile(QStringLiteral("c.bin"), tus_test::testBytes(5000));
    TusUploader u(server.endpoint());
    u.setChunkSize(1000);
    TusRetryPolicy p = quickPolicy();
    // Far longer than the 5 seconds waited below, so it is the cancel that ends the stalled upload
    // and not the stall timeout.
    p.stallTimeoutMs = 30000;
    u.setRetryPolicy(p);
    Watch w(&u);
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(tus_test::waitFor([&] { return server.requests("PATCH").size() == 2; }, 10000));
    // Joined at once while this thread handles no events, so cancel() has to return without
    // waiting for the uploader's thread.
    std::thread([&] { u.cancel(); }).join();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_EQ(w.failed, 1);
    EXPECT_EQ(w.reason, QStringLiteral("cancelled"));
    EXPECT_EQ(u.getState(), TusState::Error);
    // The first chunk was confirmed by an answer. The 100 bytes of the second that reached the
    // server were not, so they do not count.
    EXPECT_EQ(u.confirmedOffset(), 1000);
    u.cancel(); // nothing runs: nothing happens
    tus_test::settle(50);
    EXPECT_EQ(w.failed, 1);
}

TEST_F(Tus, DeleteOnFinishedAndDestructionInFlight)
{
    TusServer server;
    // Every chunk stalls after 10 bytes here, which keeps an upload in flight for the block that
    // destroys its uploader; the blocks that need a normal end use the other server.
    server.addRule({"PATCH", 0, Fault::Stall, 0, 10});
    ASSERT_TRUE(server.startServer());
    TusServer plain;
    ASSERT_TRUE(plain.startServer());
    const QString file = makeFile(QStringLiteral("d.bin"), tus_test::testBytes(3000));
    {
        // QPointer turns null when the object is deleted, which lets the test observe a deletion
        // it does not perform itself.
        QPointer<TusUploader> u = new TusUploader(plain.endpoint());
        u->setDeleteOnFinished(true);
        Watch w(u);
        ASSERT_TRUE(u->startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.finished, 1);
        // Waited for, since the deletion may come a little after the signal and not within it.
        EXPECT_TRUE(tus_test::waitFor([&] { return u.isNull(); }, 2000)) << "deleted after uploadFinished";
    }
    {
        QPointer<TusUploader> u = new TusUploader(QStringLiteral("http://127.0.0.1:1/files"));
        u->setDeleteOnFinished(true);
        TusRetryPolicy p = quickPolicy();
        // Without retries the first refused connection is final, so uploadFailed comes quickly.
        p.maxRetries = 0;
        u->setRetryPolicy(p);
        Watch w(u);
        ASSERT_TRUE(u->startUploadFile(file, QString()));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.failed, 1);
        EXPECT_TRUE(tus_test::waitFor([&] { return u.isNull(); }, 2000)) << "deleted after uploadFailed";
    }
    {
        // Destroyed with a chunk in flight, and a receiver that deletes the
        // uploader from its own signal.
        auto* u = new TusUploader(server.endpoint());
        ASSERT_TRUE(u->startUploadFile(file, QString()));
        ASSERT_TRUE(tus_test::waitFor([&] { return u->getState() == TusState::Patch; }, 5000));
        // The state alone says that the uploader is sending; the server's record shows that the
        // request has really arrived, so the delete below hits an open exchange.
        ASSERT_TRUE(tus_test::waitFor([&] { return !server.requests("PATCH").empty(); }, 5000));
        delete u;
        // Lets pending events run after the delete, so that a timer or an answer still tied to the
        // uploader would act within this test.
        tus_test::settle(50);
    }
    {
        auto* u = new TusUploader(plain.endpoint());
        // The receiver runs inside the emission, so the object is gone when the signal returns.
        // The uploader must not touch its own members after emitting uploadFinished.
        QObject::connect(u, &TusUploader::uploadFinished, [u] { delete u; });
        QPointer<TusUploader> alive = u;
        ASSERT_TRUE(u->startUploadFile(file, QString()));
        EXPECT_TRUE(tus_test::waitFor([&] { return alive.isNull(); }, 5000));
    }
}

// A file that became shorter than its size at the start fails with the reason.
TEST_F(Tus, AFileThatShrinksFails)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    const QString file = makeFile(QStringLiteral("s.bin"), tus_test::testBytes(3000));
    TusUploader u(server.endpoint());
    u.setChunkSize(1000);
    Watch w(&u);
    bool cut = false;
    // Cuts on the first progress and tries again on later ones until the resize works. With 1500
    // bytes left, the chunk from 1000 to 2000 can no longer be read in full, so the upload cannot
    // reach its announced 3000.
    QObject::connect(&u, &TusUploader::uploadProgress, &w.context, [&] {
        if (!cut)
            cut = QFile::resize(file, 1500);
    });
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait());
    EXPECT_TRUE(cut);
    EXPECT_EQ(w.failed, 1);
    EXPECT_TRUE(w.reason.contains(QStringLiteral("cannot read"))) << w.reason.toStdString();
}

// A chunk is read from the file as it is sent: a file cut while its one
// chunk is on the way fails, and the server never holds the whole upload.
TEST_F(Tus, AFileThatShrinksWhileAChunkIsSentFails)
{
    TusServer server;
    ASSERT_TRUE(server.startServer());
    // 64 MiB sent as a single chunk of the same size, so no later chunk could notice the shorter
    // file: the failure has to come from reading during the send.
    constexpr qint64 size = 64LL << 20;
    const QString file = makeFile(QStringLiteral("m.bin"), tus_test::testBytes(size));
    TusUploader u(server.endpoint());
    u.setChunkSize(size);
    Watch w(&u);
    qint64 cutAt = -1;
    QObject::connect(&u, &TusUploader::uploadProgress, &w.context, [&](const QString&, qint64, qint64 sent) {
        // Waits for the first bytes to be sent, cuts once, and keeps the number sent at that
        // moment; -1 means that the cut has not happened.
        if (cutAt < 0 && sent > 0 && QFile::resize(file, 1500))
            cutAt = sent;
    });
    ASSERT_TRUE(u.startUploadFile(file, QString()));
    ASSERT_TRUE(w.wait(60000));
    ASSERT_GT(cutAt, 0);
    // A condition of the test and not of the uploader: if more than 32 MiB had gone out before the
    // cut, the result would say little about reading during the send.
    ASSERT_LT(cutAt, size / 2) << "the chunk went out before the cut";
    EXPECT_EQ(w.finished, 0);
    EXPECT_EQ(w.failed, 1);
    EXPECT_TRUE(w.reason.contains(QStringLiteral("cannot read"))) << w.reason.toStdString();
    EXPECT_EQ(u.getState(), TusState::Error);
    // The server may hold the part sent before the failure, but not the announced length, so it
    // cannot take the upload for complete.
    EXPECT_LT(server.data().size(), size);
    EXPECT_TRUE(u.sentSha256().isEmpty());
}

// Two uploaders share one manager, deleted with the last holder.
TEST(TusNetManager, UploadersShareTheManager)
{
    QPointer<QNetworkAccessManager> shared;
    {
        auto a = std::make_unique<TusUploader>(QStringLiteral("http://127.0.0.1:1/a"));
        auto b = std::make_unique<TusUploader>(QStringLiteral("http://127.0.0.1:1/b"));
        {
            // A short-lived holder used to get at the pointer. It ends with its block, since a
            // holder that lived on would keep the manager alive and spoil the checks below.
            davrel::NetManager look;
            shared = look.qman();
        }
        ASSERT_FALSE(shared.isNull());
        a.reset();
        // The first uploader is gone and the second still holds the manager. The QPointer does not
        // count as a holder, it just reports the deletion.
        EXPECT_FALSE(shared.isNull());
        b.reset();
    }
    EXPECT_TRUE(shared.isNull());
}
