// --help and --version for the content tools, answered before a tool reads or
// writes anything: --help (or -h) prints the usage on standard output,
// --version the tool's name and the project's version, and the tool then exits
// with status 0. A wrong command line prints the usage on standard error and
// exits with status 2 (Tool_UsageError).
#pragma once

#include <cstdio>
#include <cstring>

#include "vrenk_version.h"

// True when an argument (before a "--") asked for the usage or the version,
// which is then printed.
inline bool Tool_AnswerInfo(int argc, char** argv, const char* tool, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", tool, VRENK_VERSION_TEXT);
            return true;
        }
    }
    return false;
}

// The usage on standard error; returns the status of a wrong command line.
inline int Tool_UsageError(const char* usage) {
    std::fputs(usage, stderr);
    return 2;
}
