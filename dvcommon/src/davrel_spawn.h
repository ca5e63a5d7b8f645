// A child process for the tests, started with posix_spawn instead of
// QProcess.
//
// Qt 6.4 starts a child with a clone(CLONE_VM | CLONE_VFORK) call of its own
// inside libQt6Core, which ThreadSanitizer's fork handling never sees: after
// one QProcess start it mistracks the starting thread and reports correctly
// locked data as racing. After a posix_spawn it reports nothing of the
// kind, so the tests start every child through this one helper, in every
// build.
//
// The child's standard input is a pipe (write(), closeInput()) or /dev/null;
// its standard output and error are captured through pipes (or merged, or
// left to the test's own), and the pipes are drained whenever the helper
// waits, so a child that writes much never blocks. The environment is the
// one given (the test's own by default); the child starts with every signal
// at its default action and none blocked. A child still running when the
// object goes is killed.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace davrel {

// Where a child's standard output and error go.
enum class SpawnOutput {
    Separate,       // captured apart
    Merged,         // standard error captured with the output (out())
    ErrorForwarded, // standard output captured, standard error the test's own
    Forwarded,      // both the test's own
    ClosedPipe      // standard output a pipe nobody reads (closed), standard error captured
};

struct SpawnOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;
    SpawnOutput output = SpawnOutput::Separate;
    // The child's standard input: a pipe that stays open until closeInput()
    // or the end of the object, as QProcess gives (false: /dev/null).
    bool inputPipe = true;
    QString outputFile;     // when set, standard output goes to this file (truncated)
    bool appendOutput = false; // ... appended to instead (as a shell's >>)
    QString errorFile;      // when set, standard error goes to this file (truncated)
    // Limits of the child's resources in bytes (0: the test's own), set by
    // util-linux's prlimit before it starts the program.
    quint64 fileSizeLimit = 0;
    quint64 addressSpaceLimit = 0;
    // A process group of the child's own (as a shell gives a command), so
    // that a signal to the group (kill(-pid, ...)) reaches it alone.
    bool ownProcessGroup = false;
};

class SpawnedChild
{
public:
    using Output = SpawnOutput;
    using Options = SpawnOptions;

    SpawnedChild() = default;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            reap(true);
        }
        closeAll();
    }

    // Starts program (looked up in PATH when it names no folder) with the
    // arguments; false when it could not be started.
    bool start(const QString& program, const QStringList& arguments, const Options& options = Options())
    {
        if (m_pid > 0)
            return false;
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        const bool captureOut = options.outputFile.isEmpty() && options.output != Output::Forwarded;
        const bool captureErr = options.errorFile.isEmpty() &&
                                (options.output == Output::Separate || options.output == Output::ClosedPipe);
        bool ok = (!options.inputPipe || ::pipe2(inPipe, O_CLOEXEC) == 0) &&
                  (!captureOut || ::pipe2(outPipe, O_CLOEXEC) == 0) &&
                  (!captureErr || ::pipe2(errPipe, O_CLOEXEC) == 0);
        if (options.output == Output::ClosedPipe)
            closeFd(outPipe[0]); // before the start: the child's first write fails with EPIPE

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray nullPath = QByteArrayLiteral("/dev/null");
        const QByteArray outFile = QFile::encodeName(options.outputFile);
        if (options.inputPipe)
            posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, nullPath.constData(), O_RDONLY, 0);
        if (!outFile.isEmpty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.constData(),
                                             O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC), 0644);
        else if (captureOut)
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        const QByteArray errFile = QFile::encodeName(options.errorFile);
        if (!errFile.isEmpty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else if (captureErr)
            posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        else if (options.output == Output::Merged)
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const QByteArray dir = QFile::encodeName(options.workingDirectory);
        if (!dir.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (options.ownProcessGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes, flags);

        std::vector<std::string> strings;
        QString exe = program;
        if (options.fileSizeLimit || options.addressSpaceLimit) {
            exe = QStringLiteral("prlimit");
            strings.push_back("prlimit");
            if (options.fileSizeLimit)
                strings.push_back("--fsize=" + std::to_string(options.fileSizeLimit));
            if (options.addressSpaceLimit)
                strings.push_back("--as=" + std::to_string(options.addressSpaceLimit));
            strings.push_back("--");
        }
        strings.push_back(QFile::encodeName(program).toStdString());
        for (const QString& a : arguments)
            strings.push_back(a.toLocal8Bit().toStdString());
        const std::size_t argc = strings.size();
        for (const QString& e : options.environment.toStringList())
            strings.push_back(e.toLocal8Bit().toStdString());
        std::vector<char*> argv, envp;
        for (std::size_t i = 0; i < strings.size(); ++i)
            (i < argc ? argv : envp).push_back(strings[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        pid_t pid = -1;
        if (ok) {
            // posix_spawnp looks a bare name up in the PATH of this process,
            // the given environment's PATH is the child's own.
            const int e = exe.contains(QLatin1Char('/'))
                              ? ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                              : ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
            ok = e == 0;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : {inPipe[0], outPipe[1], errPipe[1]})
            if (fd >= 0)
                ::close(fd);
        m_in = inPipe[1];
        m_out = outPipe[0];
        m_err = errPipe[0];
        if (!ok) {
            closeAll();
            return false;
        }
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_pid = pid;
        m_ended = false;
        return true;
    }

    // Starts program with its outputs captured apart in environment.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        Options options;
        options.environment = environment;
        return start(program, arguments, options);
    }

    pid_t pid() const { return m_pid; }

    // Whether the child still runs (reads what it wrote meanwhile).
    bool running()
    {
        drain(0);
        return m_pid > 0 && !reap(false);
    }

    // Waits up to ms for the child's end, reading its outputs; true when it
    // ended. ms < 0 waits without bound.
    bool waitForFinished(int ms)
    {
        if (m_pid <= 0)
            return false;
        QElapsedTimer t;
        t.start();
        while (!reap(false)) {
            const qint64 left = ms < 0 ? 50 : ms - t.elapsed();
            if (left <= 0)
                return false;
            drain(int(qMin<qint64>(left, 50)));
        }
        // What the child wrote before it ended (a descendant that keeps the
        // pipe open is not waited for).
        while (drain(0)) {
        }
        return true;
    }

    // Reads what the child wrote, waiting up to ms for something; false when
    // nothing came.
    bool waitForOutput(int ms) { return drain(ms); }

    void kill() { signal(SIGKILL); }
    void terminate() { signal(SIGTERM); }
    void signal(int number)
    {
        if (m_pid > 0 && !reap(false))
            ::kill(m_pid, number);
    }

    // Kills the child if it still runs after ms and waits for its end.
    void finish(int ms)
    {
        if (!waitForFinished(ms)) {
            kill();
            waitForFinished(-1);
        }
    }

    // The exit code; -1 while running, after a crash or a kill.
    int exitCode() const
    {
        return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    bool ended() const { return m_ended; }
    bool exitedNormally() const { return m_ended && WIFEXITED(m_status); }
    // The signal that ended the child, 0 when it exited.
    int termSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

    // Everything captured so far.
    const QByteArray& out() const { return m_outData; }
    const QByteArray& err() const { return m_errData; }
    // The captured output not yet taken.
    QByteArray takeOut()
    {
        drain(0);
        QByteArray r = m_outData.mid(m_outTaken);
        m_outTaken = m_outData.size();
        return r;
    }
    QByteArray takeErr()
    {
        drain(0);
        QByteArray r = m_errData.mid(m_errTaken);
        m_errTaken = m_errData.size();
        return r;
    }

    // Writes to the child's standard input (Options::inputPipe); false when
    // the child does not read it any more.
    bool write(const QByteArray& data)
    {
        // A child that closed its input gives EPIPE instead of ending the
        // test (QProcess ignores SIGPIPE the same way).
        static const bool ignored = [] {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
        }();
        (void)ignored;
        qsizetype done = 0;
        while (m_in >= 0 && done < data.size()) {
            const ssize_t n = ::write(m_in, data.constData() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done == data.size();
    }
    void closeInput() { closeFd(m_in); }

private:
    // Reads the pipes, waiting up to ms for data; true when something came.
    bool drain(int ms)
    {
        pollfd fds[2];
        QByteArray* sinks[2];
        int* ends[2];
        nfds_t n = 0;
        for (auto [fd, sink] : {std::pair<int*, QByteArray*>{&m_out, &m_outData}, {&m_err, &m_errData}}) {
            if (*fd >= 0) {
                fds[n] = {*fd, POLLIN, 0};
                sinks[n] = sink;
                ends[n] = fd;
                ++n;
            }
        }
        if (n == 0) {
            if (ms > 0)
                ::usleep(useconds_t(ms) * 1000);
            return false;
        }
        if (::poll(fds, n, ms) <= 0)
            return false;
        bool got = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            for (;;) {
                const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
                if (r > 0) {
                    sinks[i]->append(buffer, r);
                    got = true;
                    continue;
                }
                if (r < 0 && errno == EINTR)
                    continue;
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    closeFd(*ends[i]);
                break;
            }
        }
        return got;
    }

    // Collects the child's status once it ended; true when it has.
    bool reap(bool block)
    {
        if (m_ended)
            return true;
        if (m_pid <= 0)
            return false;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            m_status = r == m_pid ? status : (128 + SIGKILL) << 8;
            m_ended = true;
        }
        return m_ended;
    }

    static void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void closeAll()
    {
        closeFd(m_in);
        closeFd(m_out);
        closeFd(m_err);
    }

    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
    int m_in = -1, m_out = -1, m_err = -1;
    QByteArray m_outData, m_errData;
    qsizetype m_outTaken = 0, m_errTaken = 0;
};

// A program's end: its exit code (-1 when it did not start, crashed or
// outlived the bound, and was then killed) and its two outputs.
struct SpawnResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program to its end, at most timeoutMs, capturing its outputs.
inline SpawnResult spawnAndWait(const QString& program, const QStringList& arguments, int timeoutMs,
                                const SpawnedChild::Options& options = SpawnedChild::Options())
{
    SpawnResult r;
    SpawnedChild child;
    if (!child.start(program, arguments, options))
        return r;
    child.finish(timeoutMs);
    r.exitCode = child.exitCode();
    r.out = child.out();
    r.err = child.err();
    return r;
}

inline SpawnResult spawnAndWait(const QString& program, const QStringList& arguments, int timeoutMs,
                                const QProcessEnvironment& environment)
{
    SpawnedChild::Options options;
    options.environment = environment;
    return spawnAndWait(program, arguments, timeoutMs, options);
}

} // namespace davrel
