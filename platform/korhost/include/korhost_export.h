#ifndef KORHOST_EXPORT_H
#define KORHOST_EXPORT_H

// Classes and functions of the host library that plug-ins and the korhost
// command call across the library boundary.
#define KORHOST_API __attribute__((visibility("default")))

#endif // KORHOST_EXPORT_H
