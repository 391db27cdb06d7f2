// Runs the real engine with a window under the display: it opens, shows frames
// and quits; bad sizes and a garbage startup file still give a sane window; with
// no display a client start fails clearly while a dedicated server never needs one.
#include "process.h"
#include "render/model_files.h"
#include "support/wad_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The pictures a window needs: the font (a raw 128 x 128 lump) and the screen's 8 x 8 pictures.
std::string MinimalWad() {
    // The picture starts with two 4-byte little-endian sizes. Only their low bytes, at offsets 0
    // and 4, need setting for 8 by 8, and the other six stay zero. With the 64 pixels after them a
    // picture is 72 bytes long.
    std::string picture(8, '\0');
    picture[0] = 8;
    picture[4] = 8;
    picture += std::string(64, '\x10');
    std::vector<WadLump> lumps = {{"conchars", 'D', std::string(128 * 128, '\x0f')},
                               {"disc", 'B', picture},
                               {"backtile", 'B', picture},
                               {"ram", 'B', picture},
                               {"net", 'B', picture},
                               {"turtle", 'B', picture}};
    // The status bar's pictures, each required at start-up.
    const auto add = [&](const std::string& name) { lumps.push_back({name, 'B', picture}); };
    for (int i = 0; i < 10; ++i) {
        add("num_" + std::to_string(i));
        add("anum_" + std::to_string(i));
    }
    for (const char* n : {"num_minus", "anum_minus", "num_colon", "num_slash", "sb_shells", "sb_nails", "sb_rocket",
                          "sb_cells", "sb_armor1", "sb_armor2", "sb_armor3", "sb_key1", "sb_key2", "sb_invis",
                          "sb_invuln", "sb_suit", "sb_quad", "sb_sigil1", "sb_sigil2", "sb_sigil3", "sb_sigil4",
                          "face_invis", "face_invul2", "face_inv2", "face_quad", "sbar", "ibar", "scorebar"})
        add(n);
    for (int i = 1; i <= 5; ++i) {
        add("face" + std::to_string(i));
        add("face_p" + std::to_string(i));
    }
    // Each weapon adds seven lumps: for "shotgun" these are inv_shotgun, inv2_shotgun and
    // inva1_shotgun to inva5_shotgun.
    for (const char* w : {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
        add(std::string("inv_") + w);
        add(std::string("inv2_") + w);
        for (int f = 1; f <= 5; ++f) add("inva" + std::to_string(f) + "_" + w);
    }
    return WadFile(lumps);
}

// A throwaway game directory on disk that lives as long as the object. The destructor deletes the
// tree, so logs and configs must be read while the object is in scope. Do not copy one: both
// objects would hold the same path, and the first to go would delete it for the other.
class GameDir {
public:
    GameDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer. The pointer it
        // returns is into that same buffer, and base_ takes its own copy before pattern goes away.
        std::string pattern = (fs::temp_directory_path() / "vrenk-window-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        Write("zk1/gfx.wad", MinimalWad());
        // The console background: an 8 x 8 picture of one colour.
        std::string conback(8, '\0');
        // The same header layout as the wad pictures: width at byte 0, height at byte 4.
        conback[0] = 8;
        conback[4] = 8;
        Write("zk1/gfx/conback.lmp", conback + std::string(64, '\x20'));
        std::string palette;
        // A grey ramp: three equal bytes per colour, so bytes 0 to 2 are 0, bytes 3 to 5 are 1,
        // and the last three are 255.
        for (int i = 0; i < 768; ++i) palette += static_cast<char>(i / 3);
        Write("zk1/gfx/palette.lmp", palette);
        Write("zk1/gfx/colormap.lmp", std::string(16385, '\0'));
        // The client loads the lightning beam's segments at start.
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        for (const char* bolt : {"zk1/progs/bolt.mdl", "zk1/progs/bolt2.mdl", "zk1/progs/bolt3.mdl"})
            Write(bolt, std::string(mdl.begin(), mdl.end()));
    }
    // The error_code overload keeps a failed delete from throwing, which in a destructor would end
    // the whole test program.
    ~GameDir() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so the data is written out before a later Run starts the engine.
    void Write(const std::string& name, const std::string& data) {
        fs::path p = fs::path(base_) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // A missing file reads as an empty string, so the failure shows up in the caller's search of
    // the text.
    std::string Read(const std::string& name) const {
        std::ifstream in(fs::path(base_) / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Runs the engine through env, so the env list may hold whatever env accepts before a command:
    // NAME=value, "-u NAME", or another program that starts the engine in turn. The order matters:
    // {"DISPLAY=:987"} gives env DISPLAY=:987, then the engine, the common options, and args last.
    ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {VRENK_EXE, "-nolan", "-basedir", base_, "-condebug"});
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, "", base_, 30);
    }
    std::string base_;
};

// An empty DISPLAY counts as none. The first half must stay first, since getenv returns null for
// an unset variable.
bool HaveDisplay() { return getenv("DISPLAY") && getenv("DISPLAY")[0]; }

// The word "frames" is echoed only after the five waits, so finding it in the log shows that the
// script got past them and did not stop at start-up.
constexpr const char* kFramesThenQuit =
    "echo started\n"
    "wait\nwait\nwait\nwait\nwait\n"
    "echo frames\n"
    "quit\n";

TEST(EngineWindow, OpensShowsFramesAndQuits) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    GameDir game;
    game.Write("zk1/vrenk.rc", kFramesThenQuit);
    ProcessResult r = game.Run({"-window", "-width", "640"});
    // Checked first and fatally, because the exit code and log of a run that was cut off say
    // nothing about the engine.
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string log = game.Read("zk1/vconsole.log");
    // Only the width was given, so the 480 has to come from the engine.
    EXPECT_NE(log.find("Video mode 640x480 windowed initialized.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GL_EXTENSIONS:\n"), std::string::npos);
    EXPECT_NE(log.find("frames"), std::string::npos);
}

TEST(EngineWindow, GLFallbacksWithoutTheExtensions) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Each entry is a single argument, so the spaces inside the Mesa override need no quoting.
        // A minus before a name there hides that extension from the program.
        std::vector<std::string> env;
        const char* message;
    } cases[] = {
        {"no multitexture or texture objects", {"-window"},
         {"MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture -GL_EXT_texture_object"}, "\n&f9001 Multitexture Not Found\n &r"},
        {"-nomtex and -gl11", {"-window", "-nomtex", "-gl11"}, {}, "&f9001 Multitexture Disabled\n\n &r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so a message logged by one case cannot satisfy the next.
        GameDir game;
        game.Write("zk1/vrenk.rc", kFramesThenQuit);
        ProcessResult r = game.Run(c.args, c.env);
        ASSERT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::string log = game.Read("zk1/vconsole.log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("frames"), std::string::npos);
    }
}

TEST(EngineWindow, FullscreenModes) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    GameDir game;
    game.Write("zk1/vrenk.rc", std::string("vid_describemodes\n") + kFramesThenQuit);
    ProcessResult r = game.Run({"-current"});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string log = game.Read("zk1/vconsole.log");
    EXPECT_NE(log.find("Video mode Desktop resolution ("), std::string::npos) << log;
    EXPECT_NE(log.find(" 1: Desktop resolution ("), std::string::npos) << log;

    // A mode the display refuses to switch to (forced into the list): the game
    // says so and plays in a window of that size.
    r = game.Run({"-width", "800", "-height", "600", "-bpp", "32", "-force"});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    log = game.Read("zk1/vconsole.log");
    EXPECT_NE(log.find("Couldn't switch the display to the mode; playing in a window\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Video mode 800x600 windowed initialized"), std::string::npos) << log;
    EXPECT_NE(log.find("frames"), std::string::npos) << "it went on drawing: " << log;

    // A depth the display does not have, asked for exactly, is refused.
    r = game.Run({"-width", "640", "-bpp", "15"});
    ASSERT_FALSE(r.timed_out) << r.output;
    // This refusal ends the run with code 1, and its text is looked for in the process output, not
    // the console log.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Specified video mode not available"), std::string::npos) << r.output;
}

TEST(EngineWindow, TerminationQuitsCleanlyAndWritesTheConfig) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    GameDir game;
    game.Write("zk1/vrenk.rc", "bind k \"echo k\"\n");
    // No quit in the script: the signal ends it through the quit path.
    ProcessResult r = game.Run({"-window"}, {"timeout", "--preserve-status", "-s", "TERM", "2"});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // rfind with position 0 tries only the start of the text, so this is a "begins with" test. The
    // quotes around k are not in the script, so the line must be the engine's own writing.
    EXPECT_EQ(game.Read("zk1/config.cfg").rfind("bind \"k\" \"echo k\"\n", 0), 0u);
}

TEST(EngineWindow, BadSizesAndAGarbageStartupFileGiveASaneWindow) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"width 0", {"-window", "-width", "0"}, "-width 0 is out of range"},
        {"width 100000", {"-window", "-width", "100000"}, "-width 100000 is out of range"},
        {"garbage startup file", {"-window"}, "scripts/startup.txt is not a valid start-up resolution file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        game.Write("zk1/vrenk.rc", kFramesThenQuit);
        // The E is spelled \x45 because a hex escape takes in every hex digit after it, and
        // "\x7fE" would be read as one number. The bytes are 7f, then ELF. The number on the next
        // line does not fit in 32 bits. The two width cases get this file too.
        game.Write("zk1/scripts/startup.txt", "\x7f\x45LF garbage\n99999999999 -3\n");
        ProcessResult r = game.Run(c.args);
        ASSERT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::string log = game.Read("zk1/vconsole.log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("Video mode 640x480 windowed initialized.\n"), std::string::npos) << log;
    }
}

TEST(EngineWindow, UnknownKeyNameInBind) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    GameDir game;
    // The bad binding comes first, so the good one also shows that the script carries on after the
    // error.
    game.Write("zk1/vrenk.rc", std::string("bind NOSUCHKEY \"echo x\"\nbind q \"echo q\"\n") + kFramesThenQuit);
    ProcessResult r = game.Run({"-window"});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(game.Read("zk1/vconsole.log").find("\"NOSUCHKEY\" isn't a valid key\n"), std::string::npos);
    // The good binding is written back, first in config.cfg.
    std::string config = game.Read("zk1/config.cfg");
    EXPECT_EQ(config.rfind("bind \"q\" \"echo q\"\n", 0), 0u) << config;
}

// There is no display check here, because each run sets its own DISPLAY. The script only quits, so
// a client that did start would exit with 0 and fail the check for 1.
TEST(EngineWindow, WithoutADisplayAClientFailsAndADedicatedServerRuns) {
    GameDir game;
    game.Write("zk1/vrenk.rc", "quit\n");
    // SDL is held to X11 so that it cannot fall back on another video driver and start anyway.
    ProcessResult client = game.Run({"-window"}, {"-u", "DISPLAY", "SDL_VIDEODRIVER=x11"});
    ASSERT_FALSE(client.timed_out) << client.output;
    EXPECT_EQ(client.exit_code, 1) << client.output;
    EXPECT_NE(client.output.find("Couldn't start the SDL video system"), std::string::npos) << client.output;

    // A display name that cannot be opened: a dedicated server never tries.
    ProcessResult server = game.Run({"-dedicated"}, {"DISPLAY=:987", "SDL_VIDEODRIVER=x11"});
    ASSERT_FALSE(server.timed_out) << server.output;
    EXPECT_EQ(server.exit_code, 0) << server.output;
}

TEST(EngineWindow, MissingPaletteStaysFatal) {
    GameDir game;
    // The constructor has written a full set of files, so the palette is the only one of them
    // absent. With no display check, the same message is expected whether or not a display exists.
    fs::remove(fs::path(game.base_) / "zk1/gfx/palette.lmp");
    ProcessResult r = game.Run({"-window"});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Couldn't load gfx/palette.lmp"), std::string::npos) << r.output;
}

}  // namespace
