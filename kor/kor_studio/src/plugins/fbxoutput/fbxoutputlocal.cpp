#include "fbxoutputlocal.h"

#include "posetransformfbx.h"
#include "rotationkeys.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_vector3.h>

#include <algorithm>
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
    rotationKeysTried = false;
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

void FbxOutputLocal::rootTranslation(const KorPoseObject& pose, const davrel::Vector3& p0, double out[3]) const
{
    davrel::Vector3 translation, rotation;
    poseTransform->getSegmentPose(0, translation, rotation);
    const double s = outputScale;
    if (walkOnTheSpot) {
        const davrel::Vector3 pelvis(pose.pos_g(0));
        out[0] = s * (pelvis[1] - p0[1]);
        out[1] = s * translation[1];
        out[2] = s * (pelvis[0] - p0[0]);
    } else {
        out[0] = s * translation[0];
        out[1] = s * translation[1];
        out[2] = s * translation[2];
    }
}

void FbxOutputLocal::startRotationKeys()
{
    rotationKeysTried = true;
    const int workers = RotationKeys::workersToUse();
    KeyedNode* root = keyedNode(0);
    if (workers == 0 || !root)
        return;
    const int count = int(std::min<std::int64_t>(poseTransform->getSegmentCount(), nodeNames.size()));
    RotationKeys::Curves translation;
    std::vector<RotationKeys::Curves> rotations;
    std::vector<RotationKeys::Turn> turns;
    for (int axis = 0; axis < 3; ++axis)
        translation.xyz[axis] = root->curves[KeyedNode::TX + axis];
    for (int i = 0; i < count; ++i) {
        KeyedNode* node = keyedNode(i);
        if (!node)
            continue;
        // The bone's turn, as the bone model works it out.
        const int slot = poseTransform->slotOfBone(i);
        if (slot < 0)
            return;
        RotationKeys::Curves c;
        for (int axis = 0; axis < 3; ++axis)
            c.xyz[axis] = node->curves[KeyedNode::RX + axis];
        rotations.push_back(c);
        turns.push_back(RotationKeys::Turn{slot, poseTransform->parentSlotOf(slot)});
    }
    if (!RotationKeys::usable(translation, rotations))
        return;
    constexpr int kFramesPerBlock = 1024;
    rotationKeys = std::make_unique<RotationKeys>(translation, std::move(rotations), std::vector<RotationKeys::Curves>(),
                                                  std::move(turns), std::size_t(poseTransform->slotCount()), workers,
                                                  kFramesPerBlock);
}

void FbxOutputLocal::keyPose(const KorPoseObject& pose)
{
    if (!poseTransform)
        return;
    if (rotationKeys) {
        // A frame for the workers: every bone oriented, after the last key.
        if (keyTime->Get() > lastKeyTime.Get() && poseTransform->orientsEveryBone(pose.segmentStateCount())) {
            // (A pose without the root's position fails here, as the conversion does.)
            poseTransform->transform(pose, PoseTransformFbx::KeyedGlobals);
            double t[3];
            // The root's position is read again only where the translation
            // takes it (walking on the spot).
            rootTranslation(pose, walkOnTheSpot ? davrel::Vector3(pose.pos_g(0)) : davrel::Vector3(), t);
            const davrel::Quaternion* globals = poseTransform->globalsBySlot();
            std::copy(globals, globals + poseTransform->slotCount(), rotationKeys->addFrame(*keyTime, t).orientations);
            lastKeyTime = *keyTime;
            return;
        }
        // Any other frame, and every frame after it, is keyed here, after
        // the workers' keys.
        rotationKeys->finish();
        rotationKeys.reset();
        poseTransform->settleRotations();
    }
    // A frame keys the first bone's translation and every bone's rotation.
    poseTransform->transform(pose, PoseTransformFbx::KeyedValues);
    const davrel::Vector3 p0(pose.pos_g(0));
    const int count = int(std::min<std::int64_t>(poseTransform->getSegmentCount(), nodeNames.size()));
    for (int i = 0; i < count; ++i) {
        KeyedNode* node = keyedNode(i);
        if (!node)
            continue;
        if (i == 0) {
            double t[3];
            rootTranslation(pose, p0, t);
            writeKey(*node, KeyedNode::TX, t[0]);
            writeKey(*node, KeyedNode::TY, t[1]);
            writeKey(*node, KeyedNode::TZ, t[2]);
        }
        const davrel::Vector3& turn = poseTransform->segmentRotation(i);
        writeKey(*node, KeyedNode::RX, turn[0]);
        writeKey(*node, KeyedNode::RY, turn[1]);
        writeKey(*node, KeyedNode::RZ, turn[2]);
    }
    lastKeyTime = *keyTime;
    if (!rotationKeysTried)
        startRotationKeys();
}
 
std::int64_t FbxOutputLocal::curvesPerFrame() const
{
    // Every bone's rotation and the first bone's translation.
    if (!host.hasBody() || nodeNames.isEmpty())
        return 0;
    return 3 * std::int64_t(nodeNames.size()) + 3;
}
