// The moc output of AbstractOptionsPage is compiled into this library, which
// every plug-in links statically and keeps hidden.
#include "abstractoptionspage.h"
