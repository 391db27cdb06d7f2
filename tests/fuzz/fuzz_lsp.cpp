// Fuzz target: the language server (vrenkc --lsp) on arbitrary input. The
// first byte chooses what the rest is: 0, the raw byte stream the server reads
// (headers, bodies, JSON); otherwise a document's text, which the target opens
// in a session (initialize, open, changed once) and then asks for a
// definition, hover, completion and the document's symbols at places the last
// bytes choose. The server compiles the text each time, so this also drives
// the compiler and its index on arbitrary source. Every session ends in an
// answer or an error, never a fault.
#include "lsp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using json = nlohmann::json;

std::string Frame(const json& message) {
    std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Session(const std::string& text, uint8_t line, uint8_t character) {
    const std::string uri = "file:///nonexistent/vrenk-fuzz/fuzz.vr";
    json doc = {{"uri", uri}};
    json at = {{"textDocument", doc}, {"position", {{"line", line % 40}, {"character", character % 60}}}};
    std::string in = Frame({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
    in += Frame({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}});
    in += Frame({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params", {{"textDocument", doc}, {"contentChanges", {{{"text", text + "\n;"}}}}}}});
    int id = 2;
    for (const char* method : {"textDocument/definition", "textDocument/hover", "textDocument/completion"})
        in += Frame({{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", at}});
    in += Frame({{"jsonrpc", "2.0"}, {"id", id++}, {"method", "textDocument/documentSymbol"}, {"params", {{"textDocument", doc}}}});
    in += Frame({{"jsonrpc", "2.0"}, {"id", id++}, {"method", "shutdown"}});
    in += Frame({{"jsonrpc", "2.0"}, {"method", "exit"}});
    return in;
}

// The system definitions a definition request writes out go to a cache folder
// of the run's own, removed at exit.
std::string CacheDir() {
    char pattern[] = "/tmp/vrenk-fuzz-lsp-XXXXXX";
    std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    static std::string remove_at_exit;
    remove_at_exit = dir;
    std::atexit([] {
        std::error_code ec;
        if (remove_at_exit != "/tmp") std::filesystem::remove_all(remove_at_exit, ec);
    });
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string cache = CacheDir();
    if (size == 0) return 0;
    std::string input;
    if (data[0] == 0) {
        input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        uint8_t line = size > 2 ? data[size - 2] : 0, character = size > 1 ? data[size - 1] : 0;
        input = Session(std::string(reinterpret_cast<const char*>(data + 1), size - 1), line, character);
    }
    FILE* in = fmemopen(input.data(), input.size(), "r");
    FILE* out = std::fopen("/dev/null", "w");
    if (in && out) vrenkc::RunLanguageServer(in, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return 0;
}
