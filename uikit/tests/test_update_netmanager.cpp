// The shared network manager: one QNetworkAccessManager while any holder
// lives, deleted with the last one and made anew by the next.
#include "update/netmanager.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

TEST(NetManager, HoldersShareOneManagerUntilTheLastGoes)
{
    auto first = std::make_unique<davrel::NetManager>();
    QPointer<QNetworkAccessManager> shared = first->qman();
    ASSERT_FALSE(shared.isNull());
    {
        davrel::NetManager second;
        EXPECT_EQ(second.qman(), shared.data());
        EXPECT_EQ(second.operator->(), shared.data());
    }
    EXPECT_FALSE(shared.isNull()) << "the first holder still lives";
    first.reset();
    EXPECT_TRUE(shared.isNull()) << "the last holder deletes the manager";

    davrel::NetManager again;
    EXPECT_NE(again.qman(), nullptr);
}
