// The engine thread's datagrams reach a UDP socket that lives on the main
// thread: every one, whole and in order, and none before a destination is
// known. (Under ThreadSanitizer it also shows the hand-over between the two
// threads.)
#include "filetransfer/datagramoutbox.h"
#include "korhost_run.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using filetransfer::DatagramOutbox;

TEST(DatagramOutbox, PostsFromAnotherThreadArriveWholeAndInOrder)
{
    int argc = 1;
    char name[] = "outbox";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QUdpSocket from, to;
    ASSERT_TRUE(from.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(to.bind(QHostAddress::LocalHost, 0));
    DatagramOutbox outbox(&from);

    // No destination yet: dropped, not kept for later.
    std::thread([&] { outbox.post("before"); }).join();
    QCoreApplication::processEvents();

    outbox.setDestination(QHostAddress::LocalHost, to.localPort());
    // Fewer than a loopback socket's receive buffer holds: they may all be sent
    // before the first is read.
    constexpr int kCount = 100;
    std::thread engine([&] {
        for (int i = 0; i < kCount; ++i)
            outbox.post(QByteArray::number(i) + QByteArray(i % 50, char('a' + i % 26)));
    });
    std::vector<QByteArray> got;
    const bool all = uikit_test::spinUntil(
        [&] {
            while (to.hasPendingDatagrams())
                got.push_back(to.receiveDatagram().data());
            return got.size() >= size_t(kCount);
        },
        20000);
    engine.join();
    ASSERT_TRUE(all) << got.size();
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(got[size_t(i)], QByteArray::number(i) + QByteArray(i % 50, char('a' + i % 26))) << i;
}
