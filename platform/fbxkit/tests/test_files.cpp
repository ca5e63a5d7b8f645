// Files written by the kit, read back by the independent python reader: the
// scene table in both encodings (structure, offsets, footer, objects,
// parents, attributes, time mode, key times in seconds and values), and the
// failure paths of the writer (a full disk, a missing folder, an existing
// file that must survive a failure).
#include "scenes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace fbxtest;

namespace {

// The X's are the part QTemporaryDir replaces with random characters, which keeps the folders of
// parallel runs apart.
QString tempRoot()
{
    const QByteArray env = qgetenv("DAVREL_TEST_TMP");
    if (!env.isEmpty()) {
        // Creates the whole path, because QTemporaryDir itself adds only the last folder.
        QDir().mkpath(QString::fromLocal8Bit(env));
        return QString::fromLocal8Bit(env) + QStringLiteral("/fbxkit-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/fbxkit-XXXXXX");
}

// A missing field or one that is no array comes out as an empty vector, so callers compare sizes
// before they index. Elements that are no numbers become 0.
std::vector<double> doubles(const QJsonValue& v)
{
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

void expectTriple(const QJsonValue& v, const FbxDouble3& want, const std::string& what)
{
    const std::vector<double> got = doubles(v);
    // Guards the indexing below. A failed ASSERT leaves this helper only, and the caller goes on
    // with its remaining checks.
    ASSERT_EQ(got.size(), 3u) << what;
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(got[size_t(i)], want[i]) << what << " [" << i << "]";
}

// Compares one reader summary with what the case put into the scene.
void expectSummary(const QJsonObject& s, const Case& c, const std::string& where)
{
    SCOPED_TRACE(where);
    EXPECT_TRUE(s.value("errors").toArray().isEmpty()) << QJsonDocument(s.value("errors").toArray()).toJson().toStdString();
    EXPECT_EQ(s.value("version").toInt(), 7400);
    EXPECT_EQ(s.value("timeMode").toInt(), int(c.mode));
    if (c.mode == FbxTime::eCustom) {
        EXPECT_DOUBLE_EQ(s.value("customFrameRate").toDouble(), c.rate);
    }
    EXPECT_TRUE(s.value("creator").toString().startsWith(QStringLiteral("Davrel FBX kit")));
    const QJsonObject app = s.value("application").toObject();
    EXPECT_EQ(app.value("Original|ApplicationName").toString(), QStringLiteral("Davrel FBX kit"));
    EXPECT_EQ(app.value("Original|ApplicationVendor").toString(), QStringLiteral("Davrel"));

    const QJsonObject models = s.value("models").toObject();
    // The equal count together with the lookup by name below rules out extra models, not just
    // missing ones.
    EXPECT_EQ(models.size(), int(c.models.size()));
    for (const ExpectedModel& m : c.models) {
        const QJsonObject o = models.value(QString::fromStdString(m.name)).toObject();
        // value() on an unknown name gives an empty object, so this tells an absent model from one
        // with wrong fields.
        ASSERT_FALSE(o.isEmpty()) << m.name;
        EXPECT_EQ(o.value("type").toString().toStdString(), m.type) << m.name;
        // The node attribute is expected to carry the type and the name of its model.
        EXPECT_EQ(o.value("attributeType").toString().toStdString(), m.type) << m.name;
        EXPECT_EQ(o.value("attribute").toString().toStdString(), m.name) << m.name;
        EXPECT_EQ(o.value("parent").toString().toStdString(), m.parent) << m.name;
        EXPECT_EQ(o.value("inherit").toInt(), m.inherit) << m.name;
        expectTriple(o.value("T"), m.t, m.name + " T");
        if (m.type == "Marker") {
            EXPECT_EQ(o.value("look").toInt(), int(FbxMarker::eLightCross));
        }
    }

    const QJsonObject curves = s.value("curves").toObject();
    EXPECT_EQ(curves.size(), int(c.curves.size()));
    for (const ExpectedCurve& e : c.curves) {
        const QJsonObject o = curves.value(QString::fromStdString(e.key)).toObject();
        ASSERT_FALSE(o.isEmpty()) << e.key;
        const std::vector<double> t = doubles(o.value("times"));
        const std::vector<double> v = doubles(o.value("values"));
        // Both sizes are settled before the loop, which indexes the expected vectors by the
        // position in the file's.
        ASSERT_EQ(t.size(), e.seconds.size()) << e.key;
        ASSERT_EQ(v.size(), e.values.size()) << e.key;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_NEAR(t[i], e.seconds[i], 1e-9) << e.key << " key " << i;
            // The reader hands over doubles. Narrowed to float they must match exactly, while the
            // times get a tolerance because they were converted to seconds.
            EXPECT_EQ(float(v[i]), e.values[i]) << e.key << " key " << i;
            // Stops at the first bad key instead of printing thousands. HasFailure covers the
            // whole running test, so a mismatch found earlier, even in another file, also ends the
            // function here after one key.
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_EQ(doubles(o.value("flags")), std::vector<double>{4.0}) << e.key;  // linear, one run
    }

    const QJsonArray stacks = s.value("stacks").toArray();
    const QJsonArray takes = s.value("takes").toArray();
    if (!c.animated) {
        EXPECT_TRUE(stacks.isEmpty());
        EXPECT_TRUE(takes.isEmpty());
    } else {
        // The stop time is stored in three places, the stack, the take and the scene's time span,
        // and all three have to agree with the case.
        ASSERT_EQ(stacks.size(), 1);
        const QJsonObject st = stacks[0].toObject();
        EXPECT_EQ(st.value("name").toString().toStdString(), c.stack);
        EXPECT_NEAR(st.value("start").toDouble(), c.start, 1e-9);
        EXPECT_NEAR(st.value("stop").toDouble(), c.stop, 1e-9);
        EXPECT_EQ(st.value("layers").toArray(), QJsonArray{QStringLiteral("Davrel Animation Layer")});
        ASSERT_EQ(takes.size(), 1);
        EXPECT_EQ(takes[0].toObject().value("name").toString().toStdString(), c.stack);
        EXPECT_NEAR(takes[0].toObject().value("stop").toDouble(), c.stop, 1e-9);
        const std::vector<double> span = doubles(s.value("timeSpan"));
        // The span is a start and stop pair; the size check protects the access to its second
        // element.
        ASSERT_EQ(span.size(), 2u);
        EXPECT_NEAR(span[1], c.stop, 1e-9);
    }
}

}  // namespace

TEST(FbxFiles, SceneTableReadBackByTheIndependentReader)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    std::vector<Case> table = sceneTable();
    QStringList files;
    // Pairs each path with its row in the table. The binary file is pushed directly before the
    // ASCII one of the same case, and the comparison at the end of the test relies on that.
    std::vector<std::pair<std::string, size_t>> written;
    for (size_t i = 0; i < table.size(); ++i) {
        for (const char* format : {"binary", "ascii"}) {
            const std::string file = dir.filePath(QString::fromStdString(table[i].name + "_" + format + ".fbx")).toStdString();
            ASSERT_TRUE(writeCase(table[i], file, format)) << file;
            files << QString::fromStdString(file);
            written.push_back({file, i});
        }
    }
    QString failure;
    const auto summaries = readBack(files, &failure);
    // Must come before the summaries are used: a reader that did not run would otherwise look like
    // many missing files.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (const auto& [file, index] : written) {
        const auto it = summaries.find(file);
        ASSERT_NE(it, summaries.end()) << file;
        const bool binary = file.find("_binary") != std::string::npos;
        EXPECT_EQ(it->second.value("encoding").toString(), binary ? QStringLiteral("binary") : QStringLiteral("ascii"));
        expectSummary(it->second, table[index], file);
    }
    // Both encodings carry the same document.
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
        // Steps by two, so i is a binary file and i + 1 the ASCII file of the same case. at()
        // cannot throw here, as the loop above has found every path.
        QJsonObject a = summaries.at(written[i].first), b = summaries.at(written[i + 1].first);
        // The path and the encoding differ by nature. info and application are taken out as well,
        // so a difference in those two does not show here.
        for (const char* k : {"file", "encoding", "info", "application"}) {
            a.remove(k);
            b.remove(k);
        }
        EXPECT_EQ(a, b) << written[i].first;
    }
}

TEST(FbxFiles, DocumentInfoReachesTheHeader)
{
    QTemporaryDir dir(tempRoot());
    Case c = skeletonCase("info", 2, FbxTime::eFrames60, 60);
    const std::string bin = dir.filePath("info.fbx").toStdString(), asc = dir.filePath("info_a.fbx").toStdString();
    ASSERT_TRUE(writeCase(c, bin, "binary"));
    ASSERT_TRUE(writeCase(c, asc, "ascii"));
    QString failure;
    const auto s = readBack({QString::fromStdString(bin), QString::fromStdString(asc)}, &failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (const auto& f : {bin, asc}) {
        const QJsonObject info = s.at(f).value("info").toObject();
        EXPECT_EQ(info.value("Title").toString(), QStringLiteral("Kit test scene")) << f;
        // The quotes are the point of this row: ASCII strings are themselves delimited by quotes,
        // so the text survives only if it is escaped on writing and restored on reading.
        EXPECT_EQ(info.value("Subject").toString(), QStringLiteral("Subject \"quoted\"")) << f;
        EXPECT_EQ(info.value("Author").toString(), QStringLiteral("Tests")) << f;
        EXPECT_EQ(info.value("Keywords").toString(), QStringLiteral("kit test")) << f;
        EXPECT_EQ(info.value("Revision").toString(), QStringLiteral("1")) << f;
        EXPECT_EQ(info.value("Comment").toString(), QStringLiteral("comment")) << f;
    }
}

TEST(FbxFiles, FirstBytesNameTheEncoding)
{
    QTemporaryDir dir(tempRoot());
    struct Row {
        const char* format;
        bool binary;
    } rows[] = {{"binary", true}, {"ascii", false}, {"xml", true}, {nullptr, true}, {"ASCII", true}};
    // Only the exact lower-case "ascii" selects text. An unknown name, a null pointer and "ASCII"
    // all end up as binary.
    for (const Row& r : rows) {
        Case c = oneNullCase("x", FbxTime::eFrames60, 60);
        const std::string file = dir.filePath(QStringLiteral("f_%1.fbx").arg(r.format ? r.format : "null")).toStdString();
        ASSERT_TRUE(writeCase(c, file, r.format));
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The binary header is 27 bytes: 23 of signature and a 4-byte version.
        const QByteArray head = f.read(27);
        if (r.binary) {
            // The length is passed explicitly because the literal contains zero bytes, at which
            // QByteArray would otherwise stop.
            EXPECT_EQ(head.left(23), QByteArray("Kaydara FBX Binary  \0\x1a\0", 23)) << file;
            // Little-endian: e8 1c 00 00 is 0x1ce8, that is 7400.
            EXPECT_EQ(head.mid(23, 4), QByteArray("\xe8\x1c\0\0", 4)) << file;  // 7400
        } else {
            EXPECT_TRUE(head.startsWith("; FBX 7.4.0 project file")) << file;
        }
    }
}

// ---------------------------------------------------------------------------
// Failures

namespace {
// The outcome of one save with everything it printed to stderr, where the failure tests look for
// the reason.
struct SaveResult {
    bool ok;
    std::string out;
};

SaveResult saveOneNull(const std::string& file, const char* format = "binary")
{
    Case c = oneNullCase("x", FbxTime::eFrames60, 60);
    ::testing::internal::CaptureStderr();
    // Run on its own line before the capture is read, so the text holds all the messages of the
    // save and nothing later.
    const bool ok = writeCase(c, file, format);
    return {ok, ::testing::internal::GetCapturedStderr()};
}

// Hidden entries are included so that a leftover temporary file is seen even if its name starts
// with a dot. QDir sorts by name by default, so lists can be compared directly.
QStringList entries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
}  // namespace

TEST(FbxFiles, MissingFolderFailsInitializeWithTheReason)
{
    QTemporaryDir dir(tempRoot());
    const std::string file = dir.filePath("missing/out.fbx").toStdString();
    const SaveResult r = saveOneNull(file);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("Call to FbxExporter::Initialize() failed.\n"), std::string::npos) << r.out;
    // The message has to name the full path and the system's reason; the second line break is the
    // empty line that ends the report.
    EXPECT_NE(r.out.find("Error returned: Cannot create \"" + file + "\": No such file or directory\n\n"),
              std::string::npos) << r.out;
    // The version line is printed once Initialize has succeeded, as the full-disk test shows, so
    // its absence proves the save stopped before that.
    EXPECT_EQ(r.out.find("FBX file format version"), std::string::npos) << r.out;
    // The missing folder must not have been created on the way.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(FbxFiles, FullDiskIsReportedForBothEncodings)
{
    // /dev/full can be opened for writing, but each write to it fails with "No space left on
    // device". That carries the save past Initialize and makes it fail while data is written.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    for (const char* format : {"binary", "ascii"}) {
        const SaveResult r = saveOneNull("/dev/full", format);
        EXPECT_FALSE(r.ok) << format;
        EXPECT_NE(r.out.find("FBX file format version 7.4.0\n\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Error returned: Cannot write \"/dev/full\": No space left on device"), std::string::npos)
            << r.out;
    }
}

TEST(FbxFiles, ExistingFileSurvivesAFailedWriteAndIsReplacedByAGoodOne)
{
    QTemporaryDir dir(tempRoot());
    const QString path = dir.filePath("keep.fbx");
    {
        // The inner scope closes the file, which flushes its text to disk before the exporter
        // looks at the target.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    ::chmod(path.toLocal8Bit().constData(), 0640);
    // A scene that cannot be written: the exporter refuses a null document.
    FbxManager* m = FbxManager::Create();
    FbxExporter* e = FbxExporter::Create(m, "");
    ASSERT_TRUE(e->Initialize(path.toLocal8Bit().constData(), 0, nullptr));
    EXPECT_EQ(entries(dir.path()).size(), 2);  // the target and the temporary file
    // The failure has to come back as false with a non-empty status text, while the target itself
    // stays untouched.
    EXPECT_FALSE(e->Export(nullptr));
    EXPECT_FALSE(std::string(e->GetStatus().GetErrorString()).empty());
    // An exporter dropped after Initialize leaves nothing behind either.
    FbxExporter* dropped = FbxExporter::Create(m, "");
    ASSERT_TRUE(dropped->Initialize(path.toLocal8Bit().constData(), 1, nullptr));
    // Destroying the manager also ends both exporters, the one that failed and the one never used.
    // After it the folder may hold the target alone.
    m->Destroy();
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("keep.fbx")});
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old content"));
    }
    const SaveResult r = saveOneNull(path.toStdString());
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("keep.fbx")});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Shows that the good write really replaced the old text with a binary file and did not merely
    // report success.
    EXPECT_TRUE(f.read(18) == "Kaydara FBX Binary");
    // Masks the three bits that tell modes apart: 0640 leaves only ReadGroup. A new file with mode
    // 0600 would lack that bit, and one with 0644 would add ReadOther.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
              QFile::ReadGroup);  // the replaced file's mode is kept
}

TEST(FbxFiles, UnknownWriterIndexFailsInitialize)
{
    FbxManager* m = FbxManager::Create();
    FbxExporter* e = FbxExporter::Create(m, "");
    // No writer has index 7. Initialize has to refuse it and mention the format in its error, so
    // the relative path is not meant to be written.
    EXPECT_FALSE(e->Initialize("x.fbx", 7, nullptr));
    EXPECT_NE(std::string(e->GetStatus().GetErrorString()).find("format"), std::string::npos);
    m->Destroy();
}

TEST(FbxFiles, OnlyTheSceneTreeIsWritten)
{
    // A keyed node never added to the scene, an unkeyed curve and a layer in
    // no stack: the file holds the attached node only, and every connection
    // has both ends.
    QTemporaryDir dir(tempRoot());
    FbxManager* m = FbxManager::Create();
    FbxScene* s = FbxScene::Create(m, "My Scene");
    FbxAnimStack* stack = FbxAnimStack::Create(s, "take");
    FbxAnimLayer* layer = FbxAnimLayer::Create(s, "layer");
    // Belongs to the scene but is not added to the stack, unlike the layer above.
    FbxAnimLayer* loneLayer = FbxAnimLayer::Create(s, "lone");
    stack->AddMember(layer);
    FbxNode* kept = FbxNode::Create(m, "Kept");
    s->GetRootNode()->AddChild(kept);
    // Has an attribute and a keyed curve, so apart from not being under the root node it is as
    // complete as a written node.
    FbxNode* loose = FbxNode::Create(m, "Loose");
    loose->SetNodeAttribute(FbxNull::Create(m, "Loose"));
    for (FbxNode* n : {kept, loose}) {
        // The last argument asks for the curve to be created. Kept gets its Y curve on the stacked
        // layer, Loose on the lone one; both also get a Z curve without keys on the stacked layer.
        FbxAnimCurve* c = n->LclRotation.GetCurve(n == kept ? layer : loneLayer, "Lcl Rotation", "Y", true);
        c->KeySetValue(c->KeyAdd(FbxTime(0)), 5.0f);
        n->LclRotation.GetCurve(layer, "Lcl Rotation", "Z", true);  // no keys
    }
    const std::string file = dir.filePath("tree.fbx").toStdString();
    FbxExporter* e = FbxExporter::Create(m, "");
    ASSERT_TRUE(e->Initialize(file.c_str(), 1, nullptr));
    ASSERT_TRUE(e->Export(s)) << e->GetStatus().GetErrorString();
    m->Destroy();
    QString failure;
    const auto r = readBack({QString::fromStdString(file)}, &failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const QJsonObject summary = r.at(file);
    EXPECT_TRUE(summary.value("errors").toArray().isEmpty()) << QJsonDocument(summary).toJson().toStdString();
    EXPECT_EQ(summary.value("models").toObject().keys(), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(summary.value("curves").toObject().keys(), QStringList{QStringLiteral("Kept/Lcl Rotation/Y")});
    // Kept's rotation is the only property with a keyed curve that is reachable from the root, so
    // one curve node remains.
    EXPECT_EQ(summary.value("curveNodes").toInt(), 1);
    // Kept was given no attribute. The field has to be absent altogether, as isUndefined() is
    // false for a null or an empty string.
    EXPECT_TRUE(summary.value("models").toObject().value("Kept").toObject().value("attribute").isUndefined());
}

TEST(FbxFiles, FailedWriteOfARegularFileLeavesTheOldFileAndNoTemporary)
{
    // A file-size limit makes the writes fail part-way, as a full disk would.
    QTemporaryDir dir(tempRoot());
    const QString path = dir.filePath("limited.fbx");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    for (const char* format : {"binary", "ascii"}) {
        // The scene must need more than the 4096 bytes allowed below in either encoding, otherwise
        // the write would succeed.
        Case c = skeletonCase("limited", 2000, FbxTime::eFrames60, 60);
        struct rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // Lowers only the soft limit. With the hard limit unchanged, a process without privileges
        // can raise it back afterwards.
        small.rlim_cur = 4096;
        // Going over the limit raises SIGXFSZ, which kills the process by default. With the signal
        // ignored, the write returns an error instead: "File too large".
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ::testing::internal::CaptureStderr();
        const bool ok = writeCase(c, path.toStdString(), format);
        const std::string out = ::testing::internal::GetCapturedStderr();
        // The limit and the signal handler belong to the whole process, so both are put back
        // before any check can return; otherwise later tests would run under the limit.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(ok) << format;
        EXPECT_NE(out.find("Error returned: Cannot write \"" + path.toStdString() + "\": File too large"),
                  std::string::npos) << out;
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("limited.fbx")}) << format;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old content")) << format;
    }
}

TEST(FbxFiles, KeyAttributesAreRunsOfEqualInterpolation)
{
    using I = FbxAnimCurveDef::EInterpolationType;
    const I L = FbxAnimCurveDef::eInterpolationLinear, C = FbxAnimCurveDef::eInterpolationConstant,
            B = FbxAnimCurveDef::eInterpolationCubic;
    // Each row gives the keys' interpolations and the runs expected from them: one flag per run
    // and its length. In the first row L L L C C B L becomes 4, 2, 264, 4 with lengths 3, 2, 1, 1.
    // Cubic runs carry the extra bit 0x100. Equal kinds that are not neighbours stay apart, as the
    // third row shows.
    const struct {
        std::vector<I> keys;
        std::vector<double> flags, counts;
    } table[] = {
        {{L, L, L, C, C, B, L}, {4, 2, 8 | 0x100, 4}, {3, 2, 1, 1}},
        {{B}, {8 | 0x100}, {1}},
        {{C, L, C}, {2, 4, 2}, {1, 1, 1}},
    };
    QTemporaryDir dir(tempRoot());
    QStringList files;
    for (size_t r = 0; r < std::size(table); ++r) {
        FbxManager* m = FbxManager::Create();
        FbxScene* s = FbxScene::Create(m, "My Scene");
        FbxAnimLayer* layer = FbxAnimLayer::Create(s, "layer");
        FbxAnimStack::Create(s, "take")->AddMember(layer);
        FbxNode* n = FbxNode::Create(m, "N");
        s->GetRootNode()->AddChild(n);
        FbxAnimCurve* c = n->LclTranslation.GetCurve(layer, "Lcl Translation", "X", true);
        for (size_t k = 0; k < table[r].keys.size(); ++k) {
            // The step only has to make the times distinct and rising, so that each key is
            // appended and keeps its place in the row.
            const int i = c->KeyAdd(FbxTime((long long)k * 141120));
            c->KeySetInterpolation(i, table[r].keys[k]);
        }
        // The same scene goes out through both writer indexes, each with an exporter of its own
        // that is destroyed before the file is read.
        for (int format : {0, 1}) {
            const std::string file = dir.filePath(QStringLiteral("runs%1_%2.fbx").arg(r).arg(format)).toStdString();
            FbxExporter* e = FbxExporter::Create(m, "");
            ASSERT_TRUE(e->Initialize(file.c_str(), format, nullptr));
            ASSERT_TRUE(e->Export(s));
            e->Destroy();
            files << QString::fromStdString(file);
        }
        m->Destroy();
    }
    QString failure;
    const auto summaries = readBack(files, &failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject s = summaries.at(files[i].toStdString());
        EXPECT_TRUE(s.value("errors").toArray().isEmpty()) << files[i].toStdString();
        const QJsonObject curve = s.value("curves").toObject().value("N/Lcl Translation/X").toObject();
        // Two files were listed per row, so i / 2 leads back to it: files 0 and 1 belong to row 0,
        // files 2 and 3 to row 1.
        EXPECT_EQ(doubles(curve.value("flags")), table[i / 2].flags) << files[i].toStdString();
        EXPECT_EQ(doubles(curve.value("counts")), table[i / 2].counts) << files[i].toStdString();
    }
}

TEST(FbxFiles, TheReaderRejectsDamagedFiles)
{
    // The independent reader must notice what these tests rely on it for.
    QTemporaryDir dir(tempRoot());
    Case c = skeletonCase("damaged", 3, FbxTime::eFrames60, 60);
    const QString good = dir.filePath("good.fbx");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(writeCase(c, good.toStdString(), "binary"));
    ASSERT_TRUE(writeCase(c, dir.filePath("good_a.fbx").toStdString(), "ascii"));
    ::testing::internal::GetCapturedStderr();
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QFile a(dir.filePath("good_a.fbx"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QByteArray text = a.readAll();
    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    // QByteArray copies share their data until one is changed, so editing these copies leaves the
    // good bytes intact.
    QByteArray offset = bytes;
    // The first record starts right after the 27-byte header with its end offset, lowest byte
    // first, so this makes the offset wrong by one.
    offset[27] = char(offset[27] + 1);  // end offset of the first record
    QByteArray footer = bytes;
    // Flips a single bit in the last byte; the size and everything before it stay valid.
    footer[footer.size() - 1] = char(footer[footer.size() - 1] ^ 1);
    QByteArray count = text;
    // The scene has 3 keys per curve, so the array now declares one more value than it lists. If
    // the writer spelled this line differently, nothing would be replaced and the test would fail
    // for count_a.fbx.
    count.replace("KeyTime: *3", "KeyTime: *4");
    QByteArray braces = text;
    // Cuts the end of the text, so that a block is left without its closing brace.
    braces.chop(3);
    const Damage damages[] = {
        {"truncated.fbx", bytes.left(bytes.size() - 10)},
        {"offset.fbx", offset},
        {"footer.fbx", footer},
        {"count_a.fbx", count},
        {"braces_a.fbx", braces},
    };
    QStringList files;
    for (const Damage& d : damages) {
        // Declared inside the loop so that each file is closed, and thereby flushed, before the
        // reader starts.
        QFile out(dir.filePath(d.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(d.bytes);
        files << out.fileName();
    }
    // The two good files come last as a control: a reader that complained about everything would
    // fail on them.
    files << good << dir.filePath("good_a.fbx");
    QString failure;
    const auto r = readBack(files, &failure);
    // Damage has to appear in the errors of the file concerned, not as a failure of the whole
    // reader run.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (int i = 0; i < files.size(); ++i) {
        const bool damaged = i < int(std::size(damages));
        EXPECT_EQ(r.at(files[i].toStdString()).value("errors").toArray().isEmpty(), !damaged) << files[i].toStdString();
    }
}

// Curves keyed at the same times, apart, out of order and over again keep
// each its own keys: the reader finds every curve's times, values and
// interpolation runs as the calls left them.
TEST(FbxFiles, CurvesKeyedAlikeAndApartKeepTheirOwnKeys)
{
    using I = FbxAnimCurveDef::EInterpolationType;
    const I L = FbxAnimCurveDef::eInterpolationLinear, C = FbxAnimCurveDef::eInterpolationConstant,
            B = FbxAnimCurveDef::eInterpolationCubic;
    // One call sequence on a curve: add or find the key at a time, then set its value and
    // interpolation.
    struct Op {
        long long ms;  // key time in milliseconds; -1 clears the curve
        float value;
        I kind;
    };
    // Key k sits at k * 10 ms with the value k + 0.25 * from. A run starting at 3 therefore has
    // 3.75 at 30 ms where one from 0 has 3, so values mixed up between curves with equal times are
    // noticed.
    auto run = [&](long long from, long long to, I kind) {
        std::vector<Op> ops;
        for (long long k = from; k < to; ++k)
            ops.push_back({k * 10, float(k) + 0.25f * float(from), kind});
        return ops;
    };
    auto join = [](std::vector<Op> a, const std::vector<Op>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The order matters: "later" is addressed by index 4 below, and the last row is applied apart
    // from the others. In "inserted", 25 and 5 ms fall between existing keys while 20 ms
    // overwrites one with 99. "kinds" sets four keys again with the same values but another
    // interpolation.
    const struct {
        const char* node;
        std::vector<Op> ops;
    } table[] = {
        {"alike1", run(0, 10, L)},
        {"alike2", run(0, 10, L)},
        {"apart", join(join(run(0, 5, L), {{55, 5.5f, L}}), run(6, 10, L))},
        {"inserted", join(run(0, 10, L), {{25, -2.5f, C}, {5, -0.5f, B}, {20, 99.0f, C}})},
        {"later", run(3, 10, L)},
        {"kinds", join(run(0, 10, C), {{40, 4.0f, L}, {50, 5.0f, B}, {0, 0.0f, L}, {90, 9.0f, L}})},
        {"cleared", join(join(run(0, 8, L), {{-1, 0.0f, L}}), run(0, 6, C))},
        {"past", join(run(3, 13, L), {{135, 13.5f, L}})},
    };
    struct Key {
        float value;
        I kind;
    };
    FbxManager* m = FbxManager::Create();
    FbxScene* s = FbxScene::Create(m, "My Scene");
    FbxAnimLayer* layer = FbxAnimLayer::Create(s, "layer");
    FbxAnimStack::Create(s, "take")->AddMember(layer);
    std::vector<FbxAnimCurve*> curves;
    // One map per curve, in step with curves. A map is sorted by time and holds each time once, so
    // setting a key again replaces it, as the curve itself is expected to do.
    std::vector<std::map<long long, Key>> expected(std::size(table));
    for (const auto& row : table) {
        FbxNode* n = FbxNode::Create(m, row.node);
        s->GetRootNode()->AddChild(n);
        curves.push_back(n->LclTranslation.GetCurve(layer, "Lcl Translation", "X", true));
    }
    // The first seven are keyed call by call in turn, the last after them.
    auto apply = [&](size_t c, const Op& op) {
        if (op.ms < 0) {
            curves[c]->KeyClear();
            expected[c].clear();
            return;
        }
        // KeyAdd returns the index of the key at that time. It has to be used at once, because a
        // later insertion before the key would shift it.
        const int i = curves[c]->KeyAdd(FbxTime(op.ms * FbxTime::kUnitsPerMillisecond));
        curves[c]->KeySetValue(i, op.value);
        curves[c]->KeySetInterpolation(i, op.kind);
        expected[c][op.ms] = {op.value, op.kind};
    };
    // Takes turns: the first operation of every curve, then the second, and so on, so curves with
    // equal times grow side by side. 20 steps cover the longest row, which has 15; operations
    // beyond that would be left out of both the curve and the expectation.
    for (size_t step = 0; step < 20; ++step)
        for (size_t c = 0; c + 1 < std::size(table); ++c)
            if (step < table[c].ops.size())
                apply(c, table[c].ops[step]);
    for (const Op& op : table[std::size(table) - 1].ops)
        apply(std::size(table) - 1, op);
    apply(4, {105, 10.5f, L});  // "later" after "past" went ahead on the same times
    // Being constant, this key opens a new run: "later" ends with 8 linear keys, 30 to 90 ms and
    // 105 ms, and 1 constant key.
    apply(4, {115, 11.5f, C});

    QTemporaryDir dir(tempRoot());
    QStringList files;
    for (int format : {0, 1}) {
        const std::string file = dir.filePath(QStringLiteral("shared%1.fbx").arg(format)).toStdString();
        FbxExporter* e = FbxExporter::Create(m, "");
        ASSERT_TRUE(e->Initialize(file.c_str(), format, nullptr));
        ASSERT_TRUE(e->Export(s));
        e->Destroy();
        files << QString::fromStdString(file);
    }
    m->Destroy();
    QString failure;
    const auto summaries = readBack(files, &failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (const QString& file : files) {
        const QJsonObject s = summaries.at(file.toStdString());
        EXPECT_TRUE(s.value("errors").toArray().isEmpty()) << file.toStdString();
        for (size_t c = 0; c < std::size(table); ++c) {
            SCOPED_TRACE(std::string(table[c].node) + " in " + file.toStdString());
            const QJsonObject o =
                s.value("curves").toObject().value(QStringLiteral("%1/Lcl Translation/X").arg(QLatin1String(table[c].node))).toObject();
            std::vector<double> seconds, values, flags, counts;
            // Rebuilds from the map what the reader should report, in time order. For "inserted"
            // the flags come to 4, 264, 4, 2, 4 with lengths 1, 1, 1, 2, 7.
            for (const auto& k : expected[c]) {
                seconds.push_back(double(k.first) / 1000.0);
                values.push_back(double(k.second.value));
                const double flag = k.second.kind == B ? double(B | 0x100) : double(k.second.kind);
                // A new run starts at the first key and wherever the flag changes; its count
                // begins at 0 because the increment below also counts the key that opened it.
                if (flags.empty() || flags.back() != flag) {
                    flags.push_back(flag);
                    counts.push_back(0);
                }
                ++counts.back();
            }
            const std::vector<double> t = doubles(o.value("times"));
            ASSERT_EQ(t.size(), seconds.size());
            for (size_t i = 0; i < t.size(); ++i)
                EXPECT_NEAR(t[i], seconds[i], 1e-9) << "key " << i;
            // Passing through float removes the extra digits of the text form, after which the
            // widened values can be compared exactly.
            std::vector<double> v;
            for (double x : doubles(o.value("values")))
                v.push_back(double(float(x)));
            EXPECT_EQ(v, values);
            EXPECT_EQ(doubles(o.value("flags")), flags);
            EXPECT_EQ(doubles(o.value("counts")), counts);
        }
    }
}
