// Client state that exists before connections do: the connection state the
// console and the host read, and disconnecting.
#include "client/client.h"

ClientStatic cls = {ca_disconnected, false, 0, -1, {}};

void CL_Disconnect() {
    // Connections, demos and sound join here as they arrive.
    if (cls.state == ca_connected) cls.state = ca_disconnected;
    cls.demoplayback = false;
    cls.signon = 0;
}
