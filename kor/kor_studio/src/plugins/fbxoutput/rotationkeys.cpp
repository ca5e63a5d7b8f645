#include "rotationkeys.h"

#include "posetransformfbx.h"

#include <davrel_vector3.h>

#include <algorithm>

using fbxkit::FbxAnimCurve;

RotationKeys::RotationKeys(const Curves& translation_, std::vector<Curves> rotations_, int workers,
                           int framesPerBlock_)
    : translation(translation_), rotations(std::move(rotations_)),
      framesPerBlock(std::size_t(std::max(1, framesPerBlock_)))
{
    for (Block& b : blocks) {
        b.times.resize(framesPerBlock);
        b.translations.resize(3 * framesPerBlock);
        b.orientations.resize(rotations.size() * framesPerBlock);
    }
    // Each worker owns a run of channels of about the same length.
    const std::size_t n = rotations.size();
    const std::size_t w = std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(workers, 1)), n));
    threads.reserve(w);
    for (std::size_t i = 0; i < w; ++i)
        threads.emplace_back(&RotationKeys::work, this, n * i / w, n * (i + 1) / w);
}

RotationKeys::~RotationKeys()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return busy == 0; });
        stopping = true;
    }
    started.notify_all();
    for (std::thread& t : threads)
        t.join();
}

bool RotationKeys::usable(const Curves& translation, const std::vector<Curves>& rotations)
{
    const FbxAnimCurve* first = translation.xyz[0];
    if (!first || first->KeyGetCount() < 1)
        return false;
    const auto shares = [first](const FbxAnimCurve* c) {
        return c && c->KeyGetCount() == first->KeyGetCount() && c->keyTimes().data() == first->keyTimes().data();
    };
    for (const FbxAnimCurve* c : translation.xyz)
        if (!shares(c))
            return false;
    for (const Curves& r : rotations)
        for (const FbxAnimCurve* c : r.xyz)
            if (!shares(c))
                return false;
    return !rotations.empty();
}

int RotationKeys::workersToUse()
{
    // The exporting thread keeps one processor; three workers key the
    // rotations faster than it gathers them.
    const unsigned n = std::thread::hardware_concurrency();
    return n < 2 ? 0 : int(std::min(3u, n - 1));
}

davrel::Quaternion* RotationKeys::addFrame(fbxkit::FbxTime time, const double t[3])
{
    if (blocks[filling].frames == framesPerBlock)
        handOn();
    Block& b = blocks[filling];
    const std::size_t f = b.frames++;
    b.times[f] = time;
    b.translations[3 * f] = t[0];
    b.translations[3 * f + 1] = t[1];
    b.translations[3 * f + 2] = t[2];
    return b.orientations.data() + f * rotations.size();
}

void RotationKeys::finish()
{
    if (blocks[filling].frames > 0)
        handOn();
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
}

void RotationKeys::waitIdle(std::unique_lock<std::mutex>& lock)
{
    done.wait(lock, [this] { return busy == 0; });
    if (failure) {
        std::exception_ptr e = failure;
        failure = nullptr;
        std::rethrow_exception(e);
    }
}

void RotationKeys::handOn()
{
    Block& b = blocks[filling];
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
    // The workers rest: the shared times grow here, by the translation keys.
    for (std::size_t f = 0; f < b.frames; ++f)
        for (int axis = 0; axis < 3; ++axis)
            appendKey(translation.xyz[axis], b.times[f], b.translations[3 * f + std::size_t(axis)]);
    current = &b;
    busy = int(threads.size());
    ++generation;
    lock.unlock();
    started.notify_all();
    // The other block is free again: its workers finished with it.
    filling = 1 - filling;
    blocks[filling].frames = 0;
}

void RotationKeys::work(std::size_t firstChannel, std::size_t endChannel)
{
    unsigned long long seen = 0;
    const std::size_t channels = rotations.size();
    davrel::Vector3 e;
    for (;;) {
        const Block* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            started.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
            b = current;
        }
        std::exception_ptr error;
        try {
            // Channel by channel: each curve's keys are written in one run.
            for (std::size_t c = firstChannel; c < endChannel; ++c) {
                FbxAnimCurve* const* xyz = rotations[c].xyz;
                for (std::size_t f = 0; f < b->frames; ++f) {
                    PoseTransformFbx::eulerOf(b->orientations[f * channels + c], e);
                    const fbxkit::FbxTime time = b->times[f];
                    appendKey(xyz[0], time, e[0]);
                    appendKey(xyz[1], time, e[1]);
                    appendKey(xyz[2], time, e[2]);
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (error && !failure)
                failure = error;
            if (--busy == 0)
                done.notify_all();
        }
    }
}
