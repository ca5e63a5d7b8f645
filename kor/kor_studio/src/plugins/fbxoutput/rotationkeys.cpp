/*
 * Keys a rig's curves from two blocks used in turn: addFrame fills one, handOn passes it to the
 * worker threads once they are done with the other, and each thread runs work on its own run of
 * nodes. One mutex guards the handoff: a new generation number announces a job and a busy count of
 * zero says it is over. unrollRotations sends the same threads a second kind of job. An exception
 * in a worker is kept in failure and thrown again by the next waitIdle, so it reaches the caller
 * of addFrame, finish or unrollRotations.
 */
#include "rotationkeys.h"

#include "linearkey.h"
#include "posetransformfbx.h"

#include <davrel_vector3.h>

#include <algorithm>

using fbxkit::FbxAnimCurve;

RotationKeys::RotationKeys(const Curves& lead_, std::vector<Curves> rotations_, std::vector<Curves> translations_,
                           std::vector<Turn> turns_, std::size_t orientationsPerFrame_, int workers,
                           int framesPerBlock_)
    : lead(lead_), rotations(std::move(rotations_)), translations(std::move(translations_)),
      turns(std::move(turns_)), orientationsPerFrame(orientationsPerFrame_),
      framesPerBlock(std::size_t(std::max(1, framesPerBlock_)))
{
    // A shorter list is padded with all-null Curves, so work() can index translations by any node
    // and finds no curve to key there.
    if (!translations.empty())
        translations.resize(rotations.size());
    if (turns.empty()) {
        // Replaces the argument: without turns, 3 nodes get {0, -1}, {1, -1} and {2, -1} and a
        // stride of 3 orientations per frame.
        orientationsPerFrame = rotations.size();
        for (std::size_t i = 0; i < rotations.size(); ++i)
            turns.push_back(Turn{int(i), -1});
    }
    turns.resize(rotations.size());
    // Sized once, before a thread starts, and not resized later: the pointers addFrame returns
    // stay valid while a block fills.
    for (Block& b : blocks) {
        b.times.resize(framesPerBlock);
        b.lead.resize(3 * framesPerBlock);
        b.orientations.resize(orientationsPerFrame * framesPerBlock);
        b.translations.resize(translations.empty() ? 0 : 3 * rotations.size() * framesPerBlock);
    }
    // Each worker owns a run of nodes of about the same length.
    const std::size_t n = rotations.size();
    // Between one thread and one per node: 8 workers for 5 nodes give 5, and 0 workers still give
    // 1.
    const std::size_t w = std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(workers, 1)), n));
    threads.reserve(w);
    try {
        // The cuts n * i / w leave no gap and no overlap: 10 nodes for 3 threads give 0 to 3, 3 to
        // 6 and 6 to 10, each end excluded.
        for (std::size_t i = 0; i < w; ++i)
            threads.emplace_back(&RotationKeys::work, this, n * i / w, n * (i + 1) / w);
    } catch (...) {
        // A thread that cannot start (or whose start cannot be allocated)
        // fails the construction; the ones that started end first, since a
        // running std::thread must not be destroyed.
        stop();
        throw;
    }
}

RotationKeys::~RotationKeys()
{
    stop();
}

void RotationKeys::stop()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits on busy itself and not through waitIdle, which can throw, because the destructor
        // comes through here. A worker tests stopping before it takes a job, so setting it earlier
        // could leave a block unkeyed.
        done.wait(lock, [this] { return busy == 0; });
        stopping = true;
    }
    started.notify_all();
    for (std::thread& t : threads)
        t.join();
    threads.clear();
}

bool RotationKeys::usable(const Curves& lead, const std::vector<Curves>& rotations,
                          const std::vector<Curves>& translations)
{
    const FbxAnimCurve* first = lead.xyz[0];
    if (!first || first->KeyGetCount() < 1)
        return false;
    const auto shares = [first](const FbxAnimCurve* c) {
        // Equal data() pointers prove one shared array, which equal times in separate arrays would
        // not: the workers count on the times that handOn adds through the lead curves.
        return c && c->KeyGetCount() == first->KeyGetCount() && c->keyTimes().data() == first->keyTimes().data();
    };
    for (const FbxAnimCurve* c : lead.xyz)
        if (!shares(c))
            return false;
    for (const Curves& r : rotations)
        for (const FbxAnimCurve* c : r.xyz)
            if (!shares(c))
                return false;
    if (!translations.empty() && translations.size() != rotations.size())
        return false;
    for (const Curves& t : translations) {
        if (!t.xyz[0] && !t.xyz[1] && !t.xyz[2])
            continue;
        // A partly null triple fails in shares(). The lead curves are refused because handOn keys
        // them already and a worker would key them again.
        for (const FbxAnimCurve* c : t.xyz)
            if (!shares(c) || c == lead.xyz[0] || c == lead.xyz[1] || c == lead.xyz[2])
                return false;
    }
    return !rotations.empty();
}

int RotationKeys::workersToUse()
{
    // The exporting thread keeps one processor; three workers key the
    // rotations faster than it gathers them.
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may be 0 when unknown, which gives no workers; 2 processors give 1
    // and 4 or more give 3.
    return n < 2 ? 0 : int(std::min(3u, n - 1));
}

RotationKeys::Frame RotationKeys::addFrame(fbxkit::FbxTime time, const double t[3])
{
    // A full block goes out only when the next frame comes, since the caller fills the last
    // frame's room after addFrame has returned.
    if (blocks[filling].frames == framesPerBlock)
        handOn();
    Block& b = blocks[filling];
    const std::size_t f = b.frames++;
    b.times[f] = time;
    b.lead[3 * f] = t[0];
    b.lead[3 * f + 1] = t[1];
    b.lead[3 * f + 2] = t[2];
    const std::size_t n = rotations.size();
    return Frame{b.orientations.data() + f * orientationsPerFrame,
                 translations.empty() ? nullptr : b.translations.data() + 3 * f * n};
}

void RotationKeys::finish()
{
    if (blocks[filling].frames > 0)
        handOn();
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
}

void RotationKeys::unrollRotations(double tolerance)
{
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
    current = nullptr;
    // Clamped because a negative tolerance tells the workers to key a block.
    unrollTolerance = std::max(0.0, tolerance);
    busy = int(threads.size());
    ++generation;
    lock.unlock();
    started.notify_all();
    lock.lock();
    waitIdle(lock);
    unrollTolerance = -1.0;
}

bool RotationKeys::keysRotation(const fbxkit::FbxAnimCurve* curve) const
{
    for (const Curves& r : rotations)
        for (const FbxAnimCurve* c : r.xyz)
            if (c == curve)
                return true;
    return false;
}

void RotationKeys::waitIdle(std::unique_lock<std::mutex>& lock)
{
    done.wait(lock, [this] { return busy == 0; });
    if (failure) {
        std::exception_ptr e = failure;
        // Cleared so that one failure is thrown once.
        failure = nullptr;
        std::rethrow_exception(e);
    }
}

void RotationKeys::handOn()
{
    Block& b = blocks[filling];
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
    // The workers rest: the shared times grow here, by the first node's keys.
    for (std::size_t f = 0; f < b.frames; ++f)
        for (int axis = 0; axis < 3; ++axis)
            appendLinearKey(lead.xyz[axis], b.times[f], b.lead[3 * f + std::size_t(axis)]);
    current = &b;
    busy = int(threads.size());
    ++generation;
    lock.unlock();
    started.notify_all();
    // The other block is free again: its workers finished with it.
    filling = 1 - filling;
    blocks[filling].frames = 0;
}

void RotationKeys::work(std::size_t firstNode, std::size_t endNode)
{
    unsigned long long seen = 0;
    const std::size_t nodes = rotations.size();
    davrel::Vector3 e;
    // A block's values of one curve at a time, per axis.
    std::vector<float> values;
    for (;;) {
        const Block* b = nullptr;
        double tolerance = -1.0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Compares generations instead of trusting the wakeup: a worker that gets here after
            // notify_all still finds the new number and does not sleep through the job.
            started.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
            b = current;
            tolerance = unrollTolerance;
        }
        std::exception_ptr error;
        try {
            if (tolerance >= 0.0) {
                fbxkit::FbxAnimCurveFilterUnroll unroll;
                for (std::size_t c = firstNode; c < endNode; ++c) {
                    unroll.Reset();
                    unroll.SetTestForPath(false);
                    unroll.SetQualityTolerance(tolerance);
                    unroll.Apply(rotations[c].xyz, 3);
                }
                b = nullptr;
            }
            // Node by node: each curve's keys are worked out for the whole
            // block, then appended in one run.
            if (b && values.size() < 3 * b->frames)
                values.resize(3 * b->frames);
            for (std::size_t c = firstNode; b && c < endNode; ++c) {
                const std::size_t frames = b->frames;
                // One buffer in three runs, X, Y, Z: for 4 frames they start at 0, 4 and 8.
                float* const v[3] = {values.data(), values.data() + frames, values.data() + 2 * frames};
                FbxAnimCurve* const* xyz = rotations[c].xyz;
                const Turn turn = turns[c];
                for (std::size_t f = 0; f < frames; ++f) {
                    const davrel::Quaternion* o = b->orientations.data() + f * orientationsPerFrame;
                    if (turn.against < 0) {
                        PoseTransformFbx::eulerOf(o[turn.of], e);
                    } else {
                        davrel::Quaternion local(0.0, 0.0, 0.0, 0.0);
                        local.setInvQuatMulQuat(o[turn.against], o[turn.of]);
                        PoseTransformFbx::eulerOf(local, e);
                    }
                    v[0][f] = float(e[0]);
                    v[1][f] = float(e[1]);
                    v[2][f] = float(e[2]);
                }
                for (int axis = 0; axis < 3; ++axis)
                    appendLinearKeys(xyz[axis], b->times.data(), v[axis], frames);
                FbxAnimCurve* const* txyz = translations.empty() ? nullptr : translations[c].xyz;
                // Checking X is enough for a set that usable() accepts, where the three curves are
                // all there or all null.
                if (!txyz || !txyz[0])
                    continue;
                for (std::size_t f = 0; f < frames; ++f) {
                    const double* t = b->translations.data() + 3 * (f * nodes + c);
                    v[0][f] = float(t[0]);
                    v[1][f] = float(t[1]);
                    v[2][f] = float(t[2]);
                }
                for (int axis = 0; axis < 3; ++axis)
                    appendLinearKeys(txyz[axis], b->times.data(), v[axis], frames);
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
