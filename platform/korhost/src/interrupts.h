// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a terminal closed), alike in every
// korhost command.
//
// installInterruptHandling() (main, before any command runs) makes these
// signals set gInterrupted and wake a watcher thread, and ignores SIGXFSZ and
// SIGPIPE, so that a write beyond the file-size limit or into a pipe whose
// reader has gone fails with its reason ("File too large", "Broken pipe") and
// the writer cleans up, instead of ending korhost.
//
// By default a signal ends the command at once with status 130: the watcher
// removes the temporaries the command registered (InterruptTemporary),
// prints the command's cancel text and exits. This holds wherever the
// command is, also inside a plug-in's finalize. A command that ends itself
// on gInterrupted (the upload cancels its request, the timecode loop stops)
// holds an InterruptWatch while it runs; the signal then only sets the flag.
#pragma once

#include <QString>

#include <atomic>
#include <csignal>
#include <functional>

// Set by Ctrl-C, SIGTERM or SIGHUP. An atomic, not a volatile sig_atomic_t:
// the handler runs on whichever thread the signal reaches, and the command
// reads the flag on its own.
extern std::atomic<int> gInterrupted;

void installInterruptHandling();

// While one lives, a signal only sets gInterrupted.
class InterruptWatch
{
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// A file or folder (removed with all it holds) that a signal removes before
// korhost ends; release() once it is no longer temporary.
class InterruptTemporary
{
public:
    explicit InterruptTemporary(const QString& path);
    ~InterruptTemporary();
    void release();
    InterruptTemporary(const InterruptTemporary&) = delete;
    InterruptTemporary& operator=(const InterruptTemporary&) = delete;

private:
    QString m_path;
};

// The line "korhost: TEXT" that a signal prints before korhost ends
// (default "cancelled").
void setInterruptText(const QString& text);

// Prints that line, unless the watcher has (a command that stops on
// gInterrupted and returns 130 itself; the watcher may be ending korhost at
// the same time, and the line is printed once).
void tellInterrupted();

// Runs a step with signals held back (a signal that arrives meanwhile takes
// effect when it returns), such as making a temporary and registering it.
void runUninterrupted(const std::function<void()>& step);

// Runs the step that makes the command's result final (renaming a complete
// file into place) with signals held back; once it has returned true, a later
// signal no longer ends the command. Its result.
bool completeUninterrupted(const std::function<bool()>& step);
