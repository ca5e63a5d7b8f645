#ifndef IVIDEORECORDER_H
#define IVIDEORECORDER_H

// A recording into one output file with the wall-clock times at which it
// started and stopped. The host calls it through its virtual table: the
// operations keep this order.

#include <dvtypes.h>

#include <QObject>
#include <QString>

class IVideoRecorder
{
public:
    virtual ~IVideoRecorder() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setOutputFile(const QString& file) = 0;
    virtual QString getOutputFile() const = 0;
    virtual bool isRecording() const = 0;
    // Milliseconds since the Unix epoch.
    virtual DvTimeStamp getStartOfRecording() const = 0;
    virtual DvTimeStamp getEndOfRecording() const = 0;
};

#define IVideoRecorder_iid "com.davrel.kor.videorecorder/1.0"
Q_DECLARE_INTERFACE(IVideoRecorder, IVideoRecorder_iid)

#endif // IVIDEORECORDER_H
