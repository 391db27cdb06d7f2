// Runs a program with given standard input, collecting its output and exit code,
// and killing it after a time limit.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;    // -1 when it was killed or crashed
    bool timed_out = false;
    std::string output;    // stdout and stderr together
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_text,
                         const std::string& workdir, double timeout_seconds = 30);
