#ifndef KORXEXPORT_H
#define KORXEXPORT_H

// The KORX writer: writes the host's recording as a KORX file (XML, format
// version 3 or 4). initialize() writes everything up to and including the
// special frames, exportFrame() one frame element per exported frame,
// finalize() closes the document with its integrity value.

#include "emgcollector.h"
#include "korxformat.h"

#include <abstractkorpose.h>
#include <abstractplugin.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

class AbstractKorStudioPluginInterface;
class AbstractSettingsSynchronizer;
class QFileDevice;
class QXmlStreamWriter;

class KorxExport : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    KorxExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~KorxExport() override;

    bool initialize(const QString& fileName) override;
    bool exportFrame(int frame) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;

    // Fixed-point text with `decimals` digits after the point, as
    // QString::number(value, 'f', decimals) writes it ("nan", "inf", "-inf"
    // for values that are not finite). Appends to `out`.
    static void appendFixed(std::string& out, double value, int decimals = 6);
    // The integrity value's text: sign and lower-case hexadecimal magnitude,
    // right-aligned in 8 characters.
    static QString securityCodeText(int32_t value);
    // A host text made safe for XML: characters XML 1.0 does not allow
    // (control characters, lone surrogates, U+FFFE, U+FFFF) are dropped.
    static QString xmlText(const QString& text);
    // A host key as an XML attribute name without namespace prefix: invalid
    // characters become "_", a name that cannot start so or that starts
    // with "xml" gets a leading "_"; empty when nothing usable is left.
    static QString xmlAttributeName(const QString& key);

private:
    bool fail(const QString& text);
    void loadSettings();
    void createPointNameList();
    void writeGlobalComment();
    void writeSubjectComment();
    void writeSegment(int segment);
    void writePoints(int segment);
    void writeSensors();
    void writeSensor(int segment);
    void writeJoints();
    void writeJoint(int joint);
    void writeJointsErgo();
    void writePossibleContacts();
    void writeFingerTrackingSegments();
    void writeFingerTrackingSegment(DvHandId hand, int index);
    void writeFingerTrackingPoints(DvHandId hand, int segment);
    void writeFingerTrackingJoints();
    void writeExternalChannels();
    void writeFramesStart();

    bool useThisFrame(int frame);
    void writeFrame(int frame);
    void writeOrientationData(const KorPoseObject& pose);
    void writePositionData(const KorPoseObject& pose);
    void writeVelocityData(const KorPoseObject& pose);
    void writeAccelerationData(const KorPoseObject& pose);
    void writeAngularVelocityData(const KorPoseObject& pose);
    void writeAngularAccelerationData(const KorPoseObject& pose);
    void writeGlobalPositionData(const KorPoseObject& pose);
    void writeContactData(const KorPoseObject& pose);
    void writeSensorFreeAccelerationData(const KorPoseObject& pose);
    void writeSensorMagneticFieldData(const KorPoseObject& pose);
    void writeSensorOrientationData(const KorPoseObject& pose);
    void writeSensorAccelerationData(const KorPoseObject& pose);
    void writeSensorAngularVelocityData(const KorPoseObject& pose);
    void writeJointAngleData(const KorPoseObject& pose);
    void writeFingerTrackingJointAngleData(const KorPoseObject& pose);
    void writeJointAngleErgoData(const KorPoseObject& pose);
    void writeCenterOfMassData(const KorPoseObject& pose, quint32 actorData);
    void writeFingerTrackingOrientationData(const KorPoseObject& pose);
    void writeFingerTrackingPositionData(const KorPoseObject& pose);
    void writeExternalData(int frame);
    void writeMarker(int frame);
    void writeSecurityCode();

    template <typename Accessor>
    void writeSegmentVectors(KorxElement element, const KorPoseObject& pose, Accessor accessor, bool integrity);
    template <typename Accessor>
    void writeSensorVectors(KorxElement element, quint32 bit, const KorPoseObject& pose, Accessor accessor);
    void writeTextElement(KorxElement element, const std::string& text);
    // Whether every number of an element's text is finite; the first one
    // that is not keeps its place as the export's reason to fail.
    bool numbersAreFinite(const char* element, const std::string& text, int perSegment = 0);
    void writeRawText(const std::string& text);
    // The system's reason for the first write that failed.
    QString writeFailure() const;
    void closeOutput(bool cancel);
    QString segmentName(int segment) const;
    QString connectorText(const QString& segment, const TavPointArray& points, int point) const;
    void appendVector(std::string& out, const DvVector& v);

    AbstractKorStudioPluginInterface& m_host;
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
    int32_t m_securityCode = 0;
    int m_frameSkip = 0;
    int m_referenceFrame = -1;
    int m_exportedFrameRate = 0;
    bool m_includeExternalData = false;
    EmgCollector m_collector;
    int m_korxVersion = 0;
    quint32 m_actorDataFlags = 0;
    quint32 m_segmentDataFlags = 0;
    quint32 m_sensorDataFlags = 0;
    QFileDevice* m_outputFile = nullptr;
    // Every write goes through it to m_outputFile (Qt children of this).
    QIODevice* m_sink = nullptr;
    QXmlStreamWriter* m_writer = nullptr;
    QList<QStringList> m_pointNames;

    QString m_fileName;
    bool m_rawWriteFailed = false;
    // What was about to be written when a number was not finite, and the
    // frame being written (-3 and -2 for the special poses).
    QString m_nonFinite;
    int m_writingFrame = 0;
    QString m_lastError;
    QStringList m_segmentNames;
    // Scratch texts, reused from frame to frame.
    std::string m_text;
    std::string m_text2;
    std::vector<double> m_values;
};

#endif // KORXEXPORT_H
