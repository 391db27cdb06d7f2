// Client connection state, level state and the tables the renderer reads.
// Connection handling and relinking join this file as the client grows.
#include "client/client.h"

ClientConnection cls = {};
ClientLevelState cl = {};
RenderEntity cl_entities[CL_MAX_EDICTS];
RenderEntity cl_static_entities[CL_MAX_STATIC_ENTITIES];
DynamicLight cl_dlights[CL_MAX_DLIGHTS];
LightStyle cl_lightstyle[CL_MAX_LIGHTSTYLES];
LmpOverlay cl_overlays[CL_MAX_OVERLAYS];
EntityFragment cl_efrags[CL_MAX_EFRAGS];
RenderEntity* cl_visedicts[CL_MAX_VISEDICTS];
int cl_numvisedicts;
const uint8_t* cl_global_colormap;

void CL_Disconnect() {
    // Connections, demos and sound join here as they arrive.
    if (cls.state == ca_connected) cls.state = ca_disconnected;
    cls.demoplayback = false;
    cls.signon = 0;
}
