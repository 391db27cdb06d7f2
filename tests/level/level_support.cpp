// Level test support; see level_support.h.
#include "level_support.h"

#include "net/net_local.h"

#include "console/console.h"
#include "host/host.h"
#include "render/model_files.h"
#include "render/render.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"
#include "common/protocol.h"
#include "vrenkc.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace level {

namespace {

// Start sets this and Stop leaves it set; Stop deletes its parent, the whole base directory, not
// only zk1.
std::string game_dir;

// A file that cannot be opened gives an empty vector rather than an error, so a missing fixture
// only shows once its bytes are used.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent directories first, so Start can write into maps, progs and gfx without creating
// them.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A compile error is thrown with the compiler's own message, which ends Start before any host is
// running.
std::vector<uint8_t> CompileProgram() {
    std::vector<uint8_t> src = ReadFile(std::string(LEVEL_TEST_PROGRAMS) + "/game.vr");
    vrenkc::Options options;
    options.layout = vrenkc::Layout::Enhanced;
    vrenkc::Result r = vrenkc::Compile({{"game.vr", std::string(src.begin(), src.end())}}, options);
    if (!r.ok) throw std::runtime_error(r.error.Format());
    return r.image;
}

}  // namespace

// Every file is written before TestEngine_StartHost, because the host's start-up already loads
// some of them.
void Start(int maxplayers, std::vector<std::string> args, HostSide side) {
    std::string base = TestEngine_BaseDir();
    game_dir = base + "/zk1";
    for (const char* map : {"world", "arena"})
        WriteFile(game_dir + "/maps/" + map + ".bsp", ReadFile(std::string(LEVEL_TEST_MAPS) + "/" + map + ".bsp"));
    WriteFile(game_dir + "/game.dat", CompileProgram());
    WriteFile(game_dir + "/progs/player.mdl", model_files::MakeMdl(model_files::Mdl{}));
    // The client loads the lightning beam's segments at start.
    for (const char* bolt : {"bolt", "bolt2", "bolt3"})
        WriteFile(game_dir + "/progs/" + bolt + ".mdl", model_files::MakeMdl(model_files::Mdl{}));
    // The palette and the colour map a client's start-up loads, all black.
    WriteFile(game_dir + "/gfx/palette.lmp", std::vector<uint8_t>(768));
    WriteFile(game_dir + "/gfx/colormap.lmp", std::vector<uint8_t>(64 * 256));

    TestEngineOptions options;
    options.args = {"-nolan"};
    // Start(4) passes -nolan -listen 4, while Start(1, {"-edicts", "100"}) passes -nolan -edicts
    // 100; the caller's arguments come last.
    if (maxplayers > 1) {
        options.args.push_back("-listen");
        options.args.push_back(std::to_string(maxplayers));
    }
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.memory_size = 96 << 20;
    TestEngine_StartHost(base, side, options);
}

void Stop() {
    TestEngine_StopHost();
    // With an error code, remove_all reports a failed removal without throwing, so a leftover file
    // does not fail a test's TearDown.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(game_dir).parent_path(), ec);
}

std::string GameDir() { return game_dir; }

// Moves the clock by hand, so a minute of game time needs no waiting. Queued console text runs
// before the server's frame and takes effect in it. Clients are not read here: the caller pumps
// them afterwards.
void ServerFrame(double step) {
    host_realtime += step;
    host_step = step;
    NET_Clock();
    Cbuf_Run();
    SV_RunFrame();
}

// Points into the program's live globals, or is null for an unknown name. An entity global holds
// integer bits, which the caller must reinterpret.
float* Global(const char* name) {
    Definition* d = ED_GlobalByName(name);
    return d ? &pr_globals[d->ofs] : nullptr;
}

// Runs the function at once, between server frames, with one float as its first parameter. A host
// error raised by the program reaches the caller as HostAbort.
void CallProgram(const char* function, float argument) {
    FunctionRecord* f = ED_FunctionByName(function);
    if (!f) throw std::runtime_error(std::string("no function ") + function);
    pr_globals[OFS_PARM0] = argument;
    PR_ExecuteProgram(ED_FunctionIndex(f));
}

// ============================================================================
// Test client
// ============================================================================

bool TestClient::Connect() {
    net_connect_protocol = ask_extended ? PROTOCOL_EXTENDED : PROTOCOL_VERSION;
    socket = NET_ConnectTo("local");
    // The requested protocol is a global, so it is put back or the next connection would inherit
    // this client's choice.
    net_connect_protocol = PROTOCOL_VERSION;
    return socket != nullptr;
}

TestClient::~TestClient() {
    // While the server's end is open it points at this end (closing it clears
    // the link), so the link is cut before this end goes away. The local
    // client's record is closed as a disconnecting client closes it.
    if (own_end && own_end->driver_data) static_cast<vsocket*>(own_end->driver_data)->driver_data = nullptr;
    // Only a socket from the network's pool is closed here; a pair's end is freed by own_end. Pump
    // nulls socket after a lost connection, so nothing is closed twice.
    if (!own_end && socket) NET_CloseSocket(socket);
}

bool TestClient::ConnectPair() {
    // The slot is chosen before a record is allocated, so a refusal leaves nothing to release.
    int slot = SV_ChooseSlot(ask_extended);
    if (slot < 0) return false;
    // The server's end comes from the network's pool as an accepted connection
    // would; the client's end lives in test memory, so that sixteen clients
    // need no more records than sixteen real ones.
    vsocket* server = NET_AllocVSocket();
    if (!server) return false;
    own_end = std::make_unique<vsocket>();
    vsocket* mine = own_end.get();
    *mine = {};
    for (vsocket* s : {mine, server}) {
        s->driver = NET_DRIVER_LOOPBACK;
        s->can_send = 1;
        s->receive_length = 0;
    }
    // Each end's driver_data names the other end; the destructor follows this link to detach the
    // server's side.
    mine->driver_data = server;
    server->driver_data = mine;
    Str_CopyBounded(server->address, ("pair:" + name).c_str(), NET_NAMELEN);
    Str_CopyBounded(mine->address, "pair", NET_NAMELEN);
    socket = mine;
    // Both records carry the protocol before SV_AcceptClient is handed the server's end.
    server->game_protocol = mine->game_protocol = ask_extended ? PROTOCOL_EXTENDED : PROTOCOL_VERSION;
    SV_AcceptClient(slot, server);
    ++net_open_connections;
    return true;
}

// Appends the command byte, the text and a closing zero, so "begin" takes 7 bytes. Several
// commands can wait back to back and leave as one message.
void TestClient::Command(const std::string& text) {
    pending.push_back(clc_stringcmd);
    pending.insert(pending.end(), text.begin(), text.end());
    pending.push_back(0);
}

// Sends at once, past the pending queue and without asking NET_CanSend; socket must not be null.
// The copy gives SizeBuffer writable data, with capacity and length both set to its size.
void TestClient::SendRaw(const std::vector<uint8_t>& bytes, bool reliable) {
    std::vector<uint8_t> copy = bytes;
    SizeBuffer b = {0, 0, copy.data(), static_cast<int>(copy.size()), static_cast<int>(copy.size())};
    if (reliable) NET_SendMessage(socket, &b);
    else NET_SendUnreliable(socket, &b);
}

void TestClient::Flush() {
    // When the connection cannot send yet, pending is kept and the next Pump tries again.
    if (!socket || pending.empty() || !NET_CanSend(socket)) return;
    SendRaw(pending);
    pending.clear();
}

void TestClient::Read(const SizeBuffer& block) {
    (void)block;
    // The readers take no buffer argument: they work on the message NET_GetMessage has just
    // received, so block goes unused.
    MSG_StartReading();
    msg_read_extended = extended;
    // Both statics are shared by all test clients and overwritten by later reads, so whatever must
    // last is copied into members.
    static ServerMessage m;
    static ServerInfo scratch;
    bool has_time = false;
    for (;;) {
        int r = PROTO_ReadServerMessage(&m, &scratch);
        if (r == 0) break;
        // After a refused message the start of the next one is unknown, so the rest of the block
        // is dropped.
        if (r < 0) {
            bad_message = true;
            break;
        }
        // The high bit marks an entity update, which has no svc number and is counted by entity
        // instead.
        if (m.code & 128) {
            ++updates[m.update.entity];
            last_update[m.update.entity] = m.update;
            continue;
        }
        ++message_counts[m.code];
        // A player slot past those the server info told of is a message the
        // client must refuse.
        if ((m.code == svc_updatename || m.code == svc_updatefrags || m.code == svc_updatecolors) &&
            (m.fields.number[0] < 0 || m.fields.number[0] >= info.maxclients))
            bad_message = true;
        switch (m.code) {
        case svc_serverinfo:
            info = scratch;
            extended = info.protocol == PROTOCOL_EXTENDED;
            // The switch happens in mid-block, so messages after the server info are already read
            // in the new protocol.
            msg_read_extended = extended;
            break;
        case svc_print: prints.push_back(m.fields.text[0]); break;
        case svc_stufftext: stuffed.push_back(m.fields.text[0]); break;
        case svc_setview: view_entity = static_cast<int>(m.fields.number[0]); break;
        case svc_disconnect: disconnected = true; break;
        case svc_time: has_time = true; break;
        case svc_lightstyle: lightstyles[static_cast<int>(m.fields.number[0])] = m.fields.text[0]; break;
        case svc_clientdata:
            ++clientdata;
            last_health = m.client_data.health;
            break;
        case svc_spawnbaseline: {
            EntityUpdate b = {};
            b.entity = static_cast<int>(m.fields.number[0]);
            b.model_index = static_cast<int>(m.fields.number[1]);
            b.frame = static_cast<int>(m.fields.number[2]);
            b.colormap = static_cast<int>(m.fields.number[3]);
            b.skin = static_cast<int>(m.fields.number[4]);
            // Origin and angles alternate: fields 5, 7 and 9 are the origin, 6, 8 and 10 the
            // angles.
            for (int i = 0; i < 3; ++i) {
                b.origin[i] = m.fields.number[5 + 2 * i];
                b.angles[i] = m.fields.number[6 + 2 * i];
            }
            baselines[b.entity] = b;
            break;
        }
        case svc_signonnum: {
            int stage = static_cast<int>(m.fields.number[0]);
            // Stages must rise, so a repeated one marks the block bad. A test that signs on again
            // after a level change first resets signon to 0.
            if (stage <= signon) {
                bad_message = true;
                break;
            }
            signon = stage;
            if (!answer_signon) break;
            if (stage == 1) Command("prespawn");
            if (stage == 2) {
                // Name and colours are queued ahead of "spawn", so the server meets them first.
                Command("name \"" + name + "\"\n");
                Command("color " + std::to_string(top) + " " + std::to_string(bottom) + "\n");
                Command("spawn " + spawn_parms_text);
            }
            if (stage == 3) {
                Command("begin");
                // Set when "begin" is queued, not when the server has taken it; tests run further
                // frames before expecting the slot to be spawned.
                begun = true;
            }
            break;
        }
        default: break;
        }
    }
    // Blocks count as frames only after three signon messages. A frame split over several messages
    // counts once, through the one carrying svc_time.
    if (has_time && message_counts[svc_signonnum] >= 3) ++frames;
}

void TestClient::Pump() {
    if (!socket) return;
    for (;;) {
        // -1 means the connection is gone, 0 that nothing waits, and 2 an unreliable message, the
        // only kind added to datagram_bytes.
        int r = NET_GetMessage(socket);
        if (r == -1) {
            disconnected = true;
            // A pair's end is not the pool's to close; its memory stays until the destructor,
            // since the server's end may still point at it.
            if (!own_end) NET_CloseSocket(socket);
            socket = nullptr;
            return;
        }
        if (r == 0) break;
        if (r == 2) datagram_bytes += net_received.length;
        Read(net_received);
    }
    // Answers leave only after everything waiting has been read, so replies queued by several
    // blocks travel together.
    Flush();
}

}  // namespace level
