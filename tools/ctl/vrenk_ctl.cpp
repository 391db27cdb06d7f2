// vrenk-ctl: sends console lines to a running server through its control
// socket (-control PATH) and prints what they printed. The words after the
// socket's path make one line; without them the lines come from standard input.
// The server answers every line and closes the connection once the last one
// is answered.
#include "tool_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* kUsage =
    "usage: vrenk-ctl SOCKET [COMMAND LINE...]\n"
    "Runs the command line (or each line of standard input) on the server whose\n"
    "control socket is SOCKET (vrenk -control SOCKET) and prints its output.\n"
    "vrenk-ctl --help | --version\n";

bool SendAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (Tool_AnswerInfo(argc, argv, "vrenk-ctl", kUsage)) return 0;
    if (argc < 2 || argv[1][0] == '-') return Tool_UsageError(kUsage);
    const char* path = argv[1];
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::fprintf(stderr, "vrenk-ctl: the socket path is too long: %s\n", path);
        return 1;
    }
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "vrenk-ctl: cannot connect to %s: %s\n", path, std::strerror(errno));
        return 1;
    }

    std::string text;
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) {
            if (i > 2) text += ' ';
            text += argv[i];
        }
        text += '\n';
    } else {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    if (!SendAll(fd, text)) {
        std::fprintf(stderr, "vrenk-ctl: sending to %s failed: %s\n", path, std::strerror(errno));
        return 1;
    }
    shutdown(fd, SHUT_WR);  // all said: the server closes once it has answered

    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vrenk-ctl: reading from %s failed: %s\n", path, std::strerror(errno));
            return 1;
        }
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    }
    close(fd);
    return 0;
}
