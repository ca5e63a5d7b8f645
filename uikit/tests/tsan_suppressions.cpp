// ThreadSanitizer reads these suppressions when the test starts, besides
// those of the test stage's file. Debian's Qt is not instrumented: a race
// whose racing access is inside Qt's own code (race_top), or an access that
// the C library makes for it (called_from_lib: memcpy, free, read, write),
// is not ours. A race in our code stays reported when Qt called it (a slot,
// an event handler, a QThread's run()).
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race_top:libQt6Core.so.6\n"
           "called_from_lib:libQt6Core.so.6\n"
           "race_top:libQt6Network.so.6\n"
           "called_from_lib:libQt6Network.so.6\n";
}
