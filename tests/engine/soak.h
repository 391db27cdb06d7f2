// The soak run: a dedicated server of the default game on dm1 (deathmatch,
// fixed frame step, five frames of simulated time per frame of real time) with
// headless clients that move, turn, jump and fire at random from seeded
// scripts, some of them leaving and joining again, and a level change halfway.
// Shared by the short soak test and the long soak benchmark.
#pragma once

#include <string>
#include <vector>

struct SoakOptions {
    std::string exe;            // the engine
    std::string game_dir;       // the build's default game directory
    double simulated_seconds;   // how long the level runs, in game time
    int clients = 8;
    unsigned seed = 1;
};

struct SoakSample {
    double simulated_seconds;   // server game time when the sample was taken
    long rss_kb;                // the server's resident memory
};

struct SoakResult {
    bool server_alive = false;
    int clients_alive = 0;      // client processes still running at the end
    int players_in_game = 0;    // clients the server's status lists showed in the game at the end
    int entered_after_change = 0;  // players who entered the game after the level change
    int reconnects = 0;            // entries besides each client's first and the level change
    double simulated_seconds = 0;
    double real_seconds = 0;
    std::vector<SoakSample> samples;
    std::string bad_line;       // the first error line any process printed, "" none
    std::string server_output;
    // A run that failed keeps every process's output here (the server's
    // out.txt, each client's out.txt and vconsole.log); "" when it passed.
    std::string kept_logs;
    bool Passed(const SoakOptions& options) const {
        return server_alive && bad_line.empty() && clients_alive == options.clients &&
               players_in_game == options.clients && simulated_seconds >= options.simulated_seconds;
    }
};

SoakResult RunSoak(const SoakOptions& options);
