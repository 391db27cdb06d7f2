// The entity store: map entity spawning with its renamings, inhibition and
// class-name rules, allocation reuse delays, value texts, the listing and
// saved-game writers and readers, and the per-frame upkeep.
#include "vm_fixture.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstring>

namespace {

// An info_thing that spawns adds three numbers to `recorded` and worldspawn adds 1000, so the
// recorded list shows which blocks ran their function, in what order and with what field values.
// UNSAVED is const, for the check that constants stay out of a saved game.
const char* const kSpawnProgram = R"(
builtin 60 void record(float x);
builtin 20 string precache_model(string s);
field float light_lev;
float g_score;
const float UNSAVED = 3;
void worldspawn() { record(1000); }
void info_thing() {
    record(self.origin.y);
    record(self.angles.y);
    record(self.light_lev);
}
)";

struct StaticEntity {
    std::string model;
    int alpha;
};
std::vector<StaticEntity> g_statics;
std::vector<std::string> g_precached;
int g_skill;

// Hands the argument's string offset back unchanged, so the program's precache_model returns the
// string it was given.
void PrecacheBuiltin() {
    g_precached.push_back(PR_ParmString(0));
    PR_ReturnInt(PR_ParmInt(0));
}
void StaticHook(Edict*, const char* model, int alpha) { g_statics.push_back({model, alpha}); }
double TimeHook() { return VmTest::server_time; }
int SkillHook() { return g_skill; }

// Creates the variable on first use and sets it afterwards, so SetUp may call this before each
// test whether or not the name is already registered.
void SetVar(const char* name, const char* text) {
    if (!Cvar_Lookup(name)) Cvar_Create(name, text, 0);
    else Cvar_Set(name, text);
}

// A definition's offset counts 4-byte words from the start of the entity's fields. The word is
// copied out with memcpy because the storage is not typed as float.
float FieldFloat(Edict* e, const char* name) {
    Definition* d = ED_FieldByName(name);
    EXPECT_NE(d, nullptr) << name;
    float f;
    std::memcpy(&f, &ED_FieldWords(e)[d->ofs], 4);
    return f;
}

// The writers print to a FILE, so the text goes through a temporary file that is rewound before it
// is read back. `e` is only passed on, so a writer that ignores it can be given null.
std::string WriteToText(void (*writer)(FILE*, Edict*), Edict* e) {
    FILE* f = std::tmpfile();
    writer(f, e);
    std::rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

class EdictTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_statics.clear();
        g_precached.clear();
        g_skill = 0;
        // Static, so the table's address stays valid after SetUp returns.
        static const PR_ServerHooks hooks = {nullptr, StaticHook, TimeHook, SkillHook};
        PR_SetServerHooks(&hooks);
        // The number must match the `builtin 20` declaration in kSpawnProgram.
        PR_SetBuiltin(20, PrecacheBuiltin);
        SetVar("deathmatch", "0");
        // With developer on, the loader also dumps an entity that has no spawn function, which
        // SpawnsMapEntities looks for.
        developer.value = 1;
        LoadSource(kSpawnProgram);
    }
    void TearDown() override {
        // `developer` is a global that outlives the fixture, so it goes back to 0 for the tests
        // that follow.
        developer.value = 0;
        VmTest::TearDown();
    }
};

TEST_F(EdictTest, SpawnsMapEntities) {
    server_time = 5;  // freed records are not reused at once
    ED_LoadFromFile(R"(
{ "classname" "worldspawn" "message" "Line\none" }
{ "classname" "info_thing" "origin" "1 2 3" "angle" "90" "light" "300" "_color" "1 0 0" }
{ }
{ "classname" "nothing_here" "_note" "only underscores" }
{ "classname" "info_thing" "spawn_flags" "256" }
{ "classname" "info_thing" "classname" "other" "origin" "0 7 0" }
)");
    // 1000 comes from worldspawn; 2, 90, 300 from the first info_thing, whose "light" key ended up
    // in light_lev; 7, 0, 0 from the last block. That block ran info_thing, so its second
    // classname did not replace the first. The inhibited block recorded nothing.
    EXPECT_EQ(recorded, (std::vector<float>{1000, 2, 90, 300, 7, 0, 0}));
    // The raw string holds a backslash and an n, while the expected text has a real newline: the
    // parser translates the escape.
    EXPECT_STREQ(PR_GetString(pr_edicts[0].v->message), "Line\none");
    EXPECT_FALSE(pr_edicts[2].free);
    // The single "angle" key becomes the vector (0, 90, 0).
    EXPECT_FLOAT_EQ(pr_edicts[2].v->angles[0], 0);
    EXPECT_FLOAT_EQ(pr_edicts[2].v->angles[1], 90);
    EXPECT_TRUE(pr_edicts[3].free);  // the empty block
    EXPECT_TRUE(pr_edicts[4].free);  // no spawn function
    EXPECT_TRUE(pr_edicts[5].free);  // inhibited at skill 0
    EXPECT_FALSE(pr_edicts[6].free);
    std::string out = Output();
    EXPECT_NE(out.find("Double classname!\n"), std::string::npos);
    EXPECT_NE(out.find("No spawn function for:\n"), std::string::npos);
    EXPECT_NE(out.find("1 entities inhibited\n"), std::string::npos) << out;
}

// A class without a spawn function is named once per spawn with the first one's origin,
// also without developer; each new spawn names it again.
TEST_F(EdictTest, UnknownClassnameWarnsOncePerName) {
    developer.value = 0;
    server_time = 5;  // freed records are not reused at once
    const char* text = R"({ "classname" "worldspawn" }
{ "classname" "monstr_typo" "origin" "10 -20 30" }
{ "classname" "info_thing" }
{ "classname" "monstr_typo" "origin" "99 99 99" }
{ "classname" "other_typo" }
)";
    // The second round repeats the load in the same process: a list of names already warned about
    // that survived from the first spawn would silence it.
    for (int spawn = 0; spawn < 2; ++spawn) {
        SCOPED_TRACE(spawn);
        LoadSource(kSpawnProgram);
        ED_LoadFromFile(text);
        std::string out = Output();
        const std::string first = "Warning: unknown classname \"monstr_typo\" at (10 -20 30)";
        size_t at = out.find(first);
        EXPECT_NE(at, std::string::npos) << out;
        // The search resumes just behind the first warning, so it would find a second one for the
        // entity at (99 99 99) whatever origin it printed.
        EXPECT_EQ(out.find("classname \"monstr_typo\"", at + first.size()), std::string::npos) << out;
        // This block has no origin key, so the warning shows zeros.
        EXPECT_NE(out.find("Warning: unknown classname \"other_typo\" at (0 0 0)"), std::string::npos) << out;
        EXPECT_EQ(out.find("info_thing"), std::string::npos) << out;
        EXPECT_EQ(out.find("No spawn function for:"), std::string::npos) << "the entity dump stays for developer";
        EXPECT_TRUE(pr_edicts[2].free);
        EXPECT_FALSE(pr_edicts[3].free);
        EXPECT_TRUE(pr_edicts[4].free);
        EXPECT_TRUE(pr_edicts[5].free);
        ClearOutput();
    }
}

TEST_F(EdictTest, Inhibition) {
    struct Case {
        const char* deathmatch;
        int skill;
        int flags;
        bool freed;
    };
    // Outside deathmatch the skill selects the bit that inhibits: 256 at skill 0, 512 at 1, 1024
    // at 2 and also at 3. In deathmatch 2048 decides instead: 256 at skill 0 no longer removes the
    // entity there, and 2048 has no effect outside it.
    const Case cases[] = {
        {"0", 0, 256, true},  {"0", 1, 256, false}, {"0", 1, 512, true},   {"0", 2, 1024, true},
        {"0", 3, 1024, true}, {"1", 0, 256, false}, {"1", 0, 2048, true}, {"0", 0, 2048, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deathmatch " << c.deathmatch << " skill " << c.skill << " flags " << c.flags);
        // A fresh load per case restarts the entity numbering, so the info_thing is at index 2
        // each time.
        LoadSource(kSpawnProgram);
        SetVar("deathmatch", c.deathmatch);
        g_skill = c.skill;
        std::string text = "{ \"classname\" \"worldspawn\" } { \"classname\" \"info_thing\" \"spawn_flags\" \"" +
                           std::to_string(c.flags) + "\" }";
        ED_LoadFromFile(text.c_str());
        EXPECT_EQ(pr_edicts[2].free, c.freed);
    }
}

TEST_F(EdictTest, StaticClassesWithoutFunctions) {
    server_time = 5;
    ED_LoadFromFile(R"({ "classname" "worldspawn" }
{ "classname" "func_wall" "model" "*1" }
{ "classname" "misc_model" "model" "progs/tree.mdl" }
{ "classname" "env_sound" })");
    ASSERT_EQ(g_statics.size(), 2u);
    EXPECT_EQ(g_statics[0].model, "*1");
    EXPECT_EQ(g_statics[0].alpha, 255);  // the program has no alpha field
    EXPECT_EQ(g_statics[1].model, "progs/tree.mdl");
    EXPECT_EQ(g_statics[1].alpha, -1);
    // Both models also went through builtin 20, in map order, although no program function ran for
    // these classes.
    EXPECT_EQ(g_precached, (std::vector<std::string>{"*1", "progs/tree.mdl"}));
    EXPECT_TRUE(pr_edicts[2].free);
    EXPECT_TRUE(pr_edicts[3].free);
    EXPECT_FALSE(pr_edicts[4].free);  // env_sound stays as parsed
}

TEST_F(EdictTest, MalformedEntityText) {
    struct Case {
        const char* text;
        const char* message;
    };
    // In order: the text ends after a complete pair, a brace follows a key that has no value, the
    // text ends after a key, a block lacks its opening brace, a function field names no function,
    // and an entity field holds a number beyond the array.
    const Case cases[] = {
        {"{ \"classname\" \"worldspawn\" ", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
        {"{ \"classname\" ", "ED_ParseEntity: EOF without closing brace"},
        {"classname", "ED_LoadFromFile: found classname when expecting {"},
        {"{ \"classname\" \"worldspawn\" \"think\" \"nonesuch\" }", "ED_ParseEdict: parse error"},
        {"{ \"classname\" \"worldspawn\" \"chain\" \"5000\" }", "EDICT_NUM: bad number 5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LoadSource(kSpawnProgram);
        ClearOutput();
        EXPECT_THROW(ED_LoadFromFile(c.text), HostAbort);
        EXPECT_NE(Output().find(c.message), std::string::npos) << Output();
    }
    // The fifth case again, for its other message: the unknown function is named as well as the
    // general parse error.
    LoadSource(kSpawnProgram);
    ClearOutput();
    EXPECT_THROW(ED_LoadFromFile("{ \"classname\" \"worldspawn\" \"think\" \"nonesuch\" }"), HostAbort);
    EXPECT_NE(Output().find("Can't find function nonesuch\n"), std::string::npos) << Output();
}

TEST_F(EdictTest, AllocationReuseDelays) {
    maxclients = 1;
    ED_AllocEntityArray();
    // Freed during the first two seconds: reused at once.
    server_time = 1.5;
    Edict* a = ED_Alloc();
    ED_Release(a);
    EXPECT_EQ(ED_Alloc(), a);

    // Freed 0.1 s ago below the limit: a new record instead.
    server_time = 10.0;
    // `a` is freed at 10.0. At 10.1 it is 0.1 s old and passed over, which gives `b`; at 10.6 it
    // is 0.6 s old and comes back.
    ED_Release(a);
    server_time = 10.1;
    Edict* b = ED_Alloc();
    EXPECT_NE(b, a);
    server_time = 10.6;
    EXPECT_EQ(ED_Alloc(), a);  // now more than 0.5 s old

    // At the limit, 0.1 s is enough.
    while (pr_num_edicts < pr_max_edicts) ED_Alloc();
    server_time = 20.0;
    ED_Release(b);
    server_time = 20.1;
    EXPECT_EQ(ED_Alloc(), b);

    // Nothing free: a record with effects 16 is taken, then the level ends.
    pr_edicts[100].v->effects = 16;
    EXPECT_EQ(ED_Alloc(), &pr_edicts[100]);
    // Taking the record cleared its effects, so the next call finds no second candidate and
    // aborts.
    EXPECT_FLOAT_EQ(pr_edicts[100].v->effects, 0);
    EXPECT_THROW(ED_Alloc(), HostAbort);
}

TEST_F(EdictTest, ReleaseClearsTheListedFields) {
    ED_AllocEntityArray();
    Edict* e = ED_Alloc();
    e->v->health = 50;
    e->v->frame = 4;
    Vec_Set(e->v->origin, 1, 2, 3);
    server_time = 7;
    ED_Release(e);
    EXPECT_TRUE(e->free);
    EXPECT_FLOAT_EQ(e->free_time, 7);
    EXPECT_FLOAT_EQ(e->v->frame, 0);
    EXPECT_FLOAT_EQ(e->v->origin[1], 0);
    // Unlike the other cleared fields, next_think becomes -1 and not 0.
    EXPECT_FLOAT_EQ(e->v->next_think, -1);
    EXPECT_FLOAT_EQ(e->v->health, 50);  // kept until reuse
}

TEST_F(EdictTest, SavedGameTextRoundTrip) {
    ED_AllocEntityArray();
    Edict* e = ED_Alloc();
    Vec_Set(e->v->origin, 1, 2, 3);
    // Fields that are zero are left out, so a record with only an origin set gives a single pair,
    // without separate lines for the vector's components.
    EXPECT_EQ(WriteToText(ED_WriteEntity, e), "{\n\"origin\" \"1.000000 2.000000 3.000000\"\n}\n");

    // The next three fields hold a string offset, a function index and an entity reference. They
    // must survive being written as text and resolved again, not just copied as numbers.
    e->v->classname = ED_NewString("info_thing");
    e->v->think = ED_FunctionIndex(ED_FunctionByName("info_thing"));
    e->v->enemy = EDICT_TO_PROG(&pr_edicts[1]);
    e->v->health = -2.5f;
    std::string text = WriteToText(ED_WriteEntity, e);
    Edict* copy = ED_Alloc();
    // ED_ParseEdict starts behind the opening brace, so the first character is skipped.
    ED_ParseEdict(text.c_str() + 1, copy);
    EXPECT_STREQ(PR_GetString(copy->v->classname), "info_thing");
    EXPECT_EQ(copy->v->think, e->v->think);
    EXPECT_EQ(copy->v->enemy, e->v->enemy);
    EXPECT_FLOAT_EQ(copy->v->health, -2.5f);
    EXPECT_FLOAT_EQ(copy->v->origin[2], 3);
    ED_Release(e);
    // A released record still gets its block, but an empty one.
    EXPECT_EQ(WriteToText(ED_WriteEntity, e), "{\n}\n");
}

TEST_F(EdictTest, GlobalState) {
    // This text too starts behind the opening brace. The unknown name is reported and its value
    // skipped, so "time" after it is still set.
    ED_ParseGlobals("\"g_score\" \"12\" \"nosuch\" \"1\" \"time\" \"4\" }");
    EXPECT_NE(Output().find("'nosuch' is not a global\n"), std::string::npos);
    // The lambda only fits ED_WriteGlobalState to the writer signature; without captures it
    // converts to a plain function pointer.
    std::string out = WriteToText([](FILE* f, Edict*) { ED_WriteGlobalState(f); }, nullptr);
    EXPECT_NE(out.find("\"g_score\" \"12.000000\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"time\" \"4.000000\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("UNSAVED"), std::string::npos);
    EXPECT_EQ(out.find("info_thing"), std::string::npos);
}

TEST_F(EdictTest, ListingCommands) {
    ED_AllocEntityArray();
    Edict* e = ED_Alloc();
    Vec_Set(e->v->origin, 1, 2, 3);
    e->v->solid = 2;
    e->v->classname = ED_NewString("box");
    ClearOutput();
    // The bad number prints a message and does not abort, so edictcount after it still runs.
    TestEngine_Run("edict 2\nedict 9999\nedictcount\n");
    std::string out = Output();
    EXPECT_NE(out.find("\nEDICT 2:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("origin         '  1.0   2.0   3.0'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("classname      box\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("origin_x"), std::string::npos);
    EXPECT_NE(out.find("Bad edict number\n"), std::string::npos);
    // Two records exist before the allocated one, which makes three. Only the box has solid set,
    // hence one under touch.
    EXPECT_NE(out.find("num_edicts:  3\nactive    :  3\nview      :  0\ntouch     :  1\nstep      :  0\n"),
              std::string::npos)
        << out;
}

TEST_F(EdictTest, FrameUpkeep) {
    // The enhanced layout with these three fields declared gives pr_extra the word offsets used
    // below.
    LoadSource("field float alpha; field float autoanimagic; field float autoanimagic_lowframe;", vrenkc::Layout::Enhanced);
    Edict* e[4];
    for (Edict*& x : e) x = ED_Alloc();
    e[0]->v->effects = 2 + 4;
    // Style 23 fades an entity by 0.01 per call. An alpha of 0 counts as not yet started and
    // becomes 1, 0.5 becomes 0.49, and 0.01 reaches the end, so that entity is freed.
    for (int i = 1; i < 4; ++i) e[i]->v->effect_style = 23;
    std::memcpy(&ED_FieldWords(e[1])[pr_extra.alpha], "\0\0\0\0", 4);
    float half = 0.5f, tiny = 0.01f, anim = 9, low = 3;
    std::memcpy(&ED_FieldWords(e[2])[pr_extra.alpha], &half, 4);
    std::memcpy(&ED_FieldWords(e[3])[pr_extra.alpha], &tiny, 4);
    // The frame counts down from autoanimagic to the low frame and wraps: with 9 and 3, frame 5
    // goes to 4, and frame 3 goes back to 9.
    std::memcpy(&ED_FieldWords(e[0])[pr_extra.autoanimagic], &anim, 4);
    std::memcpy(&ED_FieldWords(e[0])[pr_extra.autoanimagic_lowframe], &low, 4);
    e[0]->v->frame = 5;
    SV_CleanupEntities();
    // Of the bits 2 and 4, the upkeep removes 2 and leaves 4.
    EXPECT_FLOAT_EQ(e[0]->v->effects, 4);
    EXPECT_FLOAT_EQ(e[0]->v->frame, 4);
    EXPECT_FLOAT_EQ(FieldFloat(e[1], "alpha"), 1);
    EXPECT_FLOAT_EQ(FieldFloat(e[2], "alpha"), 0.49f);
    EXPECT_TRUE(e[3]->free);
    e[0]->v->frame = 3;
    SV_CleanupEntities();
    EXPECT_FLOAT_EQ(e[0]->v->frame, 9);
}

}  // namespace
