// A signal that another thread emits, delivered to a receiver on its own
// thread with its arguments handed over visibly.
//
// A queued signal's arguments are copied by Qt's template (QMetaType's copy
// constructor, instantiated in our binary and instrumented) on the emitting
// thread into a block that the receiving thread reads after Qt's queue has
// ordered the two with locks ThreadSanitizer cannot see. connectQueued()
// connects the signal directly instead: the arguments are copied by this
// code on the emitting thread, and the call carrying the copies is posted
// to the receiver as a handed-over functor (davrel_handover.h), so that
// ThreadSanitizer orders the copies, the call and the slot as Qt does. The
// signal and its types are unchanged. Emitted on the receiver's thread, the
// signal calls the slot at once, as Qt's automatic connection does (or
// queued, with Qt::QueuedConnection).
#pragma once

#include "davrel_handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <tuple>
#include <type_traits>
#include <utility>

namespace davrel {

template <typename Sender, typename... Args, typename Receiver, typename... SlotArgs>
QMetaObject::Connection connectQueued(const Sender* sender, void (Sender::*signal)(Args...), Receiver* receiver,
                                      void (Receiver::*slot)(SlotArgs...),
                                      Qt::ConnectionType sameThread = Qt::DirectConnection)
{
    return QObject::connect(
        sender, signal, receiver,
        [receiver, slot, sameThread](Args... args) {
            if (sameThread == Qt::DirectConnection && QThread::currentThread() == receiver->thread()) {
                (receiver->*slot)(std::forward<Args>(args)...);
                return;
            }
            QMetaObject::invokeMethod(
                receiver,
                handedOver([receiver, slot, copies = std::tuple<std::decay_t<Args>...>(args...)]() mutable {
                    std::apply([&](auto&... a) { (receiver->*slot)(a...); }, copies);
                }),
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace davrel
