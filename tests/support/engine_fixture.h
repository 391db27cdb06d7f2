// Starts the engine's core subsystems inside a test process: parameters, memory,
// command buffer, commands, variables and console text, with fatal errors turned
// into exceptions and console output captured.
#pragma once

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

// Everything printed since the last clear.
std::string TestEngine_Output();
void TestEngine_ClearOutput();

// Queues text and runs the command buffer until it is empty (or `max_frames` runs).
void TestEngine_Run(const std::string& text, int max_frames = 1);

// A fresh empty directory under the system's temporary directory, removed by
// TestEngine_Stop.
std::string TestEngine_TempDir();
