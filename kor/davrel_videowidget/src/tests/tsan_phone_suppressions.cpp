// ThreadSanitizer reads these suppressions when a phone test (or the fake
// phone) starts, besides those of the test stage's file. Debian's Qt and
// FFmpeg are not instrumented: a race whose racing access is inside their own
// code (race_top), or an access that the C library makes for them
// (called_from_lib: memcpy, free, read, write), is not ours. A race in our
// code stays reported when Qt or FFmpeg called it (a slot, an event handler,
// a QThread's run(), a media backend's callback).
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race_top:libQt6Core.so.6\n"
           "called_from_lib:libQt6Core.so.6\n"
           "race_top:libQt6Network.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "race_top:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "race_top:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "race_top:libQt6Multimedia.so.6\n"
           "called_from_lib:libQt6Multimedia.so.6\n"
           "race_top:libQt6MultimediaWidgets.so.6\n"
           "called_from_lib:libQt6MultimediaWidgets.so.6\n"
           "race_top:libffmpegmediaplugin.so\n"
           "called_from_lib:libffmpegmediaplugin.so\n"
           "race_top:libavcodec.so\n"
           "called_from_lib:libavcodec.so\n"
           "race_top:libavformat.so\n"
           "called_from_lib:libavformat.so\n"
           "race_top:libavutil.so\n"
           "called_from_lib:libavutil.so\n";
}

// The tests start the fake phone (posix_spawn, davrel_spawn.h) while the
// transports' threads run; korhost's phone camera starts it with QProcess.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
