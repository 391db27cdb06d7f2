// Runs a program with given standard input, collecting its output and exit code,
// and killing it after a time limit; or keeps one running beside the test.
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

// The whole file, "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// A program running beside the test: standard input through a pipe, standard
// output and error into a file. Killed when the object goes, unless it quit.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& output,
                      const std::string& workdir = "");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void Type(const std::string& text);          // to its standard input
    std::string Output() const { return ReadWholeFile(output_); }
    bool WaitFor(const std::string& text, double seconds);  // false when the output lacks it by then
    int Quit(double seconds);                    // types quit: the exit code, -1 when still running
    int WaitExit(double seconds);                // the exit code once it ends, -1 when still running or killed
    bool Running();                              // false once it has ended
    int pid() const { return pid_; }             // -1 once it has been reaped

private:
    int pid_ = -1;
    int input_ = -1;
    std::string output_;
};

// Asks a dedicated server for `status` until it shows `map` running; false after
// about ten seconds.
bool ServerRunsLevel(BackgroundProcess& server, const std::string& map);
