// Symbols of libuikit that the host (and the plug-ins it loads) use. The
// library is built with hidden visibility: only what is marked here is
// exported.
#pragma once

#define UIKIT_EXPORT __attribute__((visibility("default")))
