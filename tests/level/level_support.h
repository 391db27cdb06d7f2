// Level test support: a game directory with a fixture map, a compiled fixture
// program and a player model; the engine's host, network and server started in
// the test process; and a test client that connects through loopback, signs on
// and decodes every message the server sends with the protocol readers.
#pragma once

#include "common/common.h"
#include "host/host.h"
#include "net/net.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace level {

// Starts the engine through the host's start-up for `side` over a fresh game
// directory holding maps/<map>.bsp for each fixture map, game.dat compiled from
// programs/game.vr, progs/player.mdl and the bolt models, and the palette and
// colour map a client loads. `maxplayers` slots are in use.
void Start(int maxplayers = 1, std::vector<std::string> args = {}, HostSide side = HostSide::dedicated);
void Stop();
std::string GameDir();
// One server frame of `step` seconds of real and game time.
void ServerFrame(double step = 0.05);
float* Global(const char* name);
void CallProgram(const char* function, float argument);

struct TestClient {
    std::string name = "tester";
    int top = 3, bottom = 4;
    std::string spawn_parms_text;  // sent with "spawn"
    bool answer_signon = true;     // reply to the signon stages
    bool ask_extended = false;     // ask for protocol 16 when connecting
    bool extended = false;         // the server's info said protocol 16: read in it

    vsocket* socket = nullptr;
    int signon = 0;               // the highest signon stage received
    bool begun = false;           // "begin" sent
    bool disconnected = false;    // the server said svc_disconnect, or the connection ended
    bool bad_message = false;     // a block that the readers refused
    int view_entity = 0;
    ServerInfo info;
    std::map<int, EntityUpdate> baselines;   // svc_spawnbaseline by entity number
    std::map<int, int> updates;              // entity updates received by entity number
    std::map<int, EntityUpdate> last_update; // the last update of each entity
    int frames = 0;                          // unreliable blocks with svc_time
    int clientdata = 0;
    long datagram_bytes = 0;                 // bytes of unreliable blocks
    std::vector<std::string> prints;         // svc_print texts
    std::vector<std::string> stuffed;        // svc_stufftext texts
    std::map<int, int> message_counts;       // by svc number
    std::map<int, std::string> lightstyles;
    int last_health = 0;

    TestClient() = default;
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient();  // a pair's server end forgets this client's end

    bool Connect();                   // "local" through the loopback driver
    // A further client beside the local one: a pair of connection records
    // joined as the loopback driver joins its own, taken into the first free
    // slot at once (as the server's accept would).
    bool ConnectPair();
    void Pump();                      // reads everything waiting, answers the signon stages
    void Command(const std::string& text);  // queues a clc_stringcmd
    void SendRaw(const std::vector<uint8_t>& bytes, bool reliable = true);
    void Flush();                     // sends the queued reliable text when the connection allows

private:
    std::vector<uint8_t> pending;
    std::unique_ptr<vsocket> own_end;  // the client's end of a pair (test memory, not the pool)
    void Read(const SizeBuffer& block);
};

}  // namespace level
