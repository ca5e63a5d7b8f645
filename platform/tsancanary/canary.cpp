// A program with two deliberate data races that ThreadSanitizer must report:
//
//   tsan_canary thread   a QThread's run() and the main thread's event loop
//                        each add to one plain int, unsynchronised;
//   tsan_canary queued   a worker thread's slot, called through a signal of
//                        the main thread queued to it, and the main thread's
//                        event loop each write one plain int, unsynchronised.
//
// Both races have Qt frames on their stacks (QThread's start routine, the
// event loop delivering the call or the timer): a suppression that matches a
// report only because Qt called our code hides them. The test beside this
// file runs both under the ThreadSanitizer stage's own options and
// suppressions and passes only when each race is reported, naming the racing
// functions below.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int gCounter = 0; // the racing int (not atomic, no lock)
// Relaxed flags: they let each side wait for the other without ordering the
// two for ThreadSanitizer.
std::atomic<bool> gStarted{false};
std::atomic<bool> gStop{false};

// Kept out of line, and each unlike the others, so that the report names them.
__attribute__((noinline)) void canaryThreadIncrement()
{
    gCounter += 1;
}

__attribute__((noinline)) void canaryEventLoopIncrement()
{
    gCounter += 3;
}

__attribute__((noinline)) void canaryQueuedSlotWrite()
{
    gCounter = 5;
}

__attribute__((noinline)) void canaryMainThreadWrite()
{
    gCounter = 7;
}

// The other thread's side: its access, then a wait until the main thread has
// made its own (a quiet one, so that the report can still show this thread's
// stack).
void otherSide(void (*access)())
{
    access();
    gStarted.store(true, std::memory_order_relaxed);
    while (!gStop.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class RacingThread : public QThread
{
protected:
    void run() override { otherSide(canaryThreadIncrement); }
};

class QueuedTarget : public QObject
{
public:
    void slotWrite() { otherSide(canaryQueuedSlotWrite); }
};

// Runs the event loop; once the other side has made its access, a zero timer
// makes the main thread's (access), and the other side is let go.
int runMainSide(QCoreApplication& app, void (*access)())
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!gStarted.load(std::memory_order_relaxed))
            return;
        access();
        gStop.store(true, std::memory_order_relaxed);
        timer.stop();
        app.quit();
    });
    timer.start(0);
    return app.exec();
}

int raceOnThread(QCoreApplication& app)
{
    RacingThread thread;
    thread.start();
    const int rc = runMainSide(app, canaryEventLoopIncrement);
    thread.wait();
    return rc;
}

int raceOnQueuedSlot(QCoreApplication& app)
{
    QThread worker;
    QueuedTarget target;
    target.moveToThread(&worker);
    // A signal of the main thread queued to the worker's slot; connected
    // before the worker starts, so that only the int races.
    QTimer kick;
    kick.setSingleShot(true);
    QObject::connect(&kick, &QTimer::timeout, &target, &QueuedTarget::slotWrite, Qt::QueuedConnection);
    worker.start();
    kick.start(0);
    const int rc = runMainSide(app, canaryMainThreadWrite);
    worker.quit();
    worker.wait();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "thread") == 0)
        return raceOnThread(app);
    if (argc == 2 && std::strcmp(argv[1], "queued") == 0)
        return raceOnQueuedSlot(app);
    std::fprintf(stderr, "usage: tsan_canary thread|queued\n");
    return 2;
}
