// Starts the engine inside a test process, with fatal errors turned into
// exceptions and console output captured: either its core subsystems alone
// (parameters, memory, command buffer, commands, variables and console text) or
// the whole engine through the host's own start-up.
#pragma once

#include "host/host.h"

#include <functional>
#include <string>
#include <vector>

// Thrown in tests where the program would end with a fatal error.
struct FatalError {
    std::string message;
};

struct TestEngineOptions {
    std::vector<std::string> args;  // command-line parameters after the program slot
    int memory_size = 16 << 20;     // bytes of the memory block
    bool console = true;            // start the console text buffer
    bool script_commands = true;    // register set, inc, doif and the rest
};

// Starts afresh: every call resets the subsystems it starts.
void TestEngine_Start(const TestEngineOptions& options = {});
void TestEngine_Stop();

// Starts afresh the whole engine as the program does (Host_Start) for `side`
// over the base directory `base_dir`, with the options' parameters and memory
// size (a headless side adds -headless, as the program is started); the host
// starts the console and registers the script commands itself.
// The clock starts at 0 and the real time at 1; keys go to the game. A window
// needs the window backend set first.
void TestEngine_StartHost(const std::string& base_dir, HostSide side, const TestEngineOptions& options = {});
// Ends what TestEngine_StartHost started: the client's connection, the server,
// sound, the network and, for a window, the input and the video; then as
// TestEngine_Stop.
void TestEngine_StopHost();

// A fresh base directory (removed by TestEngine_Stop) whose game directory
// holds what a dedicated start-up loads and no more: an empty picture archive.
// Returns the base directory; the game directory is `<base>/zk1`.
std::string TestEngine_BaseDir();

// Everything printed since the last clear.
std::string TestEngine_Output();
void TestEngine_ClearOutput();

// One host frame of `step` seconds; what it printed is appended to `output`
// when given, and the capture cleared.
void TestEngine_Frame(float step, std::string* output = nullptr);
// Host frames (at least one) until `done` holds after one; false when `frames`
// frames were not enough.
bool TestEngine_RunUntil(const std::function<bool()>& done, int frames, float step, std::string* output = nullptr);

// Queues text and runs the command buffer until it is empty (or `max_frames` runs).
void TestEngine_Run(const std::string& text, int max_frames = 1);

// A fresh empty directory under the system's temporary directory, removed by
// TestEngine_Stop.
std::string TestEngine_TempDir();
