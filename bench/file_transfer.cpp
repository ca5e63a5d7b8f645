// bench_file_transfer: one 512 MB file per run, either through the whole
// file-transfer protocol (a FileReceiver and a FileSender linked in one
// process, the file streamed over TCP on 127.0.0.1) or by a plain
// QTcpSocket copy that also writes the file. Runs are interleaved; each is a
// child process whose peak resident memory is reported.
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "filetransfer_fixtures.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int64_t kSize = 512LL * 1024 * 1024;

QString benchDir()
{
    QDir().mkpath(QStringLiteral(FT_BENCH_DIR));
    return QStringLiteral(FT_BENCH_DIR);
}
QString sourcePath() { return benchDir() + QStringLiteral("/ft_source.bin"); }
QString targetPath() { return benchDir() + QStringLiteral("/ft_target.bin"); }

void makeSource()
{
    // An existing file of exactly kSize bytes is reused, so only the first run pays for generating
    // it; the contents are not compared.
    if (QFileInfo(sourcePath()).size() == kSize)
        return;
    QFile f(sourcePath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Writes 32 blocks of 16 MiB. The second argument is the block's offset in MiB (0, 16, ...
    // 496), so it differs from block to block.
    for (int64_t at = 0; at < kSize; at += 16 << 20)
        f.write(fttest::randomBytes(16 << 20, uint32_t(at >> 20)));
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ------------------------------------------------------- the two children

class LinkedOwner : public fttest::RecordingApp
{
public:
    // Nothing is recorded: the prepared source file is handed over as the finished recording, and
    // the requested time is reported back as the actual one.
    QString startRecording(const DvTimeStamp& requested, DvTimeStamp& actual) override
    {
        actual = requested;
        return sourcePath();
    }
    // Control messages go straight to the other side's handler in this process. Both pointers are
    // used unchecked, so they must be set before either thread starts.
    void sendMessage(const filetransfer::FileDatagram& d) override { link->send(peer, d, direction); }
    fttest::Link* link = nullptr;
    filetransfer::FileTransmissionHandler* peer = nullptr;
    int direction = 0;
};

int runProtocol()
{
    LinkedOwner pcOwner;
    LinkedOwner recorderOwner;
    fttest::Link link;
    filetransfer::FileReceiver pc(pcOwner);
    filetransfer::FileSender recorder(recorderOwner);
    pcOwner.link = recorderOwner.link = &link;
    pcOwner.peer = &recorder;
    recorderOwner.peer = &pc;
    // The owners share one link, and direction tells their traffic apart: 0 from the receiver's
    // side, 1 from the sender's.
    recorderOwner.direction = 1;
    pc.setRecorderAddress(QStringLiteral("127.0.0.1"));
    pc.startThread();
    recorder.startThread();
    QFile::remove(targetPath());
    // Starting and stopping the threads stays outside the measured time, which runs from the
    // recording request until the receiver's owner lists a completed file.
    const auto start = std::chrono::steady_clock::now();
    pc.startRemoteRecording(targetPath(), DvTimeStamp_now());
    // The stop request follows only after the handle has become nonzero or this wait has run out.
    fttest::waitFor([&] { return pc.testingInfo().handle != 0; }, 20000);
    pc.stopRemoteRecording(DvTimeStamp_now());
    const bool ok = fttest::waitFor([&] { return !pcOwner.completedFiles().isEmpty(); }, 300000);
    const double s = seconds(start);
    pc.stopThread();
    recorder.stopThread();
    if (!ok || QFileInfo(targetPath()).size() != kSize)
        return 1;
    // The parent parses this child's standard output as one number, so nothing else may be printed
    // there.
    std::printf("%.6f\n", s);
    return 0;
}

int runPlainCopy()
{
    QFile::remove(targetPath());
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    const auto start = std::chrono::steady_clock::now();
    // The sender has its own thread because both ends use blocking waits; the socket is created,
    // used and destroyed inside it.
    std::thread sender([port] {
        QFile in(sourcePath());
        in.open(QIODevice::ReadOnly);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        qint64 n;
        while ((n = in.read(chunk.data(), chunk.size())) > 0) {
            socket.write(chunk.constData(), n);
            // QTcpSocket queues writes in memory without limit by default. Draining to 4 MiB keeps
            // the file from piling up there and inflating the reported peak.
            while (socket.bytesToWrite() > (4 << 20))
                socket.waitForBytesWritten(1000);
        }
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {
        }
        // Keeps the socket alive until the receiver, having counted its bytes, disconnects.
        socket.waitForDisconnected(30000);
    });
    server.waitForNewConnection(5000);
    QTcpSocket* c = server.nextPendingConnection();
    QFile out(targetPath());
    out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int64_t received = 0;
    // The byte count ends the loop, not a closed connection. A missing connection or five seconds
    // without data leaves received short, which fails the run below.
    while (c && received < kSize) {
        if (c->bytesAvailable() == 0 && !c->waitForReadyRead(5000))
            break;
        qint64 n;
        while ((n = c->read(buffer.data(), buffer.size())) > 0) {
            out.write(buffer.constData(), n);
            received += n;
        }
    }
    out.close();
    if (c)
        c->disconnectFromHost();
    // Taken before the join, so the sender's wind-down is not timed. The join must still precede
    // every return, since destroying a joinable std::thread terminates the process.
    const double s = seconds(start);
    sender.join();
    if (received != kSize)
        return 1;
    std::printf("%.6f\n", s);
    return 0;
}

// ---------------------------------------------------------------- parent

bool runChild(const char* mode, double* secs, long* peakKb)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which carries its time back.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = "/proc/self/exe";
    std::string arg = std::string("--child=") + mode;
    char* argv[] = {self.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    std::string text;
    char buf[256];
    ssize_t n;
    // Reads until the child's exit closes the pipe, and only then reaps it.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    // wait4 returns the resource usage of this one child, so earlier runs do not affect its peak;
    // Linux gives ru_maxrss in KiB.
    wait4(pid, &status, 0, &usage);
    *peakKb = usage.ru_maxrss;
    *secs = std::atof(text.c_str());
    // Empty or unparsable output makes atof return 0, which counts as a failure even after a clean
    // exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && *secs > 0;
}

void transfer(benchmark::State& state, const char* mode)
{
    // Done before any child starts, because the children only read the source file.
    makeSource();
    long peak = 0;
    for (auto _ : state) {
        double s = 0;
        if (!runChild(mode, &s, &peak)) {
            state.SkipWithError("the transfer failed");
            break;
        }
        // The child's own measurement is used, which leaves out process start-up and exit.
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["peak_MB"] = double(peak) / 1024.0;
}

void BM_Protocol(benchmark::State& state) { transfer(state, "protocol"); }
void BM_PlainCopy(benchmark::State& state) { transfer(state, "plain"); }

// Interleaving shuffles repetitions, not iterations, hence eight repetitions of a single iteration
// each.
BENCHMARK(BM_Protocol)->UseManualTime()->Iterations(1)->Repetitions(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->UseManualTime()->Iterations(1)->Repetitions(8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--child=", 8) == 0) {
            QCoreApplication app(argc, argv);
            // The text after the eight characters of "--child=" picks the mode; anything but
            // "protocol" runs the plain copy.
            return std::strcmp(argv[i] + 8, "protocol") == 0 ? runProtocol() : runPlainCopy();
        }
    }
    // Interleave the runs of both sides unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, so the same flag given by the user is parsed later and
    // wins.
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
