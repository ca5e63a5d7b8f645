#ifndef POSETRANSFORMFBX_H
#define POSETRANSFORMFBX_H

// The bone model of the FBX Skeleton rig: which bones exist, their order
// (every parent before its children), parents and names in one of two naming
// conventions, and per frame each bone's local translation and rotation in
// the scene's axes (the host's y, z, x).
//
// Bone codes: s (0..26) for a body or prop segment, 100 + k for finger point
// k of the left hand, 200 + k for the right hand. Slots index the per-bone
// values: a body or prop bone's slot is its segment; the finger bones take
// c .. c + 29 after the reference pose's segment count c. The per-slot lists
// hold every slot used, so a prop the joint list leaves out, or a gap in the
// prop numbers, never reaches beyond them.

#include <abstractkorpose.h>

#include <davrel_quaternion.h>
#include <davrel_vector3.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// 0: the default bone names, 1: the alternative ("unreal") names.
using Naming = int;

// The global position of a segment of a pose (host axes) into three
// doubles, without a Vector3 of its own; throws the Vector3 conversion's
// DvException for a position that is not three doubles.
void readPosition(const KorPoseObject& pose, int segment, double* out);

class PoseTransformFbx
{
public:
    // The props the bone model has slots for: segments 23 to 26.
    static constexpr int kFirstProp = 23;
    static constexpr int kPropSlots = 4;

    PoseTransformFbx(const KorPoseObject& referencePose, const TavJointArray& joints, Naming naming);
    ~PoseTransformFbx();
    PoseTransformFbx(const PoseTransformFbx&) = delete;
    PoseTransformFbx& operator=(const PoseTransformFbx&) = delete;

    // What transform() works out: every bone's translation and rotation (a
    // rest pose), or what a keyed frame keys: every bone's rotation and the
    // first bone's translation, the other translations left as they were;
    // KeyedGlobals is KeyedValues with only the bones' global orientations
    // (globalsBySlot) worked out, each bone's turn against its parent's
    // (parentSlotOf) and its Euler angles left to the caller (eulerOf), or
    // to the next transform of another kind and settleRotations. It takes a
    // pose that orients every bone (orientsEveryBone).
    enum Values { AllValues, KeyedValues, KeyedGlobals };
    // Computes the bones' values from one pose; they stay until the next
    // call. Throws the Vector3 conversion's DvException for a position it
    // reads that is not a three-element vector.
    void transform(const KorPoseObject& pose, Values values = AllValues);

    std::int64_t getSegmentCount() const { return std::int64_t(boneOrder.size()); }
    // Bone i of the processing order: its name, slot and its parent's slot
    // (-1 for a bone that hangs under the root).
    void getSegmentMeta(int i, QString& name, int& index, int& parent) const;
    // Bone i's local translation and its rotation as Euler angles (degrees,
    // x, y, z) from the last transform(); zero before any call reached it.
    void getSegmentPose(int i, davrel::Vector3& translation, davrel::Vector3& rotation) const;
    // Bone i's rotation alone, as getSegmentPose gives it (without a copy).
    const davrel::Vector3& segmentRotation(int i) const;
    // Whether a pose of this many segments orients every bone (one that
    // lacks a segment leaves some as they were).
    bool orientsEveryBone(int segments) const { return everyBoneFrom >= 0 && segments >= everyBoneFrom; }
    // The slot of bone i (-1 for none), the slot its orientation turns
    // against (-1: none, the global orientation is the local one) and the
    // global orientations of the last transform, by slot.
    int slotOfBone(int i) const { return i >= 0 && i < boneOrder.size() ? slotOf(boneOrder[i]) : -1; }
    int parentSlotOf(int slot) const
    {
        return slot >= 0 && std::size_t(slot) < parentSlots.size() ? parentSlots[std::size_t(slot)] : -1;
    }
    const davrel::Quaternion* globalsBySlot() const { return globalOrientations.data(); }
    // The local orientations and rotations a KeyedGlobals transform left
    // to the caller, for getSegmentPose and segmentRotation.
    void settleRotations();
    // The Euler angles (degrees, x, y, z) of a local orientation, the bits
    // that the bone's rotation gets.
    static void eulerOf(const davrel::Quaternion& q, davrel::Vector3& out) { q.toEuler(out); }
    // One more than the largest slot a bone uses.
    int slotCount() const { return int(boneTranslations.size()); }

private:
    int slotOf(int code) const;
    // The global position of a segment of the pose being transformed (in
    // the host's axes), read from the pose once per transform; throws as
    // the Vector3 conversion does for a position that is not three doubles.
    const double* positionOf(const KorPoseObject& pose, int segment);
    // The Euler angles of the slot's local orientation into its rotation,
    // worked out once per transform for each distinct orientation (to the
    // bit): the fingers of a hand often bend alike.
    void rotationOf(int slot);

    QList<QString> bodyBoneNames;
    QList<QString> leftFingerBoneNames;
    QList<QString> rightFingerBoneNames;
    QList<int> boneOrder;
    QList<int> bodyParents;
    QList<int> fingerParents;
    QList<int> leftFingerSlots;
    QList<int> rightFingerSlots;
    std::vector<davrel::Vector3> boneTranslations;
    std::vector<davrel::Quaternion> globalOrientations;
    std::vector<davrel::Quaternion> localOrientations;
    std::vector<davrel::Vector3> boneRotations;
    // The local orientations of the slots a KeyedGlobals transform
    // oriented, from the global orientations it left.
    void settleOrientations();
    // Per slot: whether its local orientation (pendingLocal) or its
    // rotation (unsettled) is still to be worked out.
    std::vector<char> pendingLocal;
    std::vector<char> unsettled;
    // Per slot, the slot it turns against (-1 for none).
    std::vector<int> parentSlots;
    // The fewest segments with which a pose orients every bone (-1: none does).
    int everyBoneFrom = -1;
    struct Position {
        double v[3];
    };
    std::vector<Position> positions;     // by segment
    // The body and prop bones in segment order: read first, in the order
    // the pose holds them.
    std::vector<int> bodyBonesInOrder;
    // A KeyedGlobals transform of a pose that orients every bone: the
    // finger bones' sources in bone order, and every bone's slot marked.
    struct FingerSource {
        int slot;
        int hand;  // DvHandId
        int point;
    };
    std::vector<FingerSource> fingerSources;
    std::vector<char> boneSlots;
    void keyedGlobalsOfEveryBone(const KorPoseObject& pose);
    std::vector<char> havePosition;      // by segment, for the current transform
    // The slots whose rotations this transform has worked out, by their
    // local orientation's bits: open addressing, an entry of an earlier
    // transform (another generation) is free.
    struct Worked {
        std::uint32_t generation = 0;
        int slot = 0;
    };
    static constexpr unsigned kWorkedSlots = 256;
    Worked worked[kWorkedSlots];
    std::uint32_t generation = 0;
};

#endif // POSETRANSFORMFBX_H
