// The control datagram's wire form: the known vector, round trips and
// hostile buffers.
#include "filetransfer/filedatagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using filetransfer::FileDatagram;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing error in a vector
// shortens it instead of failing here.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

} // namespace

TEST(FileDatagram, KnownVector)
{
    const FileDatagram d(FileDatagram::TimeSyncValue, 0, 1000, QByteArray("567"));
    // Big-endian fields: magic F17E, type 0022 (34), handle 0000, eight bytes of value ending in
    // 03E8 (1000), payload length 0003, then "567" as 35 36 37. The header is thus 2 + 2 + 2 + 8 +
    // 2 = 16 bytes.
    EXPECT_EQ(d.dgram(), hex("F17E0022000000000000000003E80003353637"));
    EXPECT_EQ(FileDatagram(d.dgram()), d);
}

TEST(FileDatagram, NegativeValueTravelsAsAllOnes)
{
    const QByteArray bytes = FileDatagram(FileDatagram::RecordingStopped, 7, -1).dgram();
    // The value starts at offset 6, behind magic, type and handle, and is written in two's
    // complement.
    EXPECT_EQ(bytes.mid(6, 8), QByteArray(8, '\xFF'));
    EXPECT_EQ(FileDatagram(bytes).value, -1);
}

TEST(FileDatagram, RoundTripTable)
{
    // Stops at 0xFFFE because packetType gives 0xFFFF for bytes that are no datagram. Numbers
    // without a named type must survive the trip too.
    const uint32_t types[] = {0, 2, 5, 34, 128, 0x1234, 0xFFFE};
    const int64_t values[] = {0, 1, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    const int sizes[] = {0, 1, 8192, 65535};
    const uint16_t handles[] = {0, 1, 0xFFFF};
    for (uint32_t type : types)
        for (int64_t value : values)
            for (int size : sizes)
                for (uint16_t handle : handles) {
                    QByteArray payload(size, Qt::Uninitialized);
                    // The bytes vary with position and type, so a shifted or truncated payload
                    // does not compare equal.
                    for (int i = 0; i < size; ++i)
                        payload[i] = char(i * 31 + int(type));
                    const FileDatagram d(FileDatagram::Type(type), handle, value, payload);
                    const QByteArray bytes = d.dgram();
                    ASSERT_EQ(bytes.size(), 16 + size);
                    EXPECT_EQ(FileDatagram::packetType(bytes), type);
                    EXPECT_EQ(FileDatagram(bytes), d) << type << " " << value << " " << size;
                }
}

TEST(FileDatagram, HostileBuffers)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        uint16_t packetType;
        bool valid;
    };
    // Four bytes and twelve zeros make a bare header with payload length 0, the shortest valid
    // datagram.
    const QByteArray sixteen = hex("F17E0005") + QByteArray(12, '\0');
    // packetType looks at the header alone, while the constructor also checks the payload. The row
    // announcing 0x0064 (100) bytes but carrying 10 therefore has type 0 and is still invalid.
    // Surplus bytes are tolerated and cut off.
    const Case cases[] = {
        {"empty", QByteArray(), 0xFFFF, false},
        {"magic alone", hex("F17E"), 0xFFFF, false},
        {"15 bytes with the magic", hex("F17E") + QByteArray(13, '\0'), 0xFFFF, false},
        {"magic in the other byte order", hex("7EF10005") + QByteArray(12, '\0'), 0xFFFF, false},
        {"16 bytes of type 5", sixteen, 5, true},
        {"payload shorter than its length", hex("F17E000000000000000000000000") + hex("0064") + QByteArray(10, 'x'),
         0, false},
        {"surplus bytes behind the payload", FileDatagram(FileDatagram::TimeSyncValue, 0, 0, "A").dgram() + "surplus", 34, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileDatagram::packetType(c.bytes), c.packetType);
        const FileDatagram d(c.bytes);
        EXPECT_EQ(d.isValid(), c.valid);
        // A refused buffer must leave no field half read.
        if (!c.valid) {
            EXPECT_EQ(d.type, FileDatagram::InvalidDatagram);
            EXPECT_EQ(d.handle, 0);
            EXPECT_EQ(d.value, 0);
            EXPECT_TRUE(d.payload.isEmpty());
        }
    }
    // Index 6 is the surplus row; a row inserted before it moves the index.
    EXPECT_EQ(FileDatagram(cases[6].bytes).payload, QByteArray("A"));
}

TEST(FileDatagram, PayloadBeyondTheLengthFieldIsRefused)
{
    // The length field has 16 bits, so 65536 would be written as 0. dgram() returns nothing
    // instead; 65535 still fits and gives 16 + 65535 = 65551 bytes.
    EXPECT_TRUE(FileDatagram(FileDatagram::SnapshotPart, 0, 0, QByteArray(65536, 'x')).dgram().isEmpty());
    EXPECT_EQ(FileDatagram(FileDatagram::SnapshotPart, 0, 0, QByteArray(65535, 'x')).dgram().size(), 65551);
}

TEST(FileDatagram, DefaultIsInvalid)
{
    const FileDatagram d;
    EXPECT_EQ(d.type, FileDatagram::InvalidDatagram);
    EXPECT_FALSE(d.isValid());
}
