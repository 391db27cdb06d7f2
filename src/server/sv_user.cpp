// Client intake: every frame each connected client's pending messages are
// read (keepalives, disconnects, movement commands and the command lines a
// client may run on the server). Anything malformed drops that client alone.
#include "server/server.h"
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "net/net.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cmath>

namespace {

// The commands a connected player may run on the server, matched against the
// line's whole first word. Console-only verbs (kicking others, running program
// functions by name) are not among them; the single-player cheats refuse
// themselves in deathmatch.
const char* const client_commands[] = {
    "status", "god",   "notarget", "fly",   "name",     "noclip", "say",  "say_team", "tell",
    "color",  "kill",  "pause",    "spawn", "begin",    "prespawn", "kick", "ping",   "give",
    "cheatme", "cheat_jump", "telecheat", "teleclear",
};

bool Finite(float f) { return std::isfinite(f); }

// The button fields of the player from a move's bits.
void SetButtons(Edict* e, int buttons) {
    e->v->button0 = (buttons & 1) ? 1.0f : 0.0f;
    e->v->button2 = (buttons & 2) ? 1.0f : 0.0f;
}

// False: the message was malformed and the client is to be dropped.
bool ReadMove(ClientSlot* c) {
    MoveCommand m = {};
    PROTO_ReadMove(&m, sv_client_variables.impaim->value != 0);
    if (read_failed) return false;
    if (!Finite(m.time) || !Finite(m.angles[0]) || !Finite(m.angles[1]) || !Finite(m.angles[2])) return false;
    c->ping_times[c->num_pings % 16] = static_cast<float>(sv.time - m.time);
    ++c->num_pings;
    Edict* e = SV_ClientEdict(c);
    Vec_Copy(m.angles, e->v->view_angles);
    c->cmd = m;
    if (!program_is_standard) {
        if (m.forward) e->v->move_forward = static_cast<float>(m.forward);
        if (m.side) e->v->move_side = static_cast<float>(m.side);
        if (m.up) e->v->move_up = static_cast<float>(m.up);
    }
    SetButtons(e, m.buttons);
    if (m.impulse) e->v->impulse = static_cast<float>(m.impulse);
    return true;
}

}  // namespace

bool SV_ClientCommandAllowed(const char* line) {
    while (*line && static_cast<unsigned char>(*line) <= ' ' && *line != '\n') ++line;
    char word[16];
    int n = 0;
    while (line[n] && static_cast<unsigned char>(line[n]) > ' ' && line[n] != ';' && line[n] != '"') {
        if (n == static_cast<int>(sizeof word) - 1) return false;
        word[n] = line[n];
        ++n;
    }
    word[n] = 0;
    for (const char* name : client_commands)
        if (!Str_CompareNoCase(word, name)) return true;
    return false;
}

bool SV_ReadClientMessage() {
    ClientSlot* c = host_client;
    // A press that a later move of the same frame let go still counts for that frame
    // (a quick tap sends both within one server frame); the frame after, the fields
    // are the last move's again.
    if (c->held_buttons) {
        SetButtons(SV_ClientEdict(c), c->cmd.buttons);
        c->held_buttons = 0;
    }
    int pressed = 0;
    for (;;) {
        int r = NET_GetMessage(c->netconnection);
        if (r == -1) {
            Sys_ConsoleWrite("SV_ReadClientMessage: NET_GetMessage failed\n");
            return false;
        }
        if (r == 0) {
            c->held_buttons = pressed & ~c->cmd.buttons;
            if (c->held_buttons) SetButtons(SV_ClientEdict(c), c->cmd.buttons | c->held_buttons);
            return true;
        }
        MSG_StartReading();
        msg_read_extended = c->extended;  // the client's moves carry angles in its protocol
        for (;;) {
            if (!c->active) return false;
            if (read_failed) {
                Sys_ConsoleWrite("SV_ReadClientMessage: badread\n");
                return false;
            }
            if (read_pos >= net_received.length) break;  // the next message
            int code = MSG_GetByte();
            switch (code) {
            case clc_nop: break;
            case clc_disconnect: return false;
            case clc_move:
                if (!ReadMove(c)) {
                    Sys_ConsoleWrite("SV_ReadClientMessage: badread\n");
                    return false;
                }
                pressed |= c->cmd.buttons;
                break;
            case clc_stringcmd: {
                const char* text = MSG_GetString();
                if (read_failed) break;
                if (SV_ClientCommandAllowed(text)) {
                    char line[MAX_LINE];
                    Str_CopyBounded(line, text, sizeof line);
                    Cmd_ExecuteLine(line, CMD_ORIGIN_CLIENT);
                } else {
                    Con_DevPrint("%s tried to %s\n", c->name, text);
                }
                break;
            }
            default:
                Sys_ConsoleWrite("SV_ReadClientMessage: unknown command char\n");
                return false;
            }
        }
    }
}

void SV_ProcessClients() {
    ClientSlot* saved = host_client;
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        host_client = c;
        sv_player = SV_ClientEdict(c);
        if (!SV_ReadClientMessage()) {
            // The player left (or its connection failed): nothing more is sent,
            // but the game still hears of it, so the body leaves the level.
            SV_DisconnectClient(false, false);
            continue;
        }
        if (!c->spawned) {
            c->cmd = {};
            c->held_buttons = 0;
            continue;
        }
        // Player movement: a single local player with the console or a menu up
        // stands still, as the world does.
        if (!sv.paused && (maxclients > 1 || key_dest == key_game)) SV_PlayerThink();
    }
    host_client = saved;
    sv_player = nullptr;
}
