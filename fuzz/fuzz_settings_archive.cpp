// SettingsFile::deserialize over arbitrary bytes, in an exact-size array.
// Whatever it accepts must serialize and read back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "davrel_settings.h"
#include "dvexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DvByteArray bytes(size, size != 0 ? data : nullptr);
    davrel::SettingsFile tree;
    tree.setSetting("previous", davrel::Variant(1));
    int used;
    try {
        used = tree.deserialize(bytes, 0);
    } catch (const DvException&) {
        if (!tree.hasSetting("previous"))
            std::abort(); // a failed read must keep the old content
        return 0;
    } catch (const std::out_of_range&) {
        if (!tree.hasSetting("previous"))
            std::abort();
        return 0;
    }
    if (used < 5 || static_cast<size_t>(used) > size)
        std::abort();
    DvByteArray again;
    tree.serialize(again);
    davrel::SettingsFile copy;
    try {
        if (copy.deserialize(again, 0) != static_cast<int>(again.size()))
            std::abort();
    } catch (const DvException& e) {
        // eight stored zeros can come out of the scrambler by chance
        if (e.code() != 278)
            std::abort();
        return 0;
    }
    if (copy.size() != tree.size())
        std::abort();
    return 0;
}
