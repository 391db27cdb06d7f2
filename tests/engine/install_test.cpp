// Starting from anywhere and the install: the build's engine run from another
// directory finds the build's game; an install under a temporary prefix starts
// a dedicated server from "/" and writes to the user's data folder, its settings
// to the user's settings folder (where a dedicated server does not read the
// client's), also with the prefix read-only; an unpacked folder is written in place. The guides' commands are run as
// the guides give them.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Temp(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string("vrenk-") + name + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

ProcessResult Shell(const std::string& command, const std::string& dir, double seconds = 120) {
    return RunProcess({"/bin/sh", "-c", command}, "", dir, seconds);
}

TEST(Install, TheBuildsEngineFindsItsGameFromAnotherDirectory) {
    ProcessResult r = RunProcess({VRENK_EXE, "-dedicated", "-nolan", "+map", "start", "+quit"}, "", "/");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Game data found in "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;

    std::string empty = Temp("nogame");
    std::string copy = empty + "/vrenk";
    fs::copy_file(VRENK_EXE, copy);
    r = RunProcess({copy, "-dedicated", "-nolan"}, "", empty);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("No game data: no \"zk1\" directory in " + empty), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-basedir DIR"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Press Enter"), std::string::npos) << r.output;
    fs::remove_all(empty);
}

TEST(Install, TheInstalledGameStartsAnywhereAndWritesToTheUserFolders) {
    std::string prefix = Temp("prefix");
    ProcessResult r = RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix}, "", "/");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* f : {"bin/vrenk", "bin/vrenk-bsp", "bin/vrenkc", "share/vrenk/zk1/pak0.pak",
                          "share/vrenk/zk1/game.dat", "share/vrenk/zk1/maps/start.bsp", "share/vrenk/wad/vrenk.wad",
                          "share/applications/vrenk.desktop", "share/icons/hicolor/scalable/apps/vrenk.svg",
                          "share/metainfo/org.vrenk.vrenk.metainfo.xml", "share/man/man6/vrenk.6.gz",
                          "share/man/man1/vrenk-bsp.1.gz", "share/doc/vrenk/language.md"}) {
        EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
    }
    std::string exe = prefix + "/bin/vrenk";
    // An install writes to the user's folders even where it could write in place
    // (a root user, a prefix in the home folder).
    std::string data = Temp("data"), settings_home = Temp("settings");
    std::string user = "XDG_DATA_HOME=" + data + " XDG_CONFIG_HOME=" + settings_home + " ";
    r = Shell(user + exe + " -dedicated -nolan +map start +condump +quit", "/");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Game data found in " + prefix + "/bin/../share/vrenk"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(data + "/vrenk/zk1/condump.txt")) << r.output;
    EXPECT_FALSE(fs::exists(prefix + "/share/vrenk/zk1/condump.txt")) << "an install is never written in place";
    // An unpacked folder (the program started from the folder that holds zk1) keeps today's layout.
    std::string unpacked = Temp("unpacked");
    fs::copy(prefix + "/share/vrenk/zk1", unpacked + "/zk1", fs::copy_options::recursive);
    r = Shell(user + exe + " -dedicated -nolan +map start +condump +quit", unpacked);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(fs::exists(unpacked + "/zk1/condump.txt")) << r.output;
    EXPECT_EQ(r.output.find("Writing to"), std::string::npos) << r.output;
    fs::remove_all(unpacked);
    fs::remove_all(data);
    fs::remove_all(settings_home);

    // Read-only: a bind mount of the prefix in a mount namespace of its own. A
    // headless client runs first and leaves its settings (a binding, the video
    // variables); the dedicated server after it must not run them.
    std::string xdg = Temp("xdg");
    std::string config = Temp("config");
    std::string ns = getuid() == 0 ? "unshare -m" : "unshare -rm";
    r = Shell(ns + " sh -c 'mount --bind " + prefix + " " + prefix + " && mount -o remount,bind,ro " + prefix + " " +
                  prefix + " && export XDG_DATA_HOME=" + xdg + " XDG_CONFIG_HOME=" + config + " && " + exe +
                  " -headless -nosound +bind k kill +quit && exec " + exe +
                  " -dedicated -nolan +map start +condump +quit'",
              "/");
    if (r.exit_code != 0 && r.output.find("mount") != std::string::npos && r.output.find("Game data") == std::string::npos) {
        GTEST_SKIP() << "no mount namespace here: " << r.output;
    }
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Writing to " + xdg + "/vrenk/zk1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Settings in " + config + "/vrenk/zk1"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(xdg + "/vrenk/zk1/condump.txt")) << r.output;
    EXPECT_FALSE(fs::exists(prefix + "/share/vrenk/zk1/condump.txt"));
    std::ifstream settings(config + "/vrenk/zk1/config.cfg");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("bind \"k\" \"kill\""), std::string::npos) << "the client's settings: " << text.str();
    EXPECT_FALSE(fs::exists(xdg + "/vrenk/zk1/config.cfg")) << "settings belong in the settings folder";
    EXPECT_EQ(r.output.find("Unknown command"), std::string::npos) << r.output;
    fs::remove_all(prefix);
    fs::remove_all(xdg);
    fs::remove_all(config);
}

// The shell blocks of the guides, run in a scratch copy of the repository's
// layout: build/ holds the built programs and a copy of the game, content/ the
// sources, /tmp/ a scratch folder; a windowed game runs as a dedicated server
// and quits, a fixed port becomes one of its own.
TEST(Guides, TheirCommandsWork) {
    std::string root = Temp("guides");
    fs::create_directories(root + "/build/game");
    game_files::CopyShipped(GAME_DIR, fs::path(root) / "build/game/zk1");
    fs::create_directory_symlink(fs::path(SOURCE_DIR) / "content", root + "/content");
    fs::create_directories(root + "/tmp");
    fs::path bin = fs::path(VRENK_EXE).parent_path();
    for (const char* tool : {"vrenk-bsp", "vrenkc", "vrenk-pak", "vrenk-wad"}) {
        fs::create_symlink(bin / tool, fs::path(root) / "build" / tool);
    }
    // The engine is a copy: it looks for its game beside the program itself, so a
    // link would find the real build's game directory instead of this one.
    fs::copy_file(bin / "vrenk", fs::path(root) / "build/vrenk");
    int port = 33000 + static_cast<int>(getpid() % 1000);
    int commands = 0;
    for (const char* guide : {"mapping.md", "modding.md", "hosting.md"}) {
        std::ifstream in(fs::path(SOURCE_DIR) / "docs" / guide);
        ASSERT_TRUE(in) << guide;
        std::string line;
        bool in_block = false;
        while (std::getline(in, line)) {
            if (line.rfind("```", 0) == 0) {
                in_block = !in_block && line == "```sh";
                continue;
            }
            if (!in_block || line.empty() || line[0] == '#') continue;
            std::string command = std::regex_replace(line, std::regex("/tmp/"), "tmp/");
            if (command.find("build/vrenk ") == 0) {
                command = std::regex_replace(command, std::regex(" -window"), " -dedicated");
                command = std::regex_replace(command, std::regex("-port [0-9]+"), "-port " + std::to_string(port));
                if (command.find("+quit") == std::string::npos) command += " +quit";
                command += " -nolan";
            }
            SCOPED_TRACE(std::string(guide) + ": " + line);
            ProcessResult r = Shell(command, root);
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
            ++commands;
        }
    }
    EXPECT_GE(commands, 8);
    fs::remove_all(root);
}

}  // namespace
