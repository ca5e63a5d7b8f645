#include "fbxoutputglobal.h"

#include "posetransformfbx.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_quaternion.h>
#include <davrel_vector3.h>

#include <exception>

using namespace fbxkit;

namespace {
constexpr int kFingerNodesPerHand = 15;
}

FbxOutputGlobal::FbxOutputGlobal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : DvFbxOutput(host, synchronizer)
{
}

FbxOutputGlobal::~FbxOutputGlobal() = default;

bool FbxOutputGlobal::initScene(const QString& rootName)
{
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
    m_segmentNodes = int(nodeNames.size());
    if (!host.fingerTrackingSegmentName(DvHandId_Left, 0).isEmpty()) {
        for (DvHandId hand : {DvHandId_Left, DvHandId_Right})
            for (int index = 1; index < 20; ++index)
                if (index % 4 != 0)
                    nodeNames.append(host.fingerTrackingSegmentName(hand, index));
    }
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

void FbxOutputGlobal::keyPose(const KorPoseObject& pose)
{
    const int segments = pose.segmentStateCount();
    double p0[3];
    readPosition(pose, 0, p0);
    const double s = outputScale;
    davrel::Vector3 e;
    for (int k = 0; k < nodeNames.size(); ++k) {
        double pos[3];
        DvQuaternion q;
        if (k < m_segmentNodes) {
            // Segment nodes read only segments the pose holds.
            if (k >= segments)
                continue;
            readPosition(pose, k, pos);
            q = pose.q_gb(k, PoseBaseDefault);
        } else {
            const int j = k - m_segmentNodes;
            if (j >= 2 * kFingerNodesPerHand)
                continue;
            const DvHandId hand = j < kFingerNodesPerHand ? DvHandId_Left : DvHandId_Right;
            const int jj = j % kFingerNodesPerHand;
            const TavSegmentPose& f = pose.fingerTrackingData(hand, 4 * jj / 3 + 1);
            pos[0] = f.position.values[0];
            pos[1] = f.position.values[1];
            pos[2] = f.position.values[2];
            q = f.orientation;
        }
        KeyedNode* node = keyedNode(k);
        if (!node)
            continue;
        if (walkOnTheSpot) {
            writeKey(*node, KeyedNode::TX, s * (pos[1] - p0[1]));
            writeKey(*node, KeyedNode::TY, s * pos[2]);
            writeKey(*node, KeyedNode::TZ, s * (pos[0] - p0[0]));
        } else {
            writeKey(*node, KeyedNode::TX, s * pos[1]);
            writeKey(*node, KeyedNode::TY, s * pos[2]);
            writeKey(*node, KeyedNode::TZ, s * pos[0]);
        }
        davrel::Quaternion(q.w, q.y, q.z, q.x).toEuler(e);
        writeKey(*node, KeyedNode::RX, e[0]);
        writeKey(*node, KeyedNode::RY, e[1]);
        writeKey(*node, KeyedNode::RZ, e[2]);
    }
}

std::int64_t FbxOutputGlobal::curvesPerFrame() const
{
    // Translation and rotation of every node: the segments the pose holds
    // and the finger nodes.
    if (!host.hasBody())
        return 0;
    const std::int64_t segments = host.pose(host.firstFrame()).segmentStateCount();
    const std::int64_t fingers = std::min<std::int64_t>(nodeNames.size() - m_segmentNodes, 2 * kFingerNodesPerHand);
    return 6 * (std::min<std::int64_t>(segments, m_segmentNodes) + fingers);
}
