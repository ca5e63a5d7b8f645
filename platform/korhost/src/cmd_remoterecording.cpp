// korhost remote-recording: drives the file-transfer protocol against a
// recorder on the loopback interface.
#include <QStringList>

#include <cstdio>

int remoteRecordingCommand(const QStringList& args)
{
    (void)args;
    std::fputs("korhost: remote-recording is not available yet\n", stderr);
    return 1;
}
