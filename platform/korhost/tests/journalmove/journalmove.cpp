// journalmove OLD NEW: a journal that writes to OLD (appending to what it
// holds) moves to NEW (appending to what that holds), as an application
// moves its log when the user picks another folder, and the old file goes.
// It logs nothing of its own, so that both files hold only what they held.
// Status 0 when the journal writes to NEW; else 1, with the reason.
#include "journaller.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: journalmove OLD NEW\n");
        return 2;
    }
    davrel::Journaller journal(DvString(argv[1]), false, davrel::JL_NONE);
    journal.setDebugLevel(davrel::JL_NONE);
    const std::string why = journal.moveLogFile(DvString(argv[2]), false, true);
    if (!why.empty() || std::string(journal.filename().c_str()) != argv[2]) {
        std::fprintf(stderr, "cannot move the journal to %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    return 0;
}
