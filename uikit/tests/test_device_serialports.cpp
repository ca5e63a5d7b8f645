// Serial-port enumeration: against sysfs, and through a fake libudev
// function table for the selection rules.
#include "device/serialports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- fake udev

struct FakeDevice {
    // The key by which fakeFromSyspath finds the row again, so it must differ from row to row.
    std::string syspath;
    const char* node; // may be null
    bool parent;
    // When false the device is still listed, but making it from its path gives null, as for a
    // device that went away in between.
    bool creatable;
};

// What the fakes serve and what they count. The live counters rise when a handle is made and fall
// when it is released: a leak leaves them above 0, a double release below. createdDevices only
// rises, which proves that devices were made at all.
struct FakeWorld {
    std::vector<FakeDevice> devices;
    std::string subsystem;
    int contexts = 0;      // live contexts
    int enumerations = 0;  // live enumerations
    int liveDevices = 0;
    int createdDevices = 0;
    bool failContext = false;
};
// The functions of the table take no user data, so they reach the test's world through this
// pointer. It must be set before an enumeration starts, and it is cleared afterwards because the
// world is a local of the test.
FakeWorld* gWorld = nullptr;

// Opaque handles: a context and an enumeration are the world itself, a list
// entry is 1 + its index, a device 1 + its index too.
udev* fakeNew()
{
    if (gWorld->failContext)
        return nullptr;
    ++gWorld->contexts;
    return reinterpret_cast<udev*>(gWorld);
}
// Returns null as libudev's own unref does, so that a caller can assign the result to its handle.
udev* fakeUnref(udev*)
{
    --gWorld->contexts;
    return nullptr;
}
udev_enumerate* fakeEnumerateNew(udev*)
{
    ++gWorld->enumerations;
    return reinterpret_cast<udev_enumerate*>(gWorld);
}
int fakeMatch(udev_enumerate*, char const* subsystem)
{
    gWorld->subsystem = subsystem;
    return 0;
}
int fakeScan(udev_enumerate*) { return 0; }
udev_enumerate* fakeEnumerateUnref(udev_enumerate*)
{
    --gWorld->enumerations;
    return nullptr;
}
// The 1 is added so that index 0 does not become a null handle, which means the end of the list.
// With three devices the walk sees 1, 2, 3 and then null.
udev_list_entry* entryOf(size_t i)
{
    return i < gWorld->devices.size() ? reinterpret_cast<udev_list_entry*>(i + 1) : nullptr;
}
// Undoes the added 1 for entries and devices alike. A null handle would wrap round to the largest
// size_t, so none may be passed, nor the handle given by fakeParent, which is no index.
size_t indexOf(const void* p) { return reinterpret_cast<size_t>(p) - 1; }
udev_list_entry* fakeFirst(udev_enumerate*) { return entryOf(0); }
udev_list_entry* fakeNext(udev_list_entry* e) { return entryOf(indexOf(e) + 1); }
char const* fakeName(udev_list_entry* e) { return gWorld->devices[indexOf(e)].syspath.c_str(); }
// Counts a device only when one is made: a failed call returns null and leaves nothing to release.
udev_device* fakeFromSyspath(udev*, char const* path)
{
    for (size_t i = 0; i < gWorld->devices.size(); ++i)
        if (gWorld->devices[i].syspath == path && gWorld->devices[i].creatable) {
            ++gWorld->liveDevices;
            ++gWorld->createdDevices;
            return reinterpret_cast<udev_device*>(i + 1);
        }
    return nullptr;
}
// In libudev the parent belongs to its child. Code that released it too would take liveDevices
// below 0 and fail the test.
udev_device* fakeParent(udev_device* d)
{
    // Any non-null handle that is not released by the caller.
    return gWorld->devices[indexOf(d)].parent ? reinterpret_cast<udev_device*>(gWorld) : nullptr;
}
char const* fakeDevnode(udev_device* d) { return gWorld->devices[indexOf(d)].node; }
udev_device* fakeDeviceUnref(udev_device*)
{
    --gWorld->liveDevices;
    return nullptr;
}

// Replaces the entries that the enumeration needs and leaves the others as the constructor set
// them. It has to run after construction, on a Udev made with kNoLibrary, so that no real libudev
// function is mixed with the fake handles.
void installFakes(Udev& u)
{
    u.udev_new = fakeNew;
    u.udev_unref = fakeUnref;
    u.udev_device_unref = fakeDeviceUnref;
    u.udev_enumerate_new = fakeEnumerateNew;
    u.udev_enumerate_add_match_subsystem = fakeMatch;
    u.udev_enumerate_scan_devices = fakeScan;
    u.udev_enumerate_get_list_entry = fakeFirst;
    u.udev_enumerate_unref = fakeEnumerateUnref;
    u.udev_list_entry_get_next = fakeNext;
    u.udev_list_entry_get_name = fakeName;
    u.udev_device_new_from_syspath = fakeFromSyspath;
    u.udev_device_get_parent = fakeParent;
    u.udev_device_get_devnode = fakeDevnode;
}

// A name the loader cannot find, so the table starts out with null entries.
const std::vector<std::string> kNoLibrary{"libdavrel-no-such-udev.so.1"};

} // namespace

TEST(SerialPorts, DecisionTableThroughFakeUdev)
{
    // "/dev/" has 5 characters, so 250 and 251 more give the two sides of the length limit. Both
    // strings must outlive the enumeration, since the rows keep only their c_str() pointers.
    const std::string n255 = "/dev/" + std::string(250, 'x');
    const std::string n256 = "/dev/" + std::string(251, 'y');
    ASSERT_EQ(n255.size(), 255u);
    ASSERT_EQ(n256.size(), 256u);
    FakeWorld world;
    world.devices = {
        {"/sys/a", "/dev/ttyUSB1", true, true},
        {"/sys/b", "/dev/ttyACM0", true, true},
        {"/sys/c", "/dev/ttyS0", true, true},
        {"/sys/d", "/dev/tty0", false, true},      // no parent: a virtual console
        {"/sys/e", nullptr, true, true},           // no node
        {"/sys/f", "", true, true},                // empty node
        {"/sys/g", "/dev/ttyGONE", true, false},   // the device cannot be made
        {"/sys/h", n255.c_str(), true, true},      // 255 characters: kept
        {"/sys/i", n256.c_str(), true, true},      // 256 characters: left out
        {"/sys/j", "/dev/ttyS10", true, true},
        {"/sys/k", "/dev/ttyS2", true, true},
    };
    gWorld = &world;
    Udev u(kNoLibrary);
    installFakes(u);
    const QStringList ports = qEnumerateSerialPorts(u);
    gWorld = nullptr;
    // Sorted by character code, not by number: ttyS10 comes before ttyS2 because '1' is less than
    // '2'. The long name is last since 'x' follows 't'.
    const QStringList expected{QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS0"),
                               QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS2"),
                               QStringLiteral("/dev/ttyUSB1"), QString::fromStdString(n255)};
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(world.subsystem, "tty");
    // Everything made is released.
    EXPECT_EQ(world.createdDevices, 10);
    // All rows but /sys/g were made, ten of eleven. Those left out for their parent or node must
    // be released as well.
    EXPECT_EQ(world.liveDevices, 0);
    EXPECT_EQ(world.enumerations, 0);
    EXPECT_EQ(world.contexts, 0);
}

TEST(SerialPorts, SortIsCaseSensitive)
{
    FakeWorld world;
    world.devices = {{"/sys/a", "/dev/ttyb", true, true}, {"/sys/b", "/dev/ttyB", true, true},
                     {"/sys/c", "/dev/ttya", true, true}};
    gWorld = &world;
    Udev u(kNoLibrary);
    installFakes(u);
    const QStringList ports = qEnumerateSerialPorts(u);
    gWorld = nullptr;
    // Upper-case letters have the lower codes, so ttyB precedes ttya; a sort ignoring case would
    // begin with ttya.
    EXPECT_EQ(ports, (QStringList{QStringLiteral("/dev/ttyB"), QStringLiteral("/dev/ttya"), QStringLiteral("/dev/ttyb")}));
}

TEST(SerialPorts, NoContextNoList)
{
    FakeWorld world;
    // A port that would otherwise be listed, so the empty result can come only from the missing
    // context.
    world.devices = {{"/sys/a", "/dev/ttyS0", true, true}};
    world.failContext = true;
    gWorld = &world;
    Udev u(kNoLibrary);
    installFakes(u);
    EXPECT_TRUE(qEnumerateSerialPorts(u).isEmpty());
    gWorld = nullptr;
}

TEST(SerialPorts, MissingLibraryGivesEmptyListAndFallbacks)
{
    Udev u(kNoLibrary);
    EXPECT_FALSE(u.isLoaded());
    EXPECT_EQ(u.udev_new, nullptr);
    EXPECT_EQ(u.udev_device_get_sysattr_value, nullptr);
    // The wrappers check for a null entry and answer with null, -1 or an empty string, so callers
    // need no check of isLoaded() before each call.
    EXPECT_EQ(u.unew(), nullptr);
    EXPECT_EQ(u.enumerate_add_match_subsystem(nullptr, "tty"), -1);
    EXPECT_EQ(u.enumerate_scan_devices(nullptr), -1);
    EXPECT_STREQ(u.list_entry_get_name(nullptr), "");
    EXPECT_STREQ(u.device_get_devnode(nullptr), "");
    EXPECT_STREQ(u.device_get_sysattr_value(nullptr, "x"), "");
    EXPECT_EQ(u.device_get_parent_with_subsystem_devtype(nullptr, "usb", nullptr), nullptr);
    EXPECT_TRUE(qEnumerateSerialPorts(u).isEmpty());
    // initLibrary again changes nothing.
    u.initLibrary();
    EXPECT_FALSE(u.isLoaded());
}

TEST(SerialPorts, RuntimeLibraryNameIsEnough)
{
    void* h = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    // This handle only probes for the library and is closed again; Udev loads it by itself.
    if (!h)
        GTEST_SKIP() << "libudev.so.1 is not installed";
    dlclose(h);
    // Without the development link the run-time name alone must do.
    Udev only(std::vector<std::string>{"libudev.so.1"});
    EXPECT_TRUE(only.isLoaded());
    EXPECT_NE(only.udev_new, nullptr);
    EXPECT_NE(only.udev_device_get_sysattr_value, nullptr);
    Udev standard;
    EXPECT_TRUE(standard.isLoaded());
}

TEST(SerialPorts, MatchesSysfsTtysWithADevice)
{
    void* h = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // Without libudev the enumeration has no second source, so it must be empty rather than
        // fail.
        EXPECT_TRUE(qEnumerateSerialPorts().isEmpty());
        return;
    }
    dlclose(h);
    // libudev gives a tty a parent when it sits under a device (sysfs shows
    // a "device" link) and a node from DEVNAME of its uevent.
    QStringList expected;
    const QDir ttys(QStringLiteral("/sys/class/tty"));
    for (const QString& name : ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Leaves out virtual terminals, the counterpart of the parent check in the fake table.
        if (!QFileInfo::exists(ttys.filePath(name) + QStringLiteral("/device")))
            continue;
        QFile uevent(ttys.filePath(name) + QStringLiteral("/uevent"));
        if (!uevent.open(QIODevice::ReadOnly))
            continue;
        // DEVNAME is relative to /dev, and its prefix is 8 characters long: "DEVNAME=ttyS0" gives
        // "/dev/ttyS0".
        for (const QByteArray& line : uevent.readAll().split('\n'))
            if (line.startsWith("DEVNAME="))
                expected << QStringLiteral("/dev/") + QString::fromUtf8(line.mid(8));
    }
    // Directory order differs from the enumeration's, so the same case-sensitive sort is needed
    // before comparing.
    expected.sort(Qt::CaseSensitive);
    EXPECT_EQ(qEnumerateSerialPorts(), expected);
}

TEST(SerialPorts, DisplayNameIsThePort)
{
    EXPECT_EQ(comPortDisplayName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(comPortDisplayName(QString()), QString());
}
