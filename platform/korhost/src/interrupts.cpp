// Ctrl-C, SIGTERM and SIGHUP for every korhost command (see interrupts.h). The
// handler only sets the flag and writes one byte into a pipe; a watcher
// thread reads it and does the rest outside the signal handler.

#include "interrupts.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets gInterrupted");

namespace {

int gWake[2] = {-1, -1};

struct State {
    std::recursive_mutex mutex;
    int watching = 0;                    // InterruptWatch objects alive
    bool completed = false;              // completeUninterrupted succeeded
    bool told = false;                   // the cancel text has been printed
    std::vector<std::string> temporaries; // encoded paths
    std::vector<int> children;            // pidfds of InterruptChild objects
    std::string text = "korhost: cancelled\n";
};

State& state()
{
    static State* s = new State; // never destroyed: the watcher may use it while korhost exits
    return *s;
}

void onSignal(int)
{
    const int saved = errno;
    gInterrupted.store(1);
    const char byte = 1;
    if (gWake[1] >= 0)
        (void)!::write(gWake[1], &byte, 1);
    errno = saved;
}

// Ends a child with SIGTERM (its own clean-up runs), or SIGKILL when it has
// not ended in time, and returns once it has ended.
void endChild(int process)
{
    for (const auto& [signal, ms] : {std::pair<int, int>{SIGTERM, 10000}, std::pair<int, int>{SIGKILL, 5000}}) {
        if (::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) != 0)
            return; // ended already
        struct pollfd ended = {process, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&ended, 1, ms)) < 0 && errno == EINTR) {
        }
        if (ready != 0)
            return;
    }
}

// Prints the cancel text unless it has been printed; with the mutex held.
void tell(State& s)
{
    if (s.told)
        return;
    s.told = true;
    (void)!::write(2, s.text.data(), s.text.size());
}

void watch()
{
    ::pthread_setname_np(::pthread_self(), "korhost-signals");
    for (;;) {
        // The thread waits in poll() rather than in read(): ThreadSanitizer's
        // runtime runs a handler at once only in a call it knows to block,
        // and poll() is one. A signal that reached this thread inside read()
        // would wait for the read to return, which, restarted, it never
        // would, and korhost would go on to the end of the command.
        struct pollfd wake = {gWake[0], POLLIN, 0};
        const int ready = ::poll(&wake, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char byte = 0;
        const ssize_t n = ::read(gWake[0], &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (s.watching > 0 || s.completed)
            continue;
        // The helpers end first, with their own clean-up: what they print
        // comes before the cancel line, and their files go before the
        // command's folders they lie in.
        for (const int process : s.children)
            endChild(process);
        // The command goes on writing while this runs: a folder is emptied
        // until it can be removed (after that nothing can be made in it).
        for (const std::string& path : s.temporaries) {
            std::error_code ignored;
            for (int attempt = 0; attempt < 1000 && std::filesystem::symlink_status(path, ignored).type() !=
                                                        std::filesystem::file_type::not_found;
                 ++attempt)
                std::filesystem::remove_all(path, ignored);
        }
        tell(s);
        // The cancel line is the last one: what the command's threads still
        // write while korhost ends goes nowhere.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STDOUT_FILENO);
            ::dup2(nowhere, STDERR_FILENO);
        }
        ::_exit(130);
    }
}

} // namespace

void installInterruptHandling()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that has gone makes the write fail (EPIPE): the command
    // reports it with status 2 and cleans up.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the watcher a signal still ends korhost, as by default
        // (leaving the temporaries).
        gWake[0] = gWake[1] = -1;
        return;
    }
    try {
        std::thread(watch).detach();
    } catch (...) {
        // A thread that cannot start (no memory, no more threads): the same.
        ::close(gWake[0]);
        ::close(gWake[1]);
        gWake[0] = gWake[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

InterruptWatch::InterruptWatch()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    ++state().watching;
}

InterruptWatch::~InterruptWatch()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    --state().watching;
}

InterruptTemporary::InterruptTemporary(const QString& path) : m_path(path)
{
    if (m_path.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().temporaries.push_back(QFile::encodeName(m_path).toStdString());
}

InterruptTemporary::~InterruptTemporary()
{
    release();
}

void InterruptTemporary::release()
{
    if (m_path.isEmpty())
        return;
    const std::string encoded = QFile::encodeName(m_path).toStdString();
    m_path.clear();
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto& list = state().temporaries;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == encoded) {
            list.erase(it);
            break;
        }
}

InterruptChild::InterruptChild(qint64 pid)
{
    if (pid <= 0)
        return;
    m_process = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (m_process < 0)
        return;
    ::fcntl(m_process, F_SETFD, FD_CLOEXEC);
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().children.push_back(m_process);
}

InterruptChild::~InterruptChild()
{
    if (m_process < 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        auto& list = state().children;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == m_process) {
                list.erase(it);
                break;
            }
    }
    ::close(m_process);
}

void setInterruptText(const QString& text)
{
    const std::string line = "korhost: " + text.toLocal8Bit().toStdString() + "\n";
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().text = line;
}

void tellInterrupted()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    tell(state());
}

void runUninterrupted(const std::function<void()>& step)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    step();
}

bool completeUninterrupted(const std::function<bool()>& step)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    const bool done = step();
    if (done)
        state().completed = true;
    return done;
}
