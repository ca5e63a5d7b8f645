#include "fbxoutputlocal.h"

#include "posetransformfbx.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_vector3.h>

#include <exception>
#include <vector>

using namespace fbxkit;

FbxOutputLocal::FbxOutputLocal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : DvFbxOutput(host, synchronizer)
{
}

FbxOutputLocal::~FbxOutputLocal() = default;

bool FbxOutputLocal::initScene(const QString& rootName)
{
    if (!host.hasBody())
        return initObjectScene(rootName, false);
    if (!rangeHoldsValidPose())
        return false;
    const KorPoseObject calibration = host.nullPose();
    poseTransform = new PoseTransformFbx(calibration, host.jointInfoList(), naming);
    warnOfPropsLeftOut();

    const QByteArray rootUtf8 = rootName.toUtf8();
    FbxSkeleton* rootSkeleton = FbxSkeleton::Create(manager, rootUtf8.constData());
    FbxNode* root = FbxNode::Create(manager, rootUtf8.constData());
    rootSkeleton->SetSkeletonType(FbxSkeleton::eRoot);
    root->SetNodeAttribute(rootSkeleton);
    root->LclTranslation.Set(FbxDouble3(0, 0, 0));
    root->LclRotation.Set(FbxDouble3(0, 0, 0));
    scene->GetRootNode()->AddChild(root);

    // The bone model's own count and slots: every bone it has gets a node,
    // and no slot lies beyond the table.
    std::vector<FbxNode*> nodes(std::size_t(poseTransform->slotCount()), nullptr);
    nodeNames.clear();
    // Without a calibration pose the bones rest at zero.
    if (calibration.hasPose())
        poseTransform->transform(calibration);
    const int count = int(poseTransform->getSegmentCount());
    davrel::Vector3 translation, rotation;
    const double s = outputScale;
    for (int i = 0; i < count; ++i) {
        QString name;
        int index = -1, parent = -1;
        poseTransform->getSegmentMeta(i, name, index, parent);
        poseTransform->getSegmentPose(i, translation, rotation);
        nodeNames.append(name);
        const QByteArray utf8 = name.toUtf8();
        FbxSkeleton* skeleton = FbxSkeleton::Create(manager, utf8.constData());
        FbxNode* node = FbxNode::Create(manager, utf8.constData());
        if (index >= 0 && index < int(nodes.size()))
            nodes[std::size_t(index)] = node;
        node->LclTranslation.Set(FbxDouble3(s * translation[0], s * translation[1], s * translation[2]));
        node->LclRotation.Set(FbxDouble3(rotation[0], rotation[1], rotation[2]));
        // A parent without a node (a prop held by a prop that has no bone)
        // leaves the bone under the root.
        FbxNode* parentNode = parent >= 0 && parent < int(nodes.size()) && nodes[std::size_t(parent)]
                                  ? nodes[std::size_t(parent)]
                                  : root;
        skeleton->SetSkeletonType(FbxSkeleton::eLimbNode);
        node->SetNodeAttribute(skeleton);
        node->SetTransformationInheritType(FbxTransform::eInheritRSrs);
        parentNode->AddChild(node);
    }
    return true;
}

void FbxOutputLocal::warnOfPropsLeftOut()
{
    // The rig keeps the bone model's prop slots; the props after them get
    // no bone, and the export says which.
    const QStringList names = host.segmentNames();
    QStringList leftOut;
    for (int s = PoseTransformFbx::kFirstProp + PoseTransformFbx::kPropSlots; s < names.size(); ++s)
        if (host.isProp(s))
            leftOut << names[s];
    if (leftOut.isEmpty())
        return;
    host.logToWindow(0, 2,
                     tr("The FBX Skeleton rig carries at most %1 props: %2 of this take's are left out (%3). The "
                        "Nodes preset keeps every prop.")
                         .arg(PoseTransformFbx::kPropSlots)
                         .arg(leftOut.size())
                         .arg(leftOut.join(QStringLiteral(", "))),
                     500, DvTimeStamp_now());
}

void FbxOutputLocal::keyPose(const KorPoseObject& pose)
{
    if (!poseTransform)
        return;
    // A frame keys the first bone's translation and every bone's rotation.
    poseTransform->transform(pose, PoseTransformFbx::KeyedValues);
    const int count = int(std::min<std::int64_t>(poseTransform->getSegmentCount(), nodeNames.size()));
    // (A pose without the root's position fails here, as the conversion does.)
    const davrel::Vector3 p0(pose.pos_g(0));
    davrel::Vector3 translation, rotation;
    const double s = outputScale;
    for (int i = 0; i < count; ++i) {
        if (i == 0)
            poseTransform->getSegmentPose(i, translation, rotation);
        const davrel::Vector3& turn = i == 0 ? rotation : poseTransform->segmentRotation(i);
        KeyedNode* node = keyedNode(i);
        if (!node)
            continue;
        if (i == 0) {
            if (walkOnTheSpot) {
                const davrel::Vector3 pelvis(pose.pos_g(0));
                writeKey(*node, KeyedNode::TX, s * (pelvis[1] - p0[1]));
                writeKey(*node, KeyedNode::TY, s * translation[1]);
                writeKey(*node, KeyedNode::TZ, s * (pelvis[0] - p0[0]));
            } else {
                writeKey(*node, KeyedNode::TX, s * translation[0]);
                writeKey(*node, KeyedNode::TY, s * translation[1]);
                writeKey(*node, KeyedNode::TZ, s * translation[2]);
            }
        }
        writeKey(*node, KeyedNode::RX, turn[0]);
        writeKey(*node, KeyedNode::RY, turn[1]);
        writeKey(*node, KeyedNode::RZ, turn[2]);
    }
}
 
std::int64_t FbxOutputLocal::curvesPerFrame() const
{
    // Every bone's rotation and the first bone's translation.
    if (!host.hasBody() || nodeNames.isEmpty())
        return 0;
    return 3 * std::int64_t(nodeNames.size()) + 3;
}
