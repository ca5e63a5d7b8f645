#ifndef BVHOUTPUT_H
#define BVHOUTPUT_H

// The BVH writer: one text file with the skeleton hierarchy built from the
// host's reference pose (HIERARCHY) and one line of channel values per
// exported frame (MOTION). initialize() writes the hierarchy and the motion
// header, exportFrame() one line per taken frame, finalize() corrects the
// frame count and puts the file in place.
//
// Axes: a host vector (x, y, z) is written as scale * (y, z, x); rotations
// are written as the Euler angles (yaw, pitch, roll) of Quaternion::toEuler
// to match the channels "Yrotation Xrotation Zrotation".

#include <abstractkorpose.h>
#include <abstractplugin.h>

#include <davrel_quaternion.h>

#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

class AbstractKorStudioPluginInterface;
class AbstractSettingsSynchronizer;
class QFileDevice;

class BvhOutput : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    enum Preset {
        MotionBuilder = 1,
        StudioMax = 2,
        Poser6 = 3,
    };

    BvhOutput(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~BvhOutput() override;

    bool initialize(const QString& path) override;
    bool exportFrame(int frame) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;

    // The preset a stored "outputPreset" text names; throws DvException 33
    // "Invalid outputPreset: <text>" for any other text.
    static int presetFromText(const QString& text);
    // Name of a hierarchy joint by segment index: body segments from the
    // preset's table, props "Prop1", "Prop2", ...
    static QString segmentName(int segment, int preset);
    // The label (followed by one blank unless it is empty or ends in one)
    // and three numbers in fixed notation with six decimals.
    static std::string writeValues(const std::string& label, double a, double b, double c);

    // Number of joints with rotation channels (the root included).
    int jointCount() const { return int(m_joints.size()); }
    int preset() const { return m_preset; }
    double scale() const { return m_scale; }

private:
    // Orientation of a joint's BVH frame relative to its host segment.
    enum Turn {
        NoTurn = 0,
        RightArmTurn = 1,
        LeftArmTurn = 2,
    };
    struct Joint {
        // 0 the root; 1..99 a segment; 100 + f left, 200 + f right finger f.
        int code = 0;
        // Index of the parent joint in m_joints; -1 for the root.
        int parent = -1;
        Turn turn = NoTurn;
    };

    void loadSettings();
    bool fail(const QString& text);
    void increaseIndent() { m_indentation += ' '; }
    void decreaseIndent()
    {
        if (!m_indentation.empty())
            m_indentation.pop_back();
    }
    Turn turnOf(int segment) const;
    // The OFFSET line of a vector d (host axes, metres) given in the frame of
    // a joint with reference orientation q and turn.
    std::string offsetLine(const DvVector3& d, const DvQuaternion& q, Turn turn) const;
    void addChildren(int segment, int jointIndex, const KorPointPoseObject& points, const KorPoseObject& reference);
    void addFingers(int hand, int handJoint, const KorPointPoseObject& points, const KorPoseObject& reference);
    DvVector3 point(const KorPointPoseObject& points, int index) const;
    bool useThisFrame(int frame);
    // The motion line of a pose into m_line; false when one of its numbers
    // is not finite.
    bool buildLine(const KorPoseObject& pose);
    bool writeText(const std::string& text);
    // The device's error text, or the system's reason for the last failed
    // write when Qt has none.
    QString deviceError() const;
    void discardFile();

    AbstractKorStudioPluginInterface& m_host;
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
    double m_scale = 100.0;
    int m_preset = MotionBuilder;
    bool m_useCalibrationPose = true;
    int m_frameSkip = 0;
    int m_firstFrame = -1;
    // Lines written, and the number announced in the header.
    int m_frameCount = 0;
    int m_announcedFrames = 0;
    // Byte offset of the number after "Frames: " and the width reserved.
    qint64 m_frameCountOffset = 0;
    int m_frameCountWidth = 0;
    // The most lines whose number fits the reserved width.
    long long m_frameCountLimit = 0;
    bool m_initialized = false;
    bool m_hasFingers = false;
    std::string m_indentation;
    QFileDevice* m_file = nullptr;
    QString m_path;
    QList<int> m_parent;
    QList<QList<int>> m_children;
    QList<int> m_jointOrder;
    std::vector<Joint> m_joints;
    std::string m_header;
    QString m_lastError;
    int m_writeErrno = 0;
    davrel::Quaternion m_rightArmTurn;
    davrel::Quaternion m_leftArmTurn;
    // Per frame: each joint's global orientation (BVH frame, host axes).
    std::vector<davrel::Quaternion> m_globals;
    std::string m_line;
    // The line of the last pose written; a frame without a valid pose
    // repeats it (the reference pose's line before the first valid pose).
    std::string m_lastLine;
    KorPoseObject m_reference;
};

#endif // BVHOUTPUT_H
