// The soak run (see soak.h). The server counts its own game time: an alias on
// its console waits 200 frames of 0.05 s, ten seconds of game time, and prints
// "soak tick", and is typed again each time; the clients' scripts are loops of aliases drawn from a seeded
// generator, each action held for a number of frames.
#include "engine/soak.h"

#include "engine/process.h"
#include "support/game_files.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kTickSeconds = 10.0;  // game time between two "soak tick" lines

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long ResidentKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The first line holding a text no healthy game prints, "" none.
std::string BadLine(const std::string& out) {
    for (const char* bad : {"rror", "Unknown command", "SZ_GetSpace", "overflow", "fell out of the level"}) {
        size_t at = out.find(bad);
        if (at == std::string::npos) continue;
        size_t from = out.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        return out.substr(from, out.find('\n', at) - from);
    }
    return "";
}

std::string Waits(int frames) {
    std::string w;
    for (int i = 0; i < frames; ++i) w += "wait;";
    return w;
}

// A client's script: it joins, then loops through actions drawn from `rng`
// forever; a client that reconnects leaves and joins again once a loop.
std::string ClientScript(int index, int port, bool reconnects, std::mt19937& rng) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    std::ostringstream s;
    s << "host_framerate 0.05\nmax_fps 100\nname soak" << index << "\ncolor " << index % 14 << " " << (index * 5) % 14
      << "\nconnect " << server << "\n";
    constexpr int kActions = 16;
    static const char* const held[] = {"forward", "back", "moveleft", "moveright", "left", "right", "attack",
                                       "lookup", "lookdown", "speed"};
    for (int a = 0; a < kActions; ++a) {
        std::string body;
        int kind = static_cast<int>(rng() % 13);
        int frames = 2 + static_cast<int>(rng() % 18);
        if (kind < 10) {
            body = std::string("+") + held[kind] + ";" + Waits(frames) + "-" + held[kind] + ";";
        } else if (kind == 10) {
            body = "+jump;wait;-jump;" + Waits(frames);
        } else if (kind == 11) {
            body = "impulse " + std::to_string(1 + rng() % 8) + ";" + Waits(frames);
        } else {
            body = "+attack;+forward;" + Waits(frames) + "-forward;-attack;";
        }
        if (reconnects && a == kActions / 2) body += "disconnect;" + Waits(4) + "connect " + server + ";" + Waits(40);
        s << "alias soak_a" << a << " \"" << body << "soak_a" << (a + 1) % kActions << "\"\n";
    }
    s << Waits(60) << "\nsoak_a0\n";
    return s.str();
}

// Copies every process's output of a failed run out of its directory (the
// game copies go with it) into a directory of its own, named in the result.
void KeepLogs(const fs::path& base, int clients, SoakResult* result) {
    std::string kept = (fs::temp_directory_path() / "vrenk-soak-logs-XXXXXX").string();
    if (!mkdtemp(kept.data())) return;
    result->kept_logs = kept;
    std::vector<std::pair<fs::path, std::string>> logs = {{base / "server" / "out.txt", "server.txt"}};
    for (int i = 0; i < clients; ++i) {
        fs::path dir = base / ("client" + std::to_string(i));
        logs.push_back({dir / "out.txt", "client" + std::to_string(i) + ".txt"});
        logs.push_back({dir / "zk1" / "vconsole.log", "client" + std::to_string(i) + ".vconsole.log"});
    }
    std::error_code ec;
    for (const auto& [from, name] : logs) fs::copy_file(from, fs::path(kept) / name, ec);
}

}  // namespace

SoakResult RunSoak(const SoakOptions& options) {
    SoakResult result;
    std::string pattern = (fs::temp_directory_path() / "vrenk-soak-XXXXXX").string();
    fs::path base = mkdtemp(pattern.data());
    int port = 32000 + static_cast<int>(getpid() % 1000);
    game_files::CopyShipped(options.game_dir, base / "server" / "zk1");

    double start = Now();
    BackgroundProcess server({options.exe, "-dedicated", std::to_string(std::max(options.clients, 2)), "-port",
                              std::to_string(port), "-basedir", (base / "server").string(), "+sys_ticrate", "0.01",
                              "+host_framerate", "0.05", "+deathmatch", "1", "+map", "dm1"},
                             (base / "server" / "out.txt").string());
    if (!ServerRunsLevel(server, "dm1")) {
        result.bad_line = "the server did not start dm1";
        result.server_output = server.Output();
        server.Quit(10);
        KeepLogs(base, 0, &result);
        std::error_code ec;
        fs::remove_all(base, ec);
        return result;
    }
    server.Type("alias soak_w10 \"" + Waits(10) + "\"\n"
                "alias soak_w100 \"soak_w10;soak_w10;soak_w10;soak_w10;soak_w10;soak_w10;soak_w10;soak_w10;"
                "soak_w10;soak_w10\"\n"
                "alias soak_tick \"soak_w100;soak_w100;echo soak tick\"\nsoak_tick\n");

    std::mt19937 rng(options.seed);
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    for (int i = 0; i < options.clients; ++i) {
        fs::path dir = base / ("client" + std::to_string(i));
        game_files::CopyShipped(options.game_dir, dir / "zk1");
        std::ofstream(dir / "zk1" / "soak.cfg") << ClientScript(i, port, i % 2 == 1, rng);
        clients.push_back(std::make_unique<BackgroundProcess>(
            std::vector<std::string>{options.exe, "-headless", "-condebug", "-port", std::to_string(port), "-basedir",
                                     dir.string(), "+exec", "soak.cfg"},
            (dir / "out.txt").string()));
    }

    // Game time passes in ticks; the level changes halfway.
    int ticks_wanted = static_cast<int>(options.simulated_seconds / kTickSeconds);
    int ticks_seen = 0;
    bool changed = false;
    size_t change_at = std::string::npos;  // server output length when the level changed
    double last_progress = Now();
    while (ticks_seen < ticks_wanted && server.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int ticks = Count(server.Output(), "soak tick");
        if (ticks == ticks_seen) {
            if (Now() - last_progress > 60) break;  // the server stopped counting
            continue;
        }
        last_progress = Now();
        ticks_seen = ticks;
        // One tick at a time: a line typed meanwhile runs after the tick's waits.
        result.samples.push_back({ticks_seen * kTickSeconds, ResidentKb(server.pid())});
        if (!changed && ticks_seen * 2 >= ticks_wanted) {
            change_at = server.Output().size();
            server.Type("changelevel dm1\n");
            changed = true;
        }
        if (ticks_seen < ticks_wanted) server.Type("soak_tick\n");
    }
    result.simulated_seconds = ticks_seen * kTickSeconds;

    // Every client is in the game at some moment near the end: each name is
    // looked for in the status lists of the last seconds. (All of them in one
    // list is a matter of chance: four reconnecting clients are each away for
    // part of every loop, longer on a loaded machine.)
    std::vector<bool> seen(static_cast<size_t>(options.clients), false);
    const size_t polls_from = server.Output().size();
    for (int i = 0; i < 40 && result.players_in_game < options.clients; ++i) {
        server.Type("status\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // A status row: "#<slot>", then the name padded to its column.
        std::istringstream out(server.Output().substr(polls_from));
        std::string line;
        while (std::getline(out, line)) {
            if (line.empty() || line[0] != '#') continue;
            std::istringstream row(line);
            std::string slot, name;
            row >> slot >> name;
            for (int c = 0; c < options.clients; ++c) {
                if (name == "soak" + std::to_string(c)) seen[static_cast<size_t>(c)] = true;
            }
        }
        result.players_in_game = static_cast<int>(std::count(seen.begin(), seen.end(), true));
    }
    result.real_seconds = Now() - start;
    result.server_alive = server.Running();
    result.server_output = server.Output();
    if (change_at != std::string::npos) {
        result.entered_after_change = Count(result.server_output.substr(change_at), "entered the game");
    }
    result.reconnects = Count(result.server_output, "entered the game") - options.clients - result.entered_after_change;
    result.bad_line = BadLine(result.server_output);
    for (int i = 0; i < options.clients; ++i) {
        if (clients[i]->Running()) ++result.clients_alive;
        std::string log = ReadWholeFile((base / ("client" + std::to_string(i)) / "zk1" / "vconsole.log").string());
        if (result.bad_line.empty()) {
            std::string bad = BadLine(log);
            if (!bad.empty()) result.bad_line = "client " + std::to_string(i) + ": " + bad;
        }
    }
    clients.clear();
    server.Quit(10);
    std::error_code ec;
    if (!result.Passed(options)) KeepLogs(base, options.clients, &result);
    fs::remove_all(base, ec);
    return result;
}
