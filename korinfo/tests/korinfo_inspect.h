// korinfo_inspect.h - korinfo run on one file both in-process and as the
// program, with the checks every such run must pass.
#ifndef KORINFO_INSPECT_H
#define KORINFO_INSPECT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korinfo_fixtures.h"
#include "korinfo_run.h"

namespace korfix {

// korinfo's output and exit status for one file.
struct Outcome {
    std::string out;
    int status;
};

// korinfo on bytes stored under name: in-process, and as a program whose
// output must be the same and must be accepted by python3's json module.
// The file name in the output is replaced by "F".
inline Outcome inspectFile(const std::string& name, const std::string& bytes)
{
    const std::string path = tempPath(name);
    writeFile(path, bytes);
    Outcome o;
    {
        CaptureStdout capture;
        char arg0[] = "korinfo";
        std::vector<char> arg1(path.begin(), path.end());
        arg1.push_back('\0');
        char* argv[] = {arg0, arg1.data(), nullptr};
        o.status = korinfo::runKorinfo(2, argv, korinfo::defaultReaders()) & 0xFF;
        o.out = capture.text();
    }
    const RunResult program = runKorinfoProgram(path);
    EXPECT_EQ(program.out, o.out);
    EXPECT_EQ(program.status, o.status);
    EXPECT_TRUE(pythonDecode(program.out).has_value()) << program.out;
    std::remove(path.c_str());
    const std::string prefix = "{\n    \"filename\": \"" + path + "\"";
    EXPECT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
    if (o.out.rfind(prefix, 0) == 0)
        o.out = "{\n    \"filename\": \"F\"" + o.out.substr(prefix.size());
    return o;
}

} // namespace korfix

#endif // KORINFO_INSPECT_H
