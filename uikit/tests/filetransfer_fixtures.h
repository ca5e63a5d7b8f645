// Shared helpers of the file-transfer tests: temporary folders, files of
// pseudo-random bytes, an owner that records what the engine hands it, and
// a deterministic lossy link between two endpoints.
#pragma once

#include "filetransfer/applicationinterface.h"
#include "filetransfer/filetransmissionhandler.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fttest {

using filetransfer::FileDatagram;

// The folder from the environment is created when missing, because QTemporaryDir does not create
// the parents of its template. An unset and an empty variable both lead to the system's folder.
inline QString testTmp()
{
    const QByteArray dir = qgetenv("DAVREL_TEST_TMP");
    const QString base = dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir);
    QDir().mkpath(base);
    return base;
}

// Declared ahead because TempDir calls it before its definition. The member of the same name hides
// it there, hence the fttest:: in front.
QStringList temporaries(const QString& folder);

struct TempDir
{
    QTemporaryDir dir{testTmp() + QStringLiteral("/filetransfer-XXXXXX")};
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList temporaries() const { return fttest::temporaries(dir.path()); }
};

// The receiver's temporary files in a folder (hidden, beside the targets).
inline QStringList temporaries(const QString& folder)
{
    QStringList out;
    // The names begin with a dot, so without QDir::Hidden they would not be listed. entryList
    // returns bare names, and the loop adds the folder.
    const QStringList names = QDir(folder).entryList({QStringLiteral(".receiving-*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        out << QDir(folder).filePath(name);
    return out;
}

// A 32-bit xorshift generator: the same size and seed give the same bytes. The + 1 gives seed 0
// the state 1, as a state of 0 would stay 0. From 1 the first round yields 270369 (0x42021), so
// the first byte is 0x21.
inline QByteArray randomBytes(int64_t size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 1;
    for (int64_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[qsizetype(i)] = char(x);
    }
    return out;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// A file that cannot be opened and an empty file both give an empty array, so a test that must
// tell them apart has to check existence itself.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls until done() holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the clock, so it is tried at least once even with a limit of
    // 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An owner that keeps everything the engine hands it.
class RecordingApp : public filetransfer::ApplicationInterface
{
public:
    // Each callback stores under m, so the engine may call from another thread while the test
    // reads through the locked accessors below.
    void sendMessage(const FileDatagram& d) override
    {
        std::lock_guard<std::mutex> lock(m);
        sent.push_back(d);
    }
    void fileComplete(const QString& name) override
    {
        std::lock_guard<std::mutex> lock(m);
        completed << name;
    }
    void fileFailed(const QString& name, const QString& reason) override
    {
        std::lock_guard<std::mutex> lock(m);
        failed << name;
        reasons << reason;
    }
    void snapshotReceived(long number, const QByteArray& bytes) override
    {
        std::lock_guard<std::mutex> lock(m);
        snapshots.push_back({number, bytes});
    }
    QString hostAddress() const override { return host; }

    // Hands over what was sent since the last call and leaves the list empty, so each datagram is
    // taken once.
    std::vector<FileDatagram> takeSent()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<FileDatagram> out;
        out.swap(sent);
        return out;
    }
    QStringList completedFiles()
    {
        std::lock_guard<std::mutex> lock(m);
        return completed;
    }
    QStringList failedFiles()
    {
        std::lock_guard<std::mutex> lock(m);
        return failed;
    }

    // Guards the lists below. A test that reads reasons or snapshots directly has to lock it
    // itself. reasons[i] belongs to failed[i], as both are appended under one lock.
    std::mutex m;
    std::vector<FileDatagram> sent;
    QStringList completed;
    QStringList failed;
    QStringList reasons;
    std::vector<std::pair<long, QByteArray>> snapshots;
    QString host = QStringLiteral("127.0.0.1");
};

// Carries datagrams between two endpoints on its own thread. Every n-th
// datagram of a direction can be dropped, duplicated or delayed.
class Link
{
public:
    // Each count n hits the n-th, 2n-th and so on datagram of a direction; 0 turns the fault off.
    // With dropEvery = 3, numbers 3, 6 and 9 are lost.
    struct Faults
    {
        int dropEvery;
        int duplicateEvery;
        int delayEvery;
        int delayMs;
    };

    explicit Link(Faults faults = Faults{0, 0, 0, 0})
        : m_faults(faults)
        , m_pump([this] { pump(); })
    {
    }
    // The flag is set under the lock and the thread joined before the members go. Whatever is
    // still queued is discarded.
    ~Link()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_pump.join();
    }

    // Queues one datagram from an endpoint for delivery to target; never
    // blocks on the target.
    void send(filetransfer::FileTransmissionHandler* target, const FileDatagram& d, int direction)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each direction (0 or 1) has its own count, so its faults do not depend on how traffic of
        // the two sides interleaves. Dropped datagrams are counted here and by type; duplicates
        // made by the link are not.
        const int n = ++m_count[direction];
        ++m_sent[d.type & 0xFF];
        if (m_faults.dropEvery && n % m_faults.dropEvery == 0)
            return;
        auto due = std::chrono::steady_clock::now();
        if (m_faults.delayEvery && n % m_faults.delayEvery == 0)
            due += std::chrono::milliseconds(m_faults.delayMs);
        // Encoded at once, so the queue holds plain bytes and no reference to the sender's
        // datagram.
        const QByteArray bytes = d.dgram();
        m_queue.push_back({due, target, bytes});
        if (m_faults.duplicateEvery && n % m_faults.duplicateEvery == 0)
            m_queue.push_back({due + std::chrono::milliseconds(3), target, bytes});
        m_wake.notify_all();
    }
    // Datagrams of a type handed to the link so far.
    int sentOfType(int type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent[type & 0xFF];
    }
    // Delivery stops (for tearing down endpoints).
    void close()
    {
        // Later datagrams may still be queued, but pump removes them without delivering.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }

private:
    struct Item
    {
        std::chrono::steady_clock::time_point due;
        filetransfer::FileTransmissionHandler* target;
        QByteArray bytes;
    };

    void pump()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            bool delivered = false;
            // Takes the first item that is due, in queue order, so a delayed one is overtaken by
            // those behind it.
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if (it->due <= now) {
                    // Copied out first, because the erase invalidates the iterator and the queue
                    // may change while the lock is released. For the same reason the scan starts
                    // afresh after each delivery.
                    Item item = *it;
                    m_queue.erase(it);
                    if (!m_closed) {
                        // Delivered without the link's lock: the target's
                        // engine may be sending through the link meanwhile.
                        lock.unlock();
                        item.target->receiveMessage(item.bytes);
                        lock.lock();
                    }
                    delivered = true;
                    break;
                }
            }
            // The short timeout is needed because no notification comes when a delayed item falls
            // due.
            if (!delivered)
                m_wake.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    Faults m_faults;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    int m_count[2] = {0, 0};
    int m_sent[256] = {};
    bool m_stop = false;
    bool m_closed = false;
    // Declared last so that it starts last: the thread uses the mutex, the queue and the flags at
    // once, and they must exist by then.
    std::thread m_pump;
};

} // namespace fttest
