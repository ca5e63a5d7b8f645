// korinfo_main.cpp - korinfo FILE: the properties of one recording file
// (.kor or .korx) as a JSON object on standard output. Exit status 0, or 255
// on any error.
#include "korinfo_run.h"

int main(int argc, char** argv)
{
    return korinfo::runKorinfo(argc, argv, korinfo::defaultReaders());
}
