// A listen game in the test process: the level tests' game directory (fixture
// map, program, player model), the engine started as the host starts a headless
// client, and whole host frames of a fixed simulated step. Shared by
// the connection and demo tests.
#pragma once

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "level/level_support.h"
#include "render/render.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

class ListenGame : public ::testing::Test {
protected:
    static constexpr float STEP = 0.05f;  // seconds of every frame (host_framerate)

    void SetUp() override {
        // The host's start-up of a headless client; without a GL context the
        // renderer only registers its variables and nothing is drawn.
        level::Start(Players(), {}, HostSide::headless);
        Cvar_Set("host_framerate", "0.05");
        cls.demonum = 0;
        host_frames = 0;
        host_prevrealtime = host_realtime;  // the frame clock starts afresh with each test
    }
    virtual int Players() const { return 1; }  // player slots of the listen server
    void TearDown() override { level::Stop(); }

    void Frame() { Host_RunFrame(STEP); }
    // Frames (at least one) until `done` holds after a frame; false when `limit`
    // frames were not enough.
    bool RunUntil(const std::function<bool()>& done, int limit = 200) { return TestEngine_RunUntil(done, limit, STEP); }
    // Queues console text; it runs at the next frame's command step.
    void Type(const std::string& text) { Cbuf_AddText(text.c_str()); }
    bool SignedOn() const { return cls.state == ca_connected && cls.signon == 4; }

    std::string GameFile(const std::string& name) const { return level::GameDir() + "/" + name; }
    std::vector<uint8_t> ReadGameFile(const std::string& name) const {
        std::ifstream in(GameFile(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteGameFile(const std::string& name, const std::vector<uint8_t>& data) const {
        std::ofstream out(GameFile(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
};

// One record of a demo file as it is stored.
struct DemoRecord {
    int32_t length;
    float angles[3];
    std::vector<uint8_t> bytes;
};

// Splits a demo into its track line and records; false when the file is malformed.
inline bool ParseDemo(const std::vector<uint8_t>& file, std::string* track, std::vector<DemoRecord>* records) {
    size_t pos = 0;
    while (pos < file.size() && file[pos] != '\n') ++pos;
    if (pos == file.size()) return false;
    track->assign(file.begin(), file.begin() + static_cast<long>(pos));
    ++pos;
    while (pos < file.size()) {
        if (file.size() - pos < 16) return false;
        DemoRecord r;
        std::memcpy(&r.length, &file[pos], 4);
        std::memcpy(r.angles, &file[pos + 4], 12);
        pos += 16;
        if (r.length < 0 || file.size() - pos < static_cast<size_t>(r.length)) return false;
        r.bytes.assign(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos) + r.length);
        pos += static_cast<size_t>(r.length);
        records->push_back(std::move(r));
    }
    return true;
}

inline std::vector<uint8_t> MakeDemo(const std::string& track, const std::vector<DemoRecord>& records) {
    std::vector<uint8_t> out(track.begin(), track.end());
    out.push_back('\n');
    for (const DemoRecord& r : records) {
        uint8_t head[16];
        std::memcpy(head, &r.length, 4);
        std::memcpy(head + 4, r.angles, 12);
        out.insert(out.end(), head, head + 16);
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}
