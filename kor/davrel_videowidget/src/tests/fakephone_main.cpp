// The fake phone as a program of its own, for the phone tests (the
// ThreadSanitizer build has no korhost):
//
//   videowidget_fakephone --pc-port P [--width W] [--height H] [--interval MS]
//                         [--raw] [--send-delay MS] [--own-send] [--stall MS]
//                         [--vanish] [--lifetime S]

#include "fakephone.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the command line into a fakephone::Options and hands it to fakephone::run, whose result
// becomes the exit code. An option that is left out keeps the default that Options itself carries.
// Bad numbers are gathered in one flag while the options are read and refused together at the end,
// so nothing runs with a half-valid set; both kinds of bad command line exit with 2.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QStringList valued = {"pc-port", "width", "height", "interval", "send-delay", "stall", "lifetime"};
    for (const QString& name : valued)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const char* name : {"raw", "own-send", "vanish"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "fake phone: %s\n", parser.errorText().toLocal8Bit().constData());
        return 2;
    }
    fakephone::Options options;
    bool ok = true;
    // Reads one whole number, or gives fallback when the option is absent. A value that is no
    // number or is negative clears ok, which later good values cannot set again.
    auto number = [&](const char* name, int fallback) {
        if (!parser.isSet(QString::fromLatin1(name)))
            return fallback;
        bool good = false;
        const int value = parser.value(QString::fromLatin1(name)).toInt(&good);
        ok = ok && good && value >= 0;
        return value;
    };
    // Kept as int for the range check below: after the cast to quint16, 65537 would pass as port
    // 1.
    const int port = number("pc-port", 0);
    options.pcPort = quint16(port);
    options.width = number("width", options.width);
    options.height = number("height", options.height);
    options.snapshotIntervalMs = number("interval", options.snapshotIntervalMs);
    options.sendDelayMs = number("send-delay", options.sendDelayMs);
    options.stallMs = number("stall", options.stallMs);
    options.lifetimeSeconds = number("lifetime", options.lifetimeSeconds);
    options.raw = parser.isSet(QStringLiteral("raw"));
    options.ownSend = parser.isSet(QStringLiteral("own-send"));
    options.vanish = parser.isSet(QStringLiteral("vanish"));
    // The fallback port 0 fails here, which makes --pc-port required. Delay, stall and lifetime
    // may be 0; the sizes and the interval may not.
    if (!ok || port <= 0 || port > 65535 || options.width <= 0 || options.height <= 0
        || options.snapshotIntervalMs <= 0) {
        std::fprintf(stderr, "fake phone: bad arguments\n");
        return 2;
    }
    return fakephone::run(options);
}
