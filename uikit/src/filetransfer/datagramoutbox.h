// Datagrams from the file-transfer engine's thread to a UDP socket that
// lives on another thread. The engine calls sendMessage with its lock held
// and must not wait, and a QUdpSocket is used on its own thread only: the
// bytes are queued under a lock of the outbox's own and the socket's thread
// is asked to send what is queued. The bytes change hands through that lock
// only (the engine keeps no reference to them), so no buffer is shared by
// the two threads.
#pragma once

#include "uikit_export.h"

#include <QByteArray>
#include <QHostAddress>

#include <deque>
#include <memory>
#include <mutex>

class QUdpSocket;

namespace filetransfer {

class UIKIT_EXPORT DatagramOutbox
{
public:
    // The socket is not owned; it outlives the outbox's posts (the engine
    // that posts is stopped first).
    explicit DatagramOutbox(QUdpSocket* socket);
    ~DatagramOutbox();
    DatagramOutbox(const DatagramOutbox&) = delete;
    DatagramOutbox& operator=(const DatagramOutbox&) = delete;

    // Where the datagrams go; until a port is set they are dropped. Any
    // thread.
    void setDestination(const QHostAddress& address, quint16 port);
    // Any thread, never waits for the socket's thread.
    void post(QByteArray bytes);

private:
    struct Shared;
    static void flush(Shared& shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace filetransfer
