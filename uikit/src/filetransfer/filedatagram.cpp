/*
 * Converts a control datagram to and from its wire form: a 16-byte big-endian header with magic
 * (offset 0), type (2), handle (4), value (6) and payload length (14), then the payload. Parser
 * and writer use the same offsets, so they have to change together.
 */
#include "filetransfer/filedatagram.h"

#include <QtEndian>

namespace filetransfer {

namespace {

uint16_t read16(const char* p)
{
    return qFromBigEndian<quint16>(p);
}

} // namespace

FileDatagram::FileDatagram(Type type_, uint16_t handle_, int64_t value_, const QByteArray& payload_)
    : type(type_)
    , handle(handle_)
    , value(value_)
    , payload(payload_)
{
}

FileDatagram::FileDatagram(const QByteArray& bytes)
{
    // Every early return leaves the members at their defaults, so the type stays InvalidDatagram.
    if (bytes.size() < HeaderSize)
        return;
    const char* p = bytes.constData();
    if (read16(p) != Magic)
        return;
    const int length = read16(p + 14);
    // Bytes beyond the announced length are ignored: 4 bytes after the header with a length of 3
    // give a 3-byte payload.
    if (bytes.size() - HeaderSize < length)
        return;
    type = static_cast<Type>(read16(p + 2));
    handle = read16(p + 4);
    value = qFromBigEndian<qint64>(p + 6);
    payload = bytes.mid(HeaderSize, length);
}

QByteArray FileDatagram::dgram() const
{
    if (payload.size() > MaximumPayload)
        return QByteArray();
    QByteArray out(HeaderSize, Qt::Uninitialized);
    char* p = out.data();
    qToBigEndian<quint16>(Magic, p);
    qToBigEndian<quint16>(static_cast<quint16>(type), p + 2);
    qToBigEndian<quint16>(handle, p + 4);
    qToBigEndian<qint64>(value, p + 6);
    qToBigEndian<quint16>(static_cast<quint16>(payload.size()), p + 14);
    out.append(payload);
    return out;
}

uint16_t FileDatagram::packetType(const QByteArray& bytes)
{
    if (bytes.size() < HeaderSize || read16(bytes.constData()) != Magic)
        return InvalidDatagram;
    return read16(bytes.constData() + 2);
}

QByteArray int64ToBigEndian(int64_t value)
{
    QByteArray out(8, Qt::Uninitialized);
    qToBigEndian<qint64>(value, out.data());
    return out;
}

int64_t int64FromBigEndian(const QByteArray& bytes, int offset)
{
    // In 16 bytes, offset 8 is the last that fits; offset 9 leaves 7 bytes and gives 0.
    if (offset < 0 || bytes.size() - offset < 8)
        return 0;
    return qFromBigEndian<qint64>(bytes.constData() + offset);
}

} // namespace filetransfer
