/*
 * Default answers for the optional calls, so an owner overrides just what its side needs: the
 * recorder calls return an empty name or zero times, the notifications do nothing.
 */
#include "filetransfer/applicationinterface.h"

namespace filetransfer {

ApplicationInterface::~ApplicationInterface() = default;

QString ApplicationInterface::startRecording(const DvTimeStamp&, DvTimeStamp&)
{
    return QString();
}

std::pair<DvTimeStamp, DvTimeStamp> ApplicationInterface::stopRecording(const DvTimeStamp&)
{
    return {0, 0};
}

void ApplicationInterface::fileComplete(const QString&) {}

void ApplicationInterface::snapshotReceived(long, const QByteArray&) {}

void ApplicationInterface::fileFailed(const QString&, const QString&) {}

} // namespace filetransfer
