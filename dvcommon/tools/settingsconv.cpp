// settingsconv - converts a settings file between its stored forms.
//
//   settingsconv [--scrambled | --plain] IN OUT
//
// The form of each file follows its extension: .dvb or .kora the binary
// archive, .dvf the DVF text, .json the JSON text, .fwb the firmware blob
// (output only). A binary archive is written scrambled ("#") with
// --scrambled, plain ("*") with --plain, otherwise in the kind of a binary
// input, or scrambled. Exit status: 0 done, 1 wrong usage, 2 the input could
// not be read, 3 the output could not be written.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "davrel_settings.h"
#include "davrel_settings_internal.h"
#include "dvexception.h"

namespace {

enum Form { kUnknown, kBinary, kDvf, kJson, kBlob };

bool endsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != suffix[i])
            return false;
    }
    return true;
}

Form formOf(const std::string& name)
{
    if (endsWith(name, ".dvb") || endsWith(name, ".kora"))
        return kBinary;
    if (endsWith(name, ".dvf"))
        return kDvf;
    if (endsWith(name, ".json"))
        return kJson;
    if (endsWith(name, ".fwb"))
        return kBlob;
    return kUnknown;
}

// Settings files are small; a larger input (a device such as /dev/zero, a
// wrong file) is refused before it is read into memory.
constexpr std::size_t kLargestInput = std::size_t(64) << 20;

// 0 done, else errno (EFBIG: larger than kLargestInput).
int readAll(const std::string& name, std::string& bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return errno != 0 ? errno : ENOENT;
    bytes.clear();
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kLargestInput)
            return EFBIG;
    }
    return in.bad() ? (errno != 0 ? errno : EIO) : 0;
}

// Writes the new file under a temporary name and renames it over the target,
// so that a full disk, a crash or a kill leaves the old file as it was.
bool writeAll(const std::string& name, const void* data, std::size_t size)
{
    return davrel::settings_detail::writeFileSafely(name, data, size, false, nullptr) == 0;
}

int usage()
{
    std::cerr << "usage: settingsconv [--scrambled | --plain] IN OUT\n"
                 "  forms by extension: .dvb .kora (binary archive), .dvf, .json, .fwb (firmware blob, output only)\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A write beyond the file-size limit fails with its reason instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    int kind = 0; // 1 scrambled, -1 plain, 0 as read
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scrambled")
            kind = 1;
        else if (a == "--plain")
            kind = -1;
        else if (a == "-h" || a == "--help")
            return usage();
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        return usage();
    const Form in = formOf(files[0]);
    const Form out = formOf(files[1]);
    if (in == kUnknown || in == kBlob || out == kUnknown) {
        std::cerr << "settingsconv: unknown form (or a firmware blob as input)\n";
        return usage();
    }
    std::string input;
    errno = 0;
    if (const int reason = readAll(files[0], input)) {
        if (reason == EFBIG)
            std::cerr << "settingsconv: " << files[0] << " is larger than the " << (kLargestInput >> 20)
                      << " MiB a settings file may have\n";
        else
            std::cerr << "settingsconv: cannot read " << files[0] << ": " << std::strerror(reason) << "\n";
        return 2;
    }
    davrel::SettingsFile tree;
    try {
        if (in == kBinary) {
            DvByteArray bytes(input.size(), reinterpret_cast<const uint8_t*>(input.data()));
            tree.deserialize(bytes, 0);
        } else if (in == kDvf) {
            tree.readDvfString(input, "", "");
        } else {
            // The library reads an empty text as an empty tree; a file that
            // holds nothing (a settings file truncated to nothing) is no JSON
            // and converts to nothing.
            if (input.find_first_not_of(" \t\r\n") == std::string::npos) {
                std::cerr << "settingsconv: " << files[0] << " is not JSON: it holds "
                          << (input.empty() ? "nothing" : "only white space") << "\n";
                return 2;
            }
            const int result = tree.readJsonString(input);
            if (result != 0) {
                std::cerr << "settingsconv: " << files[0] << " is not a readable settings object (" << result << ")\n";
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "settingsconv: " << files[0] << " is not readable: " << e.what() << "\n";
        return 2;
    }
    if (kind != 0)
        tree.setEncrypted(kind > 0);
    bool ok = false;
    try {
        if (out == kBinary) {
            DvByteArray bytes;
            tree.serialize(bytes);
            ok = writeAll(files[1], bytes.elements(), bytes.size());
        } else if (out == kBlob) {
            DvByteArray bytes;
            tree.writeFwBlobContents(bytes);
            ok = writeAll(files[1], bytes.elements(), bytes.size());
        } else {
            std::string text;
            if (out == kDvf)
                tree.writeDvfString("", text, "settingsconv");
            else
                tree.writeJsonString(text);
            ok = writeAll(files[1], text.data(), text.size());
        }
    } catch (const std::exception& e) {
        std::cerr << "settingsconv: cannot convert to " << files[1] << ": " << e.what() << "\n";
        return 3;
    }
    if (!ok) {
        std::cerr << "settingsconv: cannot write " << files[1] << ": " << std::strerror(errno) << "\n";
        return 3;
    }
    return 0;
}
