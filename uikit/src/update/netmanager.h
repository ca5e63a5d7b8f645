// One QNetworkAccessManager shared by every HTTP user of the library: each
// user holds a NetManager, the first holder creates the manager and the last
// one deletes it. Holders are made and destroyed on one thread (the GUI
// thread), which is also the only thread that may use the manager.
#pragma once

#include "uikit_export.h"

class QNetworkAccessManager;

namespace davrel {

class UIKIT_EXPORT NetManager
{
public:
    NetManager();
    ~NetManager();
    NetManager(const NetManager&) = delete;
    NetManager& operator=(const NetManager&) = delete;

    QNetworkAccessManager* operator->() const;
    QNetworkAccessManager* qman() const;
};

} // namespace davrel
