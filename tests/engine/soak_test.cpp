// The short soak: 80 seconds of game time on dm1 with eight headless clients
// moving and firing at random, half of them leaving and joining again each
// loop of their script, and a level change halfway. Nothing prints an error,
// every client is still in the game at the end, and the server's resident
// memory does not grow once the first minute is over.
#include "engine/soak.h"

#include <gtest/gtest.h>

namespace {

TEST(Soak, EightClientsPlayDm1ThroughALevelChangeAndReconnects) {
    SoakOptions options;
    options.exe = VRENK_EXE;
    options.game_dir = GAME_DIR;
    options.simulated_seconds = 80;
    options.clients = 8;
    SoakResult r = RunSoak(options);
    if (!r.kept_logs.empty()) ADD_FAILURE() << "the run's logs are kept in " << r.kept_logs;
    ASSERT_TRUE(r.server_alive) << r.server_output;
    EXPECT_EQ(r.bad_line, "");
    EXPECT_GE(r.simulated_seconds, options.simulated_seconds) << "the server's game time stalled";
    EXPECT_EQ(r.clients_alive, options.clients);
    EXPECT_EQ(r.players_in_game, options.clients) << r.server_output.substr(r.server_output.size() > 4000 ? r.server_output.size() - 4000 : 0);
    EXPECT_GE(r.entered_after_change, options.clients) << "every player followed the level change";
    EXPECT_GT(r.reconnects, 0);
    long after_first_minute = -1, last = -1;
    for (const SoakSample& s : r.samples) {
        if (s.simulated_seconds >= 60 && after_first_minute < 0) after_first_minute = s.rss_kb;
        last = s.rss_kb;
    }
    ASSERT_GT(after_first_minute, 0);
    EXPECT_LE(last - after_first_minute, 1024) << "resident memory grew from " << after_first_minute << " kB to " << last
                                               << " kB after the first minute";
    RecordProperty("real_seconds", std::to_string(r.real_seconds));
    RecordProperty("reconnects", std::to_string(r.reconnects));
    RecordProperty("rss_kb_first_minute", std::to_string(after_first_minute));
    RecordProperty("rss_kb_end", std::to_string(last));
}

}  // namespace
