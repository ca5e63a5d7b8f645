/*
 * Wraps POSIX semaphores, condition variables and threads for the rest of the program. Both thread
 * classes share one life cycle: start sets the flags and creates the thread, the thread marks
 * itself done as its last step, and a stop from another thread joins it and clears the handle. A
 * finished run therefore keeps its handle until somebody joins it, and a new start does that
 * first. StandardThread polls its stop flag between rounds of work, while WatchDogThread sleeps on
 * a condition so that a reset or stop can wake it.
 */
#include "threading.h"

#include <dvtypes.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>

namespace davrel {

namespace {

void addMilliseconds(timespec& ts, unsigned long long ms)
{
    // The nanosecond sum may pass one second and has to be carried, since timed waits reject
    // tv_nsec of 1000000000 or more. Adding 1500 ms to 900000000 ns gives 1400000000 ns, so tv_sec
    // grows by 1 + 1 and tv_nsec becomes 400000000.
    unsigned long long ns = static_cast<unsigned long long>(ts.tv_nsec) + (ms % 1000ULL) * 1000000ULL;
    ts.tv_sec += static_cast<time_t>(ms / 1000ULL + ns / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ULL);
}

bool isStopRefusal(int rc)
{
    // These codes count as a refused priority change for setPriority() and stopTimer(); other
    // results pass.
    return rc == EPERM || rc == ESRCH || rc == EINVAL || rc == ENOTSUP;
}

// Raises the thread to the highest priority of its current policy; returns
// the error of the attempt (0 on success).
int raiseToMaximum(pthread_t thread)
{
    int policy = 0;
    sched_param param;
    int rc = pthread_getschedparam(thread, &policy, &param);
    if (rc != 0)
        return rc;
    param.sched_priority = sched_get_priority_max(policy);
    return pthread_setschedparam(thread, policy, &param);
}

char* copyName(const char* name)
{
    // strdup allocates with malloc, so the owner must release the copy with free(). A null name
    // stays null and the thread then gets no name.
    return name ? strdup(name) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- Semaphore

Semaphore::Semaphore(int initialCount, unsigned int, sem_t*)
{
    // The name is the object's own address in hexadecimal, which tells the live objects of one
    // process apart. Names are shared between processes, though, so O_EXCL detects one that is
    // taken and the next number is tried: after "7f10" comes "7f11".
    unsigned long n = reinterpret_cast<unsigned long>(this);
    // A negative initial count is treated as 0.
    const unsigned int value = initialCount < 0 ? 0u : static_cast<unsigned int>(initialCount);
    for (;;) {
        char buffer[20];
        snprintf(buffer, sizeof buffer, "%lx", n);
        m_name = strdup(buffer);
        if (!m_name) {
            m_error = ENOMEM;
            m_handle = nullptr;
            return;
        }
        sem_t* handle = sem_open(m_name, O_CREAT | O_EXCL, 0700, value);
        if (handle != SEM_FAILED) {
            m_handle = handle;
            return;
        }
        const int error = errno;
        if (error != EEXIST) {
            // The caller learns of the failure through isValid() and error().
            errno = error;
            perror("opening semaphore");
            m_error = error;
            m_handle = nullptr;
            return;
        }
        free(m_name);
        m_name = nullptr;
        ++n;
    }
}

Semaphore::~Semaphore()
{
    if (isValid()) {
        sem_post(m_handle);
        sem_close(m_handle);
    }
    if (m_name) {
        // After a failed open the name belongs to no semaphore of this object, so just its memory
        // is released.
        if (isValid())
            sem_unlink(m_name);
        free(m_name);
    }
}

bool Semaphore::wait1()
{
    if (!isValid())
        return false;
    int rc;
    // A signal handler can interrupt the wait without the semaphore having been posted; the wait
    // is then simply resumed.
    do {
        rc = sem_wait(m_handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool Semaphore::wait1(unsigned int timeoutMs)
{
    // The largest value means no time limit, not a wait of about 49 days.
    if (timeoutMs == 0xFFFFFFFFu)
        return wait1();
    if (!isValid())
        return false;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // sem_timedwait takes an absolute time on the real-time clock. It is computed once before the
    // loop, so interruptions do not lengthen the total wait.
    addMilliseconds(ts, timeoutMs);
    int rc;
    do {
        rc = sem_timedwait(m_handle, &ts);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int Semaphore::post(int count)
{
    if (!isValid())
        return -1;
    int value = 0;
    // The value returned is the one from before the posts. A count of 0 or less posts nothing and
    // so just queries the semaphore.
    sem_getvalue(m_handle, &value);
    for (int i = 0; i < count; ++i)
        sem_post(m_handle);
    return value;
}

// ------------------------------------------------------------ WaitCondition

WaitCondition::WaitCondition(Mutex& mutex)
    : m_mutex(mutex)
{
    pthread_condattr_init(&m_attributes);
    // The monotonic clock keeps timeouts unaffected when the wall clock is set. The clock in
    // effect is remembered because the timed wait has to build its deadline from the same one.
    if (pthread_condattr_setclock(&m_attributes, CLOCK_MONOTONIC) == 0) {
        m_clockId = CLOCK_MONOTONIC;
    } else {
        clockid_t clock = CLOCK_REALTIME;
        pthread_condattr_getclock(&m_attributes, &clock);
        m_clockId = static_cast<int>(clock);
    }
    pthread_cond_init(&m_condition, &m_attributes);
}

WaitCondition::~WaitCondition()
{
    pthread_cond_broadcast(&m_condition);
    pthread_cond_destroy(&m_condition);
    pthread_condattr_destroy(&m_attributes);
}

void WaitCondition::signal()
{
    pthread_cond_signal(&m_condition);
}

void WaitCondition::broadcast()
{
    pthread_cond_broadcast(&m_condition);
}

bool WaitCondition::wait()
{
    // The caller must hold the mutex, which is released during the wait and held again on return.
    // Wake-ups can be spurious, so true does not prove that the awaited state has come; the caller
    // has to test it again.
    return pthread_cond_wait(&m_condition, m_mutex.nativeHandle()) == 0;
}

bool WaitCondition::wait(unsigned int timeoutMs)
{
    timespec ts;
    // The deadline is absolute on the clock chosen in the constructor; another clock would make it
    // meaningless. A timeout and an error both give false.
    clock_gettime(static_cast<clockid_t>(m_clockId), &ts);
    addMilliseconds(ts, timeoutMs);
    return pthread_cond_timedwait(&m_condition, m_mutex.nativeHandle(), &ts) == 0;
}

// ---------------------------------------------------------------- WaitEvent

WaitEvent::WaitEvent()
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_condition, nullptr);
}

WaitEvent::~WaitEvent()
{
    // The waiters already counted have to leave before the condition and the mutex they use are
    // destroyed.
    terminate();
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

bool WaitEvent::wait()
{
    if (m_terminated.load())
        return false;
    // The count is raised before the mutex is taken and lowered after it is released, so it covers
    // the whole time in which this thread uses the mutex and the condition.
    m_waiters.fetch_add(1);
    pthread_mutex_lock(&m_mutex);
    while (!m_set) {
        if (m_terminated.load())
            break;
        pthread_cond_wait(&m_condition, &m_mutex);
    }
    // set() and terminate() both leave m_set true, so the flag is needed to tell them apart: a
    // terminated wait returns false even if the event had been set before.
    const bool terminated = m_terminated.load();
    pthread_mutex_unlock(&m_mutex);
    m_waiters.fetch_sub(1);
    return !terminated;
}

void WaitEvent::set()
{
    pthread_mutex_lock(&m_mutex);
    m_set = true;
    // every waiter sees the event set, not just the first one woken
    pthread_cond_broadcast(&m_condition);
    pthread_mutex_unlock(&m_mutex);
}

void WaitEvent::reset()
{
    pthread_mutex_lock(&m_mutex);
    // A terminated event stays set for good; clearing it could make a late waiter block again.
    if (!m_terminated.load())
        m_set = false;
    pthread_mutex_unlock(&m_mutex);
}

bool WaitEvent::isSet() const
{
    pthread_mutex_t* mutex = const_cast<pthread_mutex_t*>(&m_mutex);
    pthread_mutex_lock(mutex);
    const bool set = m_set;
    pthread_mutex_unlock(mutex);
    return set;
}

void WaitEvent::terminate()
{
    pthread_mutex_lock(&m_mutex);
    m_terminated.store(true);
    m_set = true;
    // Every blocked waiter must leave, not just one of them.
    pthread_cond_broadcast(&m_condition);
    pthread_mutex_unlock(&m_mutex);
    // The mutex must be free by now, because each waiter needs it to get out of its wait. A thread
    // inside wait() therefore cannot be the one that calls this.
    while (m_waiters.load() > 0)
        DvTime_msleep(2);
}

// ----------------------------------------------------------- StandardThread

bool threadPriorityForLevel(DvThreadPriority p, int min, int max, int* result)
{
    // Level 6 gets the maximum directly, as the formula below would stop short of it. With a range
    // of 1 to 99 one step is 98 / 7 = 14, so level 3 gives 43 and level 5 gives 71, while level 6
    // gives 99 instead of 85.
    if (p == 6) {
        if (max < 0)
            return false;
        *result = max;
        return true;
    }
    // sched_get_priority_min and sched_get_priority_max report an error as -1; result is then left
    // unwritten.
    if (min < 0 || max < 0)
        return false;
    *result = static_cast<int>(static_cast<float>(static_cast<float>(max - min) / 7.0f) * static_cast<float>(p)
                               + static_cast<float>(min));
    return true;
}

StandardThread::StandardThread()
{
    pthread_attr_init(&m_attributes);
}

StandardThread::~StandardThread()
{
    // A derived class has to stop its thread in its own destructor: once this one runs, the
    // derived part is gone and the virtual calls end in the empty versions below.
    if (m_thread.load() != 0) {
        setPriority(6);
        m_stop.store(true);
        if (!isSelf()) {
            while (!m_done.load())
                sched_yield();
            pthread_join(m_thread.load(), nullptr);
            m_running.store(false);
            m_thread.store(0);
        }
    }
    free(m_name);
    m_name = nullptr;
    pthread_attr_destroy(&m_attributes);
}

void StandardThread::initFunction() {}
void StandardThread::exitFunction() {}
int32_t StandardThread::innerFunction() { return 0; }

bool StandardThread::isSelf() const
{
    const pthread_t thread = m_thread.load();
    return thread != 0 && pthread_equal(thread, pthread_self());
}

bool StandardThread::startThread(const char* name)
{
    if (isAlive())
        return false;
    // The earlier run has ended but was not joined. Joining it now releases its resources before
    // the handle is overwritten.
    if (m_thread.load() != 0)
        stopThread();
    free(m_name);
    m_name = copyName(name);
    // The flags have to be in place before pthread_create, because the new thread may read them,
    // or even finish and set m_done, before that call returns.
    m_stop.store(false);
    m_running.store(true);
    m_done.store(false);
    fullMemoryFence();
    pthread_t thread = 0;
    if (pthread_create(&thread, &m_attributes, &StandardThread::threadInit, this) != 0) {
        m_thread.store(0);
        m_done.store(true);
        return false;
    }
    m_thread.store(thread);
    return true;
}

void StandardThread::stopThread()
{
    if (m_thread.load() == 0)
        return;
    signalStopThread();
    // A thread cannot join itself. Its loop ends after the current innerFunction() returns, and
    // the handle stays for another thread to join.
    if (isSelf())
        return;
    while (m_thread.load() != 0 && !m_done.load())
        sched_yield();
    pthread_join(m_thread.load(), nullptr);
    // The handle is cleared after the join; until then the run still counts as one to be
    // collected.
    m_running.store(false);
    m_thread.store(0);
}

void StandardThread::signalStopThread()
{
    // The stop is requested whether or not the priority can be raised, so a process without the
    // right to raise it still ends its threads.
    m_priority.store(6);
    const pthread_t thread = m_thread.load();
    if (thread != 0 && !m_done.load()) {
        int policy = 0;
        sched_param param;
        if (pthread_getschedparam(thread, &policy, &param) != ESRCH)
            raiseToMaximum(thread);
    }
    m_stop.store(true);
    fullMemoryFence();
}

bool StandardThread::setPriority(DvThreadPriority priority)
{
    // The level is recorded even when the call returns false because no thread is running or the
    // system refuses the change.
    m_priority.store(priority);
    const pthread_t thread = m_thread.load();
    if (thread == 0 || m_done.load())
        return false;
    int policy = 0;
    sched_param param;
    if (pthread_getschedparam(thread, &policy, &param) != 0)
        return false;
    int value = 0;
    if (!threadPriorityForLevel(priority, sched_get_priority_min(policy), sched_get_priority_max(policy), &value))
        return false;
    param.sched_priority = value;
    return !isStopRefusal(pthread_setschedparam(thread, policy, &param));
}

bool StandardThread::isAlive() const volatile
{
    return m_thread.load() != 0 && !m_done.load();
}

bool StandardThread::isRunning() const volatile
{
    return m_thread.load() != 0 && !m_done.load() && m_running.load();
}

bool StandardThread::isTerminating() const volatile
{
    return m_stop.load();
}

void* StandardThread::threadInit(void* self)
{
    StandardThread* thread = static_cast<StandardThread*>(self);
    // The creator stores the same handle; storing it here as well lets the
    // worker recognise itself before pthread_create has returned.
    thread->m_thread.store(pthread_self());
    if (thread->m_name)
        dvNameThisThread(thread->m_name);
    thread->threadMain();
    // This has to be the last use of the object on this thread: whoever waits for m_done may go on
    // to join and destroy it.
    thread->m_done.store(true);
    return nullptr;
}

void StandardThread::threadMain()
{
    initFunction();
    for (;;) {
        // The result is the pause in milliseconds before the next round; 0 or less starts it at
        // once. The stop flag is checked after the call, so at least one round runs even if the
        // stop came first.
        const int32_t wait = innerFunction();
        if (wait > 0) {
            const DvTimeStamp start = DvTimeStamp_now();
            // The pause is cut into sleeps of at most 100 ms so that a stop is noticed soon: a
            // pause of 250 ms becomes about 100, 100 and 50.
            for (;;) {
                if (m_stop.load())
                    break;
                const DvTimeStamp elapsed = DvTimeStamp_now() - start;
                // The clock was set back; the pause ends early instead of growing by the size of
                // the jump.
                if (elapsed < 0)
                    break;
                const DvTimeStamp remaining = wait - elapsed;
                if (remaining > 100) {
                    DvTime_msleep(100);
                    continue;
                }
                if (remaining <= 0)
                    break;
                DvTime_msleep(static_cast<unsigned int>(remaining));
                if (m_stop.load())
                    break;
            }
        } else if (m_yieldWhenIdle.load() && !m_stop.load()) {
            sched_yield();
        }
        if (m_stop.load())
            break;
    }
    exitFunction();
}

// ----------------------------------------------------------- WatchDogThread

WatchDogThread::WatchDogThread(Callback callback, void* parameter)
    : m_callback(callback)
    , m_parameter(parameter)
    , m_wake(m_mutex)
{
    pthread_attr_init(&m_attributes);
}

WatchDogThread::~WatchDogThread()
{
    if (m_thread.load() != 0) {
        {
            // The timer thread holds this mutex from its stop check until it waits, so a broadcast
            // made under the mutex cannot fall into the gap between the two.
            Lock lock(m_mutex);
            m_stop.store(true);
            m_wake.broadcast();
        }
        raiseToMaximum(m_thread.load());
        if (!pthread_equal(m_thread.load(), pthread_self()))
            joinThread();
    }
    free(m_name);
    m_name = nullptr;
    pthread_attr_destroy(&m_attributes);
}

void WatchDogThread::joinThread()
{
    // Must not be called on the timer thread, and not twice for one run, as a joined handle is no
    // longer valid.
    pthread_join(m_thread.load(), nullptr);
    m_running.store(false);
    m_thread.store(0);
}

uint32_t WatchDogThread::timeout()
{
    Lock lock(m_mutex);
    return m_timeout;
}

bool WatchDogThread::startTimer(uint32_t timeoutMs, const char* name)
{
    if (isAlive())
        return false;
    // A run that has fired is over: release its thread before the next one.
    if (m_thread.load() != 0 && !pthread_equal(m_thread.load(), pthread_self()))
        joinThread();
    {
        Lock lock(m_mutex);
        // Zero keeps the timeout of the previous run, or the initial one.
        if (timeoutMs != 0)
            m_timeout = timeoutMs;
        m_reset = false;
    }
    free(m_name);
    m_name = copyName(name);
    m_running.store(true);
    m_stop.store(false);
    m_done.store(false);
    m_fired.store(false);
    fullMemoryFence();
    pthread_t thread = 0;
    if (pthread_create(&thread, &m_attributes, &WatchDogThread::threadInit, this) != 0) {
        m_thread.store(0);
        m_done.store(true);
        return false;
    }
    m_thread.store(thread);
    return true;
}

bool WatchDogThread::resetTimer(uint32_t timeoutMs)
{
    if (m_thread.load() == 0 || m_done.load() || !m_running.load())
        return false;
    Lock lock(m_mutex);
    // Unlike in startTimer(), zero is stored as it is and makes the timer fire as soon as the
    // clock moves on.
    m_timeout = timeoutMs;
    m_reset = true;
    m_wake.broadcast();
    return true;
}

bool WatchDogThread::stopTimer()
{
    const pthread_t thread = m_thread.load();
    if (thread == 0)
        return true;
    // Whether the timer thread still exists is asked before it is told to
    // stop: once woken by the stop it ends at once.
    int policy = 0;
    sched_param param;
    const bool ended = pthread_getschedparam(thread, &policy, &param) == ESRCH;
    {
        Lock lock(m_mutex);
        m_stop.store(true);
        m_wake.broadcast();
    }
    if (pthread_equal(thread, pthread_self()))
        return false; // from the callback itself: the run ends on return
    // True needs three things: the thread was still there when asked, raising its priority was not
    // refused, and the timer had not fired by the time it was joined.
    bool result = !ended;
    if (!ended) {
        const int rc = raiseToMaximum(thread);
        if (rc != ESRCH && isStopRefusal(rc))
            result = false;
    }
    // Join in every case, so that no ended run is left behind.
    joinThread();
    return result && !m_fired.load();
}

bool WatchDogThread::isAlive() const volatile
{
    return m_thread.load() != 0 && !m_done.load();
}

bool WatchDogThread::isRunning() const volatile
{
    return m_thread.load() != 0 && !m_done.load() && m_running.load();
}

void* WatchDogThread::threadInit(void* self)
{
    WatchDogThread* watchDog = static_cast<WatchDogThread*>(self);
    if (watchDog->m_name)
        dvNameThisThread(watchDog->m_name);
    watchDog->threadMain();
    watchDog->m_done.store(true);
    return nullptr;
}

void WatchDogThread::threadMain()
{
    // Longest single wait, so that a clock that jumps (or a replaced clock in
    // tests) is noticed quickly even without a wake-up.
    const uint32_t slice = 10;
    // The lock is held for the whole loop except inside the wait and around the callback, so a new
    // timeout and its reset flag are seen together.
    Lock lock(m_mutex);
    DvTimeStamp deadline = DvTimeStamp_now() + m_timeout;
    for (;;) {
        // A reset is taken before the deadline is checked, so that a reset
        // to a shorter timeout restarts the timer instead of firing it.
        if (m_reset) {
            deadline = DvTimeStamp_now() + m_timeout;
            m_reset = false;
        }
        const DvTimeStamp now = DvTimeStamp_now();
        // The unsigned difference folds two cases into one test. With a timeout of 500, a deadline
        // missed by 3 ms gives 4294967293, and a clock set back by 100 right after the start gives
        // 600; both exceed 500 and fire the timer.
        const uint32_t left = static_cast<uint32_t>(deadline - now);
        if (left > m_timeout) {
            // The deadline has passed (or the clock went back).
            lock.unlock();
            m_fired.store(true);
            if (m_callback)
                m_callback(m_parameter);
            return;
        }
        // The deadline is checked before the stop flag, so a timer that is already overdue still
        // fires when a stop arrives.
        if (m_stop.load())
            return;
        uint32_t wait = left < slice ? left : slice;
        // With 0 ms left the deadline is reached but not yet passed, so one more short wait
        // follows instead of a busy loop.
        if (wait == 0)
            wait = 1;
        // The result does not matter: after a wake-up, a timeout or a spurious return the loop
        // examines everything again.
        m_wake.wait(wait);
    }
}

// ------------------------------------------------------------ dvStartThread

int dvStartThread(void* (*function)(void*), void* parameter, void* threadId)
{
    // The leading :: selects the global function; without it this wrapper would call itself.
    return ::dvStartThread(function, parameter, threadId);
}

} // namespace davrel
