// The plug-in framework's inline behaviour: frame selection, the defaults of
// the host interface and the factories, the empty pose holders, the
// importer's abort flag and the version text.

#include <korframework.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <type_traits>
#include <vector>

namespace {

// ---- frame skip -----------------------------------------------------------

struct SkipCase {
    int frameSkip;
    std::vector<int> offered;
    std::vector<int> exported;
};

TEST(FrameSkip, Table)
{
    const SkipCase cases[] = {
        {0, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {2, {10, 11, 12, 13, 14, 15, 16, 17}, {10, 13, 16}},
        {4, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {7, 12, 17}},
        // A negative frame first is exported and sets no reference.
        {3, {-1, 5, 6, 7, 8, 9}, {-1, 5, 9}},
        // A skip below 0 counts as 0.
        {-1, {3, 4, 5}, {3, 4, 5}},
        {-7, {0, 1}, {0, 1}},
        // Frames before the reference: the remainder keeps the dividend's sign.
        {1, {4, 2, 3, 1, 0}, {4, 2, 0}},
        // Extreme frame numbers do not overflow.
        {2, {2147483647, -2147483647, -2147483647 - 1}, {2147483647, -2147483647 - 1}},
    };
    for (const SkipCase& c : cases) {
        FrameSkipRule rule(c.frameSkip);
        std::vector<int> exported;
        for (int f : c.offered)
            if (rule.useFrame(f))
                exported.push_back(f);
        EXPECT_EQ(exported, c.exported) << "frameSkip " << c.frameSkip;
    }
}

TEST(FrameSkip, ReferenceStaysUnsetForNegativeFrame)
{
    FrameSkipRule rule(2);
    EXPECT_TRUE(rule.useFrame(-1));
    EXPECT_EQ(rule.reference(), -1);
    EXPECT_TRUE(rule.useFrame(4));
    EXPECT_EQ(rule.reference(), 4);
    EXPECT_EQ(FrameSkipRule(-5).frameSkip(), 0);
}

// ---- host interface defaults -------------------------------------------------

class MinimalHost : public AbstractKorStudioPluginInterface
{
public:
    bool hasBody() override { return true; }
    int biomechanicalModel() override { return 0; }
    KorPoseObject pose(int) override { return KorPoseObject(); }
    KorPointPoseObject pointPose(const KorPoseObject&, int) override { return KorPointPoseObject(); }
    QString applicationVersion() override { return QString(); }
    QString applicationBuild() override { return QString(); }
    QString configuration() override { return QString(); }
    QString userScenario() override { return QString(); }
    void setTimeCodeSynchronization(const DvTimeStamp&, const DvTimeStamp&) override {}
    AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>&, const QMap<QString, QString>&,
                                                   QObject*) override
    {
        return nullptr;
    }
    void logToWindow(int, int, const QString&, int, const DvTimeStamp&) override {}
    int createLogWindow(const QString&, int) override { return 0; }
};

TEST(HostInterface, DefaultBodies)
{
    MinimalHost minimal;
    const AbstractKorStudioPluginInterface& host = minimal;
    EXPECT_EQ(host.segmentCount(), 0);
    EXPECT_EQ(host.sensorCount(), 0);
    EXPECT_TRUE(host.segmentNames().isEmpty());
    EXPECT_FALSE(host.isProp(0));
    EXPECT_FALSE(host.isProp(22));
    EXPECT_TRUE(host.isProp(23));
    EXPECT_EQ(host.frameCount(), 0);
    EXPECT_EQ(host.firstFrame(), 0);
    EXPECT_EQ(host.lastFrame(), 0);
    EXPECT_EQ(host.frameRate(), 0.0);
    EXPECT_FALSE(host.nullPose().hasPose());
    EXPECT_FALSE(host.tPose().hasPose());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = host.recordStartTime().toMSecsSinceEpoch();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    EXPECT_TRUE(host.filename().isEmpty());
    EXPECT_EQ(host.availableSegmentData().toInt(), 0u);
    EXPECT_EQ(host.availableSensorData(0).toInt(), 0u);
    EXPECT_EQ(host.availableJointData().toInt(), 0u);
    EXPECT_EQ(host.availableActorData().toInt(), 0u);
    EXPECT_TRUE(host.userComment().isEmpty());
    EXPECT_TRUE(host.subjectName().isEmpty());
    EXPECT_FALSE(host.subjectColor().isValid());
    EXPECT_TRUE(host.processingQuality().isEmpty());
    const TavPointArray points = host.pointInfoList(3);
    EXPECT_EQ(points.size(), 0u);
    EXPECT_EQ(points.descriptor, &g_TavPointArrayDescriptor);
    const TavJointArray joints = host.jointInfoList();
    EXPECT_EQ(joints.size(), 0u);
    EXPECT_EQ(joints.descriptor, &g_TavJointArrayDescriptor);
    EXPECT_TRUE(host.markerText(0).isEmpty());
    EXPECT_TRUE(host.fingerTrackingSegmentName(DvHandId_Left, 0).isEmpty());
    EXPECT_EQ(host.fingerPointInfoList(DvHandId_Right, 1).size(), 0u);
    EXPECT_EQ(host.fingerTrackingJointInfoList(DvHandId_Left).size(), 0u);
    EXPECT_TRUE(host.externalChannelNames().isEmpty());
    EXPECT_TRUE(host.externalChannelInfo(0).isEmpty());
    EXPECT_TRUE(host.externalData(0).isEmpty());
    EXPECT_EQ(host.externalDataCount(), 0);
    EXPECT_EQ(minimal.setFrameGrabberEnabled(true, 640, 480), 0);
    unsigned char buffer[4] = {1, 2, 3, 4};
    minimal.blitFrameToBuffer(0, buffer);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    minimal.logUsageEvent(QStringLiteral("x"));
}

// ---- data kinds ----------------------------------------------------------------

TEST(DataType, BitValues)
{
    const std::pair<DataType, quint32> table[] = {
        {DataType::Acceleration, 0x1},          {DataType::Orientation, 0x2},
        {DataType::Position, 0x4},              {DataType::AngularAcceleration, 0x8},
        {DataType::Velocity, 0x10},             {DataType::AngularVelocity, 0x20},
        {DataType::MagneticField, 0x40},        {DataType::JointAngles, 0x80},
        {DataType::CenterOfMass, 0x100},        {DataType::JointAnglesXzy, 0x1000},
        {DataType::TimeCode, 0x4000},           {DataType::FreeAcceleration, 0x8000},
        {DataType::FootContacts, 0x10000},      {DataType::FingerTracking, 0x40000},
        {DataType::ErgonomicJointAngles, 0x80000}, {DataType::GlobalPosition, 0x200000},
        {DataType::CenterOfMassVelocity, 0x2000000}, {DataType::CenterOfMassAcceleration, 0x4000000},
        {DataType::ExternalData, 0x8000000},
    };
    for (const auto& row : table)
        EXPECT_EQ(DataTypes(row.first).toInt(), row.second);
    const DataTypes mask = DataType::Orientation | DataType::Position;
    EXPECT_TRUE(mask.testFlag(DataType::Orientation));
    EXPECT_FALSE(mask.testFlag(DataType::Velocity));
    EXPECT_EQ(mask.toInt(), 0x6u);
}

// ---- pose holders ------------------------------------------------------------

static_assert(!std::is_copy_constructible<KorPoseObject>::value, "holders are moved, never copied");
static_assert(!std::is_copy_assignable<KorPoseObject>::value, "holders are moved, never copied");
static_assert(std::is_nothrow_move_constructible<KorPoseObject>::value, "holders move without throwing");
static_assert(!std::is_copy_constructible<KorPointPoseObject>::value, "holders are moved, never copied");
static_assert(std::is_nothrow_move_constructible<KorPointPoseObject>::value, "holders move without throwing");

TEST(PoseHolder, EmptyHolderAnswersZeros)
{
    const KorPoseObject empty;
    EXPECT_FALSE(empty.hasPose());
    EXPECT_EQ(empty.segmentStateCount(), 0);
    const DvQuaternion q = empty.q_gb(0, PoseBaseDefault);
    EXPECT_EQ(q.w, 0.0);
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_EQ(q.z, 0.0);
    const DvQuaternion qs = empty.q_s(3);
    EXPECT_EQ(qs.w, 0.0);
    EXPECT_EQ(empty.pos_g(0).size, 0u);
    EXPECT_EQ(empty.pos_g(0).data, nullptr);
    EXPECT_EQ(empty.acc_s(0).size, 0u);
    EXPECT_EQ(empty.jointAngles(0).size, 0u);
    EXPECT_EQ(empty.jointAnglesErgo(ErgoIdx_T8_Head).size, 0u);
    EXPECT_EQ(empty.centerOfMassPos(true).size, 0u);
    EXPECT_EQ(empty.globalPostion().size, 0u);
    EXPECT_EQ(empty.fingerTrackingJointAngles(DvHandId_Left, 0).size, 0u);
    EXPECT_EQ(empty.contacts().size(), 0u);
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.hasFingerTrackingData());
    EXPECT_EQ(empty.frameIndex(), 0);
    EXPECT_EQ(empty.frameTime(), 0);
    EXPECT_EQ(empty.jointCount(), 0);
    EXPECT_EQ(empty.absoluteTime(), 0);
    EXPECT_EQ(empty.footContacts(), 0);
    EXPECT_EQ(empty.poseOffset().first, 0);
    EXPECT_FALSE(empty.clone(nullptr));

    const TavSegmentPose& fallback = empty.fingerTrackingData(DvHandId_Left, 5);
    EXPECT_EQ(fallback.orientation.w, 1.0);
    EXPECT_EQ(fallback.orientation.x, 0.0);
    EXPECT_EQ(fallback.orientation.y, 0.0);
    EXPECT_EQ(fallback.orientation.z, 0.0);
    EXPECT_EQ(fallback.position.size, 3u);
    EXPECT_EQ(fallback.position.data, fallback.position.values);
    EXPECT_EQ(fallback.position[0], 0.0);
    EXPECT_EQ(fallback.position[1], 0.0);
    EXPECT_EQ(fallback.position[2], 0.0);
    // One shared object for every hand and index.
    EXPECT_EQ(&fallback, &empty.fingerTrackingData(DvHandId_Right, 0));
}

TEST(PoseHolder, EmptyPointHolderAnswersZeroVector)
{
    const KorPointPoseObject empty;
    for (int index : {0, 1, 22, 37, 1000, -1}) {
        const DvVector3 p = empty.pointData(index);
        EXPECT_EQ(p.size, 3u);
        EXPECT_EQ(p.data, p.values) << "the copy is bound to its own storage";
        EXPECT_EQ(p[0], 0.0);
        EXPECT_EQ(p[1], 0.0);
        EXPECT_EQ(p[2], 0.0);
    }
    EXPECT_EQ(empty.fingerTrackingPoints(DvHandId_Left).size(), 0u);
}

// A pose that counts its destructions and has no finger data.
class CountingPose : public AbstractKorPose
{
public:
    explicit CountingPose(int* deaths) : m_deaths(deaths) {}
    ~CountingPose() override { ++*m_deaths; }
    std::unique_ptr<AbstractKorPose> clone(const Actor*) const override
    {
        return std::unique_ptr<AbstractKorPose>(new CountingPose(m_deaths));
    }
    bool isValid() const override { return true; }
    int frameIndex() const override { return 7; }
    int frameTime() const override { return 70; }
    int jointCount() const override { return 0; }
    DvTimeStamp absoluteTime() const override { return 0; }
    int segmentStateCount() const override { return 23; }
    DvQuaternion q_gb(int, PoseBase) const override { return DvQuaternion{1, 0, 0, 0}; }
    DvVector pos_g(int) const override { return DvVector(); }
    DvVector vel_g(int) const override { return DvVector(); }
    DvVector acc_g(int) const override { return DvVector(); }
    DvVector angvel_g(int) const override { return DvVector(); }
    DvVector angacc_g(int) const override { return DvVector(); }
    DvVector acc_s(int) const override { return DvVector(); }
    DvVector angvel_s(int) const override { return DvVector(); }
    DvVector mag_s(int) const override { return DvVector(); }
    DvQuaternion q_s(int) const override { return DvQuaternion{1, 0, 0, 0}; }
    DvVector accG_s(int) const override { return DvVector(); }
    DvVector velG_s(int) const override { return DvVector(); }
    DvVector posG_s(int) const override { return DvVector(); }
    DvVector jointAngles(int) const override { return DvVector(); }
    DvVector jointAnglesXzy(int) const override { return DvVector(); }
    DvVector jointAnglesErgo(ErgoIdx) const override { return DvVector(); }
    DvVector jointAnglesErgoXzy(ErgoIdx) const override { return DvVector(); }
    DvVector centerOfMassPos(bool) const override { return DvVector(); }
    DvVector centerOfMassVel(bool) const override { return DvVector(); }
    DvVector centerOfMassAcc(bool) const override { return DvVector(); }
    TavLocationArray contacts() const override { return TavLocationArray(); }
    int footContacts() const override { return 0; }
    DvVector globalPostion() const override { return DvVector(); }
    KorPoseOffset poseOffset() const override { return KorPoseOffset(); }
    void setPoseOffset(const KorPoseOffset&) override {}
    const KorPose& pose() const override { return *reinterpret_cast<const KorPose*>(this); }
    KorPose& pose() override { return *reinterpret_cast<KorPose*>(this); }
    const TavSegmentPose& fingerTrackingData(DvHandId, int) const override
    {
        ADD_FAILURE() << "asked a pose without finger data for finger data";
        return m_finger;
    }
    DvVector fingerTrackingJointAngles(DvHandId, int) const override { return DvVector(); }
    DvVector fingerTrackingJointAnglesXzy(DvHandId, int) const override { return DvVector(); }
    bool hasFingerTrackingData() const override { return false; }

private:
    int* m_deaths;
    TavSegmentPose m_finger;
};

TEST(PoseHolder, PoseWithoutFingerDataYieldsFallback)
{
    int deaths = 0;
    {
        const KorPoseObject holder(new CountingPose(&deaths));
        EXPECT_EQ(holder.segmentStateCount(), 23);
        const TavSegmentPose& f = holder.fingerTrackingData(DvHandId_Right, 3);
        EXPECT_EQ(f.orientation.w, 1.0);
        EXPECT_EQ(f.position[0], 0.0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(PoseHolder, MovedHoldersDeleteOnce)
{
    int deaths = 0;
    {
        KorPoseObject a(new CountingPose(&deaths));
        KorPoseObject b(std::move(a));
        EXPECT_FALSE(a.hasPose());
        EXPECT_EQ(b.frameIndex(), 7);
        KorPoseObject c;
        c = std::move(b);
        EXPECT_EQ(c.frameTime(), 70);
        c = KorPoseObject(new CountingPose(&deaths));
        EXPECT_EQ(deaths, 1) << "assignment deletes the pose held before";
        std::unique_ptr<AbstractKorPose> clone = c.clone(nullptr);
        ASSERT_TRUE(clone);
    }
    EXPECT_EQ(deaths, 3);
}

TEST(ExternalData, EmptyValuesIsValidRecord)
{
    ExternalData e;
    EXPECT_EQ(e.channel, 0);
    EXPECT_EQ(e.sample, 0);
    EXPECT_EQ(e.values.size, 0u);
    e.channel = 2;
    e.sample = 123456789012LL;
    const double v[2] = {1.5, -2.5};
    e.values = DvVector(2, v);
    const ExternalData copy = e;
    EXPECT_EQ(copy.channel, 2);
    EXPECT_EQ(copy.sample, 123456789012LL);
    ASSERT_EQ(copy.values.size, 2u);
    EXPECT_NE(copy.values.data, e.values.data);
    EXPECT_EQ(copy.values.data[1], -2.5);
}

TEST(Enumerations, Values)
{
    EXPECT_EQ(int(PoseBaseDefault), 0);
    EXPECT_EQ(int(PoseBaseKorx3), 1);
    const int ergo[] = {ErgoIdx_T8_Head, ErgoIdx_T8_LeftUpperArm, ErgoIdx_T8_RightUpperArm,
                        ErgoIdx_Pelvis_T8, ErgoIdx_Vertical_Pelvis, ErgoIdx_Vertical_T8};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ergo[i], i);
    EXPECT_EQ(int(DvHandId_Left), 0);
    EXPECT_EQ(int(DvHandId_Right), 1);
    EXPECT_EQ(sizeof(KorPoseOffset), 8u);
}

// ---- importer and factories ------------------------------------------------------

class MinimalImporter : public AbstractImporter
{
public:
    bool initialize(const QString&, AbstractImportProgressReporter*) override { return false; }
    double frameRate() const override { return 0; }
    int frameCount() const override { return 0; }
    bool finalize(bool) override { return true; }
    bool getNullPose(TavPose&) const override { return false; }
    bool getTPose(TavPose&) const override { return false; }
    bool getPose(TavPose&, int) const override { return false; }
    bool getSampleData(TavSensorKinematicsArray&, int) const override { return false; }
    bool getJointAngles(DvMatrix&, int) const override { return false; }
    bool getJointAnglesXzy(DvMatrix&, int) const override { return false; }
    bool getCenterOfMass(TavKinematicState&, int) const override { return false; }
    bool getGlobalPosition(DvVector&, int) const override { return false; }
    bool getExternalChannelAttributes(QList<QXmlStreamAttributes>&) override { return false; }
    bool takePose(TavPose&, int) override { return false; }
    bool takeSampleData(TavSensorKinematicsArray&, int) override { return false; }
    bool takeJointAngles(DvMatrix&, int) override { return false; }
    bool takeJointAnglesXzy(DvMatrix&, int) override { return false; }
    bool takeCenterOfMass(TavKinematicState&, int) override { return false; }
    bool takeGlobalPosition(DvVector&, int) override { return false; }
    bool takeExternalData(ExternalData&, int, int) override { return false; }
    QMap<QString, QVariant> getOriginalExporterSettings() override { return {}; }
    TavJointArray jointInfoList() const override { return {}; }
    TavPointArray pointInfoList(int) const override { return {}; }
    QStringList segmentNames() const override { return {}; }
    QStringList fingerTrackingSegmentNames(DvHandId) const override { return {}; }
    TavPointArray fingerTrackingPointInfoList(DvHandId, int) const override { return {}; }
    QList<int> sensorIndexList() const override { return {}; }
    QString userComment() const override { return {}; }
    QString subjectName() const override { return {}; }
    QColor subjectColor() const override { return {}; }
    QString processingQuality() const override { return {}; }
    QDateTime recordingTime() const override { return {}; }
    QString originalFilename() const override { return {}; }
    QString configuration() const override { return {}; }
    QString userScenario() const override { return {}; }
    int getBiomechanicalModel() const override { return 0; }
    DataTypes availableActorData() const override { return {}; }
    DataTypes availableActorMetadata() const override { return {}; }
    DataTypes availableSegmentData() const override { return {}; }
    DataTypes availableSensorData(int) const override { return {}; }
    DataTypes availableJointData() const override { return {}; }
    DataTypes availableFrameData() const override { return {}; }
    QString korVersion() const override { return {}; }
    QString recordingBuild() const override { return {}; }
    TavMarkerArray markers() const override { return {}; }
    QString lastError() const override { return {}; }
    QString lastWarning() const override { return {}; }
    PoseBase poseBase() const override { return PoseBaseDefault; }
};

TEST(Importer, AbortFlag)
{
    MinimalImporter importer;
    EXPECT_FALSE(importer.isAborting());
    importer.abort(true);
    EXPECT_TRUE(importer.isAborting());
    importer.abort(false);
    EXPECT_FALSE(importer.isAborting());
    importer.AbstractImporter::abort(true);
    EXPECT_TRUE(importer.AbstractImporter::isAborting());
}

class MinimalExporterFactory : public AbstractExporterFactory
{
public:
    void initializePlugin(AbstractKorStudioPluginInterface&) override {}
    QString orgName() const override { return QStringLiteral("Minimal"); }
    QString trName() const override { return QStringLiteral("Minimal"); }
    QString version() const override { return korPluginVersionText(); }
    AbstractOptionsPage* optionsPage() override { return nullptr; }
    QString extension() const override { return QStringLiteral("min"); }
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface&) const override { return nullptr; }
};

class MinimalImporterFactory : public AbstractImporterFactory
{
public:
    void initializePlugin(AbstractKorStudioPluginInterface&) override {}
    QString orgName() const override { return QString(); }
    QString trName() const override { return QString(); }
    QString version() const override { return QString(); }
    AbstractOptionsPage* optionsPage() override { return nullptr; }
    QString extension() const override { return QStringLiteral("korx"); }
    AbstractImporter* create(QObject*) override { return new MinimalImporter; }
};

class MinimalGenericFactory : public AbstractGenericPluginFactory
{
public:
    void initializePlugin(AbstractKorStudioPluginInterface&) override {}
    void startPlugin(AbstractKorStudioPluginInterface&) override {}
    void stopPlugin() override {}
    QString orgName() const override { return QString(); }
    QString trName() const override { return QString(); }
    QString version() const override { return QString(); }
    AbstractOptionsPage* optionsPage() override { return nullptr; }
    void terminate() override {}
};

TEST(Factory, Defaults)
{
    MinimalExporterFactory exporter;
    MinimalHost host;
    exporter.startPlugin(host);
    exporter.stopPlugin();
    exporter.onHardwareStatusChanged(AbstractPluginFactory::HardwareConnected);
    exporter.onRecordingStarted();
    exporter.onRecordingStopped();
    EXPECT_EQ(exporter.type(), 1);
    EXPECT_EQ(exporter.settingsSynchronizer(), nullptr);
    EXPECT_TRUE(exporter.menuEntry().isEmpty());
    EXPECT_TRUE(exporter.supportsBatchExporting());
    EXPECT_TRUE(exporter.supportsParallelExporting());
    EXPECT_FALSE(exporter.supportsObjectExporting());
    EXPECT_TRUE(exporter.supportsMultipleExports());
    EXPECT_EQ(MinimalImporterFactory().type(), 2);
    EXPECT_EQ(MinimalGenericFactory().type(), 0);
    MinimalImporterFactory importerFactory;
    std::unique_ptr<AbstractImporter> importer(importerFactory.create(nullptr));
    EXPECT_FALSE(importer->isAborting());
}

TEST(Version, Text)
{
    EXPECT_EQ(korPluginVersionText(),
              QStringLiteral("2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"));
    EXPECT_EQ(MinimalExporterFactory().version(), korPluginVersionText());
}

TEST(InterfaceIds, Texts)
{
    EXPECT_STREQ(KOR_IID_PLUGINFACTORY, "com.davrel.kor.pluginfactory/1.0");
    EXPECT_STREQ(KOR_IID_EXPORTERFACTORY, "com.davrel.kor.plugin.exporter/1.0");
    EXPECT_STREQ(KOR_IID_IMPORTERFACTORY, "com.davrel.kor.plugin.importer/1.0");
    EXPECT_STREQ(KOR_IID_GENERICFACTORY, "com.davrel.kor.plugin.generic/1.0");
    EXPECT_STREQ(KOR_IID_OPTIONSPAGE, "com.davrel.kor.optionspage/1.0");
    EXPECT_STREQ(qobject_interface_iid<AbstractPluginFactory*>(), KOR_IID_PLUGINFACTORY);
    EXPECT_STREQ(qobject_interface_iid<AbstractExporterFactory*>(), KOR_IID_EXPORTERFACTORY);
    EXPECT_STREQ(qobject_interface_iid<AbstractImporterFactory*>(), KOR_IID_IMPORTERFACTORY);
    EXPECT_STREQ(qobject_interface_iid<AbstractGenericPluginFactory*>(), KOR_IID_GENERICFACTORY);
    EXPECT_STREQ(qobject_interface_iid<AbstractOptionsPage*>(), KOR_IID_OPTIONSPAGE);
}

} // namespace
