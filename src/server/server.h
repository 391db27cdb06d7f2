// The server: world collision and linking, physics, client intake, level
// spawning and per-client updates. Only the player slots and the active flag
// exist so far; the level and its simulation come with their own work.
#pragma once

#include "common/common.h"

constexpr int MAX_SCOREBOARD = 16;  // most player slots in use at once
constexpr int MAX_CLIENT_RELIABLE = 64000;

// ---- Added by the network: the connection record (net/net.h).
struct vsocket;

// One player slot. Allocated once on the hunk ("clients"), never reallocated.
struct ClientSlot {
    bool active;         // a connection occupies the slot
    bool spawned;        // it has entered the level and receives updates
    char name[32];       // player name
    SizeBuffer message;  // reliable messages queued for the client
    // ---- Added by the network: the slot's connection, or null.
    vsocket* netconnection;
};

extern ClientSlot* svs_clients;      // maxclients_allocated records
extern ClientSlot* host_client;      // the slot the current command acts on

bool SV_IsActive();              // a level is running
void SV_SetActive(bool active);
void SV_Start();                 // the server's start-up step
void SV_AllocateSlots();         // the slot array ("clients" on the hunk), sized by the host
void SV_ClearState();            // zeroes the level state and every slot
void SV_DisconnectClient(bool crash);  // drops host_client

// Messages to clients: each formats into a 1024-byte text.
void SV_PrintToClient(const char* format, ...) VRENK_PRINTF(1, 2);
void SV_PrintToAll(const char* format, ...) VRENK_PRINTF(1, 2);
void SV_StuffToClient(const char* format, ...) VRENK_PRINTF(1, 2);
void SV_ExecuteOnClient(const char* format, ...) VRENK_PRINTF(1, 2);
