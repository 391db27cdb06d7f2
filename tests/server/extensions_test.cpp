// The engine extensions through a game program of their own (programs/
// extensions.vr): its run_checks() calls builtins 99 to 116 that return or
// change something and checks them itself; the message builtins are called one
// at a time and their bytes read here. Also the flame-model substitution.
#include "level_harness.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs a compiled game program inside a started engine and checks what its builtins return, change
// or send. The program is compiled once and its image kept for later tests; a failed compile
// leaves it empty, so the next test tries again. Each test starts the engine, loads the map with
// that image, puts arguments into the parameter globals and calls a program function by name. The
// bytes left in a message buffer are compared with bytes built by hand, and many are also fed to
// the client's reader, which ties both ends of the format together.
std::vector<uint8_t>& Program() {
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::ifstream in(std::string(SERVER_TEST_PROGRAMS) + "/extensions.vr", std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string error;
        image = harness::Compile(ss.str(), &error);
        EXPECT_FALSE(image.empty()) << error;
    }
    return image;
}

class ExtensionsTest : public ::testing::Test {
protected:
    // The engine must be running before a level loads, and the file system is pointed at the
    // test's directory after that. A failed assertion here skips the test body, but TearDown still
    // stops the engine.
    void SetUp() override {
        harness::Start();
        ASSERT_FALSE(Program().empty());
        harness::Load(std::string(SERVER_TEST_MAPS) + "/world.bsp", Program());
        // A game directory for the file builtins, above the level's memory.
        std::string base = TestEngine_TempDir();
        std::filesystem::create_directories(base + "/zk1");
        COM_Startup(base.c_str());
        game_dir_ = base + "/zk1";
        // The unnamed stream closes at the end of its statement, so the text is on disk before a
        // builtin opens the file.
        std::ofstream(game_dir_ + "/sections.txt")
            << "[General]\n  speed 320\n[EndSection]\n[Other]\n speed 10\n gravity 800\n[EndSection]\n";
        std::ofstream(game_dir_ + "/words.txt", std::ios::binary) << "alpha beta gamma\n";
    }
    void TearDown() override { harness::Stop(); }

    // An unknown name gives -1 and fails here without running anything. The assertion leaves only
    // this helper, so the test body goes on.
    void Call(const char* function) {
        int f = harness::FunctionIndex(function);
        ASSERT_GE(f, 0) << function;
        PR_ExecuteProgram(f);
    }
    // The bytes a call appended to `b`.
    std::vector<uint8_t> Written(SizeBuffer* b, const char* function) {
        // Emptying the buffer first makes the result the bytes of this one call. The result is a
        // copy, so later calls can reuse the buffer.
        SZ_Reset(b);
        Call(function);
        return std::vector<uint8_t>(b->data, b->data + b->length);
    }
    // Parameters lie three globals apart, room for a vector, so argument k starts at OFS_PARM0 + 3
    // * k. An entity is stored as the program's integer reference, not as a pointer.
    void ArgEntity(int k, const Edict* e) { PR_SetGlobalInt(OFS_PARM0 + 3 * k, EDICT_TO_PROG(e)); }
    void ArgFloat(int k, float f) { pr_globals[OFS_PARM0 + 3 * k] = f; }

    std::string game_dir_;
};

// One whole server message, read with the client's readers.
bool ReadsBack(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    static uint8_t storage[MAX_MSGLEN];
    // The client's readers work on the global net_received, so it is pointed at private storage
    // for one message and put back afterwards. The message must fit in MAX_MSGLEN bytes.
    SizeBuffer saved = net_received;
    net_received = {.allowoverflow = 0, .overflowed = 0, .data = storage, .capacity = MAX_MSGLEN, .length = 0};
    std::memcpy(storage, bytes.data(), bytes.size());
    net_received.length = static_cast<int>(bytes.size());
    MSG_StartReading();
    static ServerMessage m;
    // The read must end exactly at the last byte: a message that is too short sets read_failed,
    // and a leftover byte leaves read_pos below the length.
    bool whole = PROTO_ReadServerMessage(&m, nullptr) == 1 && !read_failed && read_pos == net_received.length;
    net_received = saved;
    return whole;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}
// The + 1 copies the closing zero too, so "ov" takes three bytes.
void Append(std::vector<uint8_t>* out, const char* text) { out->insert(out->end(), text, text + std::strlen(text) + 1); }
// Low byte first: 8000 becomes 64, 31 and -64 becomes 192, 255.
void AppendShort(std::vector<uint8_t>* out, int v) {
    out->push_back(static_cast<uint8_t>(v & 255));
    out->push_back(static_cast<uint8_t>((v >> 8) & 255));
}
// Coordinates travel as eighths of a unit, cut to a whole number: 24 is sent as 192 and -8 as -64.
void AppendCoords(std::vector<uint8_t>* out, float x, float y, float z) {
    for (float v : {x, y, z}) AppendShort(out, static_cast<int>(v * 8));
}

TEST_F(ExtensionsTest, TheProgramsOwnChecksOfEachBuiltinPass) {
    *harness::Global("damage_fn") = static_cast<float>(harness::FunctionIndex("t_damage"));
    Call("run_checks");
    EXPECT_EQ(*harness::Global("failures"), 0) << "first failed check " << *harness::Global("failed") << "\n"
                                                << TestEngine_Output();
    // Zero failures would also hold if no check had run, so the number of passes is pinned as
    // well. It has to follow the program when checks are added.
    EXPECT_EQ(*harness::Global("passed"), 28);
    EXPECT_EQ(*harness::Global("damaged"), 4) << "the four entities in reach and in sight";
    // The damage prints are for developers only.
    EXPECT_EQ(TestEngine_Output().find("T_Damage"), std::string::npos);
    // 17 is the length of the line in words.txt with its newline: 5 + 1 + 4 + 1 + 5 + 1.
    EXPECT_NE(TestEngine_Output().find("17 : alpha beta gamma\n"), std::string::npos) << TestEngine_Output();
}

TEST_F(ExtensionsTest, OverlaysEffectsAndTemporaryEntitiesWriteTheirMessages) {
    SizeBuffer* d = &sv.datagram;
    std::vector<uint8_t> want = Bytes({svc_showlmpanchored, 4});
    Append(&want, "ov");
    Append(&want, "gfx/pic");
    AppendShort(&want, 8000);  // anchor 4 adds 8000 to both
    AppendShort(&want, 8000);
    EXPECT_EQ(Written(d, "t_showpic"), want);

    want = Bytes({svc_hidelmp});
    Append(&want, "ov");
    EXPECT_EQ(Written(d, "t_hidepic"), want);

    want = Bytes({svc_movelmp});
    Append(&want, "ov");
    // The anchor follows the name here, while in the show message it comes before the name.
    want.push_back(7);
    AppendShort(&want, 10);
    AppendShort(&want, 8020);  // anchor 7 adds 8000 to y only
    EXPECT_EQ(Written(d, "t_movepic"), want);

    want = Bytes({svc_updatelmp});
    Append(&want, "ov");
    Append(&want, "gfx/other");
    EXPECT_EQ(Written(d, "t_changepic"), want);

    want = Bytes({svc_temp_entity, TENT_STATICFX, 1});
    AppendCoords(&want, 8, 16, 24);
    AppendCoords(&want, -8, 0, 8);
    for (int b : {3, 1, 10, 250, 7}) want.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(Written(d, "t_staticfx"), want);

    // Type 3: the position and nothing more.
    ArgFloat(0, 3);
    want = Bytes({svc_temp_entity, 3});
    AppendCoords(&want, 1, 2, 3);
    EXPECT_EQ(Written(d, "t_tent"), want);
    // One byte each for code and type, two for each of the three coordinates: 2 + 6.
    EXPECT_EQ(want.size(), 8u);
    // Types 14 (snow): box, then the count as a short.
    ArgFloat(0, 14);
    want = Bytes({svc_temp_entity, 14});
    AppendCoords(&want, 1, 2, 3);
    AppendCoords(&want, 4, 5, 6);
    AppendShort(&want, 7);
    EXPECT_EQ(Written(d, "t_tent"), want);
    // A beam carries its owner (the caller) before the start, as the client reads it.
    Edict* owner = ED_Alloc();
    ArgEntity(0, owner);
    want = Bytes({svc_temp_entity, 5});
    // The entity is sent as its index in pr_edicts, not as the program's reference to it.
    AppendShort(&want, static_cast<int>(owner - pr_edicts));
    AppendCoords(&want, 1, 2, 3);
    AppendCoords(&want, 40, 50, 60);
    EXPECT_EQ(Written(d, "t_beam"), want);
    // The argument is set again because the parameter globals are shared and a call may overwrite
    // them.
    ArgEntity(0, owner);
    want = Bytes({svc_temp_entity, 48});
    AppendShort(&want, static_cast<int>(owner - pr_edicts));
    AppendCoords(&want, 1, 2, 3);
    AppendCoords(&want, 40, 50, 60);
    // Type 48 repeats the beam's layout, then adds a byte and the model's name.
    want.push_back(2);
    Append(&want, "progs/beam.mdl");
    ArgEntity(0, owner);
    EXPECT_EQ(Written(d, "t_modelbeam"), want);
    // The client's reader takes each of them whole.
    struct Read {
        const char* function;
        float argument;
    };
    // Types 12, 17, 46 and 52 have no expected bytes above, so the reader's verdict is the only
    // check on them here.
    for (const Read& r : {Read{"t_showpic", 0}, Read{"t_hidepic", 0}, Read{"t_movepic", 0}, Read{"t_changepic", 0},
                          Read{"t_staticfx", 0}, Read{"t_tent", 3}, Read{"t_tent", 12}, Read{"t_tent", 14},
                          Read{"t_tent", 17}, Read{"t_tent", 46}, Read{"t_tent", 52}, Read{"t_beam", 0},
                          Read{"t_modelbeam", 0}}) {
        SCOPED_TRACE(std::string(r.function) + " " + std::to_string(r.argument));
        // An argument of 0 means that the owner entity is passed, so temporary entity type 0
        // cannot be listed in this table.
        if (r.argument != 0) ArgFloat(0, r.argument);
        else ArgEntity(0, owner);
        EXPECT_TRUE(ReadsBack(Written(d, r.function)));
    }
    // An unknown type sends nothing (the client could not read it).
    TestEngine_ClearOutput();
    ArgFloat(0, 18);
    EXPECT_TRUE(Written(d, "t_tent").empty());
    EXPECT_NE(TestEngine_Output().find("Unimplemented Builtin handling\n"), std::string::npos);

    // A nearly full datagram takes none of them.
    SZ_Reset(d);
    // Raising the length alone is enough to make the buffer look full. Call is used below because
    // Written would empty the buffer first.
    d->length = DATAGRAM_SPARE + 1;
    ArgFloat(0, 3);
    Call("t_tent");
    Call("t_showpic");
    Call("t_staticfx");
    EXPECT_EQ(d->length, DATAGRAM_SPARE + 1);
    SZ_Reset(d);
}

TEST_F(ExtensionsTest, PicturesForOnePlayerGoToThatPlayerOrAreProgramErrors) {
    maxclients = 2;
    svs_clients[1].active = true;
    // Entity 0 is the world, so client slot 1 goes with entity 2.
    Edict* client = EDICT_NUM(2);
    SizeBuffer* b = &svs_clients[1].message;
    ArgEntity(0, client);
    std::vector<uint8_t> want = Bytes({svc_showlmpanchored, 5});
    Append(&want, "ov");
    Append(&want, "gfx/pic");
    // With anchor 5 only the first coordinate carries the 8000.
    AppendShort(&want, 8001);
    AppendShort(&want, 2);
    EXPECT_EQ(Written(b, "t_showpicto"), want);
    for (const char* f : {"t_hidepicto", "t_movepicto", "t_changepicto"}) {
        ArgEntity(0, client);
        EXPECT_FALSE(Written(b, f).empty()) << f;
    }
    EXPECT_EQ(sv.datagram.length, 0) << "nothing for everybody";
    for (const char* f : {"t_showpicto", "t_hidepicto", "t_movepicto", "t_changepicto"}) {
        SCOPED_TRACE(f);
        TestEngine_ClearOutput();
        // With two clients this is entity 3, the first one past the client entities, so there is
        // no client buffer to write to.
        ArgEntity(0, EDICT_NUM(maxclients + 1));
        EXPECT_THROW(Call(f), HostAbort);
        EXPECT_NE(TestEngine_Output().find("WriteDest: not a client"), std::string::npos) << TestEngine_Output();
    }
    // The client count is a global, so it is put back for whatever runs next.
    maxclients = 1;
}

TEST_F(ExtensionsTest, FlameModelsBecomeThePrecachedFireModels) {
    // The precache table as a level that has the fire model would have it.
    ASSERT_EQ(sv.model_precache[3], nullptr);
    sv.model_precache[3] = "progs/flame.mdl";
    sv.model_precache[4] = "progs/fire.mdl";
    sv.model_precache[5] = "progs/flame2.mdl";
    Edict* e = ED_Alloc();
    // Gives back the name found in the entity's field after the call, which can differ from the
    // one passed in.
    auto set = [&](const char* model) {
        ArgEntity(0, e);
        PR_SetGlobalInt(OFS_PARM1, PR_SetEngineString(model));
        Call("t_setmodel");
        return std::string(PR_GetString(e->v->model));
    };
    EXPECT_EQ(set("progs/flame.mdl"), "progs/fire.mdl");
    EXPECT_EQ(e->v->model_index, 4);
    EXPECT_EQ(set("progs/flame2.mdl"), "progs/flame2.mdl") << "without fire2.mdl in the table";
    EXPECT_EQ(e->v->model_index, 5);
    // The variable is set to 0 only after the replacement has been seen, so repeating the first
    // call shows its effect: slot 3 instead of 4.
    Cvar_Create("gl_particle_fire", "0", CVAR_ARCHIVE);
    EXPECT_EQ(set("progs/flame.mdl"), "progs/flame.mdl") << "the variable off";
    EXPECT_EQ(e->v->model_index, 3);
}

}  // namespace
