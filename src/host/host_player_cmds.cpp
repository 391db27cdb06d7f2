// The host commands a player uses in a game: chat (`say`, `say_team`, `tell`),
// `kill`, `pause`, `ping`, `version`, the single-player cheats and the stored
// teleport, the model viewer (`viewmodel`, `viewframe`, `viewnext`,
// `viewprev`), `vcexec`, the file listings, `maps` and its list of extra maps,
// and the per-map settings file (`savemapcfg`).
// A command that acts for a player runs on the server: typed on a client it is
// forwarded, and the server runs it with host_client and sv_player set to the
// sender's slot and entity.
#include "host/host.h"

#include "host_local.h"

#include "client/client.h"
#include "console/console.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int CHAT_LINE = 64;  // bytes of a chat line, newline and terminator included

// The name `cheatme` is kind to.
constexpr const char* CHEATME_FRIEND = "Bystander";

// The stored landing place, shared by `telecheat` and `teleclear`. All three at 0 means that none
// is stored.
Cvar telecheat_x = {"telecheat_x", "0"};
Cvar telecheat_y = {"telecheat_y", "0"};
Cvar telecheat_z = {"telecheat_z", "0"};

// The list is kept after the first scan. `scanned` is separate from `count` so that folders
// without maps are not read again on every request.
struct ExtraMaps {
    bool scanned;
    int count;
    char names[HOST_MAX_EXTRA_MAPS][HOST_EXTRA_MAP_NAME];
};
ExtraMaps extra_maps;

// True when the player's command is to run here: typed on a client it is sent
// to the server instead.
bool RunsOnServer() {
    // On a client the command ends here after forwarding; the server then enters the same handler
    // with the sender's slot set and takes the path below.
    if (Host_FromConsole()) {
        Cmd_Forward();
        return false;
    }
    // Callers use sv_player without a check of their own, so a null one has to stop the command
    // here.
    return sv_player != nullptr;
}

// The single-player cheats: on the server, and never in deathmatch.
bool CheatAllowed() { return RunsOnServer() && pr_global_struct && pr_global_struct->deathmatch == 0; }

// The game program holds its flags as a float, so bit tests and changes go through an int and
// back.
int Flags(Edict* e) { return PR_FloatToInt(e->v->flags); }

// The player's name as the game program knows it.
const char* PlayerName() { return host_client ? host_client->name : ""; }

// ---- chat ----

// Copies the command's text, without the double quotes around it, after
// `line` (holding `used` bytes) so that the line with "\n" fits CHAT_LINE.
void AppendChat(char* line, int used, const char* text) {
    int n = Str_Length(text);
    // A closing quote is removed only when there was an opening one: "hi" in quotes becomes hi,
    // and a lone quote becomes an empty text.
    bool quoted = n >= 1 && text[0] == '"';
    if (quoted) {
        ++text;
        --n;
        if (n > 0 && text[n - 1] == '"') --n;
    }
    // Two bytes stay back for the newline and the terminator. With 10 bytes used, 52 are left for
    // text, the newline lands at 62 at the latest and the terminator at 63.
    int room = CHAT_LINE - 2 - used;
    if (n > room) n = room;
    if (n < 0) n = 0;
    std::memcpy(line + used, text, static_cast<size_t>(n));
    used += n;
    line[used++] = '\n';
    line[used] = 0;
}

void Say(bool team) {
    bool from_server = false;
    if (Host_FromConsole()) {
        if (cls.state != ca_dedicated) {
            Cmd_Forward();
            return;
        }
        from_server = true;  // the dedicated server's own console speaks to everybody
        // The console has no player entity and so no team to compare; its line goes to every
        // spawned client.
        team = false;
    }
    if (Cmd_ArgCount() < 2) return;
    if (!from_server && !host_client) return;
    char line[CHAT_LINE];
    // The leading byte 1 goes to the clients only; the server's console and log are given `line +
    // 1`, which skips it.
    int used = from_server ? std::snprintf(line, sizeof line, "\001<%s> ", Cvar_GetText("hostname"))
                           : std::snprintf(line, sizeof line, "\001%s: ", host_client->name);
    if (used < 0) return;
    // snprintf returns the length it wanted, which a long name can push past the buffer. At 62
    // AppendChat finds no room for text and still has its two bytes for the newline and the
    // terminator.
    if (used > CHAT_LINE - 2) used = CHAT_LINE - 2;
    AppendChat(line, used, Cmd_ArgsRest());

    // The loop points host_client at each receiver in turn, because SV_PrintToClient takes no
    // target of its own. The sender's slot is kept here and must be put back afterwards, since the
    // rest of the command handling expects it.
    ClientSlot* sender = host_client;
    float sender_team = !from_server && sv_player ? sv_player->v->team : 0;
    // `say_team` is limited to the team only while teamplay is on; otherwise it reaches everybody
    // and is logged as `say`.
    bool team_only = team && Cvar_GetNumber("teamplay") != 0;
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active || !c->spawned) continue;
        if (team_only) {
            Edict* e = SV_ClientEdict(c);
            // The sender's own entity passes this test too, so the sender sees the line as well.
            if (!e || e->v->team != sender_team) continue;
        }
        host_client = c;
        SV_PrintToClient("%s", line);
    }
    host_client = sender;
    Sys_ConsoleWrite("%s", line + 1);
    Log_Event("%s %s", team_only ? "say_team" : "say", line + 1);
}

// ---- the model viewer ----

Edict* FindViewthing() {
    if (!sv.active || !pr_edicts) return nullptr;
    for (int i = 0; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free) continue;
        const char* name = PR_StringOrNull(e->v->classname);
        if (name && !Str_Compare(name, "viewthing")) return e;
    }
    Con_Print("No viewthing on map\n");
    return nullptr;
}

// The model the client draws the viewthing with, or null.
Model* ViewthingModel(Edict* e) {
    // Index 0 counts as no model, and an index outside the client's table gives null instead of
    // reading past it.
    int index = PR_FloatToInt(e->v->model_index);
    if (index <= 0 || index >= CL_MAX_MODELS) return nullptr;
    return cl.model_precache[index];
}

// Only alias models carry named frames, so other types print nothing. The frame table is found by
// its byte offset from the start of the model's data, and `frame` is checked against the model's
// count before the table is read.
void PrintFrameName(Model* m, int frame) {
    if (!m || m->type != MOD_ALIAS) return;
    const uint8_t* data = static_cast<const uint8_t*>(Mod_Extradata(m));
    if (!data) return;
    const AliasModel* alias = reinterpret_cast<const AliasModel*>(data);
    if (frame < 0 || frame >= alias->numframes) return;
    const AliasFrameDesc* frames = reinterpret_cast<const AliasFrameDesc*>(data + alias->ofs_frames);
    // One byte longer than the stored field, which leaves room for a terminator after a name that
    // fills it.
    char name[sizeof frames[0].name + 1];
    Str_CopyBounded(name, frames[frame].name, sizeof name);
    Con_Print("frame %i: %s\n", frame, name);
}

void StepViewFrame(int step) {
    Edict* e = FindViewthing();
    if (!e) return;
    Model* m = ViewthingModel(e);
    int frame = PR_FloatToInt(e->v->frame) + step;
    // The steps stop at the ends and do not wrap: with 6 frames, `viewnext` at frame 5 stays at 5.
    // The upper limit comes first, so a model that reports no frames gives -1 here and the next
    // line makes it 0. Without a model only the lower limit applies.
    if (m && frame >= m->numframes) frame = m->numframes - 1;
    if (frame < 0) frame = 0;
    e->v->frame = static_cast<float>(frame);
    PrintFrameName(m, frame);
}

// ---- listings ----

// The console font's rule: left end, `middle` pieces, right end.
void PrintRule(int middle) {
    char rule[40];
    int n = 0;
    rule[n++] = 29;
    // The limit keeps two bytes for the right end and the terminator, so at most 37 middle pieces
    // fit, whatever the caller asks for.
    for (int i = 0; i < middle && n < static_cast<int>(sizeof rule) - 2; ++i) rule[n++] = 30;
    rule[n++] = 31;
    rule[n] = 0;
    Con_Print("%s", rule);
}

// Carried from name to name through the callback's context pointer. A fresh one for each listing
// makes every list begin at the first column.
struct ListColumns {
    int printed;
};

bool PrintListedName(const char* name, void* context) {
    ListColumns* columns = static_cast<ListColumns*>(context);
    // Three names a line: the first two padded to 16 characters.
    if (columns->printed % 3 == 2) Con_Print("%s\n", name);
    else Con_Print("%-16s", name);
    ++columns->printed;
    return true;
}

void ListFiles(const char* title, int rule, const char* dir, const char* pattern) {
    Con_Print("\n\n%s ", title);
    PrintRule(rule);
    Con_Print("\n\n");
    ListColumns columns = {};
    Plat_ListDirectory(dir, pattern, PrintListedName, &columns);
    Con_Print("\n");
}

// The full table is tested before anything is written, so names[count] is always a valid row here.
// The name is stored without its extension: dm1.bsp becomes dm1.
bool AddExtraMap(const char* name, void* /*context*/) {
    if (extra_maps.count >= HOST_MAX_EXTRA_MAPS) return false;
    Path_StripExtension(name, extra_maps.names[extra_maps.count], HOST_EXTRA_MAP_NAME);
    ++extra_maps.count;
    return true;
}

}  // namespace

// ============================================================================
// The player's commands
// ============================================================================

void Host_God_f() {
    if (!CheatAllowed()) return;
    // The exclusive or flips this one bit and leaves the other flags alone; the message is then
    // chosen from the flags as stored.
    sv_player->v->flags = static_cast<float>(Flags(sv_player) ^ FL_GODMODE);
    SV_PrintToClient((Flags(sv_player) & FL_GODMODE) ? "godmode ON\n" : "godmode OFF\n");
}

void Host_Notarget_f() {
    if (!CheatAllowed()) return;
    sv_player->v->flags = static_cast<float>(Flags(sv_player) ^ FL_NOTARGET);
    SV_PrintToClient((Flags(sv_player) & FL_NOTARGET) ? "notarget ON\n" : "notarget OFF\n");
}

// Any other move type turns noclip on, and turning it off always gives walking: a player in
// flymode who enters `noclip` twice ends up on foot.
void Host_Noclip_f() {
    if (!CheatAllowed()) return;
    bool on = PR_FloatToInt(sv_player->v->movetype) != MOVETYPE_NOCLIP;
    sv_player->v->movetype = on ? MOVETYPE_NOCLIP : MOVETYPE_WALK;
    SV_PrintToClient(on ? "noclip ON\n" : "noclip OFF\n");
}

void Host_UpdateLocalNoclip() {
    // Cleared before the search, so a stopped server or a missing loopback player leaves it off.
    cl.noclip = false;
    if (!SV_IsActive()) return;
    for (int i = 0; i < maxclients; ++i) {
        const ClientSlot& c = svs_clients[i];
        if (!c.active || !c.netconnection || c.netconnection->driver != 0) continue;
        cl.noclip = PR_FloatToInt(SV_ClientEdict(&c)->v->movetype) == MOVETYPE_NOCLIP;
    }
}

void Host_Fly_f() {
    if (!CheatAllowed()) return;
    if (PR_FloatToInt(sv_player->v->movetype) != MOVETYPE_FLY) {
        sv_player->v->movetype = MOVETYPE_FLY;
        SV_PrintToClient("flymode ON\n");
    } else {
        sv_player->v->movetype = MOVETYPE_WALK;
        SV_PrintToClient("flymode OFF\n");
    }
}

void Host_Give_f() {
    if (!CheatAllowed() || Cmd_ArgCount() < 2) return;
    // Only the first character of the item picks the case, apart from the second one in `6a`. An
    // unknown item changes nothing.
    const char* item = Cmd_Arg(1);
    const float value = static_cast<float>(Str_ToInt(Cmd_Arg(2)));
    EntityFields* v = sv_player->v;
    // The optional fields in pr_extra are given as indexes counted in floats from the start of the
    // entity's fields, so the fields are also viewed as a float array. A negative index marks a
    // field that the program lacks, and set_named then writes nothing.
    float* words = reinterpret_cast<float*>(v);
    int items = PR_FloatToInt(v->items);
    auto set_named = [&](int field) {
        if (field >= 0) words[field] = value;
    };
    // With rogue each ammo kind has its own field, and the plain field is written only when the
    // weapon in hand falls on the matching side of 64. `give n 50` sets ammo_nails with weapon 64
    // or below, `give l 50` with one above; either way the kind's own field is set.
    const bool low_weapon = v->weapon <= 64;
    switch (item[0]) {
    case '0':
        if (hipnotic) v->items = static_cast<float>(items | 128);
        break;
    case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        // `6a` must be tested before the plain 6, which would match it too. Other digits select a
        // bit by their distance from 2: 2 gives 1, 3 gives 2, 7 gives 32. The bits are added to
        // what the player already holds.
        if (hipnotic && item[0] == '6' && item[1] == 'a') v->items = static_cast<float>(items | 0x10000);
        else if (hipnotic && item[0] == '6') v->items = static_cast<float>(items | 16);
        else if (hipnotic && item[0] == '9') v->items = static_cast<float>(items | 0x800000);
        else v->items = static_cast<float>(items | (1 << (item[0] - '2')));
        break;
    case 'h': v->health = value; break;
    case 's':
        // Shells have no second kind, so both fields are written whatever weapon is held.
        if (rogue) set_named(pr_extra.ammo_shells1);
        v->ammo_shells = value;
        break;
    case 'n':
        if (rogue) set_named(pr_extra.ammo_nails1);
        if (!rogue || low_weapon) v->ammo_nails = value;
        break;
    case 'l':
        if (rogue) {
            set_named(pr_extra.ammo_lava_nails);
            if (!low_weapon) v->ammo_nails = value;
        }
        break;
    case 'r':
        if (rogue) set_named(pr_extra.ammo_rockets1);
        if (!rogue || low_weapon) v->ammo_rockets = value;
        break;
    case 'm':
        if (rogue) {
            set_named(pr_extra.ammo_multi_rockets);
            if (!low_weapon) v->ammo_rockets = value;
        }
        break;
    case 'c':
        if (rogue) set_named(pr_extra.ammo_cells1);
        if (!rogue || low_weapon) v->ammo_cells = value;
        break;
    case 'p':
        if (rogue) {
            set_named(pr_extra.ammo_plasma);
            if (!low_weapon) v->ammo_cells = value;
        }
        break;
    default: break;
    }
}

void Host_Cheatme_f() {
    if (!CheatAllowed()) return;
    SV_PrintToClient("Cheater! %s\n", PlayerName());
    // Two names have their health set outright, to -300 or to 1; any other player gains one point
    // per call.
    if (!Str_Compare(PlayerName(), "GameSpy")) sv_player->v->health = -300;
    else if (!Str_Compare(PlayerName(), CHEATME_FRIEND)) sv_player->v->health = 1;
    else sv_player->v->health += 1;
}

void Host_CheatJump_f() {
    if (!CheatAllowed()) return;
    SV_PrintToClient("Cheater! %s\n", PlayerName());
    // Replaces the vertical speed instead of adding to it, so repeating the command does not build
    // up height speed; the horizontal speed stays.
    sv_player->v->velocity[2] = 500;
}

// One command with two uses. With nothing stored it records the player's position, and from then
// on each call moves the player there, until `teleclear` zeroes the variables and the next call
// records again.
void Host_Telecheat_f() {
    if (!CheatAllowed()) return;
    if (telecheat_x.value != 0 || telecheat_y.value != 0 || telecheat_z.value != 0) {
        Vec_Set(sv_player->v->origin, telecheat_x.value, telecheat_y.value, telecheat_z.value);
        // The origin was written directly, so the entity has to be linked again for the world to
        // know it at its new place.
        SV_Link(sv_player, false);
        SV_PrintToClient("[%s] Teleported! %f %f %f\n", PlayerName(), static_cast<double>(telecheat_x.value),
                         static_cast<double>(telecheat_y.value), static_cast<double>(telecheat_z.value));
        return;
    }
    const float* o = sv_player->v->origin;
    Cvar_SetNumber("telecheat_x", o[0]);
    Cvar_SetNumber("telecheat_y", o[1]);
    Cvar_SetNumber("telecheat_z", o[2]);
    SV_PrintToClient("[%s] Drop teleport landing!\n", PlayerName());
}

void Host_Teleclear_f() {
    if (!CheatAllowed()) return;
    Cvar_Set("telecheat_x", "0");
    Cvar_Set("telecheat_y", "0");
    Cvar_Set("telecheat_z", "0");
}

void Host_Kill_f() {
    if (!RunsOnServer()) return;
    if (sv_player->v->health <= 0) {
        SV_PrintToClient("Can't suicide -- allready dead!\n");
        return;
    }
    // The program function gets its context from these globals, not from arguments, so `time` and
    // `self` must be set before it runs. Index 0 means that the program has no such function, and
    // then nothing happens.
    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(sv_player);
    if (pr_global_struct->client_kill_fn) PR_ExecuteProgram(pr_global_struct->client_kill_fn);
}

void Host_Pause_f() {
    if (!RunsOnServer()) return;
    if (Cvar_GetNumber("pausable") == 0) {
        SV_PrintToClient("Pause not allowed.\n");
        return;
    }
    // Flipped before the messages, so both the text and the byte sent describe the new state.
    sv.paused = !sv.paused;
    const char* name = PR_StringOrNull(sv_player->v->net_name);
    SV_PrintToAll(sv.paused ? "%s paused the game\n" : "%s unpaused the game\n", name ? name : "");
    // The message number and its one-byte state belong together and must be written in this order,
    // with nothing between them.
    MSG_PutByte(&sv.reliable_datagram, svc_setpause);
    MSG_PutByte(&sv.reliable_datagram, sv.paused ? 1 : 0);
}

void Host_Ping_f() {
    if (!RunsOnServer()) return;
    SV_PrintToClient("Client ping times:\n");
    for (int i = 0; i < maxclients; ++i) {
        const ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        // The average is in seconds and shown in milliseconds: 0.25 prints as 250. Clients that
        // are connected but not yet spawned are listed too.
        SV_PrintToClient("%4i %s\n", static_cast<int>(SV_AveragePing(c) * 1000), c->name);
    }
}

void Host_Say_f() { Say(false); }
void Host_SayTeam_f() { Say(true); }

void Host_Tell_f() {
    // Needs the command word, a name and at least one word of text.
    if (!RunsOnServer() || Cmd_ArgCount() < 3) return;
    char line[CHAT_LINE];
    int used = std::snprintf(line, sizeof line, "%s: ", host_client->name);
    if (used < 0) return;
    if (used > CHAT_LINE - 2) used = CHAT_LINE - 2;
    AppendChat(line, used, Cmd_ArgsRest());
    ClientSlot* sender = host_client;
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        // Names match without regard to case, and the break below ends the search at the first
        // match, so of two players with equal names only the one in the lower slot is told.
        if (!c->active || !c->spawned || Str_CompareNoCase(c->name, Cmd_Arg(1))) continue;
        host_client = c;
        SV_PrintToClient("%s", line);
        break;
    }
    host_client = sender;
}

void Host_Vcexec_f() {
    // A program function run by name is the developer's own tool: never one a
    // remote player may reach, so it runs only on this program's server.
    if (!Host_FromConsole()) return;
    if (!sv.active) {
        Con_Print("Not playing a local game.\n");
        return;
    }
    // A second gate besides the origin: the `developer` variable has to be on.
    if (Cvar_GetNumber("developer") == 0 || Cmd_ArgCount() < 2) return;
    FunctionRecord* f = ED_FunctionByName(Cmd_Arg(1));
    if (!f) {
        Con_Print("bad function\n");
        return;
    }
    ClientSlot* local = Host_LocalSlot();
    // Without a local client, as on a dedicated server, `self` is the first entity, the world.
    Edict* player = local ? SV_ClientEdict(local) : pr_edicts;
    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(player);
    PR_ExecuteProgram(ED_FunctionIndex(f));
}

// ============================================================================
// Information
// ============================================================================

void Host_Version_f() {
    Con_Print("Version %4.2f\n", 1.09);
    Con_Print("Exe: 17:59:29 Jun 17 2002\n");
    Con_Print("Vrenk %s\n", Host_VersionText());
}

void Host_ScanExtraMaps() {
    // The old list is dropped first, so another scan replaces the names and does not append them
    // twice. The base game's maps are read before the mod's, which means that a full table loses
    // later names.
    extra_maps = {};
    extra_maps.scanned = true;
    char dir[MAX_OSPATH * 3];
    std::snprintf(dir, sizeof dir, "%s/zk1/maps", fs_basedir);
    Plat_ListDirectory(dir, "*.bsp", AddExtraMap, nullptr);
    // A mod's own maps follow the base game's; without -game there is no second folder.
    if (fs_gamename[0] && Str_CompareN(fs_gamename, "zk1", 3) != 0) {
        std::snprintf(dir, sizeof dir, "%s/%s/maps", fs_basedir, fs_gamename);
        Plat_ListDirectory(dir, "*.bsp", AddExtraMap, nullptr);
    }
}

int Host_ExtraMapCount() {
    // The first question triggers the scan, so callers need no set-up step.
    if (!extra_maps.scanned) Host_ScanExtraMaps();
    return extra_maps.count;
}

const char* Host_ExtraMapName(int index) {
    // Asking for the count also makes sure that the list has been read before a name is taken from
    // it. An index outside the list gives null.
    if (index < 0 || index >= Host_ExtraMapCount()) return nullptr;
    return extra_maps.names[index];
}

void Host_Maps_f() {
    int count = Host_ExtraMapCount();
    // The two tests cover a short last row: with 4 maps the second row prints only the map at
    // index 3.
    for (int i = 0; i < count; i += 3) {
        Con_Print("\n %-18s", extra_maps.names[i]);
        if (i + 1 < count) Con_Print("%-18s", extra_maps.names[i + 1]);
        if (i + 2 < count) Con_Print("%s", extra_maps.names[i + 2]);
    }
    Con_Print("\nFound %i extra maps\n", count);
}

void Host_Maplist_f() {
    char dir[MAX_OSPATH * 2];
    std::snprintf(dir, sizeof dir, "%s/maps", fs_gamedir);
    ListFiles("Map List", 26, dir, "*.bsp");
}

void Host_Demlist_f() { ListFiles("Dem List", 26, fs_gamedir, "*.dem"); }
// An empty base directory stands for the current folder.
void Host_Modlist_f() { ListFiles("Directories", 23, fs_basedir[0] ? fs_basedir : ".", "*."); }
// Scripts live in the game directory, beside config.cfg.
void Host_Cfglist_f() { ListFiles("Cfg", 23, fs_gamedir, "*.cfg"); }

void Host_Rule_f() {
    PrintRule(26);
    Con_Print("\n");
}

// ============================================================================
// The model viewer
// ============================================================================

void Host_Viewmodel_f() {
    Edict* e = FindViewthing();
    if (!e || Cmd_ArgCount() < 2) return;
    // The model is fetched before the viewthing is changed, so a name that cannot be loaded leaves
    // the display as it was.
    Model* m = Mod_GetModel(Cmd_Arg(1), false);
    if (!m) {
        Con_Print("Can't load %s\n", Cmd_Arg(1));
        return;
    }
    // The old frame number may lie past the end of the new model's frames.
    e->v->frame = 0;
    int index = PR_FloatToInt(e->v->model_index);
    // The client's table entry is swapped while the entity keeps its model index, so anything else
    // drawn through the same index shows the new model too.
    if (index > 0 && index < CL_MAX_MODELS) cl.model_precache[index] = m;
}

void Host_Viewframe_f() {
    Edict* e = FindViewthing();
    if (!e) return;
    Model* m = ViewthingModel(e);
    int frame = Str_ToInt(Cmd_Arg(1));
    // The same limits as in StepViewFrame, with the number taken from the command; the frame's
    // name is not printed here.
    if (m && frame >= m->numframes) frame = m->numframes - 1;
    if (frame < 0) frame = 0;
    e->v->frame = static_cast<float>(frame);
}

void Host_Viewnext_f() { StepViewFrame(1); }
void Host_Viewprev_f() { StepViewFrame(-1); }

// ============================================================================
// The per-map settings file
// ============================================================================

void Host_Savemapcfg_f() {
    if (!sv.active) {
        Con_Print("No map loaded.\n");
        return;
    }
    char name[MAX_OSPATH];
    std::snprintf(name, sizeof name, "maps/cfgs/%s.cfg", sv.name);
    char path[MAX_OSPATH * 2];
    // The full path is only for the message; the file itself is opened and finished under `name`,
    // relative to the game directory.
    std::snprintf(path, sizeof path, "%s/%s", fs_gamedir, name);
    Con_Print("%s--\n", path);
    // The map name becomes a file name: it must stay a plain name in maps/cfgs.
    char dir[MAX_OSPATH * 2];
    std::snprintf(dir, sizeof dir, "%s/maps/cfgs", fs_gamedir);
    // The folder must already exist, as it is not created here. Both tests come before
    // FS_BeginWrite, so a refusal leaves no file begun.
    if (!FS_CheckName(name, true) || !Plat_IsDirectory(dir)) {
        Con_Print("\nCouldn't save map settings.\n");
        return;
    }
    FILE* f = FS_BeginWrite(name);
    if (!f) {
        Con_Print("\nCouldn't save map settings.\n");
        return;
    }
    Con_Print("\nSaved map settings.\n");
    // The tabs only line up the values in the written file, more of them after shorter names.
    struct Line {
        const char* variable;
        const char* tabs;
    };
    static constexpr Line lines[] = {
        {"gl_fogenable", "\t\t"},    {"gl_fogred", "\t\t\t"},      {"gl_foggreen", "\t\t"},
        {"gl_fogblue", "\t\t\t"},    {"gl_fogstart", "\t\t"},      {"gl_fogend", "\t\t\t"},
        {"r_wateralpha", "\t\t"},    {"sv_skyvalue", "\t\t"},      {"sv_skydim", "\t\t\t"},
        {"sv_skyspeedscale", "\t"},  {"sv_skyflattern", "\t\t"},   {"r_autolava", "\t\t"},
        {"r_autotele", "\t\t"},      {"r_autosnow", "\t\t"},       {"r_autorain", "\t\t"},
        {"r_autofogwater", "\t"},    {"r_autolightday", "\t"},     {"r_autozing", "\t\t"},
        {"r_autofluor", "\t"},       {"gl_sun", "\t\t\t"},         {"gl_sun_x", "\t\t"},
        {"gl_sun_y", "\t\t"},        {"gl_sun_z", "\t\t"},
    };
    std::fprintf(f, "// Autogenerated\n");
    for (const Line& l : lines) std::fprintf(f, "%s%s%s\n", l.variable, l.tabs, Cvar_GetText(l.variable));
    const char* sky = R_SkyboxName();
    // Without a sky loaded the line is left out, because `loadsky` would have no name to take.
    if (sky && sky[0]) std::fprintf(f, "loadsky %s\n", sky);
    // Written last, so the settings in the user's file are applied after the generated ones and
    // win over them. Map dm1 gets dm1.user.cfg, which this command never writes, so changes made
    // there outlive another save.
    std::fprintf(f, "exec  %s.user.cfg\n", sv.name);
    if (!FS_EndWrite(f, name)) Con_Print("\nCouldn't save map settings.\n");
}

void Host_RegisterCommandVariables() {
    extra_maps.scanned = false;  // a new start-up lists the folders afresh
    Cvar_RegisterVariable(&telecheat_x);
    Cvar_RegisterVariable(&telecheat_y);
    Cvar_RegisterVariable(&telecheat_z);
}
