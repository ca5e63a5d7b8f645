#include "filetransfer/datagramoutbox.h"

#include <davrel_handover.h>
#include <QUdpSocket>

#include <utility>

namespace filetransfer {

struct DatagramOutbox::Shared {
    explicit Shared(QUdpSocket* s)
        : socket(s)
    {
    }
    QUdpSocket* const socket; // written to on its own thread only
    std::mutex mutex;
    std::deque<QByteArray> queue; // guarded by mutex
    QString address; // guarded by mutex (a string: no shared Qt data)
    quint16 port = 0; // guarded by mutex
    bool flushPosted = false; // guarded by mutex
};

DatagramOutbox::DatagramOutbox(QUdpSocket* socket)
    : m_shared(std::make_shared<Shared>(socket))
{
}

DatagramOutbox::~DatagramOutbox() = default;

void DatagramOutbox::setDestination(const QHostAddress& address, quint16 port)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->address = address.toString();
    m_shared->port = port;
}

void DatagramOutbox::post(QByteArray bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->port == 0)
            return;
        m_shared->queue.push_back(std::move(bytes));
        if (m_shared->flushPosted)
            return;
        m_shared->flushPosted = true;
    }
    std::weak_ptr<Shared> weak = m_shared;
    // Posted from any thread: Qt runs a queued call on the socket's thread
    // only after invokeMethod() has queued it under its event queue's lock.
    QMetaObject::invokeMethod(
        m_shared->socket,
        davrel::handedOver([weak] {
            if (const std::shared_ptr<Shared> shared = weak.lock())
                flush(*shared);
        }),
        Qt::QueuedConnection);
}

void DatagramOutbox::flush(Shared& shared)
{
    std::deque<QByteArray> queue;
    QString address;
    quint16 port = 0;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        queue.swap(shared.queue);
        shared.flushPosted = false;
        // A copy of its own: the string is not shared between threads.
        address = QString(shared.address.constData(), shared.address.size());
        port = shared.port;
    }
    if (port == 0)
        return;
    const QHostAddress to(address);
    for (const QByteArray& bytes : queue)
        shared.socket->writeDatagram(bytes, to, port);
}

} // namespace filetransfer
