// SettingsFile::readJsonString over arbitrary text; whatever it stores the
// writer must turn into text that reads back.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "davrel_settings.h"
#include "dvexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    davrel::SettingsFile tree;
    const int result = tree.readJsonString(text);
    if (result != 0 && result != 271 && result != 278)
        std::abort();
    std::string out;
    try {
        tree.writeJsonString(out);
    } catch (const DvException&) {
        return 0; // an itemCount that is not a number
    } catch (const std::logic_error&) {
        return 0;
    }
    davrel::SettingsFile again;
    if (again.readJsonString(out) != 0)
        std::abort();
    return 0;
}
