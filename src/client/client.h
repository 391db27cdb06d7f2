// The client: connection state, server messages, input moves, demos. Only the
// connection state that the console reads exists so far.
#pragma once

#include "common/common.h"

enum ClientState {
    ca_dedicated,     // a dedicated server; there is no client
    ca_disconnected,  // no connection to a server
    ca_connected,     // talking to a server
};

// Client state that lives across levels.
struct ClientStatic {
    ClientState state;
    bool demoplayback;   // playing a demo back
    int signon;          // signon stages completed, 0..4
    int demonum;         // next demo of the demo loop, or -1 when the loop is stopped
    SizeBuffer message;  // reliable text queued for the server
};

extern ClientStatic cls;

void CL_Disconnect();
