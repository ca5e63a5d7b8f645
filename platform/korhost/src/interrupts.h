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
// ends the helper processes the command registered (InterruptChild) and
// removes the temporaries it registered (InterruptTemporary),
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

// A child process (a helper the command started, in a process group of its
// own, so that a terminal's signal does not reach it) that a signal ends
// before korhost does: it is sent SIGTERM and waited for (SIGKILL after some
// seconds), so that it removes its files and prints nothing after the
// cancel line. Made from the pid while the child cannot have ended and been
// reaped (it holds the process, not the number).
class InterruptChild
{
public:
    explicit InterruptChild(qint64 pid);
    ~InterruptChild();
    InterruptChild(const InterruptChild&) = delete;
    InterruptChild& operator=(const InterruptChild&) = delete;

private:
    int m_process = -1; // a pidfd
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
