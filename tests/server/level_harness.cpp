// The level harness; see level_harness.h.
#include "level_harness.h"

#include "host/host.h"
#include "support/engine_fixture.h"
#include "vrenkc.h"

#include <fstream>
#include <iterator>

namespace harness {

namespace {
std::string base_dir;
// Low memory mark right after the host's start-up. Load frees down to it, so a new level replaces
// the previous one together with its program, map and entities; pointers to them do not survive.
int level_mark;
// Static, because the engine is handed pointers to it that must outlive Load.
char world_name[64];
}  // namespace

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Compile(const std::string& source, std::string* error) {
    vrenkc::Options options;
    options.layout = vrenkc::Layout::Enhanced;
    vrenkc::Result r = vrenkc::Compile({{"level.vr", source}}, options);
    if (!r.ok) {
        if (error) *error = r.error.Format();
        return {};
    }
    return r.image;
}

void Start(int memory_bytes) {
    TestEngineOptions options;
    options.args = {"-nolan"};
    options.memory_size = memory_bytes;
    base_dir = TestEngine_BaseDir();
    TestEngine_StartHost(base_dir, HostSide::dedicated, options);
    host_step = 0.1;
    level_mark = Hunk_GetLowMark();
}

void Stop() { TestEngine_StopHost(); }

std::string GameDir() { return base_dir + "/zk1"; }

void Load(const std::string& bsp_path, const std::vector<uint8_t>& program) {
    Hunk_FreeToLowMark(level_mark);
    PR_LoadProgsFromMemory(program.data(), static_cast<int>(program.size()), "level.dat");
    // After the program, whose field definitions set the size of an entity record.
    ED_AllocEntityArray();

    std::vector<uint8_t> bsp = ReadFile(bsp_path);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string base = bsp_path.substr(bsp_path.find_last_of('/') + 1);
    snprintf(world_name, sizeof world_name, "maps/%s", base.c_str());
    Model* world = Mod_FindKnown(world_name);
    world->needs_load = false;
    Mod_LoadBrushModel(world, bsp.data(), static_cast<int>(bsp.size()));

    SV_BeginLevel(world, world_name);
    // Entity 0 is the world; its fields are filled in before the map's entities spawn, so that
    // their spawn functions already find a solid world.
    Edict* w = pr_edicts;
    w->v->model = PR_SetEngineString(world_name);
    w->v->model_index = 1;
    w->v->solid = SOLID_BSP;
    w->v->movetype = MOVETYPE_PUSH;
    pr_global_struct->world = 0;
    if (world->entities) ED_LoadFromFile(world->entities);
    // The level runs without the host's server: a host error does not shut it
    // down, so a test can look at the state the error left.
    sv.state = SS_ACTIVE;
}

void RunFrames(int count, double step) {
    host_step = step;
    for (int i = 0; i < count; ++i) SV_Physics();
}

int FunctionIndex(const char* name) {
    FunctionRecord* f = ED_FunctionByName(name);
    return f ? ED_FunctionIndex(f) : -1;
}

// The pointer goes into the loaded program's globals and is good only until the next Load.
float* Global(const char* name) {
    Definition* d = ED_GlobalByName(name);
    return d ? &pr_globals[d->ofs] : nullptr;
}

Edict* SpawnBox(const float* origin, const float* mins, const float* maxs, int solid, int movetype) {
    Edict* e = ED_Alloc();
    e->v->solid = static_cast<float>(solid);
    e->v->movetype = static_cast<float>(movetype);
    Vec_Copy(origin, e->v->origin);
    Vec_Copy(mins, e->v->mins);
    Vec_Copy(maxs, e->v->maxs);
    Vec_Sub(maxs, mins, e->v->size);
    // Linked last, since the link files the entity by the box set above; false keeps it from
    // touching triggers it is placed in.
    SV_Link(e, false);
    return e;
}

}  // namespace harness
