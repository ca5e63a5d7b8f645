#ifndef VIDEOWIDGETTESTTOOLS_H
#define VIDEOWIDGETTESTTOOLS_H

// What the copier, player and camera tests share: the application object
// and test movies written by the project's own encoder (MPEG-4, a key frame
// every 10 frames).

#include "videoencoder.h"

#include <QApplication>
#include <QString>

#include <functional>
#include <vector>

namespace videotest {

// How much longer than on a quiet machine a wait for a state may take: the
// sanitizers run several times slower, and a loaded machine slower again.
// (A bound only: a wait ends as soon as its state holds.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kGuardScale = 10;
#else
constexpr int kGuardScale = 3;
#endif

// Made once and never destroyed: Qt's own statics (input devices of shown
// windows) are torn down in an order that a static application object
// would crash at exit.
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "videowidget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// frames frames of w x h at fps into file, pixel (x, y) of frame i painted
// as BGRA by paint(i, x, y, p). Empty on success, else the encoder's reason.
inline QString makeMovieOf(const QString& file, int frames, int fps, int w, int h,
                           const std::function<void(int, int, int, uchar*)>& paint)
{
    VideoEncoder encoder;
    if (!encoder.configure(w, h, fps) || !encoder.start(file))
        return encoder.lastError();
    std::vector<uchar> data(std::size_t(w) * h * 4);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                paint(i, x, y, data.data() + (std::size_t(y) * w + x) * 4);
        encoder.encodeFramePackedRGBA32(data.data(), w * 4, 0, 0);
    }
    encoder.stop();
    return encoder.hasFailed() ? encoder.lastError() : QString();
}

// A movie whose picture moves from frame to frame.
inline QString makeMovie(const QString& file, int frames, int fps, int w = 160, int h = 120)
{
    return makeMovieOf(file, frames, fps, w, h, [](int i, int x, int y, uchar* p) {
        p[0] = uchar(x * 2 + i * 3);
        p[1] = uchar(y * 2 + i);
        p[2] = uchar((x + y + i * 5) & 0xff);
        p[3] = 255;
    });
}

// A movie whose frames show their own number: bit b of frame i is a
// 16 x 16 block at (16 b, 0), white for 1 and black for 0, on grey; w is
// at least 160 for the ten bits.
inline QString makeNumberedMovie(const QString& file, int frames, int fps, int w = 160, int h = 120)
{
    return makeMovieOf(file, frames, fps, w, h, [](int i, int x, int y, uchar* p) {
        const int bit = x / 16;
        const uchar level = y < 16 && bit < 10 ? ((i >> bit) & 1 ? 255 : 0) : 128;
        p[0] = p[1] = p[2] = level;
        p[3] = 255;
    });
}

// The number a frame of such a movie shows, from its luma plane.
inline int frameNumber(const uchar* luma, int w)
{
    int n = 0;
    for (int bit = 0; bit < 10; ++bit)
        if (luma[std::size_t(8) * w + bit * 16 + 8] > 128)
            n |= 1 << bit;
    return n;
}

} // namespace videotest

#endif // VIDEOWIDGETTESTTOOLS_H
