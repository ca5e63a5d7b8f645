#include "threading.h"

#include <dvtypes.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

using davrel::StandardThread;
using davrel::WatchDogThread;

namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

template <class Predicate>
bool eventually(Predicate p, int limitMs = 10000)
{
    const auto start = Clock::now();
    while (!p()) {
        if (elapsedMs(start) > limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Worker : public StandardThread
{
public:
    explicit Worker(int32_t wait = 0, int stopAfter = -1)
        : m_wait(wait)
        , m_stopAfter(stopAfter)
    {
    }
    ~Worker() override { stopThread(); }

    std::atomic<int> inits{0}, passes{0}, exits{0};
    std::string threadName;

protected:
    void initFunction() override
    {
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        ++inits;
    }
    void exitFunction() override { ++exits; }
    int32_t innerFunction() override
    {
        const int n = ++passes;
        if (m_stopAfter > 0 && n >= m_stopAfter)
            stopThread(); // from the thread itself: only signals
        return m_wait;
    }

private:
    int32_t m_wait;
    int m_stopAfter;
};

} // namespace

TEST(StandardThread, RunsHooksOnceAroundThePasses)
{
    Worker worker(0);
    EXPECT_FALSE(worker.isAlive());
    ASSERT_TRUE(worker.startThread("WorkerThreadWithALongName"));
    EXPECT_TRUE(worker.isAlive());
    EXPECT_TRUE(eventually([&] { return worker.passes.load() > 100; }));
    EXPECT_TRUE(worker.isRunning());
    EXPECT_FALSE(worker.isTerminating());
    worker.stopThread();
    EXPECT_FALSE(worker.isAlive());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_TRUE(worker.isTerminating());
    EXPECT_EQ(worker.inits.load(), 1);
    EXPECT_EQ(worker.exits.load(), 1);
    EXPECT_EQ(worker.threadName, "WorkerThreadWit"); // cut to 15 bytes
    EXPECT_EQ(worker.priority(), 6);                  // stopping raises the priority field
}

TEST(StandardThread, WaitsBetweenPassesAndStopsDuringAWait)
{
    Worker worker(250);
    const auto start = Clock::now();
    ASSERT_TRUE(worker.startThread(nullptr));
    EXPECT_TRUE(eventually([&] { return worker.passes.load() >= 3; }));
    const long long threePasses = elapsedMs(start);
    EXPECT_GE(threePasses, 2 * 250 - 20); // two full waits lie between three passes
    const int before = worker.passes.load();
    worker.stopThread();
    EXPECT_LE(worker.passes.load(), before + 1);
    EXPECT_FALSE(worker.isAlive());
}

TEST(StandardThread, NegativeResultsRunBackToBack)
{
    Worker worker(-5);
    worker.setYieldWhenIdle(false);
    ASSERT_TRUE(worker.startThread("neg"));
    EXPECT_TRUE(eventually([&] { return worker.passes.load() > 1000; }));
    worker.stopThread();
}

TEST(StandardThread, LifeCycle)
{
    // Never started: stop and destruction do nothing else.
    {
        Worker idle;
        idle.stopThread();
        EXPECT_FALSE(idle.isAlive());
        EXPECT_FALSE(idle.setPriority(4)); // stored, not applied
        EXPECT_EQ(idle.priority(), 4);
        EXPECT_EQ(idle.passes.load(), 0);
    }
    // Start while alive: refused, the old name kept.
    {
        Worker worker(5);
        ASSERT_TRUE(worker.startThread("first"));
        EXPECT_FALSE(worker.startThread("second"));
        EXPECT_STREQ(worker.name(), "first");
        EXPECT_TRUE(worker.setPriority(4)); // the default policy maps every level to 0
        EXPECT_EQ(worker.priority(), 4);
        worker.stopThread();
        EXPECT_FALSE(worker.setPriority(2));
    }
    // A run that ends by itself stays finished until the next start joins it.
    {
        Worker worker(0, 3);
        ASSERT_TRUE(worker.startThread("self"));
        EXPECT_TRUE(eventually([&] { return !worker.isAlive(); }));
        EXPECT_EQ(worker.passes.load(), 3);
        EXPECT_EQ(worker.exits.load(), 1);
        EXPECT_TRUE(worker.isTerminating());
        ASSERT_TRUE(worker.startThread("again"));
        EXPECT_STREQ(worker.name(), "again");
        EXPECT_TRUE(eventually([&] { return !worker.isAlive(); }));
        EXPECT_EQ(worker.inits.load(), 2);
        EXPECT_EQ(worker.exits.load(), 2);
        EXPECT_EQ(worker.passes.load(), 3 + 1); // the counter already stands at its limit
    }
    // The base destructor stops a running thread (the subclass's destructor
    // has nothing to do then).
    {
        StandardThread* plain = new StandardThread;
        ASSERT_TRUE(plain->startThread("plain"));
        EXPECT_TRUE(plain->isAlive());
        delete plain;
    }
}

TEST(StandardThread, PriorityMapping)
{
    struct Case
    {
        int level, min, max;
        bool ok;
        int result;
    } cases[] = {
        {0, 0, 0, true, 0},   {3, 0, 0, true, 0},    {6, 0, 0, true, 0},   {0, 1, 99, true, 1},
        {1, 1, 99, true, 15}, {5, 1, 99, true, 71},  {6, 1, 99, true, 99}, {3, 1, 99, true, 43},
        {2, -1, 99, false, 0}, {2, 1, -1, false, 0}, {6, -1, 10, true, 10},
    };
    for (const Case& c : cases) {
        int result = -12345;
        EXPECT_EQ(davrel::threadPriorityForLevel(c.level, c.min, c.max, &result), c.ok) << c.level << " " << c.min;
        if (c.ok) {
            EXPECT_EQ(result, c.result) << c.level << " " << c.min << " " << c.max;
        }
    }
}

namespace {

struct Fired
{
    std::atomic<int> count{0};
    std::atomic<long long> at{0};
    Clock::time_point start;
};

void onFire(void* parameter)
{
    Fired* fired = static_cast<Fired*>(parameter);
    fired->at = elapsedMs(fired->start);
    ++fired->count;
}

} // namespace

TEST(WatchDogThread, FiresOnceAfterItsTimeout)
{
    Fired fired;
    WatchDogThread watchDog(&onFire, &fired);
    fired.start = Clock::now();
    ASSERT_TRUE(watchDog.startTimer(150, "watchdog"));
    EXPECT_TRUE(watchDog.isRunning());
    EXPECT_TRUE(eventually([&] { return fired.count.load() == 1; }));
    EXPECT_GE(fired.at.load(), 140);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fired.count.load(), 1);
    EXPECT_TRUE(eventually([&] { return !watchDog.isAlive(); }));
    EXPECT_FALSE(watchDog.resetTimer(100)); // refused once fired
    // Stopping a fired timer joins its thread; the result says it had fired.
    EXPECT_FALSE(watchDog.stopTimer());
    EXPECT_TRUE(watchDog.stopTimer()); // nothing left
    // A new run uses the stored timeout.
    fired.start = Clock::now();
    ASSERT_TRUE(watchDog.startTimer(0, nullptr));
    EXPECT_EQ(watchDog.timeout(), 150u);
    EXPECT_TRUE(eventually([&] { return fired.count.load() == 2; }));
    EXPECT_GE(fired.at.load(), 140);
}

TEST(WatchDogThread, StopBeforeTheDeadline)
{
    Fired fired;
    WatchDogThread watchDog(&onFire, &fired);
    EXPECT_TRUE(watchDog.stopTimer()); // never started
    EXPECT_FALSE(watchDog.resetTimer(10));
    ASSERT_TRUE(watchDog.startTimer(0, "dog"));
    EXPECT_EQ(watchDog.timeout(), 10000u);
    EXPECT_FALSE(watchDog.startTimer(50, "again")); // armed
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(watchDog.stopTimer());
    EXPECT_FALSE(watchDog.isAlive());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fired.count.load(), 0);
}

TEST(WatchDogThread, ResetMovesTheDeadline)
{
    Fired fired;
    WatchDogThread watchDog(&onFire, &fired);
    fired.start = Clock::now();
    ASSERT_TRUE(watchDog.startTimer(10000, "dog"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto reset = Clock::now();
    ASSERT_TRUE(watchDog.resetTimer(300));
    EXPECT_TRUE(eventually([&] { return fired.count.load() == 1; }));
    EXPECT_GE(elapsedMs(reset), 290);
    // Pushing the deadline back every 50 ms for 400 ms keeps a 200 ms timer
    // from firing. A round in which this thread was held off the processor
    // for 150 ms (a loaded machine) shows nothing and is tried again.
    bool shown = false;
    for (int round = 0; round < 20 && !shown; ++round) {
        const int before = fired.count.load();
        Clock::time_point last = Clock::now(); // each deadline lies 200 ms or more after it
        ASSERT_TRUE(watchDog.startTimer(200, nullptr));
        bool inTime = true;
        for (int i = 0; i < 8 && inTime; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            inTime = elapsedMs(last) < 150;
            last = Clock::now();
            if (inTime)
                inTime = watchDog.resetTimer(200); // refused once fired
        }
        inTime = inTime && elapsedMs(last) < 150;
        const bool stoppedFirst = watchDog.stopTimer();
        if (inTime) {
            EXPECT_TRUE(stoppedFirst);
            EXPECT_EQ(fired.count.load(), before);
            shown = true;
        }
    }
    EXPECT_TRUE(shown);
}

TEST(WatchDogThread, ArmedTimerDoesNotKeepACoreBusy)
{
    Fired fired;
    WatchDogThread watchDog(&onFire, &fired);
    timespec before, after;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    ASSERT_TRUE(watchDog.startTimer(10000, "idle"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    EXPECT_TRUE(watchDog.stopTimer());
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    // A polling loop would use about the whole half second.
    EXPECT_LT(cpuMs, 250.0);
}

TEST(WatchDogThread, DestructorStopsAnArmedTimer)
{
    Fired fired;
    {
        WatchDogThread watchDog(&onFire, &fired);
        ASSERT_TRUE(watchDog.startTimer(10000, "dog"));
    }
    EXPECT_EQ(fired.count.load(), 0);
}

namespace {

void* startedFunction(void* parameter)
{
    static_cast<std::atomic<int>*>(parameter)->store(42);
    return nullptr;
}

} // namespace

TEST(DvStartThread, ForwardsToTheTypesLibrary)
{
    std::atomic<int> value{0};
    pthread_t id = 0;
    ASSERT_EQ(davrel::dvStartThread(&startedFunction, &value, &id), 0);
    pthread_join(id, nullptr);
    EXPECT_EQ(value.load(), 42);
}

namespace {

// Exposes the hooks so that their member pointers can be taken.
struct HookAccess : StandardThread {
    using StandardThread::exitFunction;
    using StandardThread::initFunction;
    using StandardThread::innerFunction;
};

// The table slot of a virtual member under the Itanium C++ ABI: the pointer
// to member holds 1 + the slot's byte offset in the table.
template <typename F>
long slotOf(F member)
{
    static_assert(sizeof(F) == 2 * sizeof(long), "Itanium pointer to member");
    long raw[2];
    std::memcpy(raw, &member, sizeof raw);
    return (raw[0] - 1) / static_cast<long>(sizeof(void*));
}

} // namespace

TEST(StandardThread, VirtualTableOrder)
{
    // Modules built apart call these through the table: the hooks first,
    // then the two destructor entries, then signalStopThread.
    EXPECT_EQ(slotOf(&HookAccess::initFunction), 0);
    EXPECT_EQ(slotOf(&HookAccess::exitFunction), 1);
    EXPECT_EQ(slotOf(&HookAccess::innerFunction), 2);
    EXPECT_EQ(slotOf(&StandardThread::signalStopThread), 5);
}
