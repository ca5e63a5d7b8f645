#ifndef QTLEAKS_H
#define QTLEAKS_H

// For the sanitizer build: memory that Qt 6.4 keeps until the process ends
// and LeakSanitizer reports: the font engines of the main thread (freed
// with thread-local storage that the main thread never destroys) and the
// capture thread of the FFmpeg media backend's audio input. Include in one
// source file of a test program.

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:QFreetypeFace\n"
           "leak:QFontEngineFT\n"
           "leak:QFontDatabasePrivate\n"
           "leak:QFontconfigDatabase\n"
           "leak:libfreetype.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libfontconfig.so\n"
           "leak:libffmpegmediaplugin.so\n";
}
// Full stacks, so that the suppressions see the Qt frames of an allocation.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

#endif // QTLEAKS_H
