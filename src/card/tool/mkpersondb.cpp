// Creates the person database when it is missing; an existing file is left as it is.
#include "card/persondb.h"

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE-FILE\n", argv[0]);
        return 2;
    }
    struct stat st;
    if (::stat(argv[1], &st) == 0)
        return 0;
    std::string error;
    if (!CreatePersonDatabase(argv[1], &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
