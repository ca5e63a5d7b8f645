/*
 * Tests the locking and signalling classes of threading.h by checking return values and visible
 * state, and by racing real threads against each other. The Lock tests share one Mutex and follow
 * its owner and count through nested holds. The Semaphore tests use posts, time-outs and the
 * system-wide name. The WaitCondition and WaitEvent tests start waiter threads first, give them
 * time to block, then signal, set, terminate or destroy, and join at the end. Calls that could
 * block for good run through finishesWithin, which turns a hang into a failed program run.
 */
#include "threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>

using davrel::Lock;
using davrel::Mutex;
using davrel::Semaphore;
using davrel::WaitCondition;
using davrel::WaitEvent;

namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds, so 59.9 ms counts as 59. The lower bounds in the tests lie some way
// under the requested time-out: 50 for a wait of 60.
long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs f on another thread; a call that does not end within the limit is a
// hang, which ends the test program (the blocked thread cannot be undone).
template <class F>
void finishesWithin(std::chrono::seconds limit, F f, const char* what)
{
    // The promise is shared because the caller may wake and drop its reference while the other
    // thread is still inside set_value(). The thread's own copy of the pointer keeps the promise
    // alive until that call is over.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    // The callers' lambdas capture their locals by reference. That holds for a detached thread
    // because this function returns only after f has ended; otherwise the process ends.
    std::thread([f, done]() mutable {
        f();
        done->set_value();
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "%s did not return: hang\n", what);
        fflush(stderr);
        // _Exit runs no destructors or exit handlers, which might block on the same stuck object.
        // It need not flush streams either, hence the fflush before it.
        std::_Exit(2);
    }
}

} // namespace

// A nested Lock on the same thread raises the count from 1 to 2 and its destructor lowers it to 1
// again. The owner is cleared to pthread_t(0) only when the count gets back to 0.
TEST(Lock, RecursiveLockingCountsAndKeepsTheOwner)
{
    Mutex mutex;
    EXPECT_EQ(mutex.owner(), pthread_t(0));
    EXPECT_EQ(mutex.lockCount(), 0);
    {
        Lock outer(mutex);
        EXPECT_EQ(mutex.lockCount(), 1);
        EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
        {
            Lock inner(mutex); // the same thread does not block
            EXPECT_EQ(mutex.lockCount(), 2);
            EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
        }
        EXPECT_EQ(mutex.lockCount(), 1);
        EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
    }
    EXPECT_EQ(mutex.lockCount(), 0);
    EXPECT_EQ(mutex.owner(), pthread_t(0));
}

TEST(Lock, UnlockTwiceReleasesOnce)
{
    Mutex mutex;
    Lock outer(mutex);
    {
        Lock inner(mutex);
        EXPECT_TRUE(inner.unlock());
        // The second unlock() reports success but must not touch the mutex: the count stays at 1,
        // which is the hold of outer. Taking one off again would release a lock that outer still
        // relies on.
        EXPECT_TRUE(inner.unlock());
        EXPECT_FALSE(inner.isLocked());
        EXPECT_EQ(mutex.lockCount(), 1);
        inner.lock();
        inner.lock(); // already locked: nothing
        EXPECT_EQ(mutex.lockCount(), 2);
    }
    EXPECT_EQ(mutex.lockCount(), 1);
    outer.unlock();
    EXPECT_EQ(mutex.lockCount(), 0);
    EXPECT_EQ(mutex.owner(), pthread_t(0));
}

// The counter is a plain long, so a missing exclusion would show as lost increments and a sum
// below 4 * 20000 = 80000. The second Lock in each pass makes sure that leaving the inner hold
// does not let another thread in early.
TEST(Lock, ExcludesOtherThreads)
{
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                Lock lock(mutex);
                Lock again(mutex);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(Semaphore, TimedWaitsAndPosts)
{
    Semaphore semaphore(2, 0, nullptr);
    ASSERT_TRUE(semaphore.isValid());
    // post() returns the count from before the call. Starting at 2, post(3) returns 2 and leaves
    // 5; posting 0 or -1 returns 5 and adds nothing. Exactly five waits then succeed and the sixth
    // fails.
    EXPECT_EQ(semaphore.post(3), 2);
    EXPECT_EQ(semaphore.post(0), 5);
    EXPECT_EQ(semaphore.post(-1), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(semaphore.wait1(0)) << i;
    // A time-out of 0 only tries: with the count at 0 it returns false without blocking.
    EXPECT_FALSE(semaphore.wait1(0));
    const auto start = Clock::now();
    EXPECT_FALSE(semaphore.wait1(60));
    EXPECT_GE(elapsedMs(start), 50);
    // A time-out of whole seconds plus milliseconds carries properly.
    EXPECT_EQ(semaphore.post(1), 0);
    EXPECT_TRUE(semaphore.wait1(2500));
}

TEST(Semaphore, InfiniteWaitEndsWithAPost)
{
    Semaphore semaphore(0, 0, nullptr);
    ASSERT_TRUE(semaphore.isValid());
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        // The largest 32-bit value means no time-out. The flag set after it stays false through
        // the 50 ms sleep below, which shows that the call really blocks.
        EXPECT_TRUE(semaphore.wait1(0xFFFFFFFFu));
        woken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woken.load());
    semaphore.post(1);
    waiter.join();
    EXPECT_TRUE(woken.load());
}

// The name is the object's address in lowercase hex, so the test builds each Semaphore in the same
// storage with placement new to make the name predictable. Such objects need an explicit
// destructor call before the storage is used again.
TEST(Semaphore, NamesComeFromTheAddress)
{
    alignas(Semaphore) unsigned char storage[sizeof(Semaphore)];
    char expected[32];
    snprintf(expected, sizeof expected, "%lx", reinterpret_cast<unsigned long>(storage));
    char next[32];
    snprintf(next, sizeof next, "%lx", reinterpret_cast<unsigned long>(storage) + 1);

    Semaphore* first = new (storage) Semaphore(0, 0, nullptr);
    EXPECT_STREQ(first->name(), expected);
    first->~Semaphore();
    // The destructor removed the name: the same address gets it again.
    Semaphore* second = new (storage) Semaphore(0, 0, nullptr);
    EXPECT_STREQ(second->name(), expected);
    second->~Semaphore();

    // A name left behind by someone else: the next number is taken.
    sem_t* stale = sem_open(expected, O_CREAT | O_EXCL, 0700, 0);
    // O_EXCL makes sem_open fail when the name exists, so this also shows that the destructor of
    // second removed it.
    ASSERT_NE(stale, SEM_FAILED);
    Semaphore* third = new (storage) Semaphore(1, 0, nullptr);
    EXPECT_STREQ(third->name(), next);
    EXPECT_TRUE(third->wait1(0));
    third->~Semaphore();
    sem_close(stale);
    // The third semaphore took the next name, so its destructor does not remove this one. Left in
    // place, the name would outlive the process and could make a later exclusive open fail.
    sem_unlink(expected);
}

TEST(Semaphore, FailureToCreateIsReportedNotFatal)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    none.rlim_cur = 0; // no further file descriptors
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    Semaphore* semaphore = new Semaphore(1, 0, nullptr);
    // Restored before the first expectation, so that the constructor alone runs without
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(semaphore->isValid());
    EXPECT_EQ(semaphore->error(), EMFILE);
    // An invalid semaphore must refuse each form of wait at once, the one without a time-out
    // included, instead of blocking. post() answers -1, which cannot be mistaken for an earlier
    // count.
    EXPECT_FALSE(semaphore->wait1());
    EXPECT_FALSE(semaphore->wait1(0));
    EXPECT_FALSE(semaphore->wait1(10));
    EXPECT_EQ(semaphore->post(1), -1);
    delete semaphore; // still harmless
}

TEST(WaitCondition, TimedWaitAndSignal)
{
    Mutex mutex;
    WaitCondition condition(mutex);
    // The monotonic clock does not follow changes of the system time, so setting the clock cannot
    // stretch or shorten a timed wait.
    EXPECT_EQ(condition.clockId(), CLOCK_MONOTONIC);
    {
        Lock lock(mutex);
        const auto start = Clock::now();
        EXPECT_FALSE(condition.wait(60));
        EXPECT_GE(elapsedMs(start), 50);
        EXPECT_EQ(mutex.lockCount(), 1); // owner and count as they were
        EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
    }
    bool flag = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Lock lock(mutex);
        flag = true;
        condition.signal();
    });
    {
        Lock lock(mutex);
        // The flag is changed and read under the mutex, so either order of the two threads works:
        // if the signal came first, the loop sees the flag and does not wait at all.
        while (!flag)
            EXPECT_TRUE(condition.wait(10000));
    }
    signaller.join();

    int woken = 0;
    bool go = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            Lock lock(mutex);
            while (!go)
                condition.wait();
            ++woken;
        });
    // Gives the three waiters time to block. One that comes late finds go already true and skips
    // the wait, so the result does not depend on this sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        Lock lock(mutex);
        go = true;
        // All three wait on the same condition, so a single signal() could leave some of them
        // blocked and the joins below would hang.
        condition.broadcast();
    }
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, 3);
}

TEST(WaitEvent, SetStaysUntilReset)
{
    WaitEvent event;
    event.set();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(event.wait());
    event.reset();
    EXPECT_FALSE(event.isSet());
    std::atomic<int> result{-1};
    // The result starts at -1, which stands for not returned yet, apart from 1 for set and 0 for
    // terminated.
    std::thread waiter([&] { result = event.wait() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    event.set();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(WaitEvent, TerminateIsFinal)
{
    WaitEvent event;
    finishesWithin(std::chrono::seconds(10), [&] { event.terminate(); }, "terminate without waiters");
    EXPECT_TRUE(event.isTerminated());
    // After terminate() a reset() has no effect: the event still reads as set, yet wait() returns
    // false, so callers can tell the end from a normal set.
    event.reset();
    EXPECT_TRUE(event.isSet());
    EXPECT_FALSE(event.wait());
}

// The parameter is the number of threads blocked in wait() when the event is terminated or set.
class WaitEventWaiters : public ::testing::TestWithParam<int>
{
};

TEST_P(WaitEventWaiters, TerminateReleasesEveryWaiter)
{
    const int count = GetParam();
    WaitEvent event;
    std::atomic<int> falseResults{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i)
        waiters.emplace_back([&] {
            if (!event.wait())
                ++falseResults;
        });
    while (event.waiterCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let them block
    finishesWithin(std::chrono::seconds(10), [&] { event.terminate(); }, "terminate with waiters");
    // Checked before the joins: terminate() must not return until the last waiter has left the
    // count.
    EXPECT_EQ(event.waiterCount(), 0);
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(falseResults.load(), count);
}

INSTANTIATE_TEST_SUITE_P(Counts, WaitEventWaiters, ::testing::Values(1, 2, 5));

TEST_P(WaitEventWaiters, SetReleasesEveryWaiter)
{
    // The event stays set, so every blocked waiter must come out of wait()
    // with true, not only the first one woken.
    const int count = GetParam();
    WaitEvent event;
    std::atomic<int> trueResults{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i)
        waiters.emplace_back([&] {
            if (event.wait())
                ++trueResults;
        });
    while (event.waiterCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let them block
    event.set();
    const Clock::time_point start = Clock::now();
    // Polls with a limit of 10 s rather than joining, so a waiter that was not woken gives a
    // failed expectation instead of a hang.
    while (trueResults.load() < count && elapsedMs(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(trueResults.load(), count);
    event.terminate(); // releases any waiter a lost wake-up left behind
    for (auto& waiter : waiters)
        waiter.join();
}

TEST(WaitEvent, DestructorReleasesWaiters)
{
    WaitEvent* event = new WaitEvent;
    std::atomic<int> falseResults{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (!event->wait())
                ++falseResults;
        });
    while (event->waiterCount() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Deleting the event while both threads are inside wait() must release them with false, as
    // terminate() does, and must itself come to an end.
    finishesWithin(std::chrono::seconds(10), [&] { delete event; }, "WaitEvent destructor");
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(falseResults.load(), 2);
}

TEST(WaitEvent, NoWakeUpIsLostAcrossManyRounds)
{
    // A waiter that checks the flag just before set() must still be woken.
    for (int round = 0; round < 200; ++round) {
        WaitEvent event;
        std::thread waiter([&] { EXPECT_TRUE(event.wait()); });
        // No sleep comes first, so over the 200 rounds set() can fall before, during or after the
        // waiter's check of the flag. The join has to finish before the round ends, because the
        // event is destroyed there.
        event.set();
        finishesWithin(std::chrono::seconds(10), [&] { waiter.join(); }, "waiter after set");
    }
}
