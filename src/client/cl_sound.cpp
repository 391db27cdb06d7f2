// The client's side of sound: each frame the listener (the view once signed on,
// else the origin), the view entity and the ambient levels of the leaf the view
// is in go to the sound system; and it answers where an entity is now, so that
// the sounds the server started on an entity move with it. Also the sound table
// for the subsystems that may not call the sound system themselves.
#include "client/client.h"
#include "model/model.h"
#include "render/render.h"
#include "sound/sound.h"

namespace {

// Where entity `entnum` is this frame; false when it was not in the last update.
bool EntityOrigin(int entnum, vec3_t origin) {
    if (entnum <= 0 || entnum >= CL_MAX_EDICTS) return false;
    const RenderEntity& e = cl_entities[entnum];
    if (!e.model || e.msgtime != cl.mtime[0]) return false;
    Vec_Copy(e.origin, origin);
    return true;
}

}  // namespace

void CL_UpdateSound() {
    vec3_t origin = {0, 0, 0}, forward = {0, 0, 0}, right = {0, 0, 0}, up = {0, 0, 0};
    bool signed_on = cls.signon == 4;
    if (signed_on) {
        Vec_Copy(r_refdef.vieworg, origin);
        Angles_ToVectors(r_refdef.viewangles, forward, right, up);
    }
    // Level memory is freed before the client hears of the next level: until it
    // signs on again its world model may be gone.
    const uint8_t* ambient = nullptr;
    bool world = cl.worldmodel != nullptr && cls.signon > 0;
    if (world) {
        Leaf* leaf = Mod_PointInLeaf(origin, cl.worldmodel);
        if (leaf) ambient = leaf->ambient_sound_level;
    }
    S_SetListenerContext(cl.viewentity, world, ambient, EntityOrigin);
    S_Frame(origin, forward, right, up);
}

const ClientSoundHooks cl_sound = {
    .precache_sound = S_Precache,
    .start_sound = S_PlayEntitySound,
    .stop_sound = S_StopChannel,
    .static_sound = S_AddStaticSound,
    .local_sound = S_LocalSound,
    .stop_all = S_StopAll,
    .touch_sound = S_TouchSample,
    .precache_start = S_PrecacheStart,
    .precache_end = S_PrecacheEnd,
    .cd_play = CDAudio_PlayTrack,
    .cd_stop = CDAudio_StopTrack,
};
