// ThreadSanitizer reads these suppressions when the recorder thread's test
// (test_recorderthread.cpp) starts, besides those of the test stage's file.
// Qt is not built with ThreadSanitizer, so the wake-up of an event loop (an
// eventfd the loop's thread made, written by the thread that posts) and the
// end of a QThread (its wait condition) look unsynchronised. The test runs
// Qt's own event dispatcher (not GLib's, whose frames have no names) and leave out those reports, and
// those inside the sound server's client library, which the device listing
// starts: only where the racing access itself is in those functions or that
// library (race_top), or in a C library call they make (called_from_lib),
// never because one of them is somewhere on a stack of ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race_top:QEventDispatcherUNIX::wakeUp\n"
           "race_top:QEventDispatcherUNIX::interrupt\n"
           "race_top:QEventDispatcherUNIXPrivate::~QEventDispatcherUNIXPrivate\n"
           "race_top:QWaitCondition::~QWaitCondition\n"
           "race_top:libpulsecommon\n"
           "called_from_lib:libpulsecommon\n"
           "race_top:libpulse.so\n"
           "called_from_lib:libpulse.so\n";
}
