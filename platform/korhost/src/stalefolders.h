// The private folders that korhost processes killed by force (kill -9) left
// beside their targets: each private folder holds a marker that says whose
// it is, and the next korhost that writes beside it removes it once the
// marker shows that its process has ended.
#pragma once

#include <QByteArray>
#include <QDir>

// The marker's name inside a private folder.
extern const char* const kOwnerFile;

// The marker's text for the process pid of this korhost: this machine's boot
// id, the user, the PID namespace, the pid and its start time.
QByteArray ownerText(qint64 pid);

// Removes the private folders in dir that korhost processes of this boot,
// user and PID namespace left and that have ended. Each folder is opened
// once and its marker read and its entries removed through that descriptor,
// never by a name looked up again; whatever changed under the names meanwhile
// is left.
void removeStaleFolders(const QDir& dir);
