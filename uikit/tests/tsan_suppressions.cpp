// ThreadSanitizer reads these suppressions when the test starts. Debian's Qt
// is not instrumented, so races it reports inside Qt's own libraries (event
// dispatch, socket notifiers, thread start) are not ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so.6\n"
           "race:libQt6Network.so.6\n";
}
