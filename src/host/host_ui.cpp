// What the menus and the status bar reach through the host: the local server,
// the saved-game slots, the extra maps, the LAN drivers and their search, the
// video modes. Host_StartUi wires them with the screen's and the keys' hooks.
#include "host/host.h"

#include "host_local.h"

#include "client/client.h"
#include "console/console.h"
#include "net/net.h"
#include "platform/platform.h"
#include "server/server.h"
#include "ui/ui.h"

#include <cstring>

namespace {

int MaxClients() { return maxclients; }
// The most player slots `maxplayers` may set: the slots allocated at start-up.
int ClientLimit() { return maxclients_allocated; }
bool TcpipAvailable() { return tcpip_available; }
bool IpxAvailable() { return ipx_available; }
const char* MyAddress(bool tcpip) { return tcpip ? my_tcpip_address : my_ipx_address; }
void SetPort(int port) {
    if (port < 1 || port > 65534) return;
    // At once: the search that follows on the same key goes to this port.
    Cmd_ExecuteLine(Str_Format("port %i", port), CMD_ORIGIN_COMMAND);
}
void SearchStart() { NET_Slist(true, false); }
void SearchInternetStart() { NET_InternetSearch(true); }
bool SearchRunning() { return slist_in_progress || internet_search_in_progress; }
int SearchCount() {
    return host_cache_count < 0 ? 0 : host_cache_count > HOSTCACHESIZE ? HOSTCACHESIZE : host_cache_count;
}
bool SearchEntry(int index, UiServer* out) {
    if (index < 0 || index >= SearchCount()) return false;
    const HostCacheEntry& e = host_cache[index];
    Str_CopyBounded(out->name, e.name, sizeof out->name);
    Str_CopyBounded(out->map, e.map, sizeof out->map);
    Str_CopyBounded(out->address, e.cname, sizeof out->address);
    out->users = e.users;
    out->maxusers = e.maxusers;
    return true;
}
// By name, ascending byte order, pairwise exchange.
void SortServers() {
    int n = SearchCount();
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (std::strncmp(host_cache[j].name, host_cache[i].name, sizeof host_cache[i].name) < 0) {
                HostCacheEntry t = host_cache[j];
                host_cache[j] = host_cache[i];
                host_cache[i] = t;
            }
        }
    }
}
int ModeCount() { return vid_nummodes; }
int ModeCurrent() { return vid_modenum; }
const char* ModeName(int mode) { return mode >= 0 && mode < vid_nummodes ? vid_modelist[mode].description : ""; }
void SetMode(int mode) {
    if (mode < 0 || mode >= vid_nummodes || !host_palette) return;
    VID_SetMode(mode, host_palette);
    vid.recalc_refdef = true;
}

}  // namespace

void Host_StartUiServices() {
    static const UiHostServices services = {
        .local_server = SV_IsActive,
        .max_clients = MaxClients,
        .client_limit = ClientLimit,
        .save_slot = Host_SaveSlotDescription,
        .extra_map_count = Host_ExtraMapCount,
        .extra_map_name = Host_ExtraMapName,
        .tcpip_available = TcpipAvailable,
        .ipx_available = IpxAvailable,
        .my_address = MyAddress,
        .set_port = SetPort,
        .search_start = SearchStart,
        .search_internet_start = SearchInternetStart,
        .search_running = SearchRunning,
        .search_count = SearchCount,
        .search_entry = SearchEntry,
        .sort_servers = SortServers,
        .video_mode_count = ModeCount,
        .video_mode_current = ModeCurrent,
        .video_mode_name = ModeName,
        .set_video_mode = SetMode,
    };
    Ui_SetHostServices(&services);
    net_hooks.connect_failed = Menu_ConnectFailed;
}
