// One control datagram of the file-transfer protocol.
#pragma once

#include "uikit_export.h"

#include <QByteArray>

#include <cstdint>

namespace filetransfer {

class UIKIT_EXPORT FileDatagram
{
public:
    enum Type : uint32_t {
        SnapshotPart = 0,
        StartRecording = 2,
        RecordingStarted = 3,
        StopRecording = 4,
        RecordingStopped = 5,
        SendFile = 6,
        SendingFile = 7,
        CloseFile = 8,
        FileClosed = 9,
        TimeSyncReset = 32,
        TimeSyncResetAck = 33,
        TimeSyncValue = 34,
        TimeSyncReceived = 35,
        TimeSyncConfirm = 36,
        UnknownHandle = 128,
        InvalidDatagram = 0xFFFF
    };

    static constexpr uint16_t Magic = 0xF17E;
    static constexpr int HeaderSize = 16;
    static constexpr int MaximumPayload = 65535;

    FileDatagram() = default;
    FileDatagram(Type type, uint16_t handle, int64_t value, const QByteArray& payload = QByteArray());
    // Parses received bytes. Fewer than 16 bytes, a wrong magic or a payload
    // shorter than its length field give the invalid datagram.
    explicit FileDatagram(const QByteArray& bytes);

    // The wire form; empty when the payload does not fit the length field.
    QByteArray dgram() const;
    // The type field of a received buffer, InvalidDatagram when it holds
    // fewer than 16 bytes or does not begin with the magic.
    static uint16_t packetType(const QByteArray& bytes);

    bool isValid() const { return type != InvalidDatagram; }
    bool operator==(const FileDatagram& other) const
    {
        return type == other.type && handle == other.handle && value == other.value && payload == other.payload;
    }
    bool operator!=(const FileDatagram& other) const { return !(*this == other); }

    Type type = InvalidDatagram;
    uint16_t handle = 0;
    int64_t value = 0;
    QByteArray payload;
};

// Big-endian 64-bit numbers in payloads (start and end times).
UIKIT_EXPORT QByteArray int64ToBigEndian(int64_t value);
// The number at offset, 0 when fewer than 8 bytes are there.
UIKIT_EXPORT int64_t int64FromBigEndian(const QByteArray& bytes, int offset = 0);

} // namespace filetransfer
