// How the file receiver's temporaries become known to a process that ends
// on signals (a command-line host removes its temporaries before it exits):
// the receiver makes, removes and renames them through the watch that the
// process installed. Without one, each step simply runs.
#pragma once

#include "uikit_export.h"

#include <QString>

#include <functional>

namespace filetransfer {

class UIKIT_EXPORT TemporaryWatch
{
public:
    virtual ~TemporaryWatch();
    // Runs make, which creates a temporary and returns its path (empty when
    // it made none), so that the process does not end between the two.
    virtual void made(const std::function<QString()>& make) = 0;
    // Runs remove, which deletes the temporary at path (or finds it gone).
    virtual void removed(const QString& path, const std::function<void()>& remove) = 0;
    // Runs rename, which moves the complete temporary at path into place
    // (true when it did); afterwards the file is the result, no temporary.
    virtual bool completed(const QString& path, const std::function<bool()>& rename) = 0;
};

// The process's watch (null: none); the caller keeps it alive while set.
UIKIT_EXPORT void setTemporaryWatch(TemporaryWatch* watch);
UIKIT_EXPORT TemporaryWatch* temporaryWatch();

} // namespace filetransfer
