/*
 * Counts the live holders and ties one network manager to that count: the change from 0 to 1
 * creates it, the change from 1 to 0 deletes it.
 */
#include "update/netmanager.h"

#include <QNetworkAccessManager>

#include <atomic>

namespace davrel {
namespace {
std::atomic<int> gRefCount{0};
QNetworkAccessManager* gNetMan = nullptr;
} // namespace

NetManager::NetManager()
{
    if (gRefCount.fetch_add(1) == 0)
        gNetMan = new QNetworkAccessManager();
}

NetManager::~NetManager()
{
    if (gRefCount.fetch_sub(1) == 1) {
        delete gNetMan;
        gNetMan = nullptr;
    }
}

QNetworkAccessManager* NetManager::operator->() const
{
    return gNetMan;
}

QNetworkAccessManager* NetManager::qman() const
{
    return gNetMan;
}

} // namespace davrel
