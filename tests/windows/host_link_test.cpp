// The host link from the controlling program's side: a dedicated server started
// with the handles of a shared block and two events takes typed commands
// through the block and answers each request; handles that are not handles are
// refused with a message and the server runs on without a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr DWORD BLOCK = 4096;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dedicated server whose output goes to a file and whose input is a pipe the
// test keeps open (and never writes): everything typed comes through the link.
class Server {
public:
    Server(const std::string& link_args, const std::string& log, int port) : log_(log) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE read_end = nullptr;
        CreatePipe(&read_end, &input_, &inherit, 0);
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = read_end;
        si.hStdOutput = out;
        si.hStdError = out;
        std::string cmd = std::string("\"") + VRENK_EXE + "\" -dedicated -port " + std::to_string(port) + " -basedir " + GAME_BASE +
                          " " + link_args + " +map dm1";
        started_ = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &process_);
        CloseHandle(read_end);
        CloseHandle(out);
    }
    ~Server() {
        if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
        if (started_) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(input_);
    }
    bool started() const { return started_; }
    std::string Output() const { return ReadAll(log_); }
    bool WaitFor(const std::string& text, int ms) const {
        for (int waited = 0; waited < ms; waited += 50) {
            if (Output().find(text) != std::string::npos) return true;
            Sleep(50);
        }
        return false;
    }
    // The exit code, or -1 while it still runs after `ms`.
    int Exit(int ms) const {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    std::string log_;
    HANDLE input_ = nullptr;
    PROCESS_INFORMATION process_ = {};
    bool started_ = false;
};

// The controlling program's side of the link: the block and the two events.
struct Link {
    Link() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        file = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, BLOCK, nullptr);
        request = CreateEventA(&inherit, FALSE, FALSE, nullptr);
        reply = CreateEventA(&inherit, FALSE, FALSE, nullptr);
        view = static_cast<int32_t*>(MapViewOfFile(file, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~Link() {
        UnmapViewOfFile(view);
        CloseHandle(file);
        CloseHandle(request);
        CloseHandle(reply);
    }
    std::string Args() const {
        char text[128];
        snprintf(text, sizeof text, "-HFILE %llu -HPARENT %llu -HCHILD %llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file)),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(request)),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(reply)));
        return text;
    }
    // Sends one request; the result word, or -1 when no reply came.
    int Send(int32_t code, const char* text) {
        view[0] = code;
        snprintf(reinterpret_cast<char*>(view + 1), BLOCK - 4, "%s", text);
        SetEvent(request);
        if (WaitForSingleObject(reply, 10000) != WAIT_OBJECT_0) return -1;
        return view[0];
    }
    HANDLE file, request, reply;
    int32_t* view;
};

TEST(HostLink, TypedCommandsReachTheServerAndEachRequestIsAnswered) {
    Link link;
    ASSERT_NE(link.view, nullptr);
    Server server(link.Args(), "host_link_server.txt", 26111);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.WaitFor("Vrenk Initialized", 30000)) << server.Output();

    EXPECT_EQ(link.Send(2, "status\n"), 1);
    EXPECT_TRUE(server.WaitFor("map:     dm1", 10000)) << server.Output();
    // Without a console window there are no rows to read or resize: the
    // request is answered with failure, and the link goes on.
    EXPECT_EQ(link.Send(4, ""), 0);
    EXPECT_EQ(link.Send(99, ""), 99) << "an unknown code is answered unchanged";
    EXPECT_EQ(link.Send(2, "quit\n"), 1);
    EXPECT_EQ(server.Exit(15000), 0) << server.Output();
}

TEST(HostLink, HandlesThatAreNotHandlesAreRefusedWithAMessage) {
    Server server("-HFILE 12345 -HPARENT 777 -HCHILD 999", "host_link_bad.txt", 26112);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.WaitFor("Vrenk Initialized", 30000)) << server.Output();
    EXPECT_TRUE(server.WaitFor("Host link: 12345 (-HFILE) is not a handle; no link", 5000)) << server.Output();
    EXPECT_EQ(server.Exit(500), -1) << "the server runs on without the link";
}

}  // namespace
