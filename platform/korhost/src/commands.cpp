// Helpers shared by the korhost command groups.

#include "commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <davrel_safewrite.h>
#include <korinfo_korxelement.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

int CommandLine::usageError(const QString& text) const
{
    printError(text);
    std::fputs(usage.toLocal8Bit().constData(), stderr);
    return 1;
}

void printError(const QString& text)
{
    // The text is an argument and not the format, so a percent sign in a file name is printed as
    // it is.
    std::fprintf(stderr, "korhost: %s\n", text.toLocal8Bit().constData());
}

namespace {

bool gOutputFailureReported = false;
bool gStatusToStandardError = false;

bool writeOut(const QByteArray& text)
{
    // Cleared so that a write that fails without setting errno can be told apart; the message then
    // says "write error".
    errno = 0;
    std::FILE* const stream = gStatusToStandardError ? stderr : stdout;
    // Flushed with each text, so that a full disk shows up in this call and not at exit, when the
    // result is no longer looked at.
    const bool ok = std::fwrite(text.constData(), 1, std::size_t(text.size()), stream) == std::size_t(text.size()) &&
                    std::fflush(stream) == 0;
    if (!ok) {
        const int reason = errno;
        if (!gOutputFailureReported)
            printError(QStringLiteral("cannot write standard output: %1")
                           .arg(QString::fromLocal8Bit(reason ? std::strerror(reason) : "write error")));
        gOutputFailureReported = true;
    }
    return ok;
}

} // namespace

bool outputFailureReported()
{
    return gOutputFailureReported;
}

bool printOut(const QString& text)
{
    return writeOut(text.toLocal8Bit());
}

bool printJson(const QJsonDocument& doc)
{
    QByteArray text = doc.toJson(QJsonDocument::Indented);
    if (!text.endsWith('\n'))
        text.append('\n');
    return writeOut(text);
}

bool argumentsAreUtf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Stateless makes a sequence cut off at the end of the argument an error; otherwise the
        // decoder would hold it back and wait for more bytes.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder works lazily: only the conversion to QString runs it, so hasError() means
        // something only after this line, though the text itself is not used.
        const QString text = decoder(QByteArrayView(argv[i])); // decodes
        Q_UNUSED(text);
        if (!decoder.hasError())
            continue;
        // The argument as C escapes, so that the bytes can be found.
        QString shown;
        for (const unsigned char c : QByteArrayView(argv[i]))
            shown += c >= 0x20 && c < 0x7f ? QString(QLatin1Char(char(c))) : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        printError(QStringLiteral("argument %1 (\"%2\") is not valid UTF-8: korhost takes only UTF-8 file names and "
                                  "values")
                       .arg(i)
                       .arg(shown));
        return false;
    }
    return true;
}

QJsonValue toJson(const QVariant& v)
{
    const QJsonValue j = QJsonValue::fromVariant(v);
    // An undefined value put into a QJsonObject removes the key, so the variant's string form
    // takes its place.
    return j.isUndefined() ? QJsonValue(v.toString()) : j;
}

void ImportReporter::setProgress(int percent)
{
    check();
    TerminalProgressReporter::setProgress(percent);
}

void ImportReporter::setStatusText(const QString& text)
{
    check();
    TerminalProgressReporter::setStatusText(text);
}

void ImportReporter::check()
{
    // Progress and status calls are where an interrupt gets through, so it takes effect at the
    // importer's next report. isAborting() keeps later reports from calling abort() again. The
    // pointer is null until openImport() sets it.
    if (gInterrupted && importer && !importer->isAborting())
        importer->abort(true);
}

OpenedImport::~OpenedImport()
{
    // Only an importer whose initialize() succeeded is finalized; one that failed is just deleted.
    // Either goes here, while the plug-in that made it is still held: members are destroyed after
    // this body.
    if (importer && initialized)
        importer->finalize(false);
    importer.reset();
}

// Needs at least one argument, as first() must not be called on an empty list. load() is tried
// only after find() succeeded, so the error printed is that of the step that failed.
bool loadNamedPlugin(const CommandLine& cl, PluginEntry* entry, LoadedPlugin& plugin)
{
    QString error;
    if (!cl.catalog.find(cl.arguments.first(), entry, &error) || !plugin.load(*entry, &error)) {
        printError(error);
        return false;
    }
    return true;
}

namespace {

// An importer plug-in for the file's extension, loaded and initialised.
bool loadImporter(const PluginCatalog& catalog, const QString& file, KorHost& host, LoadedPlugin& plugin,
                  QString* error)
{
    const QString suffix = QFileInfo(file).suffix();
    for (const PluginEntry& e : catalog.scan()) {
        // A plug-in has to be loaded before its type and extension can be asked. Each goes into a
        // candidate of its own, dropped at the end of the turn; one that does not load is passed
        // over, so that it cannot block the others.
        auto candidate = std::make_unique<LoadedPlugin>();
        QString loadError;
        if (!candidate->load(e, &loadError))
            continue;
        auto* imf = qobject_cast<AbstractImporterFactory*>(candidate->instance());
        if (!imf || candidate->factory()->type() != AbstractPluginFactory::ImporterPlugin)
            continue;
        if (imf->extension().compare(suffix, Qt::CaseInsensitive) != 0)
            continue;
        // The first match in scan order is loaded into the caller's object, which outlives this
        // loop. A failure here ends the search: later plug-ins for the same extension are not
        // tried.
        if (!plugin.load(e, error))
            return false;
        host.setCurrentPlugin(e.iid);
        plugin.factory()->initializePlugin(host);
        plugin.factory()->startPlugin(host);
        return true;
    }
    *error = QStringLiteral("no importer plug-in for .%1 files found (searched: %2)")
                 .arg(suffix, catalog.searchDirs().isEmpty() ? QStringLiteral("no plug-in folder exists")
                                                             : catalog.searchDirs().join(QStringLiteral(", ")));
    return false;
}

} // namespace

bool openImport(const PluginCatalog& catalog, const QString& file, KorHost& host, OpenedImport& opened,
                QString* error)
{
    if (!loadImporter(catalog, file, host, opened.plugin, error))
        return false;
    auto* imf = qobject_cast<AbstractImporterFactory*>(opened.plugin.instance());
    AbstractImporter* importer = imf->create(nullptr);
    if (!importer) {
        *error = QStringLiteral("the importer plug-in made no importer");
        return false;
    }
    // Owned by opened before initialize() runs: openRecording() tells a failed read from a missing
    // plug-in by whether this pointer is set. The reporter gets it too, so that an interrupt
    // during the read reaches the importer.
    opened.importer.reset(importer);
    opened.reporter.importer = importer;
    const bool ok = importer->initialize(file, &opened.reporter);
    if (!ok) {
        *error = QStringLiteral("import of %1 failed: %2").arg(file, importer->lastError());
        return false;
    }
    opened.initialized = true;
    // The recording is read: the progress shown ends at 100 %, whatever the
    // importer reported last.
    if (opened.reporter.lastProgress() >= 0) {
        opened.reporter.setProgress(100);
        opened.reporter.end();
    }
    return true;
}

// A recording made from a file goes on reading from the importer in opened, so opened must outlive
// it.
int openRecording(const CommandLine& cl, const QString& source, KorHost& host, OpenedImport& opened,
                  std::shared_ptr<HostRecording>* recording)
{
    QString error;
    if (source == QLatin1String("synthetic") || source.startsWith(QLatin1String("synthetic:"))) {
        SyntheticOptions options;
        // mid(10) drops "synthetic:", so "synthetic:frames=5" hands over "frames=5". The bare word
        // has nine characters and leaves no options, which keeps the defaults.
        if (!options.parse(source.mid(10), &error)) {
            printError(error);
            return 1;
        }
        *recording = std::make_shared<SyntheticRecording>(options);
        return 0;
    }
    if (!recordingFileOpens(source))
        return 1;
    if (!openImport(cl.catalog, source, host, opened, &error)) {
        printError(error);
        // An importer that was made but could not read the file gives 2; when no importer came
        // about, the status is 1.
        return opened.importer ? 2 : 1;
    }
    *recording = std::make_shared<ImportedRecording>(*opened.importer, source);
    return 0;
}

bool inputFileExists(const QString& path, const QString& what)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Saved first, as building the message may change errno. ENOTDIR means that a part of the
        // path before the last is no folder, so the file cannot exist either.
        const int reason = errno;
        if (reason == ENOENT || reason == ENOTDIR)
            printError(QStringLiteral("no %1 %2").arg(what, path));
        else // a folder on the way that may not be searched, a loop of links
            printError(QStringLiteral("cannot open %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        printError(QStringLiteral("%1 is a folder, not a %2").arg(path, what));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        printError(QStringLiteral("no %1 %2").arg(what, path));
        return false;
    }
    return true;
}

namespace {

// The descriptor of the file to read at path, or -1 once the reason is
// printed ("no WHAT PATH", "cannot open WHAT PATH: Permission denied").
int openInput(const QString& path, const QString& what)
{
    // Checked before opening: opening a FIFO for reading would block until a writer came, and
    // inputFileExists() lets only regular files through.
    if (!inputFileExists(path, what))
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        printError(QStringLiteral("cannot open %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(reason))));
    }
    return fd;
}

} // namespace

bool inputFileOpens(const QString& path, const QString& what)
{
    const int fd = openInput(path, what);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool recordingFileOpens(const QString& path)
{
    // Opened here, so that a file the user may not read says so instead of
    // reaching the importer as an empty document.
    const int fd = openInput(path, QStringLiteral("recording file"));
    if (fd < 0)
        return false;
    if (QFileInfo(path).suffix().compare(QLatin1String("korx"), Qt::CaseInsensitive) != 0) {
        ::close(fd);
        return true;
    }
    constexpr int kHeadBytes = int(korinfo::kKorxHeadBytes); // what korinfo scans
    QByteArray head(kHeadBytes, '\0');
    int have = 0;
    int reason = 0;
    // read() may return fewer bytes than asked, so it is repeated until the head is full or the
    // file ends. EINTR is no failure, only a signal that came in between.
    while (have < kHeadBytes) {
        const ssize_t n = ::read(fd, head.data() + have, std::size_t(kHeadBytes - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            reason = errno;
        if (n <= 0)
            break;
        have += int(n);
    }
    ::close(fd);
    if (reason != 0) {
        printError(QStringLiteral("cannot read recording file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    // A file shorter than the head leaves have below kHeadBytes; without the cut, the zero bytes
    // that filled the buffer would be scanned as well.
    head.truncate(have);
    if (!korinfo::hasKorElement(head.constData(), std::size_t(head.size()))) {
        printError(QStringLiteral("%1 is not a KORX file (no <korx> or <kor> element in its first %2 bytes)")
                       .arg(path)
                       .arg(kHeadBytes));
        return false;
    }
    return true;
}

bool outputIsNoFolder(const QString& path, const char* option)
{
    if (!QFileInfo(path).isDir())
        return true;
    printError(QStringLiteral("%1 %2 is a folder; it needs the name of a file").arg(QLatin1String(option), path));
    return false;
}

bool claimStandardOutput(const QString& out)
{
    bool same = davrel::namesStandardOutput(QFile::encodeName(out).toStdString());
    struct stat outStat, standard;
    // With /dev/null as out and standard output redirected there too, both calls give the same
    // device and inode, so the two count as one. A regular file is claimed by the name test alone.
    if (!same && ::stat(QFile::encodeName(out).constData(), &outStat) == 0 && !S_ISREG(outStat.st_mode) &&
        ::fstat(STDOUT_FILENO, &standard) == 0)
        same = outStat.st_dev == standard.st_dev && outStat.st_ino == standard.st_ino &&
               outStat.st_rdev == standard.st_rdev;
    if (same)
        gStatusToStandardError = true;
    return same;
}

// True means that the writer may go ahead, also for a name that does not exist yet: stat() then
// fails and pipe stays false.
bool outputCanSeek(const QString& out, const QString& what)
{
    bool pipe = false;
    struct stat st;
    if (davrel::namesStandardOutput(QFile::encodeName(out).toStdString()))
        pipe = ::lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0 && errno == ESPIPE;
    else if (::stat(QFile::encodeName(out).constData(), &st) == 0)
        pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    if (!pipe)
        return true;
    printError(QStringLiteral("%1 cannot go into a pipe or terminal (%2): it seeks in the file it writes; give a file")
                   .arg(what, out));
    return false;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // done() is asked first, so a condition that already holds gives true even with ms 0, and it
    // is asked again after the last slice of events before giving up. Event handlers run inside
    // this call and may change what the caller is working with.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The size and digest are written only on success; after a failure the caller's values are as they
// were.
bool fileDigest(const QString& path, qint64* size, QByteArray* sha, QString* why)
{
    // libcrypto's SHA-256 takes the processor's SHA instructions where it
    // has them: several times as fast as QCryptographicHash's.
    QFile f(path);
    const auto failed = [&](const QString& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (!f.open(QIODevice::ReadOnly))
        return failed(f.errorString());
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return failed(QStringLiteral("the digest cannot be computed"));
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            return failed(f.errorString());
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.constData(), size_t(n)) != 1)
            return failed(QStringLiteral("the digest cannot be computed"));
        // Counted from the bytes hashed, not asked of the file system, so that size and digest
        // describe the same bytes even if the file grows meanwhile.
        total += n;
    }
    // The buffer holds the largest digest libcrypto has; for SHA-256 length comes back as 32,
    // which gives 64 hex characters.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
        return failed(QStringLiteral("the digest cannot be computed"));
    *size = total;
    *sha = QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex();
    return true;
}
