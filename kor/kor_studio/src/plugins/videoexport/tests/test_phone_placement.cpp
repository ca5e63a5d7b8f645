// Where the video plug-in's phone camera finds the file transfer: libuikit
// in the host's process. The built plug-in names no libuikit among its
// needed libraries and leaves the file receiver's symbols to the process;
// it binds all of them at once when it is loaded into a process that has
// libuikit loaded (this test links libuikit, as the host does). The
// engine's thread base is the plug-in's own copy of the common library,
// hidden in both modules.

#include "filetransfer/filereceiver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QPluginLoader>
#include <QString>

#include <dlfcn.h>

#include <davrel_spawn.h>

namespace {

const QString kPlugin = QStringLiteral(DAVREL_PLUGIN_DIR "/libvideoexport.so");

QString run(const QString& program, const QStringList& arguments)
{
    const davrel::SpawnResult r = davrel::spawnAndWait(program, arguments, 60000);
    return r.exitCode == 0 ? QString::fromUtf8(r.out) : QString();
}

// The lines of `nm` for symbols whose demangled name contains what.
QStringList symbolLines(const QString& library, const QStringList& options, const QString& what)
{
    QStringList lines;
    for (const QString& line : run(QStringLiteral("nm"), options + QStringList{QStringLiteral("-C"), library})
                                   .split(QLatin1Char('\n')))
        if (line.contains(what))
            lines << line.trimmed();
    return lines;
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "videoexport_test_phone_placement";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

TEST(VideoPhonePlacement, ThePluginNamesNoLibuikit)
{
    const QString dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), kPlugin});
    ASSERT_TRUE(dynamic.contains(QStringLiteral("NEEDED"))) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(QStringLiteral("libuikit"))) << dynamic.toStdString();
}

TEST(VideoPhonePlacement, TheFileReceiverIsLeftToTheProcess)
{
    // Undefined in the plug-in: the receiver the phone transport embeds.
    const QStringList undefined = symbolLines(kPlugin, {QStringLiteral("-D"), QStringLiteral("--undefined-only")},
                                              QStringLiteral("filetransfer::FileReceiver::"));
    EXPECT_FALSE(undefined.isEmpty());
    bool constructor = false;
    for (const QString& line : undefined)
        constructor = constructor || line.contains(QStringLiteral("FileReceiver::FileReceiver("));
    EXPECT_TRUE(constructor) << undefined.join(QLatin1Char('\n')).toStdString();
    // Defined (and exported) by libuikit.
    const QStringList defined = symbolLines(QStringLiteral(UIKIT_LIBRARY),
                                            {QStringLiteral("-D"), QStringLiteral("--defined-only")},
                                            QStringLiteral("filetransfer::FileReceiver::FileReceiver("));
    EXPECT_FALSE(defined.isEmpty());
}

TEST(VideoPhonePlacement, EachModuleHasItsOwnHiddenThreadBase)
{
    // The engine thread is started and stopped from the plug-in through its
    // own copy of StandardThread (local symbols, never exported), and built
    // in libuikit from the same common-library target.
    for (const QString& library : {kPlugin, QStringLiteral(UIKIT_LIBRARY)}) {
        SCOPED_TRACE(library.toStdString());
        QStringList lines =
            symbolLines(library, {QStringLiteral("--defined-only")}, QStringLiteral("davrel::StandardThread::startThread("));
        // The compiler may split a function's rarely run part off into a
        // local "[clone .cold]" symbol: the same function.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString& l) { return l.contains(QStringLiteral(" [clone .")); }),
                    lines.end());
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral(" t "))) << lines[0].toStdString();
        EXPECT_TRUE(symbolLines(library, {QStringLiteral("-D"), QStringLiteral("--defined-only")},
                                QStringLiteral("davrel::StandardThread::"))
                        .isEmpty());
    }
}

TEST(VideoPhonePlacement, LoadsIntoAProcessThatHasLibuikit)
{
    app();
    // libuikit came with the test, as it comes with the host (and the test
    // calls it, so that the linker keeps it).
    EXPECT_EQ(filetransfer::FileDatagram::packetType(QByteArray()), filetransfer::FileDatagram::InvalidDatagram);
    void* uikit = dlopen(UIKIT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(uikit, nullptr) << "libuikit is not loaded before the plug-in";
    QPluginLoader loader(kPlugin);
    loader.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    ASSERT_NE(loader.instance(), nullptr);
    // The symbol the plug-in binds to is libuikit's.
    void* plugin = dlopen(kPlugin.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr);
    const char* constructor = "_ZN12filetransfer12FileReceiverC1ERNS_20ApplicationInterfaceE";
    EXPECT_EQ(dlsym(plugin, constructor), nullptr) << "the plug-in brings no receiver of its own";
    void* bound = dlsym(RTLD_DEFAULT, constructor);
    ASSERT_NE(bound, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(bound, &info), 0);
    EXPECT_NE(QString::fromLocal8Bit(info.dli_fname).indexOf(QStringLiteral("libuikit")), -1) << info.dli_fname;
    dlclose(plugin);
    dlclose(uikit);
}

} // namespace
