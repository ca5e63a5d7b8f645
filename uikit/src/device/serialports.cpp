/*
 * Lists the machine's serial device nodes through libudev, whose functions are looked up at run
 * time. A Udev opens the library as it is built and fills its public function pointers; its
 * wrapper methods call through them and give a neutral answer when one is null.
 * qEnumerateSerialPorts goes through these wrappers alone, so a missing library ends in an empty
 * list and not in a crash.
 */
#include "device/serialports.h"

#include <journaller.h>

#include <utility>

namespace {

// F is deduced from the member passed in, so the cast yields that member's own signature. Nothing
// compares it with the library, so each pointer's declaration has to agree with libudev's
// prototype.
template <typename F>
void resolve(DvLibraryLoader* loader, F*& pointer, const char* name)
{
    pointer = reinterpret_cast<F*>(DvLibraryLoader_resolve(loader, name));
}

} // namespace

Udev::Udev()
    : Udev(std::vector<std::string>{"libudev.so.1", "libudev.so"})
{
}

Udev::Udev(std::vector<std::string> libraryNames)
    : m_loader(new DvLibraryLoader)
    , m_libraryNames(std::move(libraryNames))
{
    initLibrary();
}

Udev::~Udev()
{
    // Once the library is unloaded the resolved pointers may lead nowhere, so contexts,
    // enumerations and devices have to be given back before their Udev goes.
    DvLibraryLoader_unload(m_loader);
    delete m_loader;
}

void Udev::initLibrary()
{
    // A repeated call keeps the loaded library but still looks every function up again, which
    // overwrites pointers that were replaced by hand.
    if (!DvLibraryLoader_isLoaded(m_loader)) {
        for (const std::string& name : m_libraryNames)
            if (DvLibraryLoader_load(m_loader, name.c_str()) == 0 && DvLibraryLoader_isLoaded(m_loader))
                break;
        if (!DvLibraryLoader_isLoaded(m_loader)) {
            std::string tried;
            for (const std::string& name : m_libraryNames)
                tried += (tried.empty() ? "" : ", ") + name;
            DAVREL_LOG(davrel::JL_ALERT, "libudev could not be loaded (" << tried << "): no serial ports are listed");
        }
    }
    DvLibraryLoader* l = m_loader;
    resolve(l, udev_new, "udev_new");
    resolve(l, udev_unref, "udev_unref");
    resolve(l, udev_device_unref, "udev_device_unref");
    resolve(l, udev_enumerate_new, "udev_enumerate_new");
    resolve(l, udev_enumerate_add_match_subsystem, "udev_enumerate_add_match_subsystem");
    resolve(l, udev_enumerate_scan_devices, "udev_enumerate_scan_devices");
    resolve(l, udev_enumerate_get_list_entry, "udev_enumerate_get_list_entry");
    resolve(l, udev_enumerate_unref, "udev_enumerate_unref");
    resolve(l, udev_list_entry_get_next, "udev_list_entry_get_next");
    resolve(l, udev_list_entry_get_name, "udev_list_entry_get_name");
    resolve(l, udev_device_new_from_syspath, "udev_device_new_from_syspath");
    resolve(l, udev_device_get_parent, "udev_device_get_parent");
    resolve(l, udev_device_get_devnode, "udev_device_get_devnode");
    resolve(l, udev_device_get_parent_with_subsystem_devtype, "udev_device_get_parent_with_subsystem_devtype");
    resolve(l, udev_device_get_sysattr_value, "udev_device_get_sysattr_value");
}

bool Udev::isLoaded() const { return DvLibraryLoader_isLoaded(m_loader) != 0; }

udev* Udev::unew() { return udev_new ? udev_new() : nullptr; }
udev* Udev::unref(udev* u) { return udev_unref ? udev_unref(u) : nullptr; }
udev_device* Udev::device_unref(udev_device* d) { return udev_device_unref ? udev_device_unref(d) : nullptr; }
udev_enumerate* Udev::enumerate_new(udev* u) { return udev_enumerate_new ? udev_enumerate_new(u) : nullptr; }
int Udev::enumerate_add_match_subsystem(udev_enumerate* e, char const* subsystem)
{
    // -1 reads as a failure, since libudev reports its own errors with negative numbers.
    return udev_enumerate_add_match_subsystem ? udev_enumerate_add_match_subsystem(e, subsystem) : -1;
}
int Udev::enumerate_scan_devices(udev_enumerate* e)
{
    return udev_enumerate_scan_devices ? udev_enumerate_scan_devices(e) : -1;
}
udev_list_entry* Udev::enumerate_get_list_entry(udev_enumerate* e)
{
    return udev_enumerate_get_list_entry ? udev_enumerate_get_list_entry(e) : nullptr;
}
udev_enumerate* Udev::enumerate_unref(udev_enumerate* e)
{
    return udev_enumerate_unref ? udev_enumerate_unref(e) : nullptr;
}
udev_list_entry* Udev::list_entry_get_next(udev_list_entry* entry)
{
    return udev_list_entry_get_next ? udev_list_entry_get_next(entry) : nullptr;
}
char const* Udev::list_entry_get_name(udev_list_entry* entry)
{
    // The fallback is an empty text, not null, so it can be read like any other name.
    return udev_list_entry_get_name ? udev_list_entry_get_name(entry) : "";
}
udev_device* Udev::device_new_from_syspath(udev* u, char const* syspath)
{
    return udev_device_new_from_syspath ? udev_device_new_from_syspath(u, syspath) : nullptr;
}
udev_device* Udev::device_get_parent(udev_device* d) { return udev_device_get_parent ? udev_device_get_parent(d) : nullptr; }
char const* Udev::device_get_devnode(udev_device* d)
{
    return udev_device_get_devnode ? udev_device_get_devnode(d) : "";
}
udev_device* Udev::device_get_parent_with_subsystem_devtype(udev_device* d, char const* subsystem,
                                                            char const* devtype)
{
    return udev_device_get_parent_with_subsystem_devtype
               ? udev_device_get_parent_with_subsystem_devtype(d, subsystem, devtype)
               : nullptr;
}
char const* Udev::device_get_sysattr_value(udev_device* d, char const* name)
{
    return udev_device_get_sysattr_value ? udev_device_get_sysattr_value(d, name) : "";
}

QStringList qEnumerateSerialPorts()
{
    // The library is held for this one call. The returned strings are copies, so they outlast it.
    Udev u;
    return qEnumerateSerialPorts(u);
}

QStringList qEnumerateSerialPorts(Udev& u)
{
    QStringList ports;
    udev* context = u.unew();
    // Without the library, unew() gives null and the listing ends here with nothing to release.
    if (!context)
        return ports;
    udev_enumerate* enumeration = u.enumerate_new(context);
    if (enumeration) {
        // The filter has to be set before the scan, which collects the devices that match it.
        u.enumerate_add_match_subsystem(enumeration, "tty");
        u.enumerate_scan_devices(enumeration);
        for (udev_list_entry* entry = u.enumerate_get_list_entry(enumeration); entry;
             entry = u.list_entry_get_next(entry)) {
            const char* syspath = u.list_entry_get_name(entry);
            udev_device* device = syspath ? u.device_new_from_syspath(context, syspath) : nullptr;
            if (!device)
                continue;
            const char* node = u.device_get_devnode(device);
            // Virtual consoles such as /dev/tty0 are tty devices too, but have no parent device; a
            // port on real hardware has one. The parent belongs to the child in libudev and is not
            // released here.
            if (u.device_get_parent(device) && node && node[0] != '\0') {
                // Copied now, because the node's text belongs to the device, which is released
                // below.
                const QString path = QString::fromUtf8(node);
                // The longest path kept has 255 UTF-16 units.
                if (path.size() < 256)
                    ports << path;
            }
            u.device_unref(device);
        }
        u.enumerate_unref(enumeration);
    }
    u.unref(context);
    // Plain character order: ttyUSB10 comes before ttyUSB2.
    ports.sort(Qt::CaseSensitive);
    return ports;
}

QString comPortDisplayName(QString const& port) { return port; }
