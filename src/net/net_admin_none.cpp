// The Windows build's remote administration: the remote console, the control
// socket, the master servers and the metrics endpoint are built on POSIX
// sockets and libsodium (net_admin.cpp, net_master.cpp, net_metrics.cpp) and
// are not part of it. Their variables and `rcon` exist so that scripts written
// for a Linux server run unchanged; each says it is not available here, and
// packets that begin with four 0xFF bytes stay unanswered.
#include "net/net_local.h"

#include "console/console.h"

#include <initializer_list>

Cvar rcon_password = {"rcon_password", ""};
Cvar rcon_address = {"rcon_address", ""};
Cvar sv_master1 = {"sv_master1", ""};
Cvar sv_master2 = {"sv_master2", ""};
Cvar sv_master3 = {"sv_master3", ""};
Cvar sv_master4 = {"sv_master4", ""};
Cvar sv_master_interval = {"sv_master_interval", "300"};
Cvar sv_metrics_port = {"sv_metrics_port", "0"};
Cvar sv_metrics_address = {"sv_metrics_address", "127.0.0.1"};

char net_connected_host[NET_NAMELEN];
bool internet_search_in_progress;
uint64_t net_bytes_sent;
uint64_t net_bytes_received;
uint64_t net_datagrams_sent;
uint64_t net_datagrams_received;

namespace {

void Rcon_f() { Con_Print("rcon: the remote console is not available in the Windows build\n"); }

}  // namespace

void NET_AdminStart() {
    for (Cvar* v : {&rcon_password, &rcon_address, &sv_master1, &sv_master2, &sv_master3, &sv_master4,
                    &sv_master_interval, &sv_metrics_port, &sv_metrics_address}) {
        Cvar_RegisterVariable(v);
    }
    Cmd_AddCommand("rcon", Rcon_f);
}

void NET_AdminStop() {}
bool NET_OutOfBand(int, int, const NetAddress&, const uint8_t*, int) { return true; }
bool NET_AddressBudget(int, const NetAddress&) { return false; }
bool NET_TakeRemoteCommand(NetRemoteCommand*) { return false; }
void NET_AnswerRemoteCommand(const NetRemoteCommand&, const char*, int) {}
void NET_AdminFrame() {}
void NET_SetMetricsWriter(int (*)(char*, int)) {}
void NET_SearchPacket(const NetAddress&, const uint8_t*, int) {}

bool NET_ControlOpen(const char*) {
    Con_Print("-control: the control socket is not available in the Windows build\n");
    return false;
}

void NET_InternetSearch(bool) { Con_Print("internet search: not available in the Windows build\n"); }
