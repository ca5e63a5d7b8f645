#ifndef FAKEPHONE_H
#define FAKEPHONE_H

// A phone camera on loopback, for the tests and for `korhost phone-camera
// --fake-phone`: a FileSender (libuikit's recorder end of the file-transfer
// protocol) and a UDP socket on 127.0.0.1, run in a child process. It sends
// a snapshot of its picture every interval, records that picture into a
// movie (or raw frames) between the PC's start and stop and hands the file
// over the protocol's TCP stream. It takes datagrams from 127.0.0.1 only
// and answers to the PC's UDP port there.
//
// What it prints on standard output, one line each:
//   udp-port PORT                    its UDP port, once it listens
//   recording PATH                   a recording started (its own file)
//   recorded PATH SIZE SHA256        the recording stopped: the file as it is sent
//   half-sent BYTES TOTAL            (--own-send) the first half is on its way
//   vanishing BYTES                  (--vanish) the process ends now, BYTES sent
//   closed PATH                      the PC closed the file (received or cancelled)

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

namespace fakephone {

struct Options {
    quint16 pcPort = 0;
    int width = 320;
    int height = 240;
    int snapshotIntervalMs = 100;
    // The recording holds raw RGBA frames instead of an MPEG-4 movie (large
    // files quickly).
    bool raw = false;
    // Each request for the file waits this long before the sender sees it
    // (the PC lists the file at 0 % meanwhile).
    int sendDelayMs = 0;
    // The phone streams the file itself: the first half, a pause of stallMs,
    // then the rest, or (vanish) the process ends in the pause.
    bool ownSend = false;
    int stallMs = 1500;
    bool vanish = false;
    // The phone ends by itself after this long.
    int lifetimeSeconds = 300;
    // Folders removed with the phone's own when it cannot write its
    // recording and ends at once (status 4) rather than send a cut file.
    QStringList foldersToRemove;
};

// The phone's picture at frame number frame: a blue ground (0, 128, 255), a
// white bar that moves with the frame and a red top-left pixel block.
QImage picture(int frame, int width, int height);
// One snapshot as the phone sends it: offset 12, a zero byte, the flags,
// the capture time, then the image as PNG.
QByteArray snapshotPayload(const QImage& image, qint64 captureMs, int flags = 0);

// Runs the phone until its lifetime ends or the process is ended; needs a
// Qt application object in this thread. Returns the process status.
int run(const Options& options);

} // namespace fakephone

#endif // FAKEPHONE_H
