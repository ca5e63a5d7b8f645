// Telling ThreadSanitizer of the order in which Qt hands an object from one
// thread to another.
//
// Debian's Qt is built without ThreadSanitizer's instrumentation: the locks
// and atomics with which it orders a posted event, a queued call or signal, or
// a thread's start and end are invisible to it, so it would report as a race
// every write before the hand-over and read after it. Around each such
// hand-over of ours, the sending side calls handOverRelease(object) after its
// last write and the receiving side handOverAcquire(object) before its first
// read, on the same address (the event, the receiving QObject, the thread
// object): ThreadSanitizer then orders the two as Qt does. Each call carries a
// comment naming the guarantee of Qt that orders it. In other builds both are
// nothing.
//
// A queued call of a functor (QMetaObject::invokeMethod with
// Qt::QueuedConnection) takes handedOver(functor): Qt moves the functor into
// a slot object of its own, whose address only the wrapper knows, so the
// wrapper releases at its final place and acquires there when it is called.
// A queued signal's argument of one of our types is copied by Qt on the
// emitting thread with the type's own copy constructor: a type passed so
// releases at the end of that constructor, and the receiving slot acquires on
// its argument (davrel::SettingsFile does). A QThread subclass releases at
// the end of its thread's work and acquires after wait().
#pragma once

#include <type_traits>
#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DAVREL_HANDOVER_TSAN 1
#endif
#endif
#if !defined(DAVREL_HANDOVER_TSAN) && defined(__SANITIZE_THREAD__)
#define DAVREL_HANDOVER_TSAN 1
#endif

#ifdef DAVREL_HANDOVER_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace davrel {

// The sending side: everything this thread wrote before the call happens
// before what follows handOverAcquire(object) on the receiving thread.
inline void handOverRelease([[maybe_unused]] const volatile void* object) noexcept
{
#ifdef DAVREL_HANDOVER_TSAN
    __tsan_release(const_cast<void*>(object));
#endif
}

// The receiving side: see handOverRelease().
inline void handOverAcquire([[maybe_unused]] const volatile void* object) noexcept
{
#ifdef DAVREL_HANDOVER_TSAN
    __tsan_acquire(const_cast<void*>(object));
#endif
}

// A functor that carries everything written before it was made to the thread
// that calls it; see handedOver().
template <typename F>
class HandedOver
{
public:
    explicit HandedOver(F f) : m_f(std::move(f)) { handOverRelease(this); }
    HandedOver(const HandedOver& other) : m_f(other.m_f) { handOverRelease(this); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<F>) : m_f(std::move(other.m_f))
    {
        handOverRelease(this);
    }
    // Qt may drop its last reference to the call, and so destroy it, on the
    // posting thread after the receiving thread has run it: the call
    // releases when it returns and the destructor acquires.
    ~HandedOver() { handOverAcquire(this); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;

    decltype(auto) operator()()
    {
        handOverAcquire(this);
        struct ReleaseOnReturn {
            const HandedOver* self;
            ~ReleaseOnReturn() { handOverRelease(self); }
        } releaseOnReturn{this};
        return m_f();
    }

private:
    F m_f;
};

template <typename F>
HandedOver<std::decay_t<F>> handedOver(F&& f)
{
    return HandedOver<std::decay_t<F>>(std::forward<F>(f));
}

} // namespace davrel
