// Tests of the default game on the game directory the build assembled: the
// program compiles without warnings, every map spawns with the real server
// builtins, and a scripted player walks, fights and travels through the hub;
// two players play a deathmatch until a frag ends it.
#include "server/level_harness.h"

#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "render/render.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"
#include "vrenkc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const char* const kMaps[] = {"start", "keep", "dm1"};

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Texts that must never appear in the console while the game runs.
const char* const kBadOutput[] = {"rror", "arning", "not precached", "no precache", "fell out of the level",
                                  "in a wall", "without", "refused", "No spawn function", "Unimplemented"};

void ExpectCleanOutput(const std::string& where) {
    std::string out = TestEngine_Output();
    for (const char* bad : kBadOutput) EXPECT_EQ(out.find(bad), std::string::npos) << where << ": " << out;
}

float* G(const char* name) {
    float* g = harness::Global(name);
    if (!g) ADD_FAILURE() << "no global " << name;
    static float dummy;
    return g ? g : &dummy;
}

std::string Str(int32_t ofs) { return PR_GetString(ofs); }

// A field of the game's own, by name.
float FieldFloat(Edict* e, const char* name) {
    Definition* d = ED_FieldByName(name);
    if (!d) ADD_FAILURE() << "no field " << name;
    return d ? reinterpret_cast<float*>(e->v)[d->ofs] : 0;
}

Edict* FindClass(const char* classname, int nth = 0) {
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (!e->free && Str(e->v->classname) == classname && nth-- == 0) return e;
    }
    return nullptr;
}

// The first entity of that class whose brush model box contains the point (x, y).
Edict* FindBrush(const char* classname, float x, float y) {
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (!e->free && Str(e->v->classname) == classname && e->v->abs_min[0] <= x && x <= e->v->abs_max[0] &&
            e->v->abs_min[1] <= y && y <= e->v->abs_max[1])
            return e;
    }
    return nullptr;
}

void Call(const char* function, Edict* self) {
    int f = harness::FunctionIndex(function);
    ASSERT_GE(f, 0) << function;
    pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->other = 0;
    pr_global_struct->time = static_cast<float>(sv.time);
    try {
        PR_ExecuteProgram(f);
    } catch (...) {
        FAIL() << function << " stopped: " << TestEngine_Output();
    }
}

// The engine as the host starts a dedicated server, over the build's game
// directory; levels go above the mark taken after it.
int level_mark;
char world_name[64];
char level_name[64];

void StartEngine() {
    TestEngineOptions options;
    options.memory_size = 64 << 20;
    options.args = {"-nolan"};
    TestEngine_StartHost(GAME_BASE_DIR, HostSide::dedicated, options);
    Cvar_Set("developer", "1");  // so that a class without a spawn function is reported
    host_step = 0.1;
    level_mark = Hunk_GetLowMark();
}

// A new level as the server's level spawn makes one: the program, the world,
// the mode globals, then the map's entities.
void LoadLevel(const char* map, const std::vector<uint8_t>& program, float deathmatch, float coop) {
    Hunk_FreeToLowMark(level_mark);
    PR_LoadProgsFromMemory(program.data(), static_cast<int>(program.size()), "game.dat");
    ED_AllocEntityArray();
    snprintf(world_name, sizeof world_name, "maps/%s.bsp", map);
    std::vector<uint8_t> bsp = harness::ReadFile(std::string(GAME_DIR) + "/" + world_name);
    ASSERT_FALSE(bsp.empty()) << world_name;
    Model* world = Mod_FindKnown(world_name);
    world->needs_load = false;
    Mod_LoadBrushModel(world, bsp.data(), static_cast<int>(bsp.size()));
    SV_BeginLevel(world, world_name);
    Edict* w = pr_edicts;
    w->v->model = PR_SetEngineString(world_name);
    w->v->model_index = 1;
    w->v->solid = SOLID_BSP;
    w->v->movetype = MOVETYPE_PUSH;
    Cvar_Set("deathmatch", deathmatch ? "1" : "0");
    Cvar_Set("coop", coop ? "1" : "0");
    pr_global_struct->deathmatch = deathmatch;
    pr_global_struct->coop = coop;
    snprintf(level_name, sizeof level_name, "%s", map);
    pr_global_struct->map_name = PR_SetEngineString(level_name);
    ASSERT_NE(world->entities, nullptr);
    ED_LoadFromFile(world->entities);
    sv.state = SS_ACTIVE;
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine();
        program_ = harness::ReadFile(std::string(GAME_DIR) + "/game.dat");
        ASSERT_FALSE(program_.empty()) << "the build wrote no game.dat";
    }
    void TearDown() override { harness::Stop(); }

    void Load(const char* map, int players, float deathmatch, float coop) {
        maxclients = players;
        try {
            LoadLevel(map, program_, deathmatch, coop);
        } catch (const FatalError& e) {
            FAIL() << map << ": " << e.message << "\n" << TestEngine_Output();
        } catch (...) {
            FAIL() << map << ": " << TestEngine_Output();
        }
        try {
            harness::RunFrames(2, 0.1);  // the level's settle frames
        } catch (...) {
            FAIL() << map << ": the settle frames stopped: " << TestEngine_Output();
        }
    }

    // A player in slot n, spawned the way the server spawns one.
    Edict* Join(int n, const char* name) {
        Edict* p = &pr_edicts[1 + n];
        p->free = false;
        svs_clients[n].active = svs_clients[n].spawned = true;
        Call("set_new_parms_fn", p);
        p->v->net_name = PR_SetEngineString(name);
        p->v->colormap = static_cast<float>(n + 1);
        Call("client_connect_fn", p);
        Call("put_client_in_server_fn", p);
        return p;
    }

    // Runs frames of 0.05 s; clears the clients' reliable buffers so prints never overflow them.
    void Run(float seconds, Edict* player = nullptr, const float* velocity = nullptr) {
        for (int i = 0; i < static_cast<int>(seconds * 20 + 0.5f); ++i) {
            if (player && velocity) {
                player->v->velocity[0] = velocity[0];
                player->v->velocity[1] = velocity[1];
            }
            try {
                harness::RunFrames(1, 0.05);
            } catch (...) {
                FAIL() << "a frame stopped: " << TestEngine_Output();
            }
            for (int c = 0; c < maxclients; ++c) {
                SizeBuffer& m = svs_clients[c].message;
                if (c == 0) received_.append(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.length));
                SZ_Reset(&m);
            }
            SZ_Reset(&sv.datagram);
            SZ_Reset(&sv.reliable_datagram);
        }
    }

    static void Place(Edict* e, float x, float y, float z) {
        Vec_Set(e->v->origin, x, y, z);
        Vec_Set(e->v->velocity, 0, 0, 0);
        SV_Link(e, true);
    }

    std::vector<uint8_t> program_;
    std::string received_;  // the reliable messages client 0 was sent (prints among them)
};

TEST_F(GameTest, ProgramCompilesWithoutWarnings) {
    vrenkc::Project project;
    vrenkc::Diagnostic error;
    ASSERT_TRUE(vrenkc::ReadProject(GAME_PROJECT, &project, &error)) << error.Format();
    EXPECT_EQ(project.layout, vrenkc::Layout::Enhanced);
    std::vector<vrenkc::SourceFile> files;
    for (const std::string& path : project.sources) files.push_back({path, ReadText(path)});
    vrenkc::Options options;
    options.layout = project.layout;
    vrenkc::Result r = vrenkc::Compile(files, options);
    ASSERT_TRUE(r.ok) << r.error.Format();
    for (const std::string& w : r.warnings) ADD_FAILURE() << "warning: " << w;
    for (const vrenkc::Diagnostic& d : r.diagnostics) ADD_FAILURE() << d.Format();
    EXPECT_TRUE(r.image == program_) << "the built game.dat is the project's current output";
}

// Every class a map names has a spawn function, or is one the engine spawns itself.
TEST_F(GameTest, EveryMapClassHasASpawnFunction) {
    PR_LoadProgsFromMemory(program_.data(), static_cast<int>(program_.size()), "game.dat");
    const std::set<std::string> engine_classes = {"func_illusionary"};
    std::regex classname("\"classname\"\\s+\"([^\"]+)\"");
    for (const char* map : kMaps) {
        std::string text = ReadText(std::string(GAME_MAP_SOURCES) + "/" + map + ".map");
        int count = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), classname), end; it != end; ++it, ++count) {
            std::string c = (*it)[1];
            EXPECT_TRUE(ED_FunctionByName(c.c_str()) || engine_classes.count(c)) << map << ": " << c;
        }
        EXPECT_GT(count, 10) << map;
    }
}

// The guide to the entity classes (docs/entities.md) names only classes the program
// spawns (or the engine and the map compiler handle), and every class the default maps
// place.
TEST_F(GameTest, TheEntityGuideListsTheClassesOfTheProgramAndTheMaps) {
    PR_LoadProgsFromMemory(program_.data(), static_cast<int>(program_.size()), "game.dat");
    std::string guide = ReadText(std::string(GAME_MAP_SOURCES) + "/../../docs/entities.md");
    ASSERT_FALSE(guide.empty());
    const std::set<std::string> not_the_program = {"func_illusionary", "func_wall", "func_detail"};
    std::set<std::string> listed;
    std::regex row("\n\\| `([a-z0-9_]+)`(?:, `([a-z0-9_]+)`)? \\|");
    for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it)
        for (size_t g = 1; g <= 2; ++g)
            if ((*it)[g].matched) listed.insert((*it)[g]);
    EXPECT_GT(listed.size(), 25u);
    for (const std::string& c : listed)
        EXPECT_TRUE(ED_FunctionByName(c.c_str()) || not_the_program.count(c)) << "listed without a spawn function: " << c;
    std::regex classname("\"classname\"\\s+\"([^\"]+)\"");
    for (const char* map : kMaps) {
        std::string text = ReadText(std::string(GAME_MAP_SOURCES) + "/" + map + ".map");
        for (std::sregex_iterator it(text.begin(), text.end(), classname), end; it != end; ++it)
            EXPECT_TRUE(listed.count((*it)[1])) << map << " places " << (*it)[1] << ", which the guide does not list";
    }
}

// Each map in each mode spawns and runs without a complaint; every sound the
// program precaches is a file of the game directory (models are loaded by the
// precache itself, which would have failed).
TEST_F(GameTest, EveryMapSpawnsInEveryMode) {
    struct Mode {
        float deathmatch, coop;
    };
    for (const char* map : kMaps) {
        for (Mode mode : {Mode{0, 0}, Mode{0, 1}, Mode{1, 0}}) {
            std::string where = std::string(map) + (mode.deathmatch ? " deathmatch" : mode.coop ? " coop" : "");
            TestEngine_ClearOutput();
            Load(map, 2, mode.deathmatch, mode.coop);
            Edict* p = Join(0, "tester");
            Run(3);
            ExpectCleanOutput(where);
            EXPECT_EQ(p->v->health, 100) << where;
            EXPECT_EQ(Str(p->v->weapon_model), "progs/v_shot.mdl") << where;
            EXPECT_NE(FindClass("item_health"), nullptr) << where << ": items stay in the level";
            for (int i = 0; Edict* light = FindClass("light", i); ++i)
                EXPECT_TRUE(Str(light->v->targetname) != "" && FieldFloat(light, "style") >= 32) << where << ": only switchable lights stay";
            EXPECT_EQ(FindClass("monster_sentry") != nullptr, !mode.deathmatch && std::string(map) != "dm1") << where;
            for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; ++i) {
                std::string name = std::string("sound/") + sv.sound_precache[i];
                int handle = -1;
                EXPECT_GE(FS_OpenHandle(name.c_str(), &handle), 0) << name;
                if (handle >= 0) FS_CloseFile(handle);
            }
            for (int i = 0; i < sv.worldmodel->numtextures; ++i) {
                const Texture* t = sv.worldmodel->textures[i];
                if (!t) continue;
                EXPECT_TRUE(t->image.pixels || t->map_pixels) << where << ": texture " << t->name << " has no pixels";
            }
            EXPECT_GE(sv.worldmodel->numtextures, 6) << where;
            EXPECT_STREQ(sv.lightstyles[0], "m");
            EXPECT_STRNE(sv.lightstyles[1], nullptr);
        }
    }
}

// One player through the hub: items, the door, the lift, the key door, both
// weapons against the sentry, the teleporter, the secret, water and the exit.
TEST_F(GameTest, SinglePlayerPlaysThroughTheHub) {
    Load("start", 1, 0, 0);
    Edict* p = Join(0, "player");
    ASSERT_EQ(p->v->items, 1 + 256) << "the shotgun, with shells as the current ammo kind";
    EXPECT_EQ(p->v->ammo_shells, 25);
    EXPECT_EQ(*G("monster_total"), 1);
    EXPECT_EQ(*G("secret_total"), 1);
    Run(1);
    TestEngine_ClearOutput();

    // The items: shells, armour, the rocket launcher.
    Edict* shells = FindClass("item_shells");
    ASSERT_NE(shells, nullptr);
    Place(p, shells->v->origin[0], shells->v->origin[1], shells->v->origin[2] + 24);
    Run(0.2f);
    EXPECT_EQ(p->v->ammo_shells, 45);
    EXPECT_TRUE(shells->free);
    Edict* armor = FindClass("item_armor1");
    Place(p, armor->v->origin[0], armor->v->origin[1], armor->v->origin[2] + 24);
    Run(0.2f);
    EXPECT_EQ(p->v->armor_value, 100);
    EXPECT_TRUE(static_cast<int>(p->v->items) & 8192);
    Edict* launcher = FindClass("weapon_rocketlauncher");
    Place(p, launcher->v->origin[0], launcher->v->origin[1], launcher->v->origin[2] + 24);
    Run(0.2f);
    EXPECT_EQ(p->v->weapon, 32);
    EXPECT_EQ(static_cast<int>(p->v->items) & (1 | 32 | 256 | 1024), 1 | 32 | 1024);
    EXPECT_EQ(Str(p->v->weapon_model), "progs/v_rock.mdl");
    EXPECT_EQ(p->v->current_ammo, 5);
    Edict* quad = FindClass("item_artifact_super_damage");
    ASSERT_NE(quad, nullptr);
    Place(p, quad->v->origin[0], quad->v->origin[1], quad->v->origin[2] + 24);
    Run(0.2f);
    EXPECT_TRUE(static_cast<int>(p->v->items) & 4194304) << "the powerup bit";
    EXPECT_NE(received_.find("You got armour"), std::string::npos);
    EXPECT_EQ(received_.find("progs/"), std::string::npos) << "no item says its model name";

    // Walk east into the door: it slides up on its own clock.
    Edict* door = FindBrush("func_door", 520, 0);
    ASSERT_NE(door, nullptr);
    Place(p, 380, 0, 24);
    const float east[] = {320, 0};
    Run(1.5f, p, east);
    EXPECT_GT(door->v->origin[2], 60) << "the door opened";
    EXPECT_GT(p->v->origin[0], 540) << "and the player walked through";

    // The lift carries the player up to the ledge, where the key lies.
    Edict* plat = FindClass("func_plat");
    ASSERT_NE(plat, nullptr);
    Place(p, 240, 304, 8 + 24 + 1);
    Run(2);
    EXPECT_NEAR(plat->v->origin[2], 120, 0.5f);
    EXPECT_GT(p->v->origin[2], 128 + 24 - 1) << "riding on top";
    Edict* key = FindClass("item_key1");
    ASSERT_NE(key, nullptr);
    const float to_key[] = {300, 0};
    Run(1, p, to_key);
    EXPECT_TRUE(static_cast<int>(p->v->items) & 131072) << "the key bit";
    Run(4);
    EXPECT_NEAR(plat->v->origin[2], 0, 0.5f) << "the lift went back down";

    // The key door opens for the key holder and takes the key.
    Edict* key_door = FindBrush("func_door", -520, 0);
    ASSERT_NE(key_door, nullptr);
    Place(p, -460, 0, 24);
    const float west[] = {-320, 0};
    Run(1.5f, p, west);
    EXPECT_GT(key_door->v->origin[2], 60);
    EXPECT_FALSE(static_cast<int>(p->v->items) & 131072);

    // The sentry sees the player, and dies to the shotgun and a rocket.
    Edict* sentry = FindClass("monster_sentry");
    ASSERT_NE(sentry, nullptr);
    p->v->health = 500;  // the test is about the sentry dying, not the player
    Place(p, 640, 0, 24);
    Run(0.5f);
    EXPECT_EQ(sentry->v->enemy, EDICT_TO_PROG(p)) << "it saw the player";
    auto aim = [&] {
        float dx = sentry->v->origin[0] - p->v->origin[0], dy = sentry->v->origin[1] - p->v->origin[1];
        Vec_Set(p->v->view_angles, 0, std::atan2(dy, dx) * 180 / 3.14159265f, 0);
    };
    aim();
    p->v->impulse = 1;
    p->v->button0 = 1;
    Run(0.1f);
    EXPECT_EQ(p->v->weapon, 1);
    EXPECT_LT(p->v->ammo_shells, 45);
    EXPECT_LT(sentry->v->health, 60) << "pellets hit";
    p->v->button0 = 0;
    p->v->impulse = 2;
    Run(0.6f);
    for (int i = 0; i < 20; ++i) {
        aim();
        p->v->button0 = 1;
        Run(0.1f);
        if (i == 0) {
            EXPECT_NE(FindClass("missile"), nullptr) << "a missile flies";
        }
        if (sentry->v->health <= 0) break;
    }
    p->v->button0 = 0;
    EXPECT_LE(sentry->v->health, 0);
    EXPECT_EQ(*G("monsters_killed"), 1);
    Run(1);
    EXPECT_EQ(FindClass("missile"), nullptr) << "the missile exploded";
    EXPECT_EQ(sentry->v->solid, SOLID_NOT);

    // The teleporter sends the player back to the hub.
    Edict* teleporter = FindClass("trigger_teleport");
    ASSERT_NE(teleporter, nullptr);
    Place(p, 1000, 0, 24);
    Run(0.1f);
    EXPECT_LT(p->v->origin[0], -200) << "arrived in the hub";
    EXPECT_EQ(p->v->fix_angle, 1);

    // The secret behind the false wall.
    Place(p, 0, -456, 24);
    Run(0.2f);
    EXPECT_EQ(*G("secrets_found"), 1);

    // The button switches the hall's switchable light off and on.
    Edict* button = FindClass("func_button");
    ASSERT_NE(button, nullptr);
    Edict* hall_light = FindClass("light");
    ASSERT_NE(hall_light, nullptr);
    int style = static_cast<int>(FieldFloat(hall_light, "style"));
    EXPECT_STREQ(sv.lightstyles[style], "m");
    Place(p, -256, 340, 24);
    const float north[] = {0, 300};
    Run(0.5f, p, north);
    EXPECT_GT(button->v->origin[1], 0) << "pressed in";
    EXPECT_STREQ(sv.lightstyles[style], "a") << "the light went off";
    Place(p, -256, 200, 24);
    Run(1.5f);
    EXPECT_EQ(button->v->origin[1], 0) << "came back out";

    // A long fall hurts.
    float before = p->v->health;
    Place(p, -300, -200, 100);
    p->v->velocity[2] = -700;
    Run(0.5f);
    EXPECT_LT(p->v->health, before) << "falling damage";

    // The pool: under water the air runs out.
    before = p->v->health;
    Place(p, 320, -224, -100);
    Run(16);
    EXPECT_LT(p->v->health, before) << "drowning";
    EXPECT_EQ(p->v->water_level, 3);

    // The exit: the intermission, then the level change.
    ExpectCleanOutput("the hub");
    Place(p, -1000, 0, 24);
    Run(0.2f);
    EXPECT_EQ(*G("intermission_running"), 1);
    EXPECT_FALSE(sv.changelevel_issued);
    Run(3.5f);
    EXPECT_TRUE(sv.changelevel_issued);
    EXPECT_NE(received_.find("player exited the level"), std::string::npos);
}

// The keep's liquids burn, and its sentry shoots a player in sight.
TEST_F(GameTest, KeepLiquidsAndSentryHurt) {
    Load("keep", 1, 0, 0);
    Edict* p = Join(0, "player");
    Edict* sentry = FindClass("monster_sentry");
    ASSERT_NE(sentry, nullptr);
    Place(p, 200, -180, 24);
    Run(6);
    EXPECT_EQ(sentry->v->enemy, EDICT_TO_PROG(p));
    EXPECT_LT(p->v->health, 100) << "shot by the sentry";

    p->v->health = 100;
    Place(p, 256, 0, -56);
    Run(2);
    EXPECT_GE(p->v->water_level, 1);
    EXPECT_LT(p->v->health, 100) << "slime burns";

    received_.clear();
    p->v->health = 100;
    Place(p, 0, -160, -40);
    Run(3);
    EXPECT_LE(p->v->health, 0) << "lava kills";
    EXPECT_TRUE(received_.find("player turned into hot slag") != std::string::npos ||
                received_.find("player was shot by a sentry") != std::string::npos);
    ExpectCleanOutput("keep");
}

// The cheats' flags against the default game: in god mode the sentry's shots, slime
// and lava leave the player's health alone while `kill` still ends it; with notarget
// the sentry never takes the player for its enemy.
TEST_F(GameTest, GodModeAndNotargetDoWhatTheySay) {
    Load("keep", 1, 0, 0);
    Edict* p = Join(0, "player");
    Edict* sentry = FindClass("monster_sentry");
    ASSERT_NE(sentry, nullptr);
    p->v->flags = static_cast<float>(PR_FloatToInt(p->v->flags) | FL_NOTARGET);
    Place(p, 200, -180, 24);
    Run(6);
    EXPECT_EQ(sentry->v->enemy, 0) << "notarget: unseen";
    EXPECT_EQ(p->v->health, 100);

    p->v->flags = static_cast<float>((PR_FloatToInt(p->v->flags) & ~FL_NOTARGET) | FL_GODMODE);
    Run(6);
    EXPECT_EQ(sentry->v->enemy, EDICT_TO_PROG(p)) << "seen once notarget is off";
    EXPECT_EQ(p->v->health, 100) << "the sentry's shots";
    Place(p, 256, 0, -56);
    Run(2);
    EXPECT_GE(p->v->water_level, 1);
    EXPECT_EQ(p->v->health, 100) << "slime";
    Place(p, 0, -160, -40);
    Run(3);
    EXPECT_EQ(p->v->health, 100) << "lava";
    Call("client_kill_fn", p);
    EXPECT_LE(p->v->health, 0) << "kill in god mode";
}

// Spawn parameters carry the player's weapons and health to the next level,
// but not the key.
TEST_F(GameTest, SpawnParametersCarryAcrossLevels) {
    Load("start", 1, 0, 0);
    Edict* p = Join(0, "player");
    p->v->items = 1 + 32 + 1024 + 131072;
    p->v->weapon = 32;
    p->v->ammo_rockets = 7;
    p->v->health = 30;
    Call("set_change_parms_fn", p);
    EXPECT_EQ(pr_global_struct->spawn_parm1, 1 + 32 + 1024);
    EXPECT_EQ(pr_global_struct->spawn_parm2, 50) << "at least 50 health on arrival";
    Load("keep", 1, 0, 0);
    p = &pr_edicts[1];
    p->free = false;
    svs_clients[0].active = true;
    pr_global_struct->spawn_parm1 = 1 + 32 + 1024;
    pr_global_struct->spawn_parm2 = 50;
    pr_global_struct->spawn_parm5 = 7;
    pr_global_struct->spawn_parm6 = 32;
    Call("put_client_in_server_fn", p);
    EXPECT_EQ(p->v->weapon, 32);
    EXPECT_EQ(p->v->current_ammo, 7);
    EXPECT_EQ(Str(p->v->weapon_model), "progs/v_rock.mdl");
}

// Two players in the arena: a rocket kills one, the frag is counted, the
// obituary printed, the fraglimit ends the level; the dead player respawns.
TEST_F(GameTest, DeathmatchCountsAFrag) {
    Load("dm1", 2, 1, 0);
    Cvar_Set("fraglimit", "1");
    received_.clear();
    Edict* a = Join(0, "alpha");
    Edict* b = Join(1, "bravo");
    ASSERT_NE(a->v->origin[0], b->v->origin[0]) << "different spawn points";
    Run(0.5f);
    Place(a, 400, -250, 24);
    Place(b, 400, 0, 24);
    a->v->items = static_cast<float>(static_cast<int>(a->v->items) | 32);
    a->v->ammo_rockets = 10;
    a->v->impulse = 2;
    Vec_Set(a->v->view_angles, 0, 90, 0);
    Run(0.1f);
    TestEngine_ClearOutput();
    for (int i = 0; i < 30 && b->v->health > 0; ++i) {
        a->v->button0 = 1;
        Run(0.1f);
    }
    a->v->button0 = 0;
    EXPECT_LE(b->v->health, 0);
    EXPECT_EQ(a->v->frags, 1);
    EXPECT_EQ(b->v->frags, 0);
    EXPECT_NE(received_.find("bravo rides alpha's rocket"), std::string::npos);
    EXPECT_EQ(*G("intermission_running"), 1) << "the fraglimit";
    Run(3.5f);
    EXPECT_TRUE(sv.changelevel_issued);
    ExpectCleanOutput("deathmatch");
}

TEST_F(GameTest, DeadDeathmatchPlayerRespawnsOnAButton) {
    Load("dm1", 2, 1, 0);
    Edict* a = Join(0, "alpha");
    Call("client_kill_fn", a);
    EXPECT_LE(a->v->health, 0);
    EXPECT_EQ(a->v->frags, -1) << "suicide";
    Run(1.5f);
    a->v->button2 = 1;
    Run(0.1f);
    EXPECT_EQ(a->v->health, 100);
    EXPECT_EQ(a->v->movetype, MOVETYPE_WALK);

    // Deathmatch items come back.
    Edict* armor = FindClass("item_armor1");
    ASSERT_NE(armor, nullptr);
    Place(a, armor->v->origin[0], armor->v->origin[1], armor->v->origin[2] + 24);
    Run(0.2f);
    EXPECT_EQ(a->v->armor_value, 100);
    EXPECT_FALSE(armor->free);
    EXPECT_EQ(armor->v->model_index, 0) << "hidden";
    EXPECT_EQ(armor->v->solid, SOLID_NOT);
    Place(a, 544, 0, 24);
    Run(21);
    EXPECT_NE(armor->v->model_index, 0) << "back";
    EXPECT_EQ(armor->v->solid, SOLID_TRIGGER);
    ExpectCleanOutput("deathmatch respawns");
}

}  // namespace
