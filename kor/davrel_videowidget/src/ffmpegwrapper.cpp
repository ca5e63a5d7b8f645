/*
 * Loads the three FFmpeg libraries at run time and keeps one shared table of their functions.
 * instance() builds the table on demand: initialize() opens the libraries, then looks up each
 * operation by name, and the table is published only if all of that succeeds. One mutex guards the
 * shared pointer, the folder and the last error text. The folder has to be set before the call
 * that fills the table, and cleanup() must wait until no user holds the pointer.
 */
#include "ffmpegwrapper.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <mutex>

namespace {

// The one table of the process, null while there is none.
FfmpegWrapper* g_ffMpeg = nullptr;
std::mutex g_mutex;
QString g_loadError;
QString g_directory;

constexpr const char* kAvutil = "libavutil.so.57";
constexpr const char* kAvcodec = "libavcodec.so.59";
constexpr const char* kAvformat = "libavformat.so.59";

} // namespace

// The lock is held through the whole load, so two threads asking at once cannot build two tables.
// A failed table is deleted and the shared pointer stays null, which lets the next call try again.
FfmpegWrapper* FfmpegWrapper::instance()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ffMpeg)
        return g_ffMpeg;
    auto* table = new FfmpegWrapper;
    const QByteArray directory = QFile::encodeName(g_directory);
    if (!table->initialize(g_directory.isEmpty() ? nullptr : directory.constData())) {
        g_loadError = table->error();
        delete table;
        return nullptr;
    }
    g_loadError.clear();
    g_ffMpeg = table;
    return g_ffMpeg;
}

void FfmpegWrapper::cleanup()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_ffMpeg;
    g_ffMpeg = nullptr;
}

QString FfmpegWrapper::lastLoadError()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_loadError;
}

// Read only when a table is built: one that exists stays in use until cleanup(), whatever folder
// is set here.
void FfmpegWrapper::setLibraryDirectory(const QString& directory)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_directory = directory;
}

FfmpegWrapper::FfmpegWrapper() = default;

FfmpegWrapper::~FfmpegWrapper()
{
    // initialize() may have stopped after the first or second library, so a handle can be null.
    for (void* handle : {m_avformat, m_avcodec, m_avutil})
        if (handle)
            dlclose(handle);
}

bool FfmpegWrapper::initialize(const char* directory)
{
    auto open = [&](const char* soname, void** handle) {
        const QByteArray path = directory ? QFile::encodeName(QDir(QFile::decodeName(directory)).filePath(
                                                QString::fromLatin1(soname)))
                                          : QByteArray(soname);
        // The libraries stay loaded once opened: FFmpeg and the codec
        // libraries it pulls in keep global state that an unload would drop.
        *handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!*handle) {
            const char* reason = dlerror();
            m_error = QStringLiteral("FFmpeg library %1 not found: %2")
                          .arg(QString::fromLatin1(soname), QString::fromLocal8Bit(reason ? reason : "unknown"));
            return false;
        }
        return true;
    };
    // libavcodec and libavformat need libavutil, libavformat needs libavcodec.
    if (!open(kAvutil, &m_avutil) || !open(kAvcodec, &m_avcodec) || !open(kAvformat, &m_avformat))
        return false;
    auto handleOf = [&](const char* library) {
        // The third letter tells the libraries apart: avutil has u, avcodec has c, and avformat,
        // with f, takes the last branch.
        if (library[2] == 'u')
            return m_avutil;
        return library[2] == 'c' ? m_avcodec : m_avformat;
    };
    auto find = [&](const char* library, const char* name, void** entry) {
        dlerror();
        *entry = dlsym(handleOf(library), name);
        if (!*entry) {
            m_error = QStringLiteral("FFmpeg operation %1 not found in lib%2").arg(QLatin1String(name),
                                                                                 QLatin1String(library));
            return false;
        }
        return true;
    };
#define DAVREL_FFMPEG_FIND(library, name)                                                                              \
    {                                                                                                                  \
        void* entry = nullptr;                                                                                         \
        if (!find(#library, #name, &entry))                                                                            \
            return false;                                                                                              \
        name = reinterpret_cast<decltype(name)>(entry);                                                                \
    }
    // Expands to one lookup per operation. The first one missing ends initialize() with the
    // entries before it already filled, so a table that returned false must be discarded.
    DAVREL_FFMPEG_OPERATIONS(DAVREL_FFMPEG_FIND)
#undef DAVREL_FFMPEG_FIND
    m_error.clear();
    return true;
}

QString FfmpegWrapper::errorText(int code) const
{
    char buffer[256] = {};
    // In an unfilled table the entry is null and the number itself is shown, so -5 gives "FFmpeg
    // error -5"; a code FFmpeg has no text for is shown the same way.
    if (!av_strerror || av_strerror(code, buffer, sizeof buffer) < 0)
        return QStringLiteral("FFmpeg error %1").arg(code);
    return QString::fromLocal8Bit(buffer);
}
