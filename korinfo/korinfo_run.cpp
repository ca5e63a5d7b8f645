// korinfo_run.cpp - the program's flow.
#include "korinfo_run.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

#include "korinfo_kor.h"
#include "korinfo_korx.h"
#include "korinfo_output.h"

namespace korinfo {

namespace {

// Turns one path into a complete JSON object and a status. runKorinfo writes the opening line,
// opens the file, picks a reader by the end of the name and calls it. Readers print properties as
// they go, so a failure adds its error lines after those already written, and writeEnd still
// closes the object.
void readKor(std::ifstream& file)
{
    loadDataFromKorFile(file);
}

void readKorx(std::ifstream& file)
{
    loadDataFromKorxFile(file);
}

} // namespace

Readers defaultReaders()
{
    return Readers{&readKor, &readKorx};
}

int runKorinfo(int argc, char** argv, const Readers& readers)
{
    if (argc < 2) {
        std::cout << "{}" << '\n' << std::endl;
        return -1;
    }
    const char* path = argv[1];
    writeBegin(path);

    int status = 0;
    std::ifstream file;
    bool opened = false;
    try {
        // Cleared so that an older error is not reported as the reason; if it stays 0, the reason
        // line is left out.
        errno = 0;
        file.open(path, std::ios::in | std::ios::binary);
        opened = file.is_open();
        if (!opened) {
            // Copied before setProperty, whose output could change errno.
            const int why = errno;
            setProperty("error", "failed to open");
            // The system's reason ("No such file or directory"), as for a
            // reader that failed.
            if (why != 0)
                setProperty("reason", std::strerror(why));
        }
    } catch (const std::exception& e) {
        setProperty("error", "failed to open");
        setProperty("reason", e.what());
    } catch (...) {
        setProperty("error", "failed to open");
    }

    if (!opened) {
        status = -1;
    } else {
        const DvString name(path);
        Reader reader = nullptr;
        // The match is case-sensitive: a name ending in ".KOR" gets no reader.
        if (DvString_endsWith(&name, ".kor", 0))
            reader = readers.kor;
        else if (DvString_endsWith(&name, ".korx", 0))
            reader = readers.korx;
        if (reader == nullptr) {
            setProperty("error", "unknown file type");
            status = -1;
        } else {
            try {
                reader(file);
            } catch (const std::exception& e) {
                setProperty("error", "failed to read properties");
                setProperty("reason", e.what());
                status = -1;
            } catch (...) {
                setProperty("error", "failed to read properties");
                status = -1;
            }
        }
        file.close();
    }

    writeEnd();
    // Tested after the flush in writeEnd, so a full device turns even a successful read into -1.
    if (!std::cout.good())
        status = -1;
    return status;
}

} // namespace korinfo
