// korinfo_run.h - the program's flow: argument, file, dispatch, output.
#ifndef KORINFO_RUN_H
#define KORINFO_RUN_H

#include <fstream>

namespace korinfo {

typedef void (*Reader)(std::ifstream& file);

// The readers chosen by the file's extension.
struct Readers {
    Reader kor;  // ".kor"
    Reader korx; // ".korx"
};

// The readers of this program: loadDataFromKorFile and loadDataFromKorxFile.
Readers defaultReaders();

// Prints the properties of the file named by argv[1] on standard output;
// returns 0, or -1 on any error (also when standard output cannot be
// written).
int runKorinfo(int argc, char** argv, const Readers& readers);

} // namespace korinfo

#endif
