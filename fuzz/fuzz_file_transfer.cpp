// The file-transfer endpoints over arbitrary datagrams. The input is a run
// of datagrams, each preceded by its length (two bytes, big-endian); every
// one is handed to a PC-side receiver and to a recorder-side sender whose
// engine threads are not started, so each run is deterministic.
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"

#include <cstddef>
#include <cstdint>

namespace {

class Sink : public filetransfer::ApplicationInterface
{
public:
    void sendMessage(const filetransfer::FileDatagram& d) override { sent += d.payload.size() + 1; }
    void snapshotReceived(long, const QByteArray& bytes) override { sent += bytes.size(); }
    // No PC address: the sender starts no transfer thread.
    QString hostAddress() const override { return QString(); }
    int64_t sent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink sink;
    filetransfer::FileReceiver receiver(sink);
    filetransfer::FileSender sender(sink);
    size_t at = 0;
    int count = 0;
    while (at + 2 <= size && count < 512) {
        const size_t length = std::min<size_t>(size - at - 2, size_t(data[at]) << 8 | data[at + 1]);
        const QByteArray bytes(reinterpret_cast<const char*>(data + at + 2), int(length));
        receiver.handleMessage(bytes);
        sender.handleMessage(bytes);
        at += 2 + length;
        ++count;
    }
    // Hand what the endpoints queued to the owner once.
    receiver.innerFunction();
    sender.innerFunction();
    return 0;
}
