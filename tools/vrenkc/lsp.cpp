// vrenkc --lsp: a language server for the game language over standard input
// and output. Messages are JSON-RPC with a Content-Length header; the JSON is
// read and written with nlohmann-json. Every change to a document recompiles
// its project (the .vrp file that lists it, else the file alone) with the open
// documents' texts in place of the files on disk; the compiler's first error
// and its warnings become the diagnostics, and its index of declarations and
// name uses answers definition, hover, completion and document symbols.
#include "lsp.h"

#include "vrenkc.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vrenkc {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// 8388608 bytes. A longer body is still taken off the stream, in pieces, but not kept.
constexpr size_t kMaxMessage = 8u << 20;  // bytes of one message's body
constexpr size_t kMaxHeaderLine = 1024;
constexpr int kMaxHeaderLines = 32;
// The document's own directory is the first of the eight.
constexpr int kProjectSearchDepth = 8;    // directories above a document searched for its project

// JSON-RPC and protocol error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;

// ---------------------------------------------------------------------------
// Paths and URIs
// ---------------------------------------------------------------------------

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file URI's path, decoded; empty for another scheme.
std::string UriToPath(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return "";
    std::string out;
    for (size_t i = scheme.size(); i < uri.size(); ++i) {
        // A percent sign is decoded only when two hex digits follow, so %20 gives a space and a
        // lone % is copied as it stands. The bound i + 2 keeps both digits inside the string.
        if (uri[i] == '%' && i + 2 < uri.size() && HexDigit(uri[i + 1]) >= 0 && HexDigit(uri[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(uri[i + 1]) * 16 + HexDigit(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// Escapes bytes, not characters: the two UTF-8 bytes C3 A9 become %C3%A9. The loop variable is
// unsigned because isalnum must not get a negative value and c >> 4 has to stay a valid index into
// kHex.
std::string PathToUri(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Document paths and project sources both pass through here, so that they can be compared as plain
// strings and used as map keys. The weak form also accepts a path whose last parts do not exist
// yet, such as an unsaved document. On an error the path comes back unchanged.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    return ec ? path : p.string();
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// What follows the last newline is a line too, even when empty: "a\n" gives two lines and an empty
// text gives one. The 1-based line n is at index n - 1.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The comment that documents a declaration on `line` (1-based): the run of
// '//' lines or the block comment right above it, else a '//' comment at the
// end of the line itself.
std::string DocComment(const std::vector<std::string>& lines, int line) {
    if (line < 1 || line > static_cast<int>(lines.size())) return "";
    std::vector<std::string> doc;
    int i = line - 2;
    if (i >= 0 && Trim(lines[static_cast<size_t>(i)]).size() >= 2 &&
        Trim(lines[static_cast<size_t>(i)]).compare(Trim(lines[static_cast<size_t>(i)]).size() - 2, 2, "*/") == 0) {
        for (; i >= 0; --i) {
            std::string t = Trim(lines[static_cast<size_t>(i)]);
            size_t open = t.find("/*");
            if (open != std::string::npos) t = t.substr(open + 2);
            if (t.size() >= 2 && t.compare(t.size() - 2, 2, "*/") == 0) t.erase(t.size() - 2);
            if (!t.empty() && t[0] == '*') t.erase(0, 1);
            doc.insert(doc.begin(), Trim(t));
            if (open != std::string::npos) break;
        }
    } else {
        for (; i >= 0; --i) {
            std::string t = Trim(lines[static_cast<size_t>(i)]);
            if (t.compare(0, 2, "//") != 0) break;
            doc.insert(doc.begin(), Trim(t.substr(2)));
        }
    }
    if (doc.empty()) {
        const std::string& own = lines[static_cast<size_t>(line - 1)];
        size_t c = own.find("//");
        if (c != std::string::npos) doc.push_back(Trim(own.substr(c + 2)));
    }
    std::string out;
    for (const std::string& d : doc) {
        // Blank lines before the first text are dropped; later ones stay and separate paragraphs.
        if (d.empty() && out.empty()) continue;
        out += (out.empty() ? "" : "\n") + d;
    }
    return out;
}

// The length of the word at a 1-based column, at least 1.
int WordLength(const std::vector<std::string>& lines, int line, int col) {
    if (line < 1 || line > static_cast<int>(lines.size())) return 1;
    const std::string& l = lines[static_cast<size_t>(line - 1)];
    // A column beyond the line, or on a character that is not part of a word, leaves e equal to b
    // and gives 1, so a diagnostic has a range that can be shown.
    size_t b = static_cast<size_t>(std::max(col - 1, 0));
    size_t e = b;
    while (e < l.size() && IsIdentChar(l[e])) ++e;
    return e > b ? static_cast<int>(e - b) : 1;
}

json Position(int line, int col) { return {{"line", std::max(line - 1, 0)}, {"character", std::max(col - 1, 0)}}; }
// The end is exclusive: a word of 4 letters at column 5 runs from character 4 to 8.
json Range(int line, int col, int length) {
    return {{"start", Position(line, col)}, {"end", Position(line, col + length)}};
}

// ---------------------------------------------------------------------------
// Projects and their analysis
// ---------------------------------------------------------------------------

struct Analysis {
    bool valid = false;                          // compiled at least once
    Result result;                               // the last compile
    // Stored beside the result because its line numbers refer to these texts, which for an older
    // analysis differ from what the editor shows now.
    std::map<std::string, std::vector<std::string>> lines;  // the compiled texts, by path
};

// After a successful compile `good` is a copy of `current`. After a failed one it keeps the
// earlier symbols, which lets the queries go on answering while the user is in the middle of an
// edit.
struct ProjectState {
    std::string path;                 // the .vrp, or the lone source
    std::vector<std::string> sources; // canonical paths, in order
    Layout layout = Layout::Standard;
    Analysis current;                 // the last compile
    Analysis good;                    // the last compile that succeeded
    std::set<std::string> published;  // files that were sent diagnostics
};

const char* KindName(SymbolInfo::Kind k) {
    switch (k) {
        case SymbolInfo::Function: return "function";
        case SymbolInfo::Builtin: return "builtin";
        case SymbolInfo::Global: return "global";
        case SymbolInfo::Constant: return "constant";
        case SymbolInfo::Field: return "field";
        case SymbolInfo::Local: return "local";
        case SymbolInfo::Parameter: return "parameter";
    }
    return "";
}

// The protocol numbers completion items and document symbols differently: a function is 3 here and
// 12 in SymbolKind. The two must not be swapped.
int CompletionKind(SymbolInfo::Kind k) {
    switch (k) {
        case SymbolInfo::Function:
        case SymbolInfo::Builtin: return 3;  // Function
        case SymbolInfo::Field: return 5;    // Field
        case SymbolInfo::Constant: return 21;  // Constant
        default: return 6;                   // Variable
    }
}

int SymbolKind(SymbolInfo::Kind k) {
    switch (k) {
        case SymbolInfo::Function:
        case SymbolInfo::Builtin: return 12;  // Function
        case SymbolInfo::Field: return 8;     // Field
        case SymbolInfo::Constant: return 14; // Constant
        default: return 13;                   // Variable
    }
}

// Handles one message at a time and finishes it before reading the next, so its state needs no
// lock. A changed document goes through ProjectOf, Analyse and PublishDiagnostics; a query finds
// its project the same way and reads the stored analysis, compiling only if there is none. The two
// streams belong to the caller and are not closed here.
class Server {
public:
    Server(FILE* in, FILE* out) : in_(in), out_(out) {}

    // The result is the process status the protocol asks for: 0 if a shutdown request came before
    // the exit or the end of input, else 1.
    int Run() {
        for (;;) {
            std::string body;
            bool have_body = false;
            if (!ReadMessage(&body, &have_body)) return shutdown_ ? 0 : 1;
            if (!have_body) continue;  // answered already
            // With exceptions switched off, broken JSON comes back as a discarded value. Its body
            // has been read in full by then, so the loop can go on with the next message.
            json msg = json::parse(body, nullptr, false);
            if (msg.is_discarded()) {
                ReplyError(nullptr, kParseError, "the message is not valid JSON");
                continue;
            }
            Dispatch(msg);
            if (exit_) return shutdown_ ? 0 : 1;
        }
    }

private:
    // ----- transport

    // Reads one line of a header (without CR LF); false at the end of input.
    bool ReadHeaderLine(std::string* line, bool* too_long) {
        line->clear();
        *too_long = false;
        for (;;) {
            int c = std::fgetc(in_);
            if (c == EOF) return false;
            if (c == '\n') break;
            // The rest of an overlong line is read but not stored, which bounds the memory and
            // still leaves the stream at the start of the next line.
            if (line->size() < kMaxHeaderLine) line->push_back(static_cast<char>(c));
            else *too_long = true;
        }
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }

    // Reads the next message. A malformed header or an oversized body is
    // answered with an error here (`have_body` false); false at the end of input.
    bool ReadMessage(std::string* body, bool* have_body) {
        *have_body = false;
        long long length = -1;
        bool bad = false;
        int count = 0;
        std::string line;
        for (;;) {
            bool too_long = false;
            if (!ReadHeaderLine(&line, &too_long)) return false;
            if (line.empty()) {
                if (count == 0) continue;  // stray blank lines between messages
                break;
            }
            // A bad line does not end the loop. The header is read up to its blank line, because a
            // usable length in it still allows the body to be skipped.
            if (++count > kMaxHeaderLines || too_long) bad = true;
            size_t colon = line.find(':');
            if (colon == std::string::npos) {
                bad = true;
                continue;
            }
            std::string name = line.substr(0, colon);
            std::string value = Trim(line.substr(colon + 1));
            // Header names are matched without regard to case.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "content-length") {
                // Digits alone pass, so a sign is refused, and 12 of them at most cannot overflow
                // the conversion, which would throw.
                bool digits = !value.empty() && value.size() <= 12 &&
                              std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
                if (!digits) bad = true;
                else length = std::stoll(value);
            }
        }
        if (length < 0) {
            ReplyError(nullptr, kParseError, "malformed header: no valid Content-Length");
            return true;
        }
        if (bad || static_cast<unsigned long long>(length) > kMaxMessage) {
            // The body is read and dropped, so that the next message is found.
            char chunk[65536];
            long long left = length;
            while (left > 0) {
                size_t n = std::fread(chunk, 1, static_cast<size_t>(std::min<long long>(left, sizeof chunk)), in_);
                // The input ended inside the body, so there is no next message to look for and Run
                // stops.
                if (n == 0) return false;
                left -= static_cast<long long>(n);
            }
            if (bad) ReplyError(nullptr, kParseError, "malformed header");
            else
                ReplyError(nullptr, kInvalidRequest,
                           "message of " + std::to_string(length) + " bytes is larger than the limit of " +
                               std::to_string(kMaxMessage) + " bytes");
            return true;
        }
        body->resize(static_cast<size_t>(length));
        if (length > 0 && std::fread(body->data(), 1, body->size(), in_) != body->size()) return false;
        *have_body = true;
        return true;
    }

    void Send(const json& j) {
        // By default dump throws on bytes that are not valid UTF-8, and source text quoted in a
        // hover may hold such bytes; this handler puts the replacement character in their place.
        // The length has to be taken from the finished text, in bytes.
        std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(out_, "Content-Length: %zu\r\n\r\n", text.size());
        std::fwrite(text.data(), 1, text.size(), out_);
        // The client waits for the message, which could otherwise stay in the stream's buffer.
        std::fflush(out_);
    }
    void Reply(const json& id, json result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }
    void ReplyError(const json& id, int code, const std::string& message) {
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }
    void Notify(const std::string& method, json params) {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    // ----- dispatch

    void Dispatch(const json& msg) {
        if (!msg.is_object() || !msg.contains("method") || !msg["method"].is_string()) {
            // A response from the client (to nothing we asked) or not a message at all.
            if (msg.is_object() && msg.contains("id") && (msg.contains("result") || msg.contains("error"))) return;
            // The id is sent back when there is one; JSON-RPC uses null when it cannot be told.
            ReplyError(msg.is_object() && msg.contains("id") ? msg["id"] : json(nullptr), kInvalidRequest,
                       "not a request or notification");
            return;
        }
        const std::string method = msg["method"];
        const bool request = msg.contains("id");
        const json id = request ? msg["id"] : json(nullptr);
        const json params = msg.contains("params") ? msg["params"] : json::object();
        // Comes before the initialization check, so a client can end the server at any point. Run
        // looks at exit_ once this returns.
        if (method == "exit") {
            exit_ = true;
            return;
        }
        // A notification gets no answer even when it is refused; only a message with an id does.
        if (!initialized_ && method != "initialize") {
            if (request) ReplyError(id, kServerNotInitialized, "the server is not initialized");
            return;
        }
        // at() and get() throw when a parameter is missing or has the wrong type, and the one
        // handler at the end turns that into an error reply. A query's result is built before
        // Reply is entered, so a request that throws there has had no answer yet.
        try {
            if (method == "initialize") {
                initialized_ = true;
                Reply(id, Capabilities());
            } else if (method == "initialized" || method.compare(0, 2, "$/") == 0) {
                // Names starting with "$/" are optional in the protocol: a notification may be
                // ignored, but a request must be refused.
                if (request && method.compare(0, 2, "$/") == 0) ReplyError(id, kMethodNotFound, "unknown method " + method);
            } else if (method == "shutdown") {
                shutdown_ = true;
                Reply(id, nullptr);
            } else if (method == "textDocument/didOpen") {
                const json& doc = params.at("textDocument");
                Changed(doc.at("uri").get<std::string>(), doc.at("text").get<std::string>());
            } else if (method == "textDocument/didChange") {
                // Capabilities asks for full synchronization ("change" 1), so each entry carries
                // the whole document and the last one is the newest. Ranges are not read;
                // announcing incremental changes would need different code here.
                const json& changes = params.at("contentChanges");
                if (changes.is_array() && !changes.empty())
                    Changed(params.at("textDocument").at("uri").get<std::string>(),
                            changes.back().at("text").get<std::string>());
            } else if (method == "textDocument/didClose") {
                // The next compile of the project takes this file from disk again.
                open_.erase(Canonical(UriToPath(params.at("textDocument").at("uri").get<std::string>())));
            } else if (method == "textDocument/didSave") {
            } else if (method == "textDocument/definition") {
                Reply(id, Definition(params));
            } else if (method == "textDocument/hover") {
                Reply(id, Hover(params));
            } else if (method == "textDocument/completion") {
                Reply(id, Completion(params));
            } else if (method == "textDocument/documentSymbol") {
                Reply(id, DocumentSymbols(params));
            } else if (request) {
                ReplyError(id, kMethodNotFound, "unknown method " + method);
            }
        } catch (const json::exception& e) {
            if (request) ReplyError(id, kInvalidParams, std::string("bad parameters: ") + e.what());
        }
    }

    static json Capabilities() {
        return {{"capabilities",
                 {{"textDocumentSync", {{"openClose", true}, {"change", 1}}},
                  {"definitionProvider", true},
                  {"hoverProvider", true},
                  {"completionProvider", {{"triggerCharacters", {"."}}}},
                  {"documentSymbolProvider", true}}},
                {"serverInfo", {{"name", "vrenkc"}}}};
    }

    // ----- projects

    // The project that lists `path`: a .vrp in its directory or one above
    // (the nearest first); else the file on its own.
    ProjectState& ProjectOf(const std::string& path) {
        // A project that is already known answers without a look at the disk. Entries of a
        // std::map do not move when others are added, so the reference returned here, and the
        // pointer kept in Place, stay usable.
        for (auto& [key, p] : projects_)
            if (std::find(p.sources.begin(), p.sources.end(), path) != p.sources.end()) return p;
        fs::path dir = fs::path(path).parent_path();
        // For /w/mod/src/a.vr the directories tried are /w/mod/src, /w/mod, /w and /. A directory
        // that cannot be listed yields no candidates and the search moves up.
        for (int depth = 0; depth < kProjectSearchDepth && !dir.empty(); ++depth) {
            std::vector<std::string> candidates;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".vrp") candidates.push_back(it->path().string());
            // Directory order is unspecified. Sorting makes the choice repeatable when two
            // projects in one directory list the same file.
            std::sort(candidates.begin(), candidates.end());
            for (const std::string& vrp : candidates) {
                Project project;
                Diagnostic error;
                if (!ReadProject(vrp, &project, &error)) continue;
                std::vector<std::string> sources;
                // `path` is canonical, so the listed names must be too before they are compared.
                for (const std::string& s : project.sources) sources.push_back(Canonical(s));
                if (std::find(sources.begin(), sources.end(), path) == sources.end()) continue;
                ProjectState& p = projects_[vrp];
                p.path = vrp;
                p.sources = sources;
                p.layout = project.has_layout ? project.layout : Layout::Standard;
                return p;
            }
            // The parent of the root is the root again, so the search would repeat it until the
            // depth ran out.
            if (dir == dir.root_path()) break;
            dir = dir.parent_path();
        }
        // No project lists the file: it becomes a project of one source under its own path, with
        // the default standard layout.
        ProjectState& p = projects_[path];
        p.path = path;
        p.sources = {path};
        return p;
    }

    void Changed(const std::string& uri, const std::string& text) {
        std::string path = Canonical(UriToPath(uri));
        if (path.empty()) return;
        // Has to be stored before Analyse, which looks for the text of open documents in open_.
        open_[path] = text;
        ProjectState& p = ProjectOf(path);
        Analyse(p);
        PublishDiagnostics(p);
    }

    void Analyse(ProjectState& p) {
        std::vector<SourceFile> files;
        Analysis a;
        for (const std::string& s : p.sources) {
            std::string text;
            // The editor's text goes before the one on disk. A file that cannot be read takes part
            // as an empty text, so the compile still runs with the sources in their order.
            auto it = open_.find(s);
            if (it != open_.end()) text = it->second;
            else if (!ReadWholeFile(s, &text)) text.clear();
            // Must come before the text is moved into `files`.
            a.lines[s] = SplitLines(text);
            files.push_back({s, std::move(text)});
        }
        Options options;
        options.layout = p.layout;
        // The queries work on the symbols and references that this option asks for.
        options.index = true;
        a.result = Compile(files, options);
        a.valid = true;
        p.current = std::move(a);
        // Copied only on success, so a failed compile leaves the previous good analysis in place.
        if (p.current.result.ok) p.good = p.current;
    }

    void PublishDiagnostics(ProjectState& p) {
        std::map<std::string, json> by_file;
        // Each file starts with an empty list, which is sent even if nothing is added: the client
        // keeps showing old diagnostics until a new list for that file replaces them.
        for (const std::string& s : p.sources) by_file[s] = json::array();
        for (const std::string& s : p.published) by_file[s] = json::array();
        auto add = [&](const Diagnostic& d, int severity) {
            std::string file = d.file;
            if (!by_file.count(file)) return;  // the system definitions or a file outside the project
            const auto& lines = p.current.lines[file];
            // A diagnostic without a place of its own is shown at the first line or column.
            int line = std::max(d.line, 1), col = std::max(d.col, 1);
            json diag = {{"range", Range(line, col, WordLength(lines, line, col))},
                         {"severity", severity},
                         {"source", "vrenkc"},
                         {"message", d.message}};
            if (!d.flag.empty()) diag["code"] = d.flag;
            by_file[file].push_back(diag);
        };
        const Result& r = p.current.result;
        // In the protocol severity 1 is an error and 2 a warning.
        if (!r.ok) add(r.error, 1);
        for (const Diagnostic& w : r.diagnostics) add(w, 2);
        p.published.clear();
        for (auto& [file, diags] : by_file) {
            if (!diags.empty()) p.published.insert(file);
            Notify("textDocument/publishDiagnostics", {{"uri", PathToUri(file)}, {"diagnostics", diags}});
        }
    }

    // ----- queries

    struct Place {
        ProjectState* project = nullptr;
        std::string path;
        int line = 0, col = 0;  // 1-based
    };
    Place PlaceOf(const json& params) {
        Place at;
        at.path = Canonical(UriToPath(params.at("textDocument").at("uri").get<std::string>()));
        // The protocol counts from 0 and the compiler from 1.
        at.line = params.at("position").at("line").get<int>() + 1;
        at.col = params.at("position").at("character").get<int>() + 1;
        at.project = &ProjectOf(at.path);
        // A query may name a file whose project has not been compiled yet. This compile serves the
        // query only; diagnostics are sent when a document changes.
        if (!at.project->current.valid) Analyse(*at.project);
        return at;
    }

    // The symbol named at a place: a use of it, or its declaration.
    static const SymbolInfo* SymbolAt(const Result& r, const Place& at) {
        // Both loops test a half-open range: a name of length 3 at column 5 covers columns 5 to 7.
        // The pointer returned leads into the analysis, so it must not be kept past the next
        // Analyse of that project.
        for (const Reference& ref : r.references)
            if (ref.line == at.line && ref.file == at.path && at.col >= ref.col && at.col < ref.col + ref.length &&
                ref.symbol >= 0 && ref.symbol < static_cast<int>(r.symbols.size()))
                return &r.symbols[static_cast<size_t>(ref.symbol)];
        for (const SymbolInfo& s : r.symbols)
            if (s.line == at.line && s.file == at.path && at.col >= s.col &&
                at.col < s.col + static_cast<int>(s.name.size()))
                return &s;
        return nullptr;
    }
    // The current analysis first; the last good one when the current compile
    // stopped before the place.
    const SymbolInfo* Find(const Place& at, const Analysis** from) {
        // `from` is set together with a match and names the analysis it came from. Callers need it
        // because the symbol's line is only right for the texts stored in that analysis.
        for (const Analysis* a : {&at.project->current, &at.project->good}) {
            if (!a->valid) continue;
            if (const SymbolInfo* s = SymbolAt(a->result, at)) {
                *from = a;
                return s;
            }
        }
        return nullptr;
    }

    // The system definitions of a layout as a file the editor can open: written
    // once per session into the user's cache folder ($XDG_CACHE_HOME/vrenkc, else
    // ~/.cache/vrenkc); empty when there is none to write to.
    std::string SystemFile(Layout layout) {
        // The bool picks the entry, 0 for standard and 1 for enhanced. It is filled in only after
        // success, so a failed attempt is repeated at the next request.
        std::string& path = system_files_[layout == Layout::Enhanced];
        if (!path.empty()) return path;
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        fs::path dir;
        // Relative values are passed over, as the result would depend on the working directory and
        // Definition accepts absolute paths only.
        if (cache && cache[0] == '/') dir = fs::path(cache) / "vrenkc";
        else if (home && home[0] == '/') dir = fs::path(home) / ".cache" / "vrenkc";
        else return "";
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::path file = dir / (layout == Layout::Enhanced ? "sysdefs_enhanced.vr" : "sysdefs_standard.vr");
        const std::string text = SystemDefinitions(layout);
        std::string old;
        // A file left by an earlier session is kept if its text is the same. Otherwise the text
        // goes to a temporary file that is renamed over the old one, so an editor does not open it
        // half written.
        if (!ReadWholeFile(file.string(), &old) || old != text) {
            std::string temp = file.string() + ".tmp";
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            // The stream is tested after close because buffered bytes may fail to reach the disk
            // only then.
            if (!out || std::rename(temp.c_str(), file.c_str()) != 0) {
                std::remove(temp.c_str());
                return "";
            }
        }
        return path = file.string();
    }

    json Definition(const json& params) {
        Place at = PlaceOf(params);
        const Analysis* a = nullptr;
        const SymbolInfo* s = Find(at, &a);
        // A null result tells the client that there is nothing to go to.
        if (!s || s->line <= 0) return nullptr;
        // The two layouts have different definition texts, so the file has to be the one for the
        // layout this project is compiled with.
        std::string file = s->system ? SystemFile(at.project->layout) : s->file;
        if (file.empty() || file[0] != '/') return nullptr;
        return {{"uri", PathToUri(file)}, {"range", Range(s->line, s->col, static_cast<int>(s->name.size()))}};
    }

    std::string Documentation(const Analysis& a, const SymbolInfo& s) {
        std::string doc;
        // `lines` holds the project's sources alone; a symbol from elsewhere gets no comment text.
        auto it = a.lines.find(s.file);
        if (it != a.lines.end()) doc = DocComment(it->second, s.line);
        if (s.kind == SymbolInfo::Builtin) {
            // The number comes from the program's own declaration and may be one the engine's
            // table lacks. The row is then null and the text says so.
            const BuiltinRow* row = KnownBuiltin(s.builtin);
            std::string b = "builtin " + std::to_string(s.builtin);
            if (row) b += ": " + std::string(row->meaning) + "\n\nengine signature: `" + row->signature + "`";
            else b += " (not a builtin of this engine)";
            doc = doc.empty() ? b : doc + "\n\n" + b;
        }
        return doc;
    }

    json Hover(const json& params) {
        Place at = PlaceOf(params);
        const Analysis* a = nullptr;
        const SymbolInfo* s = Find(at, &a);
        if (!s) return nullptr;
        std::string text = "```\n" + s->detail + "\n```\n" + KindName(s->kind);
        if (!s->function.empty()) text += " of " + s->function;
        if (s->system) text += ", system";
        else if (!s->file.empty()) text += ", " + fs::path(s->file).filename().string() + ":" + std::to_string(s->line);
        std::string doc = Documentation(*a, *s);
        if (!doc.empty()) text += "\n\n" + doc;
        return {{"contents", {{"kind", "markdown"}, {"value", text}}}};
    }

    json Completion(const json& params) {
        Place at = PlaceOf(params);
        std::string line_text;
        // For a document that is not open the line stays empty. Prefix and dot are then missing,
        // and the names that are not fields are offered unfiltered.
        auto it = open_.find(at.path);
        if (it != open_.end()) {
            std::vector<std::string> lines = SplitLines(it->second);
            if (at.line >= 1 && at.line - 1 < static_cast<int>(lines.size()))
                line_text = lines[static_cast<size_t>(at.line - 1)];
        }
        size_t end = std::min(line_text.size(), static_cast<size_t>(std::max(at.col - 1, 0)));
        // With "  self.hea" and the cursor at its end, end is 10 and begin moves back to 7, which
        // gives the prefix "hea". The character before it, at index 6, is the dot, so fields are
        // wanted. Blanks between the dot and the word are allowed.
        size_t begin = end;
        while (begin > 0 && IsIdentChar(line_text[begin - 1])) --begin;
        std::string prefix = line_text.substr(begin, end - begin);
        size_t before = begin;
        while (before > 0 && (line_text[before - 1] == ' ' || line_text[before - 1] == '\t')) --before;
        bool member = before > 0 && line_text[before - 1] == '.';

        // The function around the place, for its locals and parameters.
        std::string function;
        // The first match is kept, and the current analysis is asked before the good one. An
        // end_line of 0 is treated as a body that has not ended, so the places below its start
        // belong to it.
        for (const Analysis* a : {&at.project->current, &at.project->good})
            for (const SymbolInfo& s : a->result.symbols)
                if (function.empty() && s.kind == SymbolInfo::Function && s.file == at.path && s.body_line > 0 &&
                    s.body_line <= at.line && (s.end_line == 0 || at.line <= s.end_line))
                    function = s.name;

        json items = json::array();
        std::set<std::string> seen;
        for (const Analysis* a : {&at.project->current, &at.project->good}) {
            if (!a->valid) continue;
            for (const SymbolInfo& s : a->result.symbols) {
                bool local = s.kind == SymbolInfo::Local || s.kind == SymbolInfo::Parameter;
                // After a dot only fields fit; anywhere else they are left out.
                if (member != (s.kind == SymbolInfo::Field)) continue;
                if (local && s.function != function) continue;
                // The set is touched only when the prefix fits. A name found in both analyses is
                // listed once, with the detail of the current one, because that is walked first.
                if (s.name.compare(0, prefix.size(), prefix) != 0 || !seen.insert(s.name).second) continue;
                json item = {{"label", s.name}, {"kind", CompletionKind(s.kind)}, {"detail", s.detail}};
                std::string doc = Documentation(*a, s);
                if (!doc.empty()) item["documentation"] = {{"kind", "markdown"}, {"value", doc}};
                items.push_back(item);
            }
        }
        // A complete list lets the client narrow it down by itself while the user types on.
        return {{"isIncomplete", false}, {"items", items}};
    }

    json DocumentSymbols(const json& params) {
        std::string path = Canonical(UriToPath(params.at("textDocument").at("uri").get<std::string>()));
        ProjectState& p = ProjectOf(path);
        if (!p.current.valid) Analyse(p);
        // A failed compile may have stopped before later declarations, so the last good outline is
        // preferred when there is one.
        const Analysis& a = p.current.result.ok || !p.good.valid ? p.current : p.good;
        // A default json value would be sent as null; this gives an empty list.
        json out = json::array();
        for (const SymbolInfo& s : a.result.symbols) {
            if (s.file != path || s.kind == SymbolInfo::Local || s.kind == SymbolInfo::Parameter) continue;
            int last = s.end_line > s.line ? s.end_line : s.line;
            json range = {{"start", Position(s.line, 1)}, {"end", Position(last + 1, 1)}};
            out.push_back({{"name", s.name},
                           {"kind", SymbolKind(s.kind)},
                           {"detail", s.detail},
                           {"range", range},
                           {"selectionRange", Range(s.line, s.col, static_cast<int>(s.name.size()))}});
        }
        return out;
    }

    FILE* in_;
    FILE* out_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool exit_ = false;
    std::map<std::string, std::string> open_;  // open documents' texts by canonical path
    // Keyed by the .vrp path, or by the source path for a file on its own. Entries are added and
    // not removed during a session.
    std::map<std::string, ProjectState> projects_;
    std::string system_files_[2];  // the system definitions written out, by layout (standard, enhanced)
};

}  // namespace

// Returns only when the client ends the session or the input ends; the value is meant as the exit
// status of the process.
int RunLanguageServer(FILE* in, FILE* out) {
    Server server(in, out);
    return server.Run();
}

}  // namespace vrenkc
