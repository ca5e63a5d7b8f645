// The time-range copier without outside tools: the range and offset table
// on a 60-second movie of the project's encoder, and the failures (range
// outside the movie, damaged input, unwritable output, no FFmpeg) that must
// leave no file under the destination's name. The copied files are checked
// with ffprobe in test_copier_probe.cpp.

#include "ffmpegwrapper.h"
#include "videocopier.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

using namespace videotest;

namespace {

// 60 s at 10 fps: a key frame every second.
class Copier : public ::testing::Test
{
protected:
    // Encodes the movie once for the whole suite, as the tests only read it. The outcome is kept
    // as text in s_made, because SetUp is where each test checks it.
    static void SetUpTestSuite()
    {
        app();
        s_dir = new QTemporaryDir;
        s_movie = s_dir->filePath(QStringLiteral("sixty.mp4"));
        s_made = makeMovie(s_movie, 600, 10);
    }
    // Deleting the QTemporaryDir removes the folder with the movie; a plain static object would
    // keep it until the program's static destruction.
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Stops a test before its body when the shared movie could not be made, with the encoder's
    // message. The output folder is new for each test, since gtest builds a fixture object per
    // test.
    void SetUp() override
    {
        ASSERT_TRUE(s_made.isEmpty()) << s_made.toStdString();
        ASSERT_TRUE(m_out.isValid());
    }
    QString out(const char* name) const { return m_out.filePath(QLatin1String(name)); }
    // Files in the output folder.
    QStringList leftOver() const { return QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden); }

    static QTemporaryDir* s_dir;
    static QString s_movie;
    // Error text from makeMovie, empty on success.
    static QString s_made;
    QTemporaryDir m_out;
};

QTemporaryDir* Copier::s_dir = nullptr;
QString Copier::s_movie;
QString Copier::s_made;

TEST_F(Copier, RangeTable)
{
    // The expected offsets tell how the copy differs from the request. startOffset is the
    // requested start less the key frame used: 10400 begins at 10000, so 400. endOffset is the end
    // used less the requested end: 10000 to 11000 is lengthened to 12000, so 1000, and 90000 is
    // cut to 60000, so -30000. For 58500 to 59000, two seconds would reach 60500, which is cut to
    // 60000: again 1000. An end of 0 means the movie's end and gives offset 0.
    struct Row {
        const char* name;
        qint64 start, end;
        bool ok;
        qint64 startOffset, endOffset;
    };
    const Row rows[] = {
        {"whole", 0, 0, true, 0, 0},
        {"middle, lengthened to 2 s", 10000, 11000, true, 0, 1000},
        {"start between key frames", 10400, 20000, true, 400, 0},
        {"long range", 5000, 30000, true, 0, 0},
        {"zero length", 3000, 3000, true, 0, 2000},
        {"near the end: lengthened, then cut", 58500, 59000, true, 500, 1000},
        {"to the end", 50000, 0, true, 0, 0},
        {"end past the movie", 40000, 90000, true, 0, -30000},
        {"start at the end", 60000, 0, false, 0, 0},
        {"start past the end", 70000, 80000, false, 0, -20000},
        {"start past the end, to the end", 61000, 0, false, 0, 0},
    };
    VideoCopier copier;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString target = out("cut.mp4");
        // Without this, the file of an earlier row could pass for the result of this one.
        QFile::remove(target);
        // No row expects -1, so an offset that copyTo leaves unset fails the comparison, in the
        // refused rows too.
        qint64 startOffset = -1, endOffset = -1;
        const bool ok = copier.copyTo(QUrl::fromLocalFile(s_movie), target, r.start, r.end, startOffset, endOffset);
        EXPECT_EQ(ok, r.ok) << copier.lastError().toStdString();
        EXPECT_EQ(startOffset, r.startOffset);
        EXPECT_EQ(endOffset, r.endOffset);
        EXPECT_EQ(QFileInfo::exists(target), r.ok);
        if (!r.ok) {
            EXPECT_EQ(copier.lastError(), QStringLiteral("No frames selected for export, beyond end of file"));
        }
        // The listing includes hidden files, so a temporary file left beside the target is noticed
        // as well.
        EXPECT_EQ(leftOver(), r.ok ? QStringList{QStringLiteral("cut.mp4")} : QStringList{});
    }
}

// The container is judged by the file's first bytes, not by its name. The upper-case name checks
// that the extension's case does not matter.
TEST_F(Copier, ContainerFromTheDestinationName)
{
    VideoCopier copier;
    qint64 a = 0, b = 0;
    for (const char* name : {"cut.avi", "cut.mkv", "cut.MP4"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(s_movie), out(name), 1000, 4000, a, b))
            << copier.lastError().toStdString();
        QFile f(out(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(12);
        if (QByteArray(name).endsWith(".avi")) {
            EXPECT_TRUE(head.startsWith("RIFF"));
        } else if (QByteArray(name).endsWith(".mkv")) {
            EXPECT_TRUE(head.startsWith("\x1a\x45\xdf\xa3"));
        } else {
            // An MP4 file begins with a four-byte box size, so the box type stands at offset 4.
            EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp"));
        }
    }
    // A name that selects no container.
    EXPECT_FALSE(copier.copyTo(QUrl::fromLocalFile(s_movie), out("cut.nothing"), 0, 0, a, b));
    EXPECT_TRUE(copier.lastError().startsWith(QStringLiteral("Could not create output context.")));
}

TEST_F(Copier, FailuresLeaveNoFile)
{
    const QString random = out("random.mp4");
    {
        QFile f(random);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(50000, '\0');
        // A fixed formula instead of a random generator gives the same damaged input on every run.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) ^ (i >> 3));
        f.write(bytes);
    }
    const QString truncated = out("truncated.mp4");
    {
        QFile in(s_movie);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(in.read(in.size() / 2));
    }
    struct Row {
        const char* name;
        QString source;
        QString target;
        qint64 start, end;
        // Only the beginning of the message, as the text after it can hold a path that changes
        // with the temporary folder.
        const char* error;
    };
    const Row rows[] = {
        {"missing input", out("none.mp4"), out("a.mp4"), 0, 0, "Could not open input file \""},
        {"random bytes", random, out("a.mp4"), 0, 0, "Could not open input file \""},
        {"truncated movie", truncated, out("a.mp4"), 0, 0, "Could not open input file \""},
        {"no such folder", s_movie, out("no/such/folder/a.mp4"), 0, 0, "Could not open output file \""},
        {"negative start", s_movie, out("a.mp4"), -1000, 3000, "The range"},
        {"no destination", s_movie, QString(), 0, 0, "No output file was given."},
    };
    // Only local files are read.
    {
        VideoCopier copier;
        qint64 a = 5, b = 5;
        EXPECT_FALSE(copier.copyTo(QUrl(QStringLiteral("http://127.0.0.1:9/movie.mp4")), out("a.mp4"), 0, 0, a, b));
        EXPECT_TRUE(copier.lastError().startsWith(QStringLiteral("Could not open input file \"http://127.0.0.1:9/")));
    }
    // Taken after the two damaged inputs were written to the same folder, so they do not count as
    // files left by a copy.
    const QStringList before = leftOver();
    VideoCopier copier;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Nonzero at first, so the zeros expected below must have been written by the failed
        // copyTo.
        qint64 a = 5, b = 5;
        EXPECT_FALSE(copier.copyTo(QUrl::fromLocalFile(r.source), r.target, r.start, r.end, a, b));
        EXPECT_TRUE(copier.lastError().startsWith(QLatin1String(r.error))) << copier.lastError().toStdString();
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(leftOver(), before);
    }
}

TEST_F(Copier, FailedCopyKeepsTheExistingFile)
{
    const QString target = out("keep.mp4");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    VideoCopier copier;
    qint64 a = 0, b = 0;
    // The start, 65 s, lies past the end of the 60-second movie, so the copy fails although its
    // target already exists.
    EXPECT_FALSE(copier.copyTo(QUrl::fromLocalFile(s_movie), target, 65000, 0, a, b));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents"));
    EXPECT_EQ(leftOver(), QStringList{QStringLiteral("keep.mp4")});
    f.close();
    // A successful copy replaces it.
    ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(s_movie), target, 0, 3000, a, b)) << copier.lastError().toStdString();
    // The old contents are 12 bytes, so a size above 1000 shows that the movie took their place.
    EXPECT_GT(QFileInfo(target).size(), 1000);
    EXPECT_EQ(leftOver(), QStringList{QStringLiteral("keep.mp4")});
}

TEST_F(Copier, WriteErrorIsAFailure)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString target = out("full.mp4");
    // Writes to /dev/full fail as on a full disk. The link gives the device a name ending in .mp4,
    // from which the copier can choose a container.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), target));
    VideoCopier copier;
    qint64 a = 0, b = 0;
    EXPECT_FALSE(copier.copyTo(QUrl::fromLocalFile(s_movie), target, 0, 0, a, b));
    EXPECT_FALSE(copier.lastError().isEmpty());
}

TEST_F(Copier, RawStreamWithoutContainerTiming)
{
    // A raw MPEG-4 elementary stream: no container time stamps, durations
    // or start times; FFmpeg estimates them or leaves them unknown.
    VideoCopier copier;
    qint64 a = 0, b = 0;
    const QString raw = out("sixty.m4v");
    ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(s_movie), raw, 0, 0, a, b)) << copier.lastError().toStdString();
    ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(raw), out("back.mp4"), 0, 0, a, b))
        << copier.lastError().toStdString();
    // Half the raw size is a loose lower bound: it catches a copy that lost much of the stream
    // without depending on the container's overhead.
    EXPECT_GT(QFileInfo(out("back.mp4")).size(), QFileInfo(raw).size() / 2);
    ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(raw), out("part.mp4"), 10000, 12000, a, b))
        << copier.lastError().toStdString();
    EXPECT_GT(QFileInfo(out("part.mp4")).size(), 0);
}

TEST_F(Copier, WithoutFfmpegNothingIsWritten)
{
    // The library directory is shared by the whole process, so it must be set back before the test
    // ends. The checks in the block are EXPECTs, which do not return on failure, so the restoring
    // line below is still reached. The source movie was encoded in SetUpTestSuite, before FFmpeg
    // was taken away.
    FfmpegWrapper::cleanup();
    FfmpegWrapper::setLibraryDirectory(m_out.filePath(QStringLiteral("no-ffmpeg-here")));
    {
        VideoCopier copier;
        qint64 a = 1, b = 1;
        EXPECT_FALSE(copier.copyTo(QUrl::fromLocalFile(s_movie), out("a.mp4"), 0, 0, a, b));
        EXPECT_TRUE(copier.lastError().startsWith(QStringLiteral("FFmpeg is not available")));
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
    }
    FfmpegWrapper::setLibraryDirectory(QString());
    EXPECT_TRUE(leftOver().isEmpty());
    // FFmpeg must load again here, or tests that run later in this process would fail for want of
    // it.
    EXPECT_NE(FfmpegWrapper::instance(), nullptr);
}

// The guard calls its function with the stored arguments when its scope ends. The first one adds
// 2; the second is disabled before its scope ends, so its 5 is not added and the total stays 2.
TEST(CopierGuard, RunsOnceUnlessDisabled)
{
    int calls = 0;
    auto count = [](int* c, int add) { *c += add; };
    {
        JanitorFunc2<decltype(count), int*, int> guard(count, &calls, 2);
    }
    EXPECT_EQ(calls, 2);
    {
        JanitorFunc2<decltype(count), int*, int> guard(count, &calls, 5);
        guard.setEnabled(false);
    }
    EXPECT_EQ(calls, 2);
}

} // namespace
