// korhost page: renders a plug-in's options page offscreen into a PNG file.

#include "commands.h"

#include <abstractoptionspage.h>
#include <davrel_picturefile.h>

#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>

// Checks the arguments, loads the named plug-in, initialises it with a host on a synthetic
// recording, and grabs its options widget without showing a window. Status 1 means bad arguments
// or a plug-in that did not load; 2 means that the page, the picture or the final message failed.
int pageCommand(const CommandLine& cl)
{
    // Zero stands for an option not given, which is unambiguous because the check below accepts
    // only 1 to 8192.
    int size[2] = {0, 0};
    const char* const sizeOptions[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (!cl.isSet(sizeOptions[i]))
            continue;
        const QString value = cl.value(sizeOptions[i]);
        bool ok = false;
        size[i] = value.toInt(&ok);
        if (!ok || size[i] <= 0 || size[i] > 8192)
            return cl.usageError(QStringLiteral("bad size %1").arg(value));
    }
    const QString png = cl.value("png");
    if (cl.arguments.size() != 1 || png.isEmpty()) {
        printError(QStringLiteral("page needs PLUGIN and --png FILE"));
        return 1;
    }
    // Into standard output the picture goes alone.
    claimStandardOutput(png);
    PluginEntry entry;
    LoadedPlugin plugin;
    if (!loadNamedPlugin(cl, &entry, plugin))
        return 1;
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setSettingsDir(cl.settingsDir);
    // As in the list command, the host learns the current plug-in before initializePlugin runs,
    // and the page is asked for only afterwards.
    host.setCurrentPlugin(entry.iid);
    plugin.factory()->initializePlugin(host);
    std::unique_ptr<AbstractOptionsPage> page(plugin.factory()->optionsPage());
    if (!page) {
        printError(QStringLiteral("%1 has no options page").arg(entry.iid));
        return 2;
    }
    // Made without a parent, so the widget belongs to this pointer alone.
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    if (!widget) {
        printError(QStringLiteral("the options page of %1 made no widget").arg(entry.iid));
        return 2;
    }
    const QSize hint = widget->sizeHint();
    // Each side is settled on its own: with --width 640 and a hint of 150x80 the widget becomes
    // 640x100. A widget without a valid hint (-1x-1) gets 200x100.
    widget->resize(size[0] > 0 ? size[0] : std::max(hint.width(), 200), size[1] > 0 ? size[1] : std::max(hint.height(), 100));
    widget->ensurePolished();
    const QPixmap picture = widget->grab();
    QString why;
    if (!davrel::savePng(picture.toImage(), png, &why)) {
        printError(QStringLiteral("cannot write %1: %2").arg(png, why));
        return 2;
    }
    const bool printed = printOut(QStringLiteral("%1: page \"%2\" (%3x%4) written to %5\n")
                                      .arg(entry.iid, page->name())
                                      .arg(picture.width())
                                      .arg(picture.height())
                                      .arg(png));
    widget.reset();
    return printed ? 0 : 2;
}

