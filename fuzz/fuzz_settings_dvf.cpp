// SettingsFile::readDvfString over arbitrary text. What it stores must
// write and read back to the same number of values.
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
    std::string twice;
    again.writeDvfString("", twice, "");
    if (twice != out)
        std::abort();
    return 0;
}
