// A program with deliberate data races that ThreadSanitizer must report:
//
//   tsan_canary thread    a QThread's run() and the main thread's event loop
//                         each add to one plain int, unsynchronised;
//   tsan_canary queued    a worker thread's slot, called through a signal of
//                         the main thread queued to it, and the main thread's
//                         event loop each write one plain int, unsynchronised;
//   tsan_canary posted    a posted event's handler on a worker thread and the
//                         main thread's event loop each write the int;
//   tsan_canary argument  a worker thread emits a queued signal whose argument
//                         (a struct of ours) Qt's template copies there, while
//                         the main thread's event loop writes that struct (the
//                         report names the copy: Qt's frames between it and
//                         ours have no frame pointers);
//   tsan_canary stdthread a std::thread and the main thread's event loop each
//                         write the int;
//   tsan_canary relaxed   a std::thread writes the int and then sets an atomic
//                         flag (release), which the main thread tests with a
//                         relaxed load before it reads the int.
//
// The races have Qt frames on their stacks (QThread's start routine, the
// event loop delivering the call, the event or the timer, Qt's copy of a
// queued argument): a suppression that matches a report only because Qt
// called our code, or that names a Qt template compiled into ours, hides
// them. The test beside this file runs each under the ThreadSanitizer
// stage's own options and suppressions and passes only when each race is
// reported, naming the racing functions below.
#include "davrel_handover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// The queued argument: a type of ours, which Qt copies with its template
// (QMetaType's copy constructor, instantiated in this program).
struct CanaryValue {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(CanaryValue)

class ArgumentSender : public QObject
{
    Q_OBJECT
signals:
    void sent(const CanaryValue& value);
};

class ArgumentReceiver : public QObject
{
    Q_OBJECT
public slots:
    // Leaves the argument alone: only the copy and the main thread's write race.
    void take(const CanaryValue&) {}
};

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

__attribute__((noinline)) void canaryPostedEventWrite()
{
    gCounter = 11;
}

__attribute__((noinline)) void canaryPostedMainWrite()
{
    gCounter = 13;
}

CanaryValue gValue; // the argument's source (no lock)
ArgumentSender* gSender = nullptr;

__attribute__((noinline)) void canaryArgumentEmit()
{
    emit gSender->sent(gValue);
}

__attribute__((noinline)) void canaryArgumentMainWrite()
{
    gValue.first = 17;
}

__attribute__((noinline)) void canaryStdThreadWrite()
{
    gCounter = 19;
}

__attribute__((noinline)) void canaryStdThreadMainWrite()
{
    gCounter = 23;
}

std::atomic<bool> gReady{false};

__attribute__((noinline)) void canaryHandOverProduce()
{
    gCounter = 29;
    gReady.store(true, std::memory_order_release);
}

__attribute__((noinline)) int canaryHandOverConsume()
{
    while (!gReady.load(std::memory_order_relaxed)) // should be acquire
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gCounter;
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

class PostedTarget : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // The event was handed over by Qt's queue (its posting released it).
        davrel::handOverAcquire(e);
        if (e->type() != QEvent::User)
            return QObject::event(e);
        otherSide(canaryPostedEventWrite);
        return true;
    }
};

class EmittingThread : public QThread
{
protected:
    void run() override { otherSide(canaryArgumentEmit); }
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

int raceInPostedEvent(QCoreApplication& app)
{
    QThread worker;
    PostedTarget target;
    target.moveToThread(&worker);
    worker.start();
    QEvent* event = new QEvent(QEvent::User);
    davrel::handOverRelease(event); // Qt's queue hands the event to the worker
    QCoreApplication::postEvent(&target, event);
    const int rc = runMainSide(app, canaryPostedMainWrite);
    worker.quit();
    worker.wait();
    return rc;
}

int raceOnQueuedArgument(QCoreApplication& app)
{
    qRegisterMetaType<CanaryValue>();
    ArgumentSender sender;
    ArgumentReceiver receiver;
    gSender = &sender;
    QObject::connect(&sender, &ArgumentSender::sent, &receiver, &ArgumentReceiver::take, Qt::QueuedConnection);
    EmittingThread thread;
    thread.start();
    const int rc = runMainSide(app, canaryArgumentMainWrite);
    thread.wait();
    return rc;
}

int raceOnStdThread(QCoreApplication& app)
{
    std::thread worker([] { otherSide(canaryStdThreadWrite); });
    const int rc = runMainSide(app, canaryStdThreadMainWrite);
    worker.join();
    return rc;
}

int raceOnRelaxedHandOver()
{
    std::thread producer(canaryHandOverProduce);
    const int seen = canaryHandOverConsume();
    producer.join();
    return seen == 29 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc == 2 ? argv[1] : "";
    if (std::strcmp(mode, "thread") == 0)
        return raceOnThread(app);
    if (std::strcmp(mode, "queued") == 0)
        return raceOnQueuedSlot(app);
    if (std::strcmp(mode, "posted") == 0)
        return raceInPostedEvent(app);
    if (std::strcmp(mode, "argument") == 0)
        return raceOnQueuedArgument(app);
    if (std::strcmp(mode, "stdthread") == 0)
        return raceOnStdThread(app);
    if (std::strcmp(mode, "relaxed") == 0)
        return raceOnRelaxedHandOver();
    std::fprintf(stderr, "usage: tsan_canary thread|queued|posted|argument|stdthread|relaxed\n");
    return 2;
}

#include "canary.moc"
