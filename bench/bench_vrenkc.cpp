// Benchmarks of the game-language tools: the language server's diagnostics
// latency after a one-character change in the default game's largest source
// (the whole project recompiled, the diagnostics of every file sent), and a
// full compile of a generated 50,000-line program.
#include "lsp.h"
#include "vrenkc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A program of about `lines` lines: functions of arithmetic, branches, loops
// and calls, each calling the one before.
std::string GeneratedProgram(int lines) {
    std::string out = "builtin 12 float vlen(vector v);\nfloat total;\n";  // health, origin: system fields
    // n counts the 10 lines each function adds, not the two header lines above: 50000 gives 5,000
    // functions, f0 to f4999.
    int n = 0;
    for (int f = 0; n < lines; ++f) {
        std::string name = "f" + std::to_string(f);
        out += "float " + name + "(float a, float b) {\n";
        out += "    float x = a * 2 + b, y = x - 1;\n";
        out += "    vector v = [a, b, x];\n";
        out += "    if (x > y) { y = y + a; } else { y = y - b; }\n";
        out += "    while (y > 100) y = y / 2;\n";
        out += "    for (x = 0; x < 3; x++) total = total + x * y;\n";
        out += "    self.health = self.health - vlen(v - self.origin);\n";
        out += "    if (self.health < 0 && a != b) return y;\n";
        // f0 has nothing before it to call; f1 calls f0, f2 calls f1 and so on, so each callee is
        // already defined where it is used.
        out += f ? "    return x + y + f" + std::to_string(f - 1) + "(x, y);\n" : "    return x + y;\n";
        out += "}\n";
        n += 10;
    }
    return out;
}

void BM_CompileGenerated50kLines(benchmark::State& state) {
    const std::string text = GeneratedProgram(50000);
    std::vector<vrenkc::SourceFile> files = {{"generated.vr", text}};
    size_t bytes = 0;
    for (auto _ : state) {
        vrenkc::Result r = vrenkc::Compile(files, {});
        if (!r.ok) state.SkipWithError(r.error.Format().c_str());
        bytes = r.image.size();
        benchmark::DoNotOptimize(r.image.data());
    }
    state.counters["image_KB"] = static_cast<double>(bytes) / 1024;
    // This counter kind scales by the iteration count and divides by the measured time: at 0.1 s
    // an iteration it shows 500,000 lines a second.
    state.counters["lines/s"] = benchmark::Counter(50000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompileGenerated50kLines)->Unit(benchmark::kMillisecond);

// The server on a pair of pipes, in a thread of its own.
struct PipeServer {
    int to_server[2], from_server[2];
    FILE* out = nullptr;  // what the bench writes
    FILE* in = nullptr;   // what the bench reads
    std::thread thread;
    PipeServer() {
        if (pipe(to_server) != 0 || pipe(from_server) != 0) std::abort();
        FILE* server_in = fdopen(to_server[0], "r");
        FILE* server_out = fdopen(from_server[1], "w");
        // The lambda copies the two stream pointers and uses no member, so it does not matter that
        // out and in are set after the thread starts. The thread owns both streams; closing
        // server_out is what lets Receive see the end of the stream.
        thread = std::thread([server_in, server_out] {
            vrenkc::RunLanguageServer(server_in, server_out);
            std::fclose(server_out);
            std::fclose(server_in);
        });
        out = fdopen(to_server[1], "w");
        in = fdopen(from_server[0], "r");
    }
    ~PipeServer() {
        Send(R"({"jsonrpc":"2.0","id":999,"method":"shutdown"})");
        Send(R"({"jsonrpc":"2.0","method":"exit"})");
        std::fclose(out);
        // What is still in the pipe is read to the end of the stream, so the server cannot block
        // on a full pipe while join waits for it. in is closed last because a write to a pipe with
        // no reader raises SIGPIPE.
        while (!Receive().empty()) {
        }
        thread.join();
        std::fclose(in);
    }
    // The length is in bytes, not characters. Without the flush the message could stay in the
    // stdio buffer while the caller waits in Receive for an answer to it.
    void Send(const std::string& body) {
        std::fprintf(out, "Content-Length: %zu\r\n\r\n", body.size());
        std::fwrite(body.data(), 1, body.size(), out);
        std::fflush(out);
    }
    // Blocks until a whole message is in. An empty string means that the stream ended, in the
    // header or part-way through the body, or that the body had length 0. Header lines other than
    // Content-Length are passed over.
    std::string Receive() {
        char line[256];
        size_t length = 0;
        for (;;) {
            if (!std::fgets(line, sizeof line, in)) return "";
            if (!std::strcmp(line, "\r\n")) break;
            if (!std::strncmp(line, "Content-Length: ", 16)) length = std::strtoul(line + 16, nullptr, 10);
        }
        std::string body(length, '\0');
        if (length && std::fread(body.data(), 1, length, in) != length) return "";
        return body;
    }
};

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else out += c;
    }
    return out + "\"";
}

void BM_LspDiagnosticsAfterOneCharChange(benchmark::State& state) {
    const fs::path progs = fs::path(VRENK_PROGS_DIR);
    fs::path largest;
    size_t largest_size = 0;
    int sources = 0;
    for (const auto& e : fs::directory_iterator(progs)) {
        if (e.path().extension() != ".vr") continue;
        ++sources;
        if (e.file_size() > largest_size) largest_size = e.file_size(), largest = e.path();
    }
    const std::string text = ReadText(largest);
    const std::string uri = "file://" + fs::canonical(largest).string();
    PipeServer server;
    server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
    server.Receive();
    server.Send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
                JsonString(uri) + R"(,"version":1,"text":)" + JsonString(text) + "}}}");
    // One message per .vr file is expected. Reading them all here keeps the first measured pass
    // from ending on diagnostics left over from the opening.
    for (int i = 0; i < sources; ++i) server.Receive();
    // One character more or less at the end of the file, by turns.
    int version = 1;
    for (auto _ : state) {
        ++version;
        std::string changed = version % 2 ? text : text + " ";
        server.Send(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
                    JsonString(uri) + R"(,"version":)" + std::to_string(version) +
                    R"(},"contentChanges":[{"text":)" + JsonString(changed) + "}]}}");
        // A pass ends when the last expected message is in, so the time also covers escaping and
        // sending the whole text.
        for (int i = 0; i < sources; ++i)
            if (server.Receive().empty()) state.SkipWithError("the server stopped");
    }
    state.SetLabel(largest.filename().string() + ", " + std::to_string(sources) + " files");
}
BENCHMARK(BM_LspDiagnosticsAfterOneCharChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
