/*
 * Runs an engine cycle that feeds queued datagrams to handleMessage, lets generateMessages add its
 * own, then passes outgoing ones to application.sendMessage. One mutex guards both queues, the
 * file table and the drop counter. It is released around handleMessage, so a handler can call
 * queueOutgoing, which locks it again. Files still in the table at the end are deleted by the
 * destructor.
 */
#include "filetransfer/filetransmissionhandler.h"

#include <chrono>

#include <exception>

namespace filetransfer {

FileTransmissionHandler::FileTransmissionHandler(ApplicationInterface& application_)
    : application(application_)
    , timeSync(16)
{
}

FileTransmissionHandler::~FileTransmissionHandler()
{
    stopEngine();
    std::map<uint16_t, TransmittingFile*> doomed;
    {
        // The table is emptied under the lock, but the files are deleted after its release, so
        // their destructors do not run with the mutex held.
        davrel::Lock lock(mutex);
        doomed.swap(files);
        incomingMessages.clear();
        outgoingMessages.clear();
    }
    for (auto& entry : doomed)
        delete entry.second;
}

void FileTransmissionHandler::stopEngine()
{
    stopThread();
}

void FileTransmissionHandler::initFunction()
{
    dvNameThisThread("FileTransmissionHandler");
}

void FileTransmissionHandler::receiveMessage(const QByteArray& bytes)
{
    davrel::Lock lock(mutex);
    if (incomingMessages.size() >= MaximumIncoming) {
        ++dropped;
        return;
    }
    incomingMessages.push_back(bytes);
}

uint64_t FileTransmissionHandler::droppedMessages() const
{
    davrel::Lock lock(mutex);
    return dropped;
}

TransmittingFileInfo FileTransmissionHandler::testingInfo() const
{
    davrel::Lock lock(mutex);
    TransmittingFileInfo info;
    const auto it = files.find(currentHandle);
    if (it == files.end())
        return info;
    const TransmittingFile* f = it->second;
    info.fileName = f->name();
    info.handle = f->handle;
    info.expectedSize = f->expectedSize.load();
    info.bytesSent = f->bytesSent();
    info.threadState = f->thread ? f->thread->state() : 0;
    return info;
}

void FileTransmissionHandler::generateMessages() {}

void FileTransmissionHandler::queueOutgoing(const FileDatagram& datagram)
{
    davrel::Lock lock(mutex);
    outgoingMessages.push_back(datagram);
}

TransmittingFile* FileTransmissionHandler::takeFile(uint16_t handle)
{
    const auto it = files.find(handle);
    if (it == files.end())
        return nullptr;
    TransmittingFile* f = it->second;
    // Once erased, the file is out of the destructor's reach, so deleting it falls to the caller.
    files.erase(it);
    return f;
}

int32_t FileTransmissionHandler::innerFunction()
{
    const auto start = std::chrono::steady_clock::now();
    {
        davrel::Lock lock(mutex);
        while (!incomingMessages.empty()) {
            const QByteArray bytes = std::move(incomingMessages.front());
            incomingMessages.pop_front();
            lock.unlock();
            try {
                handleMessage(bytes);
            } catch (const std::exception&) {
                // A datagram that cannot be handled is dropped.
            }
            // Checked after each datagram, so even a slow one is finished and the rest wait for
            // the next cycle. The break leaves with the mutex already released.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(handlingBudget))
                break;
            lock.lock();
        }
    }
    generateMessages();
    {
        davrel::Lock lock(mutex);
        // With 20 datagrams waiting and none added, three cycles send 8, 8 and 4.
        size_t n = std::min(SendBatch, outgoingMessages.size());
        while (n-- > 0) {
            const FileDatagram d = std::move(outgoingMessages.front());
            outgoingMessages.pop_front();
            application.sendMessage(d);
        }
    }
    return 1;
}

} // namespace filetransfer
