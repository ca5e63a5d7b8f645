// Linked into every fuzz target: Qt's messages are dropped. The readers warn
// about the malformed input that nearly every run feeds them (millions of
// lines in a few minutes), which would bury a sanitizer's report. A target
// that checks what Qt says installs its own handler over this one.
#include <QtGlobal>

namespace {

void drop(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Silence {
    Silence() { qInstallMessageHandler(&drop); }
} silence;

} // namespace
