// Text a live server sends the client to run (svc_stufftext from the listen
// server, through the real send and parse): its bindings, name and settings last
// for the connection; config.cfg always holds the player's own; at the disconnect
// the player's come back; a setting the player changes during the connection
// stays the player's; commands that end the program or write files are refused.
#include "listen_game.h"
#include "common/protocol.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool quit_asked;
bool AskedToQuit() {
    quit_asked = true;
    return false;  // the game stays, whoever asked
}

class ServerTextTest : public ListenGame {
protected:
    // Queues `text` as the server's stufftext to the local player and runs it.
    void Stuff(const std::string& text) {
        MSG_PutByte(&svs_clients[0].message, svc_stufftext);
        MSG_PutString(&svs_clients[0].message, text.c_str());
        for (int i = 0; i < 4; ++i) Frame();
    }
    std::string Config() {
        Host_WriteConfig();
        std::ifstream in(GameFile("config.cfg"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string Binding(const char* key) {
        const char* b = Key_Binding(Key_NameToNumber(key));
        return b ? b : "";
    }
};

TEST_F(ServerTextTest, WhatALiveServerChangesLastsForTheConnection) {
    Type("bind k \"+forward\"\nunbind j\nsensitivity 5\ncl_forwardspeed 100\n");
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    host_initialized = true;  // so that config.cfg is written

    Stuff("bind k \"impulse 9\"\nbind j \"say hi\"\nsensitivity 20\ncl_forwardspeed 110\nname intruder\n"
          "set srv_made 1\nset srv_kept 2 a\n");
    EXPECT_EQ(Binding("k"), "impulse 9") << "the server's bindings hold while connected";
    EXPECT_EQ(Binding("j"), "say hi");
    EXPECT_STREQ(Cvar_GetText("sensitivity"), "20");
    EXPECT_STREQ(Cvar_GetText("_cl_name"), "intruder");
    EXPECT_STREQ(Cvar_GetText("srv_kept"), "2");

    // The player's own change during the connection is the player's.
    Type("cl_forwardspeed 95\n");
    Frame();
    std::string during = Config();
    struct Line {
        const char* text;
        bool written;
    };
    const Line lines[] = {
        {"bind \"k\" \"+forward\"\n", true}, {"bind \"k\" \"impulse 9\"", false}, {"bind \"j\"", false},
        {"sensitivity \"5\"\n", true},       {"sensitivity \"20\"", false},       {"_cl_name \"player\"\n", true},
        {"intruder", false},                 {"srv_made", false},                 {"srv_kept", false},
        {"cl_forwardspeed \"95\"\n", true},
    };
    for (const Line& l : lines) EXPECT_EQ(during.find(l.text) != std::string::npos, l.written) << l.text << during;

    Type("disconnect\n");
    Frame();
    EXPECT_EQ(Binding("k"), "+forward") << "the player's bindings come back";
    EXPECT_EQ(Binding("j"), "");
    EXPECT_STREQ(Cvar_GetText("sensitivity"), "5");
    EXPECT_STREQ(Cvar_GetText("_cl_name"), "player");
    EXPECT_STREQ(Cvar_GetText("cl_forwardspeed"), "95");
    std::string after = Config();
    for (const Line& l : lines) EXPECT_EQ(after.find(l.text) != std::string::npos, l.written) << l.text << after;
    host_initialized = false;
}

TEST_F(ServerTextTest, ALiveServerCannotQuitOrWriteFiles) {
    const HostScreenHooks hooks = {.begin_loading_plaque = [] {}, .end_loading_plaque = [] {},
                                   .confirm_quit = AskedToQuit};
    Host_SetScreenHooks(&hooks);
    quit_asked = false;
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    host_initialized = true;
    std::filesystem::remove(GameFile("config.cfg"));
    TestEngine_ClearOutput();
    const char* const refused[] = {"quit",        "writeconfig", "condump",    "record stolen", "save stolen",
                                   "savezone stolen", "savemapcfg", "screenshot", "vid_savecurrentmode"};
    std::string text;
    for (const char* line : refused) text += std::string(line) + "\n";
    Stuff("alias sneaky quit\nsneaky\n" + text);
    std::string out = TestEngine_Output();
    for (const char* line : refused) {
        std::string word = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_NE(out.find("The server's \"" + word + "\" is refused"), std::string::npos) << word << out;
    }
    EXPECT_FALSE(quit_asked) << "quit ran";
    EXPECT_TRUE(SignedOn());
    for (const char* file : {"config.cfg", "condump.txt", "stolen.dem", "stolen.sav", "zones/stolen.cfg",
                             "maps/cfgs/world.cfg"})
        EXPECT_FALSE(std::filesystem::exists(GameFile(file))) << file;
    EXPECT_FALSE(std::filesystem::exists(GameFile("screenies")));
    // The player's own lines still run them.
    Type("condump\n");
    Frame();
    EXPECT_TRUE(std::filesystem::exists(GameFile("condump.txt")));
    host_initialized = false;
    Host_SetScreenHooks(nullptr);
}

}  // namespace
