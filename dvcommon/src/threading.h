// Locks, waits and worker threads of the common library.
//
// Mutex and Lock are defined here entirely and compile into every user; the
// other classes are implemented in threading.cpp.
#pragma once

#include <dvtypes.h>

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

namespace davrel {

// A full memory fence. ThreadSanitizer does not model fences; there the
// sequentially consistent atomics around each fence already order the
// accesses it checks.
inline void fullMemoryFence()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

class Lock;

// A recursive mutex that knows its owner and how deep the owner holds it.
// Owner and count are written only by the thread holding the pthread mutex.
class Mutex
{
public:
    Mutex()
    {
        pthread_mutexattr_init(&m_attributes);
        pthread_mutexattr_settype(&m_attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &m_attributes);
    }
    ~Mutex()
    {
        pthread_mutex_destroy(&m_mutex);
        pthread_mutexattr_destroy(&m_attributes);
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Thread holding the mutex, 0 while it is free.
    pthread_t owner() const { return m_owner.load(std::memory_order_acquire); }
    // How many times the owner holds it (0 while free).
    int lockCount() const { return m_lockCount.load(std::memory_order_acquire); }
    pthread_mutex_t* nativeHandle() { return &m_mutex; }

private:
    friend class Lock;
    pthread_mutexattr_t m_attributes;
    pthread_mutex_t m_mutex;
    std::atomic<pthread_t> m_owner{0};
    std::atomic<int> m_lockCount{0};
};

// Scoped holder of a Mutex.
class Lock
{
public:
    explicit Lock(Mutex& mutex)
        : m_mutex(&mutex)
    {
        take();
    }
    ~Lock()
    {
        if (m_locked)
            release();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Takes the mutex again after an unlock; does nothing while locked.
    void lock()
    {
        if (!m_locked)
            take();
    }
    // Releases the mutex when locked; always true.
    bool unlock()
    {
        if (m_locked)
            release();
        return true;
    }
    bool isLocked() const { return m_locked; }

private:
    void take()
    {
        pthread_mutex_lock(&m_mutex->m_mutex);
        m_mutex->m_lockCount.fetch_add(1, std::memory_order_acq_rel);
        m_mutex->m_owner.store(pthread_self(), std::memory_order_release);
        m_locked = true;
        fullMemoryFence();
    }
    void release()
    {
        if (m_mutex->m_lockCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_mutex->m_owner.store(0, std::memory_order_release);
        pthread_mutex_unlock(&m_mutex->m_mutex);
        m_locked = false;
        fullMemoryFence();
    }

    Mutex* m_mutex;
    bool m_locked = false;
};

// A named POSIX semaphore. The name is derived from the object's address.
// When no name could be created the object is left invalid (isValid() false,
// error() holds errno): its waits fail and post reports -1.
class Semaphore
{
public:
    explicit Semaphore(int initialCount = 0, unsigned int maximumCount = 0, sem_t* unused = nullptr);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool wait1();
    // 0xFFFFFFFF waits without limit.
    bool wait1(unsigned int timeoutMs);
    // Posts count units (none when count <= 0); returns the value before.
    int post(int count = 1);

    bool isValid() const { return m_handle != SEM_FAILED && m_handle != nullptr; }
    int error() const { return m_error; }
    const char* name() const { return m_name; }

private:
    char* m_name = nullptr;
    sem_t* m_handle = nullptr;
    int m_error = 0;
};

// A condition variable bound to a Mutex. Wait only while holding the Mutex
// exactly once through a Lock.
class WaitCondition
{
public:
    explicit WaitCondition(Mutex& mutex);
    ~WaitCondition();
    WaitCondition(const WaitCondition&) = delete;
    WaitCondition& operator=(const WaitCondition&) = delete;

    void signal();
    void broadcast();
    bool wait();
    // True when woken before timeoutMs passed on the condition's clock.
    bool wait(unsigned int timeoutMs);
    int clockId() const { return m_clockId; }

private:
    pthread_cond_t m_condition;
    pthread_condattr_t m_attributes;
    int m_clockId = 0;
    Mutex& m_mutex;
};

// A manual-reset event that can be terminated.
class WaitEvent
{
public:
    WaitEvent();
    ~WaitEvent();
    WaitEvent(const WaitEvent&) = delete;
    WaitEvent& operator=(const WaitEvent&) = delete;

    // True when the event is set; false when it is (or becomes) terminated.
    bool wait();
    // Sets the event and wakes every waiter.
    void set();
    // Clears the event unless it is terminated.
    void reset();
    // Terminates the event for good, wakes every waiter and returns once
    // all of them have left wait().
    void terminate();

    bool isSet() const;
    bool isTerminated() const { return m_terminated.load(); }
    int waiterCount() const { return m_waiters.load(); }

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    bool m_set = false;
    std::atomic<int> m_waiters{0};
    std::atomic<bool> m_terminated{false};
};

// Thread priorities (DvThreadPriority) run from 0, lowest, to 6, highest.

// Operating-system priority of level p for a policy whose priorities run
// from min to max. False when min or max is negative.
bool threadPriorityForLevel(DvThreadPriority p, int min, int max, int* result);

// Base of worker threads: a subclass overrides the three hooks.
class StandardThread
{
public:
    StandardThread();
    StandardThread(const StandardThread&) = delete;
    StandardThread& operator=(const StandardThread&) = delete;

    bool startThread(const char* name = nullptr);
    void stopThread();
    bool setPriority(DvThreadPriority priority);
    DvThreadPriority priority() const { return m_priority.load(); }

    bool isAlive() const volatile;
    bool isRunning() const volatile;
    bool isTerminating() const volatile;

    void setYieldWhenIdle(bool yield) { m_yieldWhenIdle.store(yield); }
    const char* name() const { return m_name; }

protected:
    virtual void initFunction();
    virtual void exitFunction();
    // One pass of work; a positive result is the wait in ms before the next.
    virtual int32_t innerFunction();

public:
    // The virtual operations are declared in their table order (the hooks,
    // the destructor, signalStopThread): the class is shared between
    // separately built modules, so that order must not change.
    virtual ~StandardThread();
    // Asks the thread to stop without waiting for it.
    virtual void signalStopThread();

private:
    static void* threadInit(void* self);
    void threadMain();
    bool isSelf() const;

    std::atomic<pthread_t> m_thread{0};
    std::atomic<DvThreadPriority> m_priority{3};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_yieldWhenIdle{true};
    pthread_attr_t m_attributes;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_done{false};
    char* m_name = nullptr;
};

// One-shot timer on its own thread: calls the callback once when the
// deadline passes, unless stopped first. The deadline can be pushed back.
class WatchDogThread
{
public:
    typedef void (*Callback)(void*);

    WatchDogThread(Callback callback, void* parameter);
    ~WatchDogThread();
    WatchDogThread(const WatchDogThread&) = delete;
    WatchDogThread& operator=(const WatchDogThread&) = delete;

    // timeoutMs 0 keeps the stored timeout (initially 10000 ms).
    bool startTimer(uint32_t timeoutMs = 0, const char* name = nullptr);
    bool resetTimer(uint32_t timeoutMs);
    // True when the timer was stopped before it fired; false when it had
    // fired already (its thread is joined either way).
    bool stopTimer();

    bool isAlive() const volatile;
    bool isRunning() const volatile;
    uint32_t timeout();

private:
    static void* threadInit(void* self);
    void threadMain();
    void joinThread();

    std::atomic<pthread_t> m_thread{0};
    pthread_attr_t m_attributes;
    Mutex m_mutex;
    std::atomic<bool> m_running{false};
    bool m_reset = false; // guarded by m_mutex
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_fired{false}; // the callback of this run was called
    uint32_t m_timeout = 10000; // guarded by m_mutex
    Callback m_callback;
    void* m_parameter;
    char* m_name = nullptr;
    WaitCondition m_wake; // lets resetTimer and stopTimer cut a wait short
};

// Forwards to the types library's thread starter.
int dvStartThread(void* (*function)(void*), void* parameter, void* threadId);

} // namespace davrel
