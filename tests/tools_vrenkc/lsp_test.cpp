// vrenkc --lsp: driven by a real editor's client (neovim, headless, with its
// built-in language-server client and a small Lua script: diagnostics at the
// right place, a definition, completions after "self."), and a scripted
// JSON-RPC session for the protocol's edge cases (each answered with the
// protocol's error while the server keeps running) and the queries' answers.
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using json = nlohmann::json;

const char* const kDefs = "// Hit points: at 0 or below the entity dies.\n"
                          "field float shield;\n"
                          "builtin 12 float vlen(vector v);\n";
const char* const kMain = "void touch_fn() {\n"
                          "    self.shield = self.shield - 1;\n"
                          "    float x = 1 +;\n"
                          "    self.\n"
                          "}\n";

// defs.vr comes first in the project because main.vr uses the field declared there.
void WriteProject(const std::string& dir) {
    WriteFile(dir, "game.vrp", "defs.vr\nmain.vr\n");
    WriteFile(dir, "defs.vr", kDefs);
    WriteFile(dir, "main.vr", kMain);
}

bool HaveEditor() { return std::system("command -v nvim >/dev/null 2>&1") == 0; }

TEST(LspTest, EditorClientGetsDiagnosticsDefinitionAndFieldCompletions) {
    if (!HaveEditor()) GTEST_SKIP() << "nvim is not installed (scripts/deps.sh installs it)";
    TempDir tmp;
    WriteProject(tmp.path);
    std::string out = tmp.path + "/found.txt";
    // The home and XDG directories all point into the temporary directory, so the user's own
    // editor setup takes no part and nothing is written to it. The time limit turns a hanging
    // editor into a failed status.
    std::string cmd = "cd " + tmp.path + " && HOME=" + tmp.path + " XDG_CONFIG_HOME=" + tmp.path + " XDG_DATA_HOME=" +
                      tmp.path + " XDG_STATE_HOME=" + tmp.path + " VRENKC=" VRENKC_EXE " LSP_DIR=" + tmp.path +
                      " LSP_OUT=" + out + " timeout 120 nvim --headless --clean -i NONE -n -c 'luafile " LSP_CLIENT_SCRIPT
                      "' </dev/null >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The editor's output is thrown away, so its findings come through the file named in LSP_OUT.
    // Positions are one-based here. The fields shield and origin show the kind 5, the protocol's
    // number for a field, where the function touch_fn shows nil.
    EXPECT_EQ(ReadFile(out), "diagnostic 3:18 expected an expression, found ';'\n"
                             "definition defs.vr 2:13\n"
                             "completion shield 5\n"
                             "completion origin 5\n"
                             "completion touch_fn nil\n");
}

// Puts the protocol's header before a message. The length counts the bytes of the serialized body,
// which is what std::string::size gives, and not its characters.
std::string Frame(const json& message) {
    std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// The id is what Session::Reply later finds the answer by, so ids must differ within one session.
json Request(int id, const std::string& method, json params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
// Without an id the message asks for no reply; an error it causes comes back with a null id.
json Notification(const std::string& method, json params) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// The messages of a server's output, in order; fails the test on a bad frame.
std::vector<json> Messages(const std::string& out) {
    std::vector<json> messages;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find("\r\n\r\n", at);
        const std::string prefix = "Content-Length: ";
        // A frame must begin exactly at the current position. A stray byte between two messages
        // therefore counts as a bad frame too.
        if (end == std::string::npos || out.compare(at, prefix.size(), prefix) != 0) {
            // Marks the test as failed without leaving the function. The loop then stops, as the
            // start of the next frame is unknown, and the messages read so far are returned.
            ADD_FAILURE() << "bad frame at byte " << at;
            break;
        }
        size_t length = std::stoul(out.substr(at + prefix.size(), end - at - prefix.size()));
        messages.push_back(json::parse(out.substr(end + 4, length)));
        // Skips the four bytes of the blank line and the body. With "Content-Length: 9" at byte 0
        // the header ends at 17, so the next frame starts at 17 + 4 + 9 = 30.
        at = end + 4 + length;
    }
    return messages;
}

// What one server run left behind. The pointers handed out by its methods lead into messages, so
// they are valid while the session exists and the vector is unchanged.
struct Session {
    std::vector<json> messages;
    int status = -1;
    // Returns the first message with this id, or null if there is none; the tests check for null
    // before they read it.
    const json* Reply(int id) const {
        for (const json& m : messages)
            if (m.contains("id") && m["id"] == id) return &m;
        return nullptr;
    }
    // Collects errors in the order they were sent. The id is read from a constant object, where
    // the key must exist, so an error message is expected to carry an id even when it is null.
    std::vector<const json*> ErrorsWithoutId() const {
        std::vector<const json*> out;
        for (const json& m : messages)
            if (m.contains("error") && m["id"].is_null()) out.push_back(&m);
        return out;
    }
};

// Runs the server over a whole session prepared in advance: input from a file, output to another,
// read after the process has ended. The cache is placed under dir, so files the server writes
// there can be examined and vanish with the directory.
Session Serve(const std::string& dir, const std::string& input) {
    WriteFile(dir, "input.bin", input);
    std::string cmd = "XDG_CACHE_HOME=" + dir + "/cache " + std::string(VRENKC_EXE) + " --lsp <" + dir +
                      "/input.bin >" + dir + "/output.bin 2>/dev/null";
    Session s;
    int status = std::system(cmd.c_str());
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.messages = Messages(ReadFile(dir + "/output.bin"));
    return s;
}

TEST(LspTest, ProtocolErrorsAreAnsweredAndTheServerKeepsRunning) {
    TempDir tmp;
    WriteProject(tmp.path);
    std::string uri = "file://" + tmp.path + "/main.vr";
    json position = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", 10}}}};
    // 10 x 1048576 spaces. The frame around them is well formed, so the server has to get past the
    // whole body to find the next message.
    std::string big(10u << 20, ' ');
    // The order matters: the hover with id 1 comes before initialize, bad messages stand between
    // good ones to show that reading recovers, and shutdown precedes exit, which the protocol
    // requires for exit status 0.
    std::string input = Frame(Request(1, "textDocument/hover", position)) +  // before initialize
                        Frame(Request(2, "initialize", {{"capabilities", json::object()}})) +
                        Frame(Request(3, "vrenk/unknown")) +
                        "Content-Length: many\r\n\r\n" +                      // malformed header
                        Frame(Notification("textDocument/didOpen",
                                           {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", big}}}})) +
                        "Content-Length: 9\r\n\r\n{not json" +
                        Frame(Request(4, "textDocument/hover", {{"textDocument", {{"uri", uri}}}})) +  // no position
                        Frame(Notification("textDocument/didOpen",
                                           {{"textDocument", {{"uri", uri}, {"version", 2}, {"text", kMain}}}})) +
                        Frame(Request(5, "textDocument/hover", position)) +
                        Frame(Request(7, "textDocument/completion",
                                      {{"textDocument", {{"uri", uri}}}, {"position", {{"line", -3}, {"character", -9}}}})) +
                        Frame(Request(6, "shutdown")) + Frame(Notification("exit", json::object()));
    Session s = Serve(tmp.path, input);
    EXPECT_EQ(s.status, 0);

    // Codes of the protocol: -32002 for a request before initialize, -32601 for an unknown method,
    // -32602 for parameters that do not fit, here a hover without a position.
    struct Expected {
        int id;
        int code;
    } errors[] = {{1, -32002}, {3, -32601}, {4, -32602}};
    for (const Expected& e : errors) {
        const json* r = s.Reply(e.id);
        ASSERT_NE(r, nullptr) << e.id;
        ASSERT_TRUE(r->contains("error")) << r->dump();
        EXPECT_EQ((*r)["error"]["code"], e.code) << r->dump();
    }
    // The header, the 10 MB document and the broken JSON: one error each, no id.
    std::vector<int> codes;
    for (const json* m : s.ErrorsWithoutId()) codes.push_back((*m)["error"]["code"]);
    // -32700 is a parse error and -32600 an invalid request. The order of the list shows that the
    // messages were handled in the order they arrived.
    EXPECT_EQ(codes, (std::vector<int>{-32700, -32600, -32700}));

    const json* init = s.Reply(2);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ((*init)["result"]["capabilities"]["definitionProvider"], true);
    const json* hover = s.Reply(5);
    ASSERT_NE(hover, nullptr);
    std::string text = (*hover)["result"]["contents"]["value"];
    EXPECT_NE(text.find("field float shield"), std::string::npos) << text;
    EXPECT_NE(text.find("Hit points: at 0 or below the entity dies."), std::string::npos) << text;
    const json* outside = s.Reply(7);  // a place before the document is still answered
    ASSERT_NE(outside, nullptr);
    EXPECT_TRUE((*outside)["result"]["items"].is_array()) << outside->dump();
    const json* down = s.Reply(6);
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE((*down)["result"].is_null());
}

// Diagnostics for every file of the project (cleared in the others), hover on a
// builtin with its number and meaning, the document's symbols.
TEST(LspTest, DiagnosticsHoverAndSymbolsOfAProject) {
    TempDir tmp;
    WriteProject(tmp.path);
    std::string main_uri = "file://" + tmp.path + "/main.vr", defs_uri = "file://" + tmp.path + "/defs.vr";
    const std::string fixed = "void touch_fn() {\n    self.shield = vlen(self.origin);\n}\n";
    // The change carries no range, which in the protocol means that its text replaces the whole
    // document.
    std::string input = Frame(Request(1, "initialize", {{"capabilities", json::object()}})) +
                        Frame(Notification("textDocument/didOpen",
                                           {{"textDocument", {{"uri", main_uri}, {"version", 1}, {"text", kMain}}}})) +
                        Frame(Notification("textDocument/didChange",
                                           {{"textDocument", {{"uri", main_uri}, {"version", 2}}},
                                            {"contentChanges", {{{"text", fixed}}}}})) +
                        Frame(Request(2, "textDocument/hover",
                                      {{"textDocument", {{"uri", main_uri}}}, {"position", {{"line", 1}, {"character", 20}}}})) +
                        Frame(Request(3, "textDocument/documentSymbol", {{"textDocument", {{"uri", defs_uri}}}})) +
                        Frame(Request(5, "textDocument/definition",  // 'origin', a system field
                                      {{"textDocument", {{"uri", main_uri}}}, {"position", {{"line", 1}, {"character", 29}}}})) +
                        Frame(Request(4, "shutdown")) + Frame(Notification("exit", json::object()));
    Session s = Serve(tmp.path, input);
    EXPECT_EQ(s.status, 0);

    std::vector<std::string> published;  // "file: count [line:col message]"
    for (const json& m : s.messages) {
        // Replies have no method; the empty default lets them be skipped like other messages.
        if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
        std::string file = m["params"]["uri"].get<std::string>().substr(tmp.path.size() + 8);
        std::string line = file + ": " + std::to_string(m["params"]["diagnostics"].size());
        for (const json& d : m["params"]["diagnostics"])
            line += " " + std::to_string(d["range"]["start"]["line"].get<int>() + 1) + ":" +
                    std::to_string(d["range"]["start"]["character"].get<int>() + 1) + " " + d["message"].get<std::string>();
        published.push_back(line);
    }
    // Two rounds, one for opening and one for the change, each naming both files in project order.
    // The zero for main.vr in the second round is what removes the old error from the editor.
    EXPECT_EQ(published, (std::vector<std::string>{"defs.vr: 0", "main.vr: 1 3:18 expected an expression, found ';'",
                                                   "defs.vr: 0", "main.vr: 0"}));

    const json* hover = s.Reply(2);
    ASSERT_NE(hover, nullptr);
    std::string text = (*hover)["result"]["contents"]["value"];
    EXPECT_NE(text.find("float vlen(vector v)"), std::string::npos) << text;
    EXPECT_NE(text.find("builtin 12: the length of the vector"), std::string::npos) << text;

    const json* symbols = s.Reply(3);
    ASSERT_NE(symbols, nullptr);
    std::vector<std::string> names;
    for (const json& sym : (*symbols)["result"]) names.push_back(sym["name"]);
    // Symbols come in the order of their declarations, and the system fields are not among them.
    EXPECT_EQ(names, (std::vector<std::string>{"shield", "vlen"}));

    // A system name's definition lies in the system definitions, written out
    // into the cache folder for the editor to open.
    const json* def = s.Reply(5);
    ASSERT_NE(def, nullptr);
    ASSERT_TRUE((*def)["result"].is_object()) << def->dump();
    std::string sysdefs = tmp.path + "/cache/vrenkc/sysdefs_standard.vr";
    EXPECT_EQ((*def)["result"]["uri"], "file://" + sysdefs);
    std::vector<std::string> lines;
    std::stringstream sysdefs_text(ReadFile(sysdefs));
    for (std::string l; std::getline(sysdefs_text, l);) lines.push_back(l);
    int line = (*def)["result"]["range"]["start"]["line"];
    // Guards the index below. A negative line becomes a huge number in the cast and fails here as
    // well.
    ASSERT_LT(static_cast<size_t>(line), lines.size());
    // The protocol's line counts from zero, so it indexes the vector without adjustment.
    EXPECT_EQ(lines[static_cast<size_t>(line)], "field vector origin;");
}

}  // namespace
