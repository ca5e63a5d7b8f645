#!/usr/bin/env python3
"""A remote recorder for the tests: answers the PC's control datagrams
(16-byte big-endian header: magic F17E, type, handle, value, payload length)
and streams the recording over TCP when asked, the way the recorder side of
the file-transfer protocol does. Answers go back to the address each request
came from.

    recorder_peer.py SIZE [--size-answer N]

prints "udp-port PORT", then "recorded SIZE SHA256" when a recording stops,
and "closed HANDLE" when the PC closes it (then it ends).
"""
import hashlib
import socket
import struct
import sys
import threading

MAGIC = 0xF17E
START, STARTED, STOP, STOPPED = 2, 3, 4, 5
SEND, SENDING, CLOSE, CLOSED = 6, 7, 8, 9
TS_RESET, TS_RESET_ACK, TS_VALUE, TS_RECEIVED = 32, 33, 34, 35
UNKNOWN = 128


def datagram(kind, handle, value, payload=b""):
    return struct.pack(">HHHqH", MAGIC, kind, handle, value, len(payload) & 0xFFFF) + payload


def parse(data):
    if len(data) < 16:
        return None
    magic, kind, handle, value, length = struct.unpack(">HHHqH", data[:16])
    if magic != MAGIC:
        return None
    return kind, handle, value, data[16:16 + length]


def recording(size):
    # Deterministic bytes, not those of any library.
    out = bytearray(size)
    x = 12345
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = x >> 16 & 0xFF
    return bytes(out)


def stream(port, data):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(data)
        # The PC closes the connection once it has every byte.
        while s.recv(4096):
            pass


def main():
    size = int(sys.argv[1])
    answer_size = None
    if "--size-answer" in sys.argv:
        answer_size = int(sys.argv[sys.argv.index("--size-answer") + 1])
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    print("udp-port %d" % udp.getsockname()[1], flush=True)
    handle = 0
    name = None
    files = {}
    start = 0
    streams = {}
    while True:
        data, sender = udp.recvfrom(70000)
        d = parse(data)
        if d is None:
            continue
        kind, h, value, payload = d
        if kind == START:
            if payload != name or handle not in files:
                handle += 1
                files[handle] = recording(size)
                name = payload
                start = value + 1
            udp.sendto(datagram(STARTED, handle, h, struct.pack(">q", start)), sender)
        elif kind == STOP:
            name = None
            if handle in files:
                data = files[handle]
                print("recorded %d %s" % (len(data), hashlib.sha256(data).hexdigest()), flush=True)
                told = len(data) if answer_size is None else answer_size
            else:
                told = 0
            udp.sendto(datagram(STOPPED, handle, told, struct.pack(">qq", start, value)), sender)
        elif kind == SEND:
            if h not in files:
                udp.sendto(datagram(UNKNOWN, h, h), sender)
                continue
            if h not in streams:
                t = threading.Thread(target=stream, args=(value & 0xFFFF, files[h]), daemon=True)
                streams[h] = t
                t.start()
            udp.sendto(datagram(SENDING, h, 0), sender)
        elif kind == CLOSE:
            files.pop(h, None)
            udp.sendto(datagram(CLOSED, h, h), sender)
            print("closed %d" % h, flush=True)
            return 0
        elif kind == TS_RESET:
            udp.sendto(datagram(TS_RESET_ACK, 0, 0), sender)
        elif kind == TS_VALUE:
            udp.sendto(datagram(TS_RECEIVED, 0, value), sender)


if __name__ == "__main__":
    sys.exit(main())
