/*
 * Builds a flat rig and keys it frame by frame. initScene has to come first: it fills nodeNames
 * with the segments and then the fingers, and that order gives every later node index its meaning.
 * The first call of keyPose writes its keys directly and then tries to start the workers; while
 * they run, later calls only gather values and hand them over. Both ways take their numbers from
 * nodeValues and translationKey, so a change of axes or scale there reaches both.
 */
#include "fbxoutputglobal.h"

#include "posetransformfbx.h"
#include "rotationkeys.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_quaternion.h>
#include <davrel_vector3.h>

#include <algorithm>
#include <exception>

using namespace fbxkit;

namespace {
// Must match the loop in initScene: indexes 1 to 19 without 4, 8, 12 and 16 leave 15 nodes for
// each hand.
constexpr int kFingerNodesPerHand = 15;
}

FbxOutputGlobal::FbxOutputGlobal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : DvFbxOutput(host, synchronizer)
{
}

FbxOutputGlobal::~FbxOutputGlobal() = default;

bool FbxOutputGlobal::initScene(const QString& rootName)
{
    // Lets the first keyed frame of a new scene try the workers again, with a node list made for
    // that scene.
    m_workersTried = false;
    m_workedNodes.clear();
    // Without a body the base class builds the scene, and curvesPerFrame returns 0 on the same
    // condition.
    if (!host.hasBody())
        return initObjectScene(rootName, true);
    if (!rangeHoldsValidPose())
        return false;
    const QByteArray rootUtf8 = rootName.toUtf8();
    FbxNull* rootNull = FbxNull::Create(manager, rootUtf8.constData());
    FbxNode* root = FbxNode::Create(manager, rootUtf8.constData());
    root->SetNodeAttribute(rootNull);
    root->LclTranslation.Set(FbxDouble3(0, 0, 0));
    root->LclRotation.Set(FbxDouble3(0, 0, 0));
    scene->GetRootNode()->AddChild(root);

    nodeNames = host.segmentNames();
    // Taken before the finger names are appended, since nodeValues uses this count as the border
    // between segments and fingers.
    m_segmentNodes = int(nodeNames.size());
    // One name, index 0 of the left hand, decides for both hands: if it is empty, neither gets
    // finger nodes.
    if (!host.fingerTrackingSegmentName(DvHandId_Left, 0).isEmpty()) {
        for (DvHandId hand : {DvHandId_Left, DvHandId_Right})
            for (int index = 1; index < 20; ++index)
                if (index % 4 != 0)
                    nodeNames.append(host.fingerTrackingSegmentName(hand, index));
    }
    // Props are numbered from 1 in the order they appear, whatever their segment index: props at
    // segments 24 and 26 become Prop1 and Prop2. The test against m_segmentNodes keeps finger
    // entries from being looked up as segments.
    int props = 0;
    for (int i = 0; i < nodeNames.size(); ++i) {
        if (i < m_segmentNodes && host.isProp(i))
            nodeNames[i] = QStringLiteral("Prop%1").arg(++props);
        const QByteArray utf8 = nodeNames[i].toUtf8();
        FbxNull* null = FbxNull::Create(manager, utf8.constData());
        FbxNode* node = FbxNode::Create(manager, utf8.constData());
        node->SetNodeAttribute(null);
        node->SetTransformationInheritType(FbxTransform::eInheritRSrs);
        root->AddChild(node);
    }
    return true;
}

bool FbxOutputGlobal::nodeValues(const KorPoseObject& pose, int k, int segments, double pos[3],
                                 DvQuaternion& q) const
{
    if (k < m_segmentNodes) {
        // Segment nodes read only segments the pose holds.
        if (k >= segments)
            return false;
        readPosition(pose, k, pos);
        q = pose.q_gb(k, PoseBaseDefault);
        return true;
    }
    const int j = k - m_segmentNodes;
    if (j >= 2 * kFingerNodesPerHand)
        return false;
    const DvHandId hand = j < kFingerNodesPerHand ? DvHandId_Left : DvHandId_Right;
    const int jj = j % kFingerNodesPerHand;
    // Turns the running number back into the index used in initScene, stepping over the multiples
    // of 4. Integer division makes jj = 0, 1, 2, 3 into 1, 2, 3, 5, and 14 into 19; the
    // multiplication has to come first. For j = 17 the hand is the right one, jj is 2 and the
    // index 3.
    const TavSegmentPose& f = pose.fingerTrackingData(hand, 4 * jj / 3 + 1);
    pos[0] = f.position.values[0];
    pos[1] = f.position.values[1];
    pos[2] = f.position.values[2];
    q = f.orientation;
    return true;
}

void FbxOutputGlobal::translationKey(const double pos[3], const double p0[3], double out[3]) const
{
    // The axes are swapped round: output X, Y, Z take pos[1], pos[2], pos[0]. Walking on the spot
    // subtracts the root's horizontal position in the same frame from every node, so distances
    // between nodes stay as they are and height is untouched. With scale 100, pos (1, 2, 3) and p0
    // (0.5, 2, 1), the result is (0, 300, 50), and without walking on the spot (200, 300, 100).
    const double s = outputScale;
    if (walkOnTheSpot) {
        out[0] = s * (pos[1] - p0[1]);
        out[1] = s * pos[2];
        out[2] = s * (pos[0] - p0[0]);
    } else {
        out[0] = s * pos[1];
        out[1] = s * pos[2];
        out[2] = s * pos[0];
    }
}

void FbxOutputGlobal::startKeyWorkers(int segments)
{
    // Set before the early returns, so a failed start is not tried again on every frame.
    m_workersTried = true;
    const int workers = RotationKeys::workersToUse();
    if (workers == 0 || segments < 1 || m_segmentNodes < 1)
        return;
    KeyedNode* first = keyedNode(0);
    if (!first)
        return;
    RotationKeys::Curves lead;
    std::vector<RotationKeys::Curves> rotations, translations;
    std::vector<int> nodes;
    // The first node's translation curves go to the workers separately, as the lead. Its entry in
    // the translations list below stays blank, so those curves are not handed over twice.
    for (int axis = 0; axis < 3; ++axis)
        lead.xyz[axis] = first->curves[KeyedNode::TX + axis];
    for (int k = 0; k < nodeNames.size(); ++k) {
        KeyedNode* node = keyedNode(k);
        // The nodes keyPose keys in a frame of this segment count.
        const bool keyed = k < m_segmentNodes ? k < segments : k - m_segmentNodes < 2 * kFingerNodesPerHand;
        if (!node || !keyed)
            continue;
        RotationKeys::Curves r, t;
        for (int axis = 0; axis < 3; ++axis) {
            r.xyz[axis] = node->curves[KeyedNode::RX + axis];
            if (k != 0)
                t.xyz[axis] = node->curves[KeyedNode::TX + axis];
        }
        // The three lists grow together: entry i of each belongs to the same node, and keyPose
        // relies on that when it fills the frames.
        rotations.push_back(r);
        translations.push_back(t);
        nodes.push_back(k);
    }
    // On this return rotationKeys stays empty, and keyPose goes on writing every frame directly.
    if (!RotationKeys::usable(lead, rotations, translations))
        return;
    constexpr int kFramesPerBlock = 1024;
    rotationKeys = std::make_unique<RotationKeys>(lead, std::move(rotations), std::move(translations),
                                                  std::vector<RotationKeys::Turn>(), 0, workers, kFramesPerBlock);
    m_workedNodes = std::move(nodes);
    m_workedSegments = segments;
    // keyPose writes into these by index without resizing them: one orientation and three
    // translation values for each node.
    m_orientations.resize(m_workedNodes.size());
    m_translations.resize(3 * m_workedNodes.size());
}

void FbxOutputGlobal::keyPose(const KorPoseObject& pose)
{
    const int segments = pose.segmentStateCount();
    double p0[3];
    readPosition(pose, 0, p0);
    if (rotationKeys) {
        // A frame for the workers: the same nodes keyed, after the last key.
        if (keyTime->Get() > m_lastKeyTime.Get() && segments == m_workedSegments) {
            double pos[3];
            DvQuaternion q;
            for (std::size_t i = 0; i < m_workedNodes.size(); ++i) {
                // The result needs no test here, because the nodes were chosen for exactly this
                // segment count.
                nodeValues(pose, m_workedNodes[i], segments, pos, q);
                translationKey(pos, p0, &m_translations[3 * i]);
                // The components follow the same swap of axes as translationKey, so rotations and
                // positions agree.
                m_orientations[i] = davrel::Quaternion(q.w, q.y, q.z, q.x);
            }
            // The lead translation has to be known at this call, which is why the values are
            // gathered beforehand. It is the first three entries, as node 0 heads the list.
            const RotationKeys::Frame frame = rotationKeys->addFrame(*keyTime, &m_translations[0]);
            std::copy(m_orientations.begin(), m_orientations.end(), frame.orientations);
            std::copy(m_translations.begin(), m_translations.end(), frame.translations);
            m_lastKeyTime = *keyTime;
            return;
        }
        // Any other frame, and every frame after it, is keyed here, after
        // the workers' keys.
        rotationKeys->finish();
        // The change is final for this scene: m_workersTried stays true, so the workers are not
        // started again.
        rotationKeys.reset();
    }
    davrel::Vector3 e;
    for (int k = 0; k < nodeNames.size(); ++k) {
        double pos[3];
        DvQuaternion q;
        if (!nodeValues(pose, k, segments, pos, q))
            continue;
        KeyedNode* node = keyedNode(k);
        if (!node)
            continue;
        double t[3];
        translationKey(pos, p0, t);
        writeKey(*node, KeyedNode::TX, t[0]);
        writeKey(*node, KeyedNode::TY, t[1]);
        writeKey(*node, KeyedNode::TZ, t[2]);
        davrel::Quaternion(q.w, q.y, q.z, q.x).toEuler(e);
        writeKey(*node, KeyedNode::RX, e[0]);
        writeKey(*node, KeyedNode::RY, e[1]);
        writeKey(*node, KeyedNode::RZ, e[2]);
    }
    // Recorded before the workers start, because the next frame goes to them only if its time is
    // later than this one.
    m_lastKeyTime = *keyTime;
    if (!m_workersTried)
        startKeyWorkers(segments);
}

std::int64_t FbxOutputGlobal::curvesPerFrame() const
{
    // Translation and rotation of every node: the segments the pose holds
    // and the finger nodes.
    if (!host.hasBody())
        return 0;
    // The first frame's segment count stands for the whole range. Each node has three translation
    // and three rotation curves, so 23 segments and 30 finger nodes give 6 * 53 = 318.
    const std::int64_t segments = host.pose(host.firstFrame()).segmentStateCount();
    const std::int64_t fingers = std::min<std::int64_t>(nodeNames.size() - m_segmentNodes, 2 * kFingerNodesPerHand);
    return 6 * (std::min<std::int64_t>(segments, m_segmentNodes) + fingers);
}
