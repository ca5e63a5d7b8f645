/*
 * Turns poses of the host into the local translations and Euler rotations of a fixed skeleton. The
 * constructor settles everything that stays the same between frames: bone order, parents, names,
 * and the slot each bone has in the per-slot vectors. transform() then fills those vectors from
 * one pose, either completely or, for KeyedGlobals, with global orientations and flags that mark
 * what is still to be worked out. settleOrientations() and settleRotations() clear those flags,
 * and settleRotations() must run before rotations are read after a KeyedGlobals transform. The
 * getters go from a position in the bone order to a bone code and from there to a slot.
 */
#include "posetransformfbx.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBodySegments = 23;
// The 23 body segments plus four props, 23 to 26; the name tables are indexed by segment, so their
// order must follow the segment numbers.
constexpr int kSegmentSlots = 27;
// Five fingers of four points each: k / 4 is the finger and k % 4 the point along it. Point 0 of
// each finger carries no bone.
constexpr int kFingerPoints = 20;
// The hand segments that the first bone of each finger hangs on; they must match the hands' places
// in the name and parent tables.
constexpr int kLeftHand = 14;
constexpr int kRightHand = 10;

const char* const kDefaultBodyNames[kSegmentSlots] = {
    "Hips",          "Spine",        "Spine1",      "Spine2",        "Spine3",       "Neck",
    "Head",          "RightShoulder", "RightArm",   "RightForeArm",  "RightHand",    "LeftShoulder",
    "LeftArm",       "LeftForeArm",  "LeftHand",    "RightUpLeg",    "RightLeg",     "RightFoot",
    "RightToeBase",  "LeftUpLeg",    "LeftLeg",     "LeftFoot",      "LeftToeBase",  "Prop1",
    "Prop2",         "Prop3",        "Prop4"};
// Entry 2 still names a bone in this convention. The constructor hangs it under the root and lets
// segment 3 hang on segment 1.
const char* const kUnrealBodyNames[kSegmentSlots] = {
    "pelvis",     "spine_01",   "spine_02_ignored", "spine_02",   "spine_03",  "neck_01",  "head",
    "clavicle_r", "upperarm_r", "lowerarm_r",       "hand_r",     "clavicle_l", "upperarm_l", "lowerarm_l",
    "hand_l",     "thigh_r",    "calf_r",           "foot_r",     "ball_r",    "thigh_l",  "calf_l",
    "foot_l",     "ball_l",     "prop_01",          "prop_02",    "prop_03",   "prop_04"};
const int kDefaultParents[kBodySegments] = {-1, 0, 1, 2, 3, 4, 5, 4, 7, 8, 9, 4,
                                            11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};
// Indexed by finger point. A -1 at points 1, 5, 9, 13 and 17 means that the bone hangs on the
// hand; at 0, 4, 8, 12 and 16 there is no bone at all.
const int kFingerParents[kFingerPoints] = {-1, -1, 1, 2, -1, -1, 5, 6, -1, -1,
                                           9,  10, -1, -1, 13, 14, -1, -1, 17, 18};
const char* const kFingerNames[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
const char* const kUnrealFingerNames[5] = {"thumb", "index", "middle", "ring", "pinky"};

// The finger indices that carry a bone.
bool carriesBone(int k) { return k > 0 && k < kFingerPoints && k % 4 != 0; }

// Host vector (x, y, z) in the scene's axes: (y, z, x).
void sceneAxes(const double* v, davrel::Vector3& out)
{
    // This is a cyclic swap of axes, which keeps the handedness, so no component changes sign.
    out[0] = v[1];
    out[1] = v[2];
    out[2] = v[0];
}

// The vector part is reordered exactly like a position and w stays as it is; the two conversions
// must change together, or rotations and translations would disagree about the axes.
davrel::Quaternion sceneAxes(const DvQuaternion& q) { return davrel::Quaternion(q.w, q.y, q.z, q.x); }

// a - b (host axes) in the scene's axes.
void sceneDifference(const double* a, const double* b, davrel::Vector3& out)
{
    // For host positions (1, 2, 3) and (0, 0, 1) this gives (2, 2, 1): the differences in y, z and
    // x.
    out[0] = a[1] - b[1];
    out[1] = a[2] - b[2];
    out[2] = a[0] - b[0];
}

} // namespace

// The steps build on each other: the order decides which props get a bone, the finger slots depend
// on the segment count of the reference pose, and the slot vectors are sized from both.
PoseTransformFbx::PoseTransformFbx(const KorPoseObject& referencePose, const TavJointArray& joints, Naming naming)
{
    const bool unreal = naming == 1;
    const bool fingers = referencePose.hasPose() && referencePose.hasFingerTrackingData();

    // Hips, right leg, left leg, spine, then the left arm. The fingers of a hand follow directly
    // after it, so each parent comes before its children, and hips come first because transform()
    // treats the first bone as the one whose translation is keyed.
    boneOrder = {0, 15, 16, 17, 18, 19, 20, 21, 22, 1, 2, 3, 4, 11, 12, 13, 14};
    // These are the points for which carriesBone() holds. The two must agree, since a code for any
    // other point would get slot -1.
    const int fingerCodes[15] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19};
    if (fingers)
        for (int k : fingerCodes)
            boneOrder.append(100 + k);
    boneOrder << 7 << 8 << 9 << 10;
    if (fingers)
        for (int k : fingerCodes)
            boneOrder.append(200 + k);
    boneOrder << 5 << 6;

    for (int s = 0; s < kBodySegments; ++s)
        bodyParents.append(kDefaultParents[s]);
    if (unreal) {
        // Segment 3 then turns against segment 1, so its local rotation also holds the turn that
        // segment 2 would otherwise have contributed.
        bodyParents[2] = -1;
        bodyParents[3] = 1;
    }
    for (int prop = kBodySegments; prop < kSegmentSlots; ++prop) {
        int parent = -1;
        bool found = false;
        for (DvSize j = 0; j < joints.size(); ++j) {
            // The first joint whose second end is the prop decides its holder; later joints for
            // the same prop are not looked at.
            if (joints[j].second.segment == prop) {
                parent = joints[j].first.segment;
                found = true;
                break;
            }
        }
        // A recording whose joint list names no holder (one read from a
        // file without joints) hangs the prop on the body segment nearest
        // to it in the reference pose.
        if (!found && referencePose.hasPose() && prop < referencePose.segmentStateCount()) {
            // The pose has more segments than the prop's number, which is at least 23, so all body
            // segments can be read here.
            const DvVector p = referencePose.pos_g(prop);
            // Compared with squared distances, so a body segment 1e8 units or more away is not
            // accepted as a holder.
            double best = 1e16;
            for (int i = 0; p.size >= 3 && i < kBodySegments; ++i) {
                const DvVector q = referencePose.pos_g(i);
                if (q.size < 3)
                    continue;
                double squared = 0.0;
                for (int a = 0; a < 3; ++a)
                    squared += (q.data[a] - p.data[a]) * (q.data[a] - p.data[a]);
                // With a strict comparison the lowest segment number wins a tie, and a distance
                // that is not a number never wins.
                if (squared < best) {
                    best = squared;
                    parent = i;
                    found = true;
                }
            }
        }
        // A prop held by a segment that has no bone before it (a prop
        // without a bone, or one later in the order) hangs under the root.
        if (found && !boneOrder.contains(parent))
            parent = -1;
        // A prop without a holder gets no bone, yet its parent is appended below all the same,
        // because bodyParents is indexed by segment.
        if (found)
            boneOrder.append(prop);
        bodyParents.append(parent);
    }

    for (int k = 0; k < kFingerPoints; ++k)
        fingerParents.append(kFingerParents[k]);
    // With c = 27 the left finger bones take slots 27 to 41 and the right ones 42 to 56; point 5,
    // the fourth bone, gets 30 and 45.
    const int c = referencePose.hasPose() ? referencePose.segmentStateCount() : 0;
    int next = 0;
    for (int k = 0; k < kFingerPoints; ++k) {
        if (carriesBone(k)) {
            leftFingerSlots.append(c + next);
            rightFingerSlots.append(c + 15 + next);
            ++next;
        } else {
            // The placeholder keeps both lists indexable by finger point.
            leftFingerSlots.append(-1);
            rightFingerSlots.append(-1);
        }
    }

    for (int s = 0; s < kSegmentSlots; ++s)
        bodyBoneNames.append(QString::fromLatin1(unreal ? kUnrealBodyNames[s] : kDefaultBodyNames[s]));
    for (int k = 0; k < kFingerPoints; ++k) {
        if (!carriesBone(k)) {
            leftFingerBoneNames.append(QString());
            rightFingerBoneNames.append(QString());
            continue;
        }
        // Point 6 gives finger 1 and part 2, hence "LeftHandIndex2" or "index_02_l".
        const int finger = k / 4;
        const int part = k % 4;
        if (unreal) {
            QString left = QStringLiteral("%1_0%2_l").arg(QLatin1String(kUnrealFingerNames[finger])).arg(part);
            QString right = QStringLiteral("%1_0%2_r").arg(QLatin1String(kUnrealFingerNames[finger])).arg(part);
            // The two thumb tips carry the side twice, as the target rigs name them.
            if (k == 3) {
                // Point 3 therefore becomes "thumb_03_l_l", and its right counterpart
                // "thumb_03_r_r".
                left += QStringLiteral("_l");
                right += QStringLiteral("_r");
            }
            leftFingerBoneNames.append(left);
            rightFingerBoneNames.append(right);
        } else {
            leftFingerBoneNames.append(QStringLiteral("LeftHand%1%2").arg(QLatin1String(kFingerNames[finger])).arg(part));
            rightFingerBoneNames.append(QStringLiteral("RightHand%1%2").arg(QLatin1String(kFingerNames[finger])).arg(part));
        }
    }

    // Every slot a bone uses, plus one.
    int slotTotal = 0;
    for (int code : boneOrder) {
        slotTotal = std::max(slotTotal, slotOf(code) + 1);
        if (code < 100)
            bodyBonesInOrder.push_back(code);
    }
    // boneOrder visits the legs before the spine, so the segment order has to be restored by
    // sorting.
    std::sort(bodyBonesInOrder.begin(), bodyBonesInOrder.end());
    // Slots that no bone uses stay 0. The vector has the same length as pendingLocal, which lets
    // keyedGlobalsOfEveryBone() copy it over in one go.
    boneSlots.assign(std::size_t(slotTotal), 0);
    for (int code : boneOrder) {
        const int slot = slotOf(code);
        if (slot >= 0 && slot < slotTotal)
            boneSlots[std::size_t(slot)] = 1;
        // Decoded once here so that a frame needs no lookup: code 205 becomes the right hand and
        // point 5.
        if (code >= 100)
            fingerSources.push_back(FingerSource{slot, code >= 200 ? int(DvHandId_Right) : int(DvHandId_Left),
                                                 code % 100});
    }
    boneTranslations.assign(std::size_t(slotTotal), davrel::Vector3());
    globalOrientations.assign(std::size_t(slotTotal), davrel::Quaternion(0.0, 0.0, 0.0, 0.0));
    localOrientations.assign(std::size_t(slotTotal), davrel::Quaternion(0.0, 0.0, 0.0, 0.0));
    boneRotations.assign(std::size_t(slotTotal), davrel::Vector3());
    pendingLocal.assign(std::size_t(slotTotal), 0);
    unsettled.assign(std::size_t(slotTotal), 0);

    // What transform() relates each slot to, and the segments it needs to
    // orient every bone.
    parentSlots.assign(std::size_t(slotTotal), -1);
    // Raised below to the largest segment count that a bone asks for. The value -1 rules out the
    // short path in transform().
    everyBoneFrom = 1;
    for (int code : boneOrder) {
        const int slot = slotOf(code);
        if (slot < 0 || slot >= slotTotal) {
            everyBoneFrom = -1;
            break;
        }
        int parent = -1;
        int needs = 0;
        if (code < 100) {
            parent = bodyParents[code];
            // A body bone reads its own segment and its parent's: a prop 24 held by hand 14 needs
            // 25 segments.
            needs = std::max(code, parent) + 1;
        } else {
            const bool right = code >= 200;
            const int q = fingerParents[code % 100];
            if (q < 0) {
                parent = right ? kRightHand : kLeftHand;
                needs = parent + 1;
            } else {
                // No segment count is asked for here, since a finger bone on another finger bone
                // reads no body segment; the finger's first bone has already asked for the hand.
                parent = right ? rightFingerSlots[q] : leftFingerSlots[q];
            }
        }
        if (parent >= slotTotal || (code >= 100 && parent < 0)) {
            everyBoneFrom = -1;
            break;
        }
        parentSlots[std::size_t(slot)] = parent;
        everyBoneFrom = std::max(everyBoneFrom, needs);
    }
}

PoseTransformFbx::~PoseTransformFbx() = default;

int PoseTransformFbx::slotOf(int code) const
{
    if (code < 100)
        return code;
    // Points outside 0 to 19 have no slot, and points without a bone yield -1 from the lists.
    const int k = code % 100;
    if (k < 0 || k >= kFingerPoints)
        return -1;
    return code < 200 ? leftFingerSlots[k] : rightFingerSlots[k];
}

void readPosition(const KorPoseObject& pose, int segment, double* out)
{
    const DvVector v = pose.pos_g(segment);
    // The conversion is called for its exception alone, and it leaves before out has been written.
    if (v.size != 3)
        static_cast<void>(davrel::Vector3(v));  // throws the conversion's DvException
    out[0] = v.data[0];
    out[1] = v.data[1];
    out[2] = v.data[2];
}

const double* PoseTransformFbx::positionOf(const KorPoseObject& pose, int segment)
{
    // The caller must have checked the segment against the pose, as transform() sizes positions by
    // the segment count. Pointers to two segments may be held together because nothing resizes the
    // vector until the next transform.
    Position& p = positions[std::size_t(segment)];
    if (!havePosition[std::size_t(segment)]) {
        readPosition(pose, segment, p.v);
        // Set after the read, so a position that throws is not taken for a cached one.
        havePosition[std::size_t(segment)] = 1;
    }
    return p.v;
}

void PoseTransformFbx::rotationOf(int slot)
{
    const davrel::Quaternion& q = localOrientations[std::size_t(slot)];
    std::uint64_t bits[4];
    const double c[4] = {q.w, q.x, q.y, q.z};
    std::memcpy(bits, c, sizeof bits);
    // The four products are combined with exclusive or, and the top eight bits give a start index
    // from 0 to 255, which matches the table's 256 entries.
    const std::uint64_t h = bits[0] * 0x9E3779B97F4A7C15ull ^ bits[1] * 0xC2B2AE3D27D4EB4Full ^
                            bits[2] * 0x165667B19E3779F9ull ^ bits[3] * 0xD6E8FEB86659FD93ull;
    // The probe has no other limit than finding a free entry or a match. One transform works out
    // at most 57 bones (27 body and prop, 30 finger), so free entries remain; more bones would
    // need a larger table.
    for (unsigned i = unsigned(h >> 56);; i = (i + 1) % kWorkedSlots) {
        Worked& w = worked[i];
        if (w.generation != generation) {
            q.toEuler(boneRotations[std::size_t(slot)]);
            w = Worked{generation, slot};
            return;
        }
        // An entry stores just the slot, so the key is read back from localOrientations, which
        // must not change for that slot again within the same transform.
        const davrel::Quaternion& o = localOrientations[std::size_t(w.slot)];
        const double d[4] = {o.w, o.x, o.y, o.z};
        // Comparing bits keeps 0.0 and -0.0 apart, so a shared result is the one that toEuler
        // would have given.
        if (std::memcmp(c, d, sizeof c) == 0) {
            davrel::Vector3& to = boneRotations[std::size_t(slot)];
            const davrel::Vector3& from = boneRotations[std::size_t(w.slot)];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            return;
        }
    }
}

void PoseTransformFbx::keyedGlobalsOfEveryBone(const KorPoseObject& pose)
{
    // What the general loops below do for such a pose: every bone is
    // oriented and left to settle, the first bone (the hips, under the
    // root) also translated.
    if (++generation == 0) {
        for (Worked& w : worked)
            w = Worked();
        // Empty entries carry generation 0, so the count must skip it; otherwise each cleared
        // entry would look like a finished result for slot 0.
        generation = 1;
    }
    if (positions.empty())
        positions.resize(1);
    // Read before anything else of the pose, so a position that throws leaves orientations and
    // pending flags as they were.
    readPosition(pose, 0, positions[0].v);
    havePosition.assign(positions.size(), 0);
    havePosition[0] = 1;
    // No range checks are needed, because the caller has compared the segment count with
    // everyBoneFrom.
    for (int s : bodyBonesInOrder)
        globalOrientations[std::size_t(s)] = sceneAxes(pose.q_gb(s, PoseBaseDefault));
    sceneAxes(positions[0].v, boneTranslations[std::size_t(boneOrder.first())]);
    for (const FingerSource& f : fingerSources)
        globalOrientations[std::size_t(f.slot)] =
            sceneAxes(pose.fingerTrackingData(DvHandId(f.hand), f.point).orientation);
    // Replaces flags left by an earlier KeyedGlobals transform too; their orientations are dropped
    // unworked, since every bone has just been given a new one.
    std::memcpy(pendingLocal.data(), boneSlots.data(), boneSlots.size());
}

void PoseTransformFbx::transform(const KorPoseObject& pose, Values values)
{
    const int segments = pose.segmentStateCount();
    if (values == KeyedGlobals && orientsEveryBone(segments) && !boneOrder.isEmpty() && boneOrder.first() == 0) {
        keyedGlobalsOfEveryBone(pose);
        return;
    }
    const int slotTotal = slotCount();
    const bool translations = values == AllValues;
    const bool locals = values != KeyedGlobals;
    // A bone this transform leaves as it was keeps the orientation and the
    // rotation it had. (A KeyedGlobals transform leaves none.)
    if (locals) {
        // This has to happen before globalOrientations is overwritten below, because the pending
        // local orientations are derived from the previous pose's values there.
        settleOrientations();
        settleRotations();
    }
    // The slot's rotation now, or its turn left to settle.
    auto rotate = [&](int slot) {
        if (locals) {
            unsettled[std::size_t(slot)] = 0;
            rotationOf(slot);
        } else {
            pendingLocal[std::size_t(slot)] = 1;
        }
    };
    if (positions.size() < std::size_t(std::max(segments, 0)))
        positions.resize(std::size_t(segments));
    havePosition.assign(positions.size(), 0);
    // A new generation of worked rotations (the table is cleared when the
    // count comes round).
    if (++generation == 0) {
        for (Worked& w : worked)
            w = Worked();
        generation = 1;
    }
    // Every body bone's orientation and position, in the order of the
    // segments, before the bones are related to their parents.
    for (int s : bodyBonesInOrder) {
        // A bone whose segment the pose lacks is skipped here and again in the loop below, so its
        // old values survive.
        if (s < 0 || s >= segments || s >= slotTotal)
            continue;
        globalOrientations[std::size_t(s)] = sceneAxes(pose.q_gb(s, PoseBaseDefault));
        if (translations)
            positionOf(pose, s);
    }
    bool first = true;
    for (int code : boneOrder) {
        const bool translate = translations || first;
        // Cleared before any of the skips below, so when the first bone is missing from the pose
        // no other bone has its translation keyed instead.
        first = false;
        if (code < 100) {
            const int s = code;
            if (s < 0 || s >= segments || s >= slotTotal)
                continue;
            const int p = bodyParents[s];
            if (p < 0) {
                if (translate)
                    sceneAxes(positionOf(pose, s), boneTranslations[std::size_t(s)]);
                if (locals)
                    localOrientations[std::size_t(s)] = globalOrientations[std::size_t(s)];
            } else {
                // A parent beyond the pose (a prop held by a missing prop)
                // has no values: the bone is left as it was.
                if (p >= segments || p >= slotTotal)
                    continue;
                // The translation is the difference of the global positions along the scene's
                // axes; the parent's orientation does not enter into it.
                if (translate)
                    sceneDifference(positionOf(pose, s), positionOf(pose, p), boneTranslations[std::size_t(s)]);
                // Removes the parent's turn from the bone's: with 30 degrees for the parent and 50
                // for the bone about the same axis, 20 remain. The loop above has already filled
                // both global orientations.
                if (locals)
                    localOrientations[std::size_t(s)].setInvQuatMulQuat(globalOrientations[std::size_t(p)],
                                                                        globalOrientations[std::size_t(s)]);
            }
            // Reached only once the bone's inputs are in place; the skips above avoid marking or
            // recomputing a bone that was left alone.
            rotate(s);
            continue;
        }
        const bool right = code >= 200;
        const int k = code - (right ? 200 : 100);
        const int slot = slotOf(code);
        if (slot < 0 || slot >= slotTotal)
            continue;
        const DvHandId hand = right ? DvHandId_Right : DvHandId_Left;
        const TavSegmentPose& f = pose.fingerTrackingData(hand, k);
        globalOrientations[std::size_t(slot)] = sceneAxes(f.orientation);
        const int q = fingerParents[k];
        if (q < 0) {
            const int h = right ? kRightHand : kLeftHand;
            // Without a pose there is no hand to hang the finger on.
            if (h >= segments)
                continue;
            if (translate)
                sceneDifference(f.position.values, positionOf(pose, h), boneTranslations[std::size_t(slot)]);
            if (locals)
                localOrientations[std::size_t(slot)].setInvQuatMulQuat(globalOrientations[std::size_t(h)],
                                                                       globalOrientations[std::size_t(slot)]);
        } else {
            // The parent point comes earlier in boneOrder, so its global orientation already
            // belongs to this pose.
            const int r = right ? rightFingerSlots[q] : leftFingerSlots[q];
            if (r < 0 || r >= slotTotal)
                continue;
            // The parent point's position comes straight from the pose, as the position cache is
            // indexed by segment and holds no finger points.
            if (translate)
                sceneDifference(f.position.values, pose.fingerTrackingData(hand, q).position.values,
                                boneTranslations[std::size_t(slot)]);
            if (locals)
                localOrientations[std::size_t(slot)].setInvQuatMulQuat(globalOrientations[std::size_t(r)],
                                                                       globalOrientations[std::size_t(slot)]);
        }
        rotate(slot);
    }
}

// Slots can be taken in any order, since each local orientation depends on global orientations
// alone and not on the parent's local one. A second call finds no flags and changes nothing.
void PoseTransformFbx::settleOrientations()
{
    for (std::size_t slot = 0; slot < pendingLocal.size(); ++slot) {
        if (!pendingLocal[slot])
            continue;
        const int parent = parentSlots[slot];
        if (parent < 0)
            localOrientations[slot] = globalOrientations[slot];
        else
            localOrientations[slot].setInvQuatMulQuat(globalOrientations[std::size_t(parent)], globalOrientations[slot]);
        pendingLocal[slot] = 0;
        // The Euler angles still belong to the older orientation, so the work passes on to
        // settleRotations().
        unsettled[slot] = 1;
    }
}

void PoseTransformFbx::settleRotations()
{
    settleOrientations();
    for (std::size_t slot = 0; slot < unsettled.size(); ++slot)
        if (unsettled[slot]) {
            // Uses the same conversion as rotationOf(), without its table of shared results.
            eulerOf(localOrientations[slot], boneRotations[slot]);
            unsettled[slot] = 0;
        }
}

void PoseTransformFbx::getSegmentMeta(int i, QString& name, int& index, int& parent) const
{
    if (i < 0 || i >= boneOrder.size()) {
        name.clear();
        // A parent of -1 is also what a valid bone under the root reports, so an invalid i is
        // recognised by the index or the empty name.
        index = parent = -1;
        return;
    }
    // The position in the order and the slot differ: i = 1 is code 15, the right upper leg, with
    // index 15 and parent 0.
    const int code = boneOrder[i];
    if (code < 100) {
        name = bodyBoneNames[code];
        index = code;
        parent = bodyParents[code];
        return;
    }
    const bool right = code >= 200;
    const int k = code - (right ? 200 : 100);
    name = right ? rightFingerBoneNames[k] : leftFingerBoneNames[k];
    index = slotOf(code);
    const int q = fingerParents[k];
    if (q < 0)
        parent = right ? kRightHand : kLeftHand;
    else
        parent = right ? rightFingerSlots[q] : leftFingerSlots[q];
}

const davrel::Vector3& PoseTransformFbx::segmentRotation(int i) const
{
    // Static, so that the reference returned for an invalid bone stays valid after the call.
    static const davrel::Vector3 none;
    const int slot = i >= 0 && i < boneOrder.size() ? slotOf(boneOrder[i]) : -1;
    // Refers into boneRotations, so the caller sees the values change with a later transform or
    // settling; copy them to keep a frame.
    return slot < 0 || slot >= slotCount() ? none : boneRotations[std::size_t(slot)];
}

void PoseTransformFbx::getSegmentPose(int i, davrel::Vector3& translation, davrel::Vector3& rotation) const
{
    const int slot = i >= 0 && i < boneOrder.size() ? slotOf(boneOrder[i]) : -1;
    if (slot < 0 || slot >= slotCount()) {
        translation = davrel::Vector3();
        rotation = davrel::Vector3();
        return;
    }
    // After a keyed transform this is current for the first bone, while the other bones still show
    // what the last AllValues transform gave them.
    translation = boneTranslations[std::size_t(slot)];
    rotation = boneRotations[std::size_t(slot)];
}
