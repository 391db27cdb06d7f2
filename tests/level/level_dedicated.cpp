// The dedicated server runs a level: the real executable started with
// "+map world" on a game directory holding the fixture map, the fixture program
// and a player model spawns the level and answers `status` on its console.
#include "engine/process.h"
#include "render/model_files.h"
#include "vrenkc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing fixture shows up
// later, as a compile or load failure.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parent directories are made first, since opening a stream does not create them. The temporary
// stream is flushed and closed at the end of the statement, before the next step needs the file.
void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

class DedicatedLevel : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-level-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so it needs the string's writable data.
        // base_ keeps a copy of the resulting path.
        base_ = mkdtemp(pattern.data());
        fs::path zk1 = fs::path(base_) / "zk1";
        // The smallest WAD2 header: four letters, a count of zero and the offset 12, which is the
        // header's own length, so the empty directory starts right at the end of the file.
        std::string wad = "WAD2" + std::string(8, '\0');
        int32_t ofs = 12;
        std::memcpy(&wad[8], &ofs, 4);
        WriteFile(zk1 / "gfx.wad", wad);
        WriteFile(zk1 / "maps/world.bsp", ReadFile(std::string(LEVEL_TEST_MAPS) + "/world.bsp"));
        vrenkc::Options options;
        options.layout = vrenkc::Layout::Enhanced;
        vrenkc::Result r = vrenkc::Compile({{"game.vr", ReadFile(std::string(LEVEL_TEST_PROGRAMS) + "/game.vr")}},
                                           options);
        ASSERT_TRUE(r.ok) << r.error.Format();
        WriteFile(zk1 / "game.dat", std::string(r.image.begin(), r.image.end()));
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        WriteFile(zk1 / "progs/player.mdl", std::string(mdl.begin(), mdl.end()));
        WriteFile(zk1 / "vrenk.rc", "stuffcmds\n");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, so a failed removal cannot hide the test's result.
        fs::remove_all(base_, ec);
    }
    std::string base_;
};

TEST_F(DedicatedLevel, MapFromTheCommandLineRunsAndAnswersStatus) {
    std::vector<std::string> argv = {VRENK_EXE, "-dedicated", "-nolan", "-basedir", base_, "+map", "world"};
    // `status` has to come before the failing map, because a failed `map` leaves no level running
    // to report on. `quit` then ends the process with exit code 0.
    ProcessResult r = RunProcess(argv, "status\nmap nowhere\nquit\n", base_, 30);
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    size_t status = r.output.find("map:     world\n");
    EXPECT_NE(status, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("players: 0 active (8 max)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("version: 1.09\n"), std::string::npos);
    EXPECT_NE(r.output.find("Couldn't spawn server nowhere.bsp\n"), std::string::npos) << r.output;
}

}  // namespace
