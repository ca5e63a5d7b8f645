// The serial ports of the machine (the device nodes through which wired
// units are reached), listed through libudev. libuikit does not link
// libudev: Udev loads it when it is built and reaches its functions through
// pointers, so that the library still loads where libudev is missing (the
// list is then empty).
#pragma once

#include "uikit_export.h"

#include <dvtypes.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_list_entry;

class UIKIT_EXPORT Udev
{
public:
    // libudev's functions; a pointer is null when the library or the
    // function is missing.
    udev* (*udev_new)() = nullptr;
    udev* (*udev_unref)(udev*) = nullptr;
    udev_device* (*udev_device_unref)(udev_device*) = nullptr;
    udev_enumerate* (*udev_enumerate_new)(udev*) = nullptr;
    int (*udev_enumerate_add_match_subsystem)(udev_enumerate*, char const*) = nullptr;
    int (*udev_enumerate_scan_devices)(udev_enumerate*) = nullptr;
    udev_list_entry* (*udev_enumerate_get_list_entry)(udev_enumerate*) = nullptr;
    udev_enumerate* (*udev_enumerate_unref)(udev_enumerate*) = nullptr;
    udev_list_entry* (*udev_list_entry_get_next)(udev_list_entry*) = nullptr;
    char const* (*udev_list_entry_get_name)(udev_list_entry*) = nullptr;
    udev_device* (*udev_device_new_from_syspath)(udev*, char const*) = nullptr;
    udev_device* (*udev_device_get_parent)(udev_device*) = nullptr;
    char const* (*udev_device_get_devnode)(udev_device*) = nullptr;
    udev_device* (*udev_device_get_parent_with_subsystem_devtype)(udev_device*, char const*, char const*) = nullptr;
    char const* (*udev_device_get_sysattr_value)(udev_device*, char const*) = nullptr;

    // Loads the run-time library "libudev.so.1", else the development
    // link "libudev.so".
    Udev();
    // Loads the first of these names that loads (for tests).
    explicit Udev(std::vector<std::string> libraryNames);
    ~Udev();
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;

    // Loads the library when it is not loaded yet, then resolves every
    // function (all null when it is not loaded).
    void initLibrary();
    bool isLoaded() const;

    udev* unew();
    udev* unref(udev* u);
    udev_device* device_unref(udev_device* d);
    udev_enumerate* enumerate_new(udev* u);
    int enumerate_add_match_subsystem(udev_enumerate* e, char const* subsystem);
    int enumerate_scan_devices(udev_enumerate* e);
    udev_list_entry* enumerate_get_list_entry(udev_enumerate* e);
    udev_enumerate* enumerate_unref(udev_enumerate* e);
    udev_list_entry* list_entry_get_next(udev_list_entry* entry);
    char const* list_entry_get_name(udev_list_entry* entry);
    udev_device* device_new_from_syspath(udev* u, char const* syspath);
    udev_device* device_get_parent(udev_device* d);
    char const* device_get_devnode(udev_device* d);
    udev_device* device_get_parent_with_subsystem_devtype(udev_device* d, char const* subsystem, char const* devtype);
    char const* device_get_sysattr_value(udev_device* d, char const* name);

private:
    DvLibraryLoader* m_loader; // owned
    std::vector<std::string> m_libraryNames;
};

// The device nodes of the serial ports (such as /dev/ttyUSB0), sorted.
UIKIT_EXPORT QStringList qEnumerateSerialPorts();
// The same through a given Udev (its function pointers may be replaced).
UIKIT_EXPORT QStringList qEnumerateSerialPorts(Udev& udev);
// The name shown for a port: the port name itself.
UIKIT_EXPORT QString comPortDisplayName(QString const& port);
