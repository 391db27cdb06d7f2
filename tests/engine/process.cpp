// See process.h.
#include "process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_text,
                         const std::string& workdir, double timeout_seconds) {
    ProcessResult result;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a timeout ends whatever it started too (a shell's
        // children would otherwise live on, holding the pipes and files they inherited).
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // The child must drop its copy of in[1] above all: while it held a write end of its own
        // input, it would never read end of file there.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        // 127 stands for a failed chdir as well as a failed exec. _exit leaves the child without
        // running the exit handlers and buffer flushes it inherited from the test.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here: whichever runs first
    close(in[0]);
    // While the parent held this write end, read would not report end of file after the program is
    // gone, and the run would last until the deadline.
    close(out[1]);
    // A program that ends before reading its input then makes write fail instead of killing the
    // test. The setting stays for the whole test process.
    signal(SIGPIPE, SIG_IGN);
    if (!stdin_text.empty()) {
        ssize_t ignored = write(in[1], stdin_text.data(), stdin_text.size());
        (void)ignored;
    }
    close(in[1]);  // end of input

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The remaining time is worked out anew each round, so a program that keeps printing
        // cannot stretch its limit.
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()).count());
        if (ms <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        // A poll that timed out or was interrupted goes back to the top, where the deadline
        // decides.
        if (poll(&p, 1, ms) <= 0) continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& output,
                                     const std::string& workdir)
    : output_(output) {
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Truncating keeps text of an earlier run from satisfying WaitFor. The open comes before
        // chdir, so a relative path means the same file here as in Output().
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(out);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    // Kept open until the destructor, so the program does not meet end of input between two Type
    // calls.
    input_ = in[1];
    signal(SIGPIPE, SIG_IGN);
}

BackgroundProcess::~BackgroundProcess() {
    // pid_ is -1 after a failed fork or once the process is reaped. The guard matters because
    // kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
}

void BackgroundProcess::Type(const std::string& text) {
    ssize_t ignored = write(input_, text.data(), text.size());
    (void)ignored;
}

// Searches the output from its start, so text printed before the call counts too; wait for
// something that has not appeared yet.
bool BackgroundProcess::WaitFor(const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int BackgroundProcess::Quit(double seconds) {
    Type("quit\n");
    return WaitExit(seconds);
}

int BackgroundProcess::WaitExit(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Reaping gives the exit status just once. Clearing pid_ keeps the destructor from
        // signalling a pid that may since belong to another process.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool BackgroundProcess::Running() {
    if (pid_ <= 0) return false;
    // This also reaps an ended process but drops its status, so a WaitExit or Quit afterwards can
    // only return -1.
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

bool ServerRunsLevel(BackgroundProcess& server, const std::string& map) {
    for (int i = 0; i < 100; ++i) {
        server.Type("status\n");
        if (server.WaitFor("map:     " + map, 0.1)) return true;
    }
    return false;
}
