#ifndef SHEETEXPORT_H
#define SHEETEXPORT_H

// The spreadsheet exporter: streams each kind of motion data, row by row,
// into a worksheet file of its own inside a private temporary folder beside
// the target, and packs the worksheets with the workbook parts into an xlsx
// file in finalize(). The package is written under a temporary name and
// renamed over the target only when complete, so an existing file survives
// a failed or aborted export.
//
// Driven by the host: initialize(fileName) once, exportFrame(frame) for
// every frame of the export range, finalize(aborted) once.

#include "emgcollector.h"

#include <abstractkorstudioplugininterface.h>
#include <abstractplugin.h>

#include "sheetstream.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

class SheetExport : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    // The 18 data sheets, in sheet order (index into sheetFiles).
    enum DataSheet {
        SegmentOriQuat,
        SegmentOriEuler,
        SegmentPos,
        SegmentVel,
        SegmentAcc,
        SegmentAngVel,
        SegmentAngAcc,
        JointAngles,
        JointAnglesXzy,
        ErgJointAngles,
        ErgJointAnglesXzy,
        CenterOfMass,
        GlobalPosition,
        ExternalDataSheet,
        SensorFreeAcc,
        SensorMagField,
        SensorOri,
        SensorOriEuler,
        DataSheetCount
    };
    static constexpr int kMarkersSwitch = 0;

    // Settings key and workbook title of a data sheet.
    static const char* dataSheetKey(int sheet);
    static const char* dataSheetTitle(int sheet);

    SheetExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~SheetExport() override;

    bool initialize(const QString& fileName) override;
    bool exportFrame(int frame) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;

    // Closes every open sheet file and removes the temporary folder; may run
    // more than once.
    void cleanup();
    void loadSettings();
    bool useThisFrame(int frame);

    // The temporary folder of the running export (ends with a slash), empty
    // when there is none.
    QString temporaryFolder() const { return tempFolder; }
    QString outputFileName() const { return fileName; }

    // Cell writers over the shared-string table.
    void newRow(SheetStream& file, int row, int spans, bool closePrevious);
    void writeInt(SheetStream& file, int row, int column, int value);
    void writeNumber(SheetStream& file, int row, int column, double value);
    void writeString(SheetStream& file, int row, int column, const QString& text);
    void writeVec(SheetStream& file, int row, int index, const DvVector& vector);
    void writeQuat(SheetStream& file, int row, int index, const DvQuaternion& q);
    void setHeaders(SheetStream& file, const QStringList& titles);

    const QStringList& sharedStringTable() const { return sharedStrings; }
    int stringCells() const { return stringCellCount; }

    // The header lists of the running export.
    QStringList segmentHeaders, quatHeaders, velocityHeaders, jointHeaders, ergoHeaders, comHeaders,
        globalHeaders, externalHeaders;

private:
    void doInitialize(const QString& name);
    void buildHeaders();
    void writeGeneralInformation(SheetStream& file);
    void writeSensorColumns(SheetStream& file, int sheet, const KorPoseObject& frame0);
    void exportRows(int frame);

    // One frame's row of a data sheet.
    struct Row {
        const KorPoseObject& pose;
        int frame;
        int number;
        // Segment (or sensor) and joint groups the row fills.
        int groups;
        int joints;
    };
    struct SheetKind;
    using RowWriter = void (SheetExport::*)(SheetStream& file, const Row& row, const SheetKind& kind);
    // A data sheet: its settings key, its workbook title, its header, the
    // writer of its rows, the pose's vector the writer reads, if any, and
    // whether its joint angles are the XZY ones.
    struct SheetKind {
        const char* key;
        const char* title;
        QStringList SheetExport::*headers;
        RowWriter writeRow;
        DvVector (KorPoseObject::*vector)(int) const;
        bool xzy = false;
    };
    static const SheetKind s_sheetKinds[DataSheetCount];
    // The column groups of a hand's finger segments and finger joints, after
    // the body's groups.
    int fingerGroup(int hand, int segment) const;
    int fingerJointGroup(int hand, int joint) const;
    bool writesFingers(const Row& row) const;
    template <typename Write>
    void forEachFinger(const Row& row, Write&& write) const;
    void startRow(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeSegmentQuaternions(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeSegmentEulers(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeSegmentPositions(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeVectors(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeJointAngles(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeErgoJointAngles(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeCenterOfMass(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeGlobalPosition(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeExternalData(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeSensorQuaternions(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeSensorEulers(SheetStream& file, const Row& row, const SheetKind& kind);
    void writeMarkersSheet();
    void assemblePackage();

    AbstractKorStudioPluginInterface& host;
    AbstractSettingsSynchronizer* synchronizer;
    bool initialized = false;
    int frameSkip = 0;
    int firstExportedFrame = -1;
    int exportedFrameCount = 0;
    int nextRow = 2;
    int nextExternalRow = 2;
    int nextSheetNumber = 1;
    int stringCellCount = 0;
    // Column groups the headers hold: segments (body and props) and joints.
    int segmentGroups = 0;
    int jointGroups = 0;
    QString fileName;
    QString tempFolder;
    QString errorText;
    SheetStream sheetFiles[DataSheetCount];
    bool sheetEnabled[DataSheetCount + 1] = {};
    EmgCollector emgCollector;
    QStringList sharedStrings;
    QList<QPair<int, QString>> markers;
    bool hasFingerTracking = false;
    std::unique_ptr<QTemporaryDir> tempDir;
};

#endif // SHEETEXPORT_H
