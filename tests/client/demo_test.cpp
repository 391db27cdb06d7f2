// Demos in a listen game: `record` with a map records the session from its first
// signon message; playing it back gives the same entity positions at the same
// server times; `timedemo` reports its frames; the recording rules; and
// malformed demos (truncated, a negative or huge block length, an entity number
// outside the table, a bad first line) end playback cleanly.
#include "listen_game.h"
#include "common/protocol.h"

#include <cmath>
#include <map>
#include <regex>

namespace {

class DemoTest : public ListenGame {
protected:
    // Server time of a block -> the player entity's latest origin after it.
    using Track = std::map<double, std::vector<float>>;

    void Observe(Track* track) {
        if (cls.signon != 4 || cl.viewentity <= 0) return;
        const RenderEntity* e = &cl_entities[cl.viewentity];
        (*track)[cl.mtime[0]] = {e->msg_origins[0][0], e->msg_origins[0][1], e->msg_origins[0][2]};
    }

    // Records "run.dem": sign on, run forward for a second, stop.
    Track RecordRun() {
        Track live;
        Type("record run world\n");
        EXPECT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
        cl.viewangles[1] = 90;
        Type("+forward\n");
        for (int i = 0; i < 20; ++i) {
            Frame();
            Observe(&live);
        }
        // Before `stop` the file already holds every block so far, in place.
        std::string track;
        std::vector<DemoRecord> so_far;
        EXPECT_TRUE(ParseDemo(ReadGameFile("run.dem"), &track, &so_far));
        EXPECT_GT(so_far.size(), 20u);
        Type("-forward\nstop\n");
        Frame();
        EXPECT_FALSE(cls.demorecording);
        return live;
    }
};

// Both protocols: the client asks for 16 unless cl_protocol is 15, and the demo
// records the one the server answered with (its server info block says which).
TEST_F(DemoTest, PlaybackGivesTheRecordedPositionsAtTheRecordedTimes) {
  for (int protocol : {PROTOCOL_EXTENDED, PROTOCOL_VERSION}) {
    SCOPED_TRACE(protocol);
    Type("cl_protocol " + std::to_string(protocol) + "\n");
    Track live = RecordRun();
    ASSERT_GE(live.size(), 15u);
    EXPECT_GT(live.rbegin()->second[1] - live.begin()->second[1], 100) << "the player ran";

    std::string track;
    std::vector<DemoRecord> records;
    ASSERT_TRUE(ParseDemo(ReadGameFile("run.dem"), &track, &records));
    EXPECT_EQ(track, "-1");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().bytes, std::vector<uint8_t>{svc_disconnect}) << "stop ends with a disconnect";
    int recorded = 0;
    for (const DemoRecord& r : records)
        for (size_t i = 0; !recorded && i + 5 <= r.bytes.size(); ++i)
            if (r.bytes[i] == svc_serverinfo && r.bytes[i + 1] == protocol && !r.bytes[i + 2] && !r.bytes[i + 3] &&
                !r.bytes[i + 4])
                recorded = protocol;
    EXPECT_EQ(recorded, protocol) << "the server info block names the protocol";

    Type("disconnect\n");
    Frame();
    ASSERT_FALSE(sv.active);

    // A time demo reads one block per frame: every recorded block is seen.
    Track timed;
    Type("timedemo run\n");
    ASSERT_TRUE(RunUntil([&] {
        Observe(&timed);
        return !cls.demoplayback;
    }, 400));
    EXPECT_EQ(cls.state, ca_disconnected) << "the recorded disconnect ends the game";
    for (const auto& [time, origin] : live) {
        auto it = timed.find(time);
        ASSERT_NE(it, timed.end()) << "server time " << time << " was not seen in the time demo";
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(it->second[j], origin[j]) << "time " << time;
    }

    // At real speed the client follows the recorded clock; a frame that falls
    // behind reads two blocks, so a few times may be passed over, never changed.
    TestEngine_ClearOutput();
    Track played;
    bool played_extended = false;
    Type("playdemo run\n");
    ASSERT_TRUE(RunUntil([&] {
        Observe(&played);
        if (cls.signon == 4) played_extended = cl.extended;
        return !cls.demoplayback;
    }, 400));
    EXPECT_NE(TestEngine_Output().find("Playing demo from run.dem.\n"), std::string::npos);
    size_t compared = 0;
    for (const auto& [time, origin] : live) {
        auto it = played.find(time);
        if (it == played.end()) continue;
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(it->second[j], origin[j]) << "time " << time;
        ++compared;
    }
    EXPECT_GE(compared * 4, live.size() * 3) << compared << " of " << live.size();
    EXPECT_GE(played.rbegin()->first, live.rbegin()->first - 2 * STEP) << "played to the end";
    EXPECT_EQ(played_extended, protocol == PROTOCOL_EXTENDED) << "played in the recorded protocol";
  }
}

TEST_F(DemoTest, TimedemoReadsOneBlockPerFrameAndReportsItsSpeed) {
    RecordRun();
    Type("disconnect\n");
    Frame();
    TestEngine_ClearOutput();
    Type("timedemo run\n");
    Frame();
    ASSERT_TRUE(cls.timedemo);
    int start = host_frames;
    ASSERT_TRUE(RunUntil([&] { return !cls.demoplayback; }, 400));
    EXPECT_FALSE(cls.timedemo);
    std::smatch m;
    std::string out = TestEngine_Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) frames (\d+\.\d{7}) seconds (\d+\.\d{7}) fps\n)")))
        << out;
    int frames = std::stoi(m[1]);
    // Once signed on, every frame reads one block: the report counts the frames
    // after the first paced one. The frame that reads the recorded disconnect is
    // abandoned (the game ends), so it is not counted by host_frames either.
    EXPECT_EQ(frames, host_frames - start) << out;
    EXPECT_GE(frames, 15) << "about a second of play";
}

TEST_F(DemoTest, RecordRefusesBadNamesAndRecordingWhileConnected) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"record\n", "record <demoname> [<map> [cd track]]\n"},
        {"record a b c d\n", "record <demoname> [<map> [cd track]]\n"},
        {"record ../escape\n", "Relative pathnames are not allowed.\n"},
        {"record /tmp/escape\n", "Refused file name"},
        {"stop\n", "Not recording a demo.\n"},
        {"playdemo\n", "playdemo <demoname> : plays a demo\n"},
        {"timedemo a b\n", "timedemo <demoname> : gets demo speeds\n"},
        {"playdemo missing\n", "ERROR: couldn't open.\n"},
        {"playdemo ../../etc/passwd\n", "ERROR: couldn't open.\n"},
    };
    for (const Case& c : cases) {
        TestEngine_ClearOutput();
        Type(c.line);
        Frame();
        EXPECT_NE(TestEngine_Output().find(c.says), std::string::npos) << c.line << TestEngine_Output();
        EXPECT_FALSE(cls.demorecording) << c.line;
        EXPECT_FALSE(cls.demoplayback) << c.line;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(level::GameDir()).parent_path() / "escape.dem"));

    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
    TestEngine_ClearOutput();
    Type("record late\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("Can not record - already connected to server\n"), std::string::npos);
    EXPECT_FALSE(cls.demorecording);

    // A name and a track: the track is forced and written as the first line.
    Type("disconnect\nrecord tracked world 7\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
    EXPECT_EQ(cls.forcetrack, 7) << TestEngine_Output();
    Type("disconnect\n");  // leaving stops the recording too
    Frame();
    EXPECT_FALSE(cls.demorecording);
    std::string track;
    std::vector<DemoRecord> records;
    ASSERT_TRUE(ParseDemo(ReadGameFile("tracked.dem"), &track, &records));
    EXPECT_EQ(track, "7");
}

TEST_F(DemoTest, KeepalivesFromTheServerAreNotRecorded) {
    // A connection with no local server, its server end taken here.
    Type("record keep\nconnect local\n");
    Frame();
    ASSERT_TRUE(cls.demorecording);
    vsocket* server = NET_AcceptNew();
    ASSERT_NE(server, nullptr);
    auto send = [&](std::vector<uint8_t> bytes) {
        SizeBuffer b = {0, 0, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(bytes.size())};
        ASSERT_EQ(NET_SendUnreliable(server, &b), 1);
    };
    send({svc_nop});
    Frame();
    send({svc_print, 'h', 'i', '\n', 0});
    Frame();
    send({svc_nop});
    Frame();
    Type("stop\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("<-- server to client keepalive\n"), std::string::npos);
    std::string track;
    std::vector<DemoRecord> records;
    ASSERT_TRUE(ParseDemo(ReadGameFile("keep.dem"), &track, &records));
    ASSERT_EQ(records.size(), 2u) << "the print and the closing disconnect";
    EXPECT_EQ(records[0].bytes, (std::vector<uint8_t>{svc_print, 'h', 'i', '\n', 0}));
    EXPECT_EQ(records[1].bytes, std::vector<uint8_t>{svc_disconnect});
}

// Malformed demos, each built from a real recording or from scratch.
TEST_F(DemoTest, MalformedDemosEndPlaybackCleanly) {
    RecordRun();
    Type("disconnect\n");
    Frame();
    std::vector<uint8_t> good = ReadGameFile("run.dem");
    std::string track;
    std::vector<DemoRecord> records;
    ASSERT_TRUE(ParseDemo(good, &track, &records));
    ASSERT_GT(records.size(), 4u);

    auto with_length = [&](int32_t length) {
        std::vector<DemoRecord> r(records.begin(), records.begin() + 3);
        r.push_back({length, {0, 0, 0}, {}});
        std::vector<uint8_t> file = MakeDemo(track, r);
        file.resize(file.size() + 64, 0);
        return file;
    };
    auto entity_out_of_range = [&](int number) {
        DemoRecord r = {0, {0, 0, 0}, {svc_spawnbaseline}};
        int16_t n = static_cast<int16_t>(number);
        r.bytes.push_back(static_cast<uint8_t>(n & 0xFF));
        r.bytes.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
        r.bytes.resize(r.bytes.size() + 13, 0);  // model, frame, colormap, skin, 3 x (coord, angle)
        r.length = static_cast<int32_t>(r.bytes.size());
        return MakeDemo("-1", {r});
    };
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> cut_header(good.begin(), good.begin() + 2);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* says;  // null: playback just ends
    } cases[] = {
        {"truncated in a record", truncated, nullptr},
        {"header without its line end", cut_header, "is not a demo"},
        {"header of letters", {'x', 'y', '\n'}, "is not a demo"},
        {"negative length", with_length(-5), "Demo message with a negative length"},
        {"huge length", with_length(0x7FFFFFF0), "Demo message > MAX_MSGLEN"},
        {"just over the limit", with_length(MAX_MSGLEN + 1), "Demo message > MAX_MSGLEN"},
        {"entity -1", entity_out_of_range(-1), "CL_EntityNum: -1 is an invalid number"},
        {"entity 4096", entity_out_of_range(4096), "CL_EntityNum: 4096 is an invalid number"},
        {"empty", {}, "is not a demo"},
    };
    for (const Case& c : cases) {
        WriteGameFile("bad.dem", c.file);
        TestEngine_ClearOutput();
        Type("playdemo bad\n");
        EXPECT_TRUE(RunUntil([&] { return !cls.demoplayback; }, 100)) << c.what;
        EXPECT_EQ(cls.state, ca_disconnected) << c.what;
        EXPECT_EQ(cls.demofile, nullptr) << c.what;
        if (c.says) {
            EXPECT_NE(TestEngine_Output().find(c.says), std::string::npos) << c.what << TestEngine_Output();
        }
    }
    // The client is still usable.
    Type("playdemo run\n");
    Frame();
    EXPECT_TRUE(cls.demoplayback);
}

TEST_F(DemoTest, TheDemoLoopPlaysItsListInTurn) {
    RecordRun();
    Type("disconnect\n");
    Frame();
    TestEngine_ClearOutput();
    cls.demonum = 0;  // as at start-up: `map` and `connect` stopped the loop
    Type("startdemos run missing a b c d e f g h\n");
    Frame();
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("Max 8 demos in demoloop\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n8 demo(s) in loop\n"), std::string::npos) << out;
    EXPECT_TRUE(cls.demoplayback) << "the first demo plays at once" << out;
    EXPECT_EQ(cls.demonum, 1);
    // The end of "run" moves on to "missing", which cannot be opened and stops the loop.
    ASSERT_TRUE(RunUntil([&] { return !cls.demoplayback && cls.demonum == -1; }, 400)) << TestEngine_Output();
    EXPECT_NE(TestEngine_Output().find("Playing demo from missing.dem.\n"), std::string::npos);

    // `demos` restarts a stopped loop at its second entry; `stopdemo` ends a playing demo.
    Str_CopyBounded(cls.demos[1], "run", CL_DEMO_NAME);
    Type("demos\n");
    ASSERT_TRUE(RunUntil([&] { return cls.demoplayback; }, 5));
    EXPECT_EQ(cls.demonum, 2);
    Type("stopdemo\n");
    Frame();
    EXPECT_FALSE(cls.demoplayback);
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.demofile, nullptr);
}

}  // namespace
