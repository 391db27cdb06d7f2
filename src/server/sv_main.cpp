// Server state that exists before levels do: the player slot array and the
// active flag, dropping a slot, and the print and stuff messages to clients.
#include "server/server.h"

#include "host/host.h"

#include <cstdarg>
#include <cstring>

ClientSlot* svs_clients;
ClientSlot* host_client;

namespace {

constexpr int SVC_PRINT = 8;
constexpr int SVC_STUFFTEXT = 9;
constexpr int SVC_UPDATENAME = 13;
constexpr int SVC_UPDATEFRAGS = 14;
constexpr int SVC_UPDATECOLORS = 17;
constexpr int SVC_REXEC = 39;
constexpr int MESSAGE_TEXT = 1024;

struct ServerState {
    bool active;  // a level is running
};

ServerState sv;

VRENK_PRINTF(2, 0) void Format(char (&text)[MESSAGE_TEXT], const char* format, va_list args) {
    vsnprintf(text, sizeof text, format, args);
}

void PutToClient(ClientSlot* client, int code, const char* text) {
    if (!client || !client->message.data) return;
    MSG_PutByte(&client->message, code);
    MSG_PutString(&client->message, text);
}

}  // namespace

bool SV_IsActive() { return sv.active; }
void SV_SetActive(bool active) { sv.active = active; }

void SV_Start() {}

void SV_AllocateSlots() {
    svs_clients = static_cast<ClientSlot*>(
        Hunk_AllocName(maxclients_allocated * static_cast<int>(sizeof(ClientSlot)), "clients"));
    host_client = nullptr;
}

void SV_ClearState() {
    sv = {};
    for (int i = 0; i < maxclients_allocated; ++i) {
        // Each slot keeps its message storage; everything else starts over.
        SizeBuffer message = svs_clients[i].message;
        svs_clients[i] = {};
        svs_clients[i].message = message;
        SZ_Reset(&svs_clients[i].message);
    }
}

void SV_DisconnectClient(bool) {
    if (!host_client) return;
    Sys_ConsoleWrite("Client %s removed\n", host_client->name);
    host_client->active = false;
    host_client->spawned = false;
    host_client->name[0] = 0;
    int index = static_cast<int>(host_client - svs_clients);
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* other = &svs_clients[i];
        if (!other->active || !other->message.data) continue;
        MSG_PutByte(&other->message, SVC_UPDATENAME);
        MSG_PutByte(&other->message, index);
        MSG_PutString(&other->message, "");
        MSG_PutByte(&other->message, SVC_UPDATEFRAGS);
        MSG_PutByte(&other->message, index);
        MSG_PutShort(&other->message, 0);
        MSG_PutByte(&other->message, SVC_UPDATECOLORS);
        MSG_PutByte(&other->message, index);
        MSG_PutByte(&other->message, 0);
    }
}

void SV_PrintToClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    PutToClient(host_client, SVC_PRINT, text);
}

void SV_PrintToAll(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    for (int i = 0; i < maxclients; ++i) {
        if (svs_clients[i].active && svs_clients[i].spawned) PutToClient(&svs_clients[i], SVC_PRINT, text);
    }
}

void SV_StuffToClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    PutToClient(host_client, SVC_STUFFTEXT, text);
}

void SV_ExecuteOnClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    PutToClient(host_client, SVC_REXEC, text);
}
