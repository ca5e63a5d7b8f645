#ifndef ROTATIONKEYS_H
#define ROTATIONKEYS_H

// The keys of a rig's frames, worked out beside the frames: the exporting
// thread gathers each frame's key time, the first node's translation and
// every keyed node's orientation (and, for a rig that keys them, its
// translation) into a block; a few worker threads, each owning the curves of
// a fixed run of nodes, turn a block's orientations into Euler angles and
// append them and the translations as keys while the exporting thread
// gathers the next block.
//
// Every curve of the rig shares one array of key times. Only the exporting
// thread extends it, by appending a block's first-node translation keys
// before the block goes to the workers (while none of them runs); the
// workers append values at times the array holds already and touch nothing
// else but their own curves. Each curve thus gets the keys, in the same
// order and with the same bits, that keying every frame on the exporting
// thread gives it.

#include <davrel_quaternion.h>

#include <fbxkit/fbxkit.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class RotationKeys
{
public:
    // The X, Y and Z curves of a channel.
    struct Curves {
        fbxkit::FbxAnimCurve* xyz[3] = {};
    };

    // Which of a frame's orientations a node's rotation is: orientation
    // `of`, turned against orientation `against` (conj(against) of, the
    // bone model's setInvQuatMulQuat) unless that is -1.
    struct Turn {
        int of = 0;
        int against = -1;
    };
    // lead: the first node's translation curves, keyed by the exporting
    // thread; rotations: each keyed node's rotation curves; translations:
    // none, or per node its translation curves (all null for a node whose
    // translation is not keyed here, the first node's among them); turns:
    // per node its turn among the orientationsPerFrame orientations of a
    // frame, or none: node i's rotation is orientation i. workers > 0
    // threads; framesPerBlock > 0. Throws what starting a thread threw
    // (std::system_error, std::bad_alloc), with none left running.
    RotationKeys(const Curves& lead, std::vector<Curves> rotations, std::vector<Curves> translations,
                 std::vector<Turn> turns, std::size_t orientationsPerFrame, int workers, int framesPerBlock);
    // Waits for the block under way (its keys are made), then stops the workers.
    ~RotationKeys();
    RotationKeys(const RotationKeys&) = delete;
    RotationKeys& operator=(const RotationKeys&) = delete;

    // Whether the curves can be keyed this way: every curve there, all with
    // the same number of keys (at least one) over one shared array of times.
    static bool usable(const Curves& lead, const std::vector<Curves>& rotations,
                       const std::vector<Curves>& translations = {});
    // The worker threads worth starting on this machine (0: none).
    static int workersToUse();

    // The room for a frame's values, to be filled before the next call:
    // its orientations, and (with translations) three translation values
    // per node.
    struct Frame {
        davrel::Quaternion* orientations;
        double* translations;
    };
    // A frame keyed at `time` (after every earlier frame's time) with the
    // first node's translation t. A full block is handed on first (rethrows
    // what a worker threw).
    Frame addFrame(fbxkit::FbxTime time, const double t[3]);
    // Keys every frame added so far and returns when they are all in their
    // curves (rethrows what a worker threw).
    void finish();
    // After finish(): unrolls every node's rotation curves, as
    // FbxAnimCurveFilterUnroll does with the tolerance (no path test), one
    // node after the other on each worker.
    void unrollRotations(double tolerance);
    // Whether the curve is among the rotation curves.
    bool keysRotation(const fbxkit::FbxAnimCurve* curve) const;


private:
    struct Block {
        std::vector<fbxkit::FbxTime> times;
        std::vector<double> lead;                     // 3 per frame
        std::vector<davrel::Quaternion> orientations; // orientationsPerFrame per frame
        std::vector<double> translations;             // 3 per node per frame, with translations
        std::size_t frames = 0;
    };
    // Waits for the block under way, then stops and joins the workers.
    void stop();
    // Waits until no worker is on a block; rethrows a worker's exception.
    void waitIdle(std::unique_lock<std::mutex>& lock);
    // Appends the filling block's first-node keys and hands it to the workers.
    void handOn();
    void work(std::size_t firstNode, std::size_t endNode);

    Curves lead;
    std::vector<Curves> rotations;
    std::vector<Curves> translations;
    std::vector<Turn> turns;
    std::size_t orientationsPerFrame;
    std::size_t framesPerBlock;
    Block blocks[2];
    int filling = 0;

    std::mutex mutex;
    std::condition_variable started;
    std::condition_variable done;
    const Block* current = nullptr;  // the block the workers key
    double unrollTolerance = -1.0;   // >= 0: the workers unroll instead
    unsigned long long generation = 0;
    int busy = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
};

#endif // ROTATIONKEYS_H
