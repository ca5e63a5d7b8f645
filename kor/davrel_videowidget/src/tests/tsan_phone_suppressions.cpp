// ThreadSanitizer reads these suppressions when a phone test (or the fake
// phone) starts. Debian's Qt and FFmpeg are not instrumented, so races
// reported inside their own libraries (event dispatch, socket notifiers,
// thread start, the media backend's threads) are not ours; ours are still
// checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so.6\n"
           "race:libQt6Network.so.6\n"
           "race:libQt6Gui.so.6\n"
           "race:libQt6Widgets.so.6\n"
           "race:libQt6Multimedia.so.6\n"
           "race:libQt6MultimediaWidgets.so.6\n"
           "race:libffmpegmediaplugin.so\n"
           "race:libavcodec.so\n"
           "race:libavformat.so\n"
           "race:libavutil.so\n";
}

// The tests start the fake phone (QProcess: fork, then exec at once) while
// the transports' threads run.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
