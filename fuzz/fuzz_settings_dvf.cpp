// SettingsFile::readDvfString over arbitrary text. Reading back what the
// writer made of it never yields more values than were written: no value
// text can inject settings. (Names are not escaped, so a name that begins
// with ';' or holds a '=' may be lost.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "davrel_settings.h"
#include "dvexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    davrel::SettingsFile tree;
    try {
        tree.readDvfString(text, "", "");
    } catch (const DvException&) {
        return 0; // e.g. names nested too deeply
    }
    std::string out;
    tree.writeDvfString("", out, "");
    davrel::SettingsFile again;
    again.readDvfString(out, "", "");
    if (again.size() > tree.size())
        std::abort();
    return 0;
}
