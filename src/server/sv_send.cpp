// Per-frame sending: the frag announcements and the shared reliable datagram,
// each spawned client's frame datagram (time, player state, the entities in
// its fat visibility as deltas against their baselines, the level's datagram),
// keepalives for clients still signing on, and the reliable buffers.
#include "server/server.h"

#include "console/console.h"
#include "sys/sys.h"
#include "net/net.h"
#include "model/model.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

namespace {

// Room kept for one update of the largest shape (every field and mask byte,
// 47 bytes; 56 in protocol 16): the list stops before an update could overflow
// the frame message.
constexpr int MAX_UPDATE_SIZE = 48;
constexpr int MAX_UPDATE_SIZE_EXTENDED = 64;
// A protocol-16 frame whose updates do not fit one message goes on in more
// messages, at most this many in all.
constexpr int MAX_FRAME_MESSAGES = 8;

// The fat visibility row, rounded up to whole words of leaves so that the OR
// over (leaves + 31) / 8 bytes never leaves the buffer.
uint8_t fatpvs[(32768 + 31) / 8];
// Length in bytes of the row now in fatpvs. It is set anew by each SV_BuildFatVisibility call and
// must match the row when a leaf bit is tested against it.
int fatbytes;

// The word is an offset in 4-byte units into the entity's fields, taken from pr_extra. A negative
// offset means there is no such field, so callers test for >= 0 before reading here.
float ExtraFloat(Edict* e, int word) { return reinterpret_cast<float*>(e->v)[word]; }
int ExtraInt(Edict* e, int word) { return ED_FieldWords(e)[word]; }

// Walks the node tree from the given node and ORs the visibility row of each non-solid leaf within
// about 8 units of the point into fatpvs. SV_BuildFatVisibility must have cleared the row and set
// fatbytes first.
void AddToFatVisibility(const float* point, NodeBase* node) {
    for (;;) {
        if (node->contents < 0) {
            // Contents -2 is a solid leaf, which adds nothing to the row.
            if (node->contents != -2) {
                const uint8_t* row = Mod_LeafVisibility(static_cast<Leaf*>(node), sv.worldmodel);
                // The leaf's own row is rounded up to bytes, fatpvs to words: 100 leaves give 13
                // bytes here but 16 in fatbytes. Copying the smaller count keeps the read inside
                // the leaf's row, and the padding stays zero.
                int have = (sv.worldmodel->numleafs + 7) >> 3;
                int n = fatbytes < have ? fatbytes : have;
                for (int i = 0; i < n; ++i) fatpvs[i] |= row[i];
            }
            return;
        }
        Node* n = static_cast<Node*>(node);
        const Plane* plane = n->plane;
        // Plane types 0 to 2 lie across an axis, so the distance needs just that one coordinate.
        float d = plane->type < 3 ? point[plane->type] - plane->dist : Vec_Dot(point, plane->normal) - plane->dist;
        // Only a point more than 8 units from the plane takes a single side. Closer in, both sides
        // are visited, the front by recursion and the back by going on with the loop, so entities
        // don't vanish as the eye crosses a leaf border.
        if (d > 8) {
            node = n->children[0];
        } else if (d < -8) {
            node = n->children[1];
        } else {
            AddToFatVisibility(point, n->children[0]);
            node = n->children[1];
        }
    }
}

// A slot's frame message: built and sent within the frame.
uint8_t frame_buf[MAX_FRAME_DATAGRAM];

// Builds and sends one spawned client's frame; false means the send failed and the client was
// disconnected. SV_DisconnectClient gets no slot, so the caller must have made c the host_client.
bool SendFrameDatagram(ClientSlot* c) {
    SizeBuffer msg = {0, 0, frame_buf, MAX_FRAME_DATAGRAM, 0, c->extended};
    MSG_PutByte(&msg, svc_time);
    MSG_PutFloat(&msg, static_cast<float>(sv.time));
    Edict* e = SV_ClientEdict(c);
    SV_WritePlayerState(e, &msg);
    // The result is the entity number to go on from, or 0 when the list is finished. Numbering
    // starts at 1 here, so 0 can't be mistaken for an entity.
    int next = SV_WriteVisibleEntities(e, &msg, 1, 1);
    const SizeBuffer& shared = c->extended ? sv.datagram16 : sv.datagram;
    // The level's datagram takes what room the entities left. If it doesn't fit, this client goes
    // without all of it for the frame, as half a message could not be parsed.
    if (msg.length + shared.length < msg.capacity) SZ_Append(&msg, shared.data, shared.length);
    if (NET_SendUnreliable(c->netconnection, &msg) == -1) {
        SV_DisconnectClient(true);
        return false;
    }
    // Protocol 16: the updates that did not fit follow in further messages of
    // updates alone, read as part of the same frame.
    for (int pieces = 2; next; ++pieces) {
        // The same buffer is reused, which is possible because the previous piece has already been
        // handed to the network.
        SZ_Reset(&msg);
        // The piece number is passed along so that the writer can stop at MAX_FRAME_MESSAGES. In
        // the last piece it returns 0 even when entities remain, which ends this loop.
        next = SV_WriteVisibleEntities(e, &msg, next, pieces);
        if (NET_SendUnreliable(c->netconnection, &msg) == -1) {
            SV_DisconnectClient(true);
            return false;
        }
    }
    return true;
}

// Sends a lone no-op to a client that is still signing on. Stamping last_message restarts the 5
// second wait tested in SV_SendAllClients, so a nop doesn't go out every frame.
void SendKeepalive(ClientSlot* c) {
    uint8_t data[4];
    SizeBuffer msg = {0, 0, data, sizeof data, 0};
    MSG_PutChar(&msg, svc_nop);
    if (NET_SendUnreliable(c->netconnection, &msg) == -1) SV_DisconnectClient(true);
    c->last_message = host_realtime;
}

// Queues changed frag counts and then the shared reliable data into the active clients' own
// reliable buffers. Nothing is sent here; SV_SendAllClients sends those buffers later in the same
// frame.
void FlushReliableUpdates() {
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        Edict* e = SV_ClientEdict(c);
        if (!e) break;
        int frags = PR_FloatToInt(e->v->frags);
        // SV_AcceptClient sets old_frags to -999999, so a new player's count differs here and is
        // announced even when it is 0.
        if (frags == c->old_frags) continue;
        // That starting value also keeps the first announcement after connecting out of the log,
        // since it is no real change of score.
        if (c->active && c->old_frags != -999999) Log_Event("frags \"%s\" %d", c->name, frags);
        for (int j = 0; j < maxclients; ++j) {
            ClientSlot* to = &svs_clients[j];
            // A protocol-15 client has no place for slots from PROTOCOL_PLAYERS up, so it isn't
            // told about them.
            if (!to->active || (!to->extended && i >= PROTOCOL_PLAYERS)) continue;
            MSG_PutByte(&to->message, svc_updatefrags);
            MSG_PutByte(&to->message, i);
            MSG_PutShort(&to->message, frags);
        }
        c->old_frags = frags;
    }
    for (int j = 0; j < maxclients; ++j) {
        ClientSlot* to = &svs_clients[j];
        const SizeBuffer& shared = to->extended ? sv.reliable_datagram16 : sv.reliable_datagram;
        if (to->active) SZ_Append(&to->message, shared.data, shared.length);
    }
    SZ_Reset(&sv.reliable_datagram);
    sv.reliable_datagram.overflowed = 0;
}

// Limits a value to what a signed byte holds, so 300 becomes 127 instead of wrapping to 44.
int ClampChar(float v) {
    int i = PR_FloatToInt(v);
    return i < -128 ? -128 : i > 127 ? 127 : i;
}

}  // namespace

// Looks ahead along the player's yaw at six points 36 to 96 units out: when the
// floor below them climbs or falls in equal steps, the view is pitched to
// follow it; a flat floor levels it; anything else leaves it.
void SV_AutoPitch(Edict* p) {
    EntityFields* v = p->v;
    // In the air there is no slope to follow, so the pitch stays as it was.
    if (!(PR_FloatToInt(v->flags) & FL_ONGROUND)) return;
    float yaw = v->angles[1] * static_cast<float>(M_PI) * 2 / 360;
    float c = cosf(yaw), s = sinf(yaw);
    float z[6];
    static const float zero[3] = {0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        float top[3] = {v->origin[0] + c * (i + 3) * 12, v->origin[1] + s * (i + 3) * 12,
                        v->origin[2] + v->view_offset[2]};
        float bottom[3] = {top[0], top[1], top[2] - 160};
        Trace tr = SV_Trace(top, zero, zero, bottom, MOVE_NOMONSTERS, p);
        // A trace that starts in solid, or finds no floor within 160 units, says nothing about a
        // slope. The pitch is left alone, for example at a ledge.
        if (tr.all_solid || tr.fraction == 1) return;
        // Height of the floor at this sample: with top at 50 and a fraction of 0.25 it is 50 - 40
        // = 10.
        z[i] = top[2] + tr.fraction * (bottom[2] - top[2]);
    }
    int dir = 0, steps = 0;
    for (int j = 1; j < 6; ++j) {
        int step = PR_FloatToInt(z[j] - z[j - 1]);
        // Level stretches between samples are allowed, so stairs deeper than the 12 unit spacing
        // still count. Heights 0, 8, 8, 16, 16, 24 give dir 8 and steps 3.
        if (step == 0) continue;
        if (dir && step != dir) return;
        ++steps;
        dir = step;
    }
    if (!dir) {
        v->ideal_pitch = 0;
        return;
    }
    // A single change of height may be just a kerb; it takes two equal steps to make a slope.
    if (steps < 2) return;
    // A rise gives a negative pitch, which looks up. With steps of 8 and a scale of 0.8 the result
    // is -6.4.
    v->ideal_pitch = -dir * sv_idealpitchscale.value;
}

// The returned row is the one static buffer, valid only until the next call. Its length goes to
// row_bytes when the caller passes a pointer, and stays in fatbytes either way.
const uint8_t* SV_BuildFatVisibility(const float* point, int* row_bytes) {
    fatbytes = (sv.worldmodel->numleafs + 31) >> 3;
    if (fatbytes > static_cast<int>(sizeof fatpvs)) fatbytes = static_cast<int>(sizeof fatpvs);
    memset(fatpvs, 0, static_cast<size_t>(fatbytes));
    // Without nodes the row stays all zero, so no entity passes the leaf test.
    if (sv.worldmodel->nodes) AddToFatVisibility(point, sv.worldmodel->nodes);
    if (row_bytes) *row_bytes = fatbytes;
    return fatpvs;
}

// Writes the damage, forced view angles and client data of one player. It also changes the entity:
// damage and fix_angle are cleared once written, so calling it twice in a frame would lose them
// from the second message.
void SV_WritePlayerState(Edict* e, SizeBuffer* b) {
    EntityFields* v = e->v;
    if (v->damage_take != 0 || v->damage_save != 0) {
        Edict* other = PR_EntityFromRef(v->damage_inflictor);
        MSG_PutByte(b, svc_damage);
        MSG_PutByte(b, PR_FloatToInt(v->damage_save));
        MSG_PutByte(b, PR_FloatToInt(v->damage_take));
        // The middle of the inflictor's box is sent rather than its origin, because a brush
        // entity's origin is often 0 0 0 while its box lies elsewhere in the map.
        for (int i = 0; i < 3; ++i)
            MSG_PutCoord(b, other->v->origin[i] + 0.5f * (other->v->mins[i] + other->v->maxs[i]));
        v->damage_take = 0;
        v->damage_save = 0;
    }
    // Has to run before the bits are chosen below, since it may change ideal_pitch.
    SV_AutoPitch(e);
    if (v->fix_angle != 0) {
        MSG_PutByte(b, svc_setangle);
        for (int i = 0; i < 3; ++i) MSG_PutAngle(b, v->angles[i]);
        v->fix_angle = 0;
    }

    ClientDataBlock cd = {};
    int bits = CD_ITEMS | CD_WEAPON;
    // The usual height of 22 is left out; a missing bit stands for it.
    if (v->view_offset[2] != 22) bits |= CD_VIEWHEIGHT;
    if (v->ideal_pitch != 0) bits |= CD_IDEALPITCH;
    int flags = PR_FloatToInt(v->flags);
    if (flags & FL_ONGROUND) bits |= CD_ONGROUND;
    if (v->water_level >= 2) bits |= CD_INWATER;
    for (int i = 0; i < 3; ++i) {
        // The bits of the three axes are adjacent, so the shift by i picks X, Y or Z.
        if (v->punch_angle[i] != 0) bits |= CD_PUNCH_X << i;
        if (v->velocity[i] != 0) bits |= CD_VELOCITY_X << i;
    }
    if (v->weapon_frame != 0) bits |= CD_WEAPONFRAME;
    if (v->armor_value != 0) bits |= CD_ARMOR;
    cd.bits = bits;
    cd.view_height = ClampChar(v->view_offset[2]);
    cd.ideal_pitch = ClampChar(v->ideal_pitch);
    for (int i = 0; i < 3; ++i) {
        cd.punch[i] = ClampChar(v->punch_angle[i]);
        // Velocity goes out in units of 16: 320 becomes 20, and speeds beyond about 2032 are cut
        // to 127.
        cd.velocity[i] = ClampChar(v->velocity[i] / 16);
    }
    int items = PR_FloatToInt(v->items);
    // The top bits of items carry extra state. With an items2 field its bit 0 lands on bit 23;
    // otherwise server_flags takes bits 28 and up, so a value of 3 sets bits 28 and 29.
    if (pr_extra.items2 >= 0) items |= PR_FloatToInt(ExtraFloat(e, pr_extra.items2)) << 23;
    else items |= PR_FloatToInt(pr_global_struct->server_flags) << 28;
    cd.items = items;
    cd.weapon_frame = PR_FloatToInt(v->weapon_frame);
    cd.armor = PR_FloatToInt(v->armor_value);
    const char* weapon_model = PR_StringOrNull(v->weapon_model);
    cd.weapon = SV_ModelIndex(weapon_model);
    cd.health = PR_FloatToInt(v->health);
    cd.current_ammo = PR_FloatToInt(v->current_ammo);
    cd.ammo[0] = PR_FloatToInt(v->ammo_shells);
    cd.ammo[1] = PR_FloatToInt(v->ammo_nails);
    cd.ammo[2] = PR_FloatToInt(v->ammo_rockets);
    cd.ammo[3] = PR_FloatToInt(v->ammo_cells);
    int weapon = PR_FloatToInt(v->weapon);
    if (standard_game) {
        cd.active_weapon = weapon;
    } else {
        // Outside the standard game the weapon is sent as the index of its lowest set bit: 4096
        // becomes 12. No bit set gives 0, the same as bit 0.
        int index = 0;
        while (index < 32 && !(static_cast<unsigned>(weapon) & (1u << index))) ++index;
        cd.active_weapon = index < 32 ? index : 0;
    }
    PROTO_WriteClientData(b, &cd);
}

// Writes updates for the entities this client may see, starting at number first. Each is a delta
// against the entity's baseline, not the previous frame, so a lost datagram doesn't spoil later
// ones. Returns the number to resume at, or 0 when done or when the rest is dropped.
int SV_WriteVisibleEntities(Edict* client, SizeBuffer* b, int first, int pieces) {
    float eye[3];
    Vec_Add(client->v->origin, client->v->view_offset, eye);
    const uint8_t* row = SV_BuildFatVisibility(eye, nullptr);
    int client_ref = EDICT_TO_PROG(client);
    bool enhanced = !program_is_standard;

    // Entities past the numbers the client's protocol carries stay unseen.
    int limit = b->extended ? PROTOCOL_EXTENDED_ENTITIES : PROTOCOL_ENTITIES;
    int count = pr_num_edicts < limit ? pr_num_edicts : limit;
    for (int n = first; n < count; ++n) {
        Edict* e = &pr_edicts[n];
        EntityFields* v = e->v;
        // The client's own entity skips these tests and is sent even without a model.
        if (e != client) {
            if (e->free || v->model_index == 0) continue;
            const char* model = PR_StringOrNull(v->model);
            if (!model || !model[0]) continue;
            // This field and drawonlytoclient hold entity references, so they are compared as
            // integers with client_ref.
            if (pr_extra.nodrawtoclient >= 0 && ExtraInt(e, pr_extra.nodrawtoclient) == client_ref) continue;
            if (pr_extra.drawonlytoclient >= 0) {
                int only = ExtraInt(e, pr_extra.drawonlytoclient);
                if (only != 0 && only != client_ref) continue;
            }
            if (enhanced && PR_FloatToInt(v->effect_style) == 22) continue;
            int k = 0;
            for (; k < e->num_leafs; ++k) {
                int leaf = e->leafnums[k];
                // Leaf 21 is bit 5 of byte 2. The byte is checked against fatbytes because the row
                // may have been cut to the buffer size.
                if (leaf >= 0 && (leaf >> 3) < fatbytes && (row[leaf >> 3] & (1 << (leaf & 7)))) break;
            }
            // No linked leaf is visible. An entity with no leaves at all also ends up here and is
            // skipped.
            if (k == e->num_leafs) continue;
        }

        const EntityBaseline* base = &e->baseline;
        EntityUpdate u = {};
        uint32_t bits = 0;
        float dismin = sv_dismin.value;
        static constexpr uint32_t origin_bits[3] = {UPD_ORIGIN_X, UPD_ORIGIN_Y, UPD_ORIGIN_Z};
        static constexpr uint32_t angle_bits[3] = {UPD_ANGLE_PITCH, UPD_ANGLE_YAW, UPD_ANGLE_ROLL};
        for (int i = 0; i < 3; ++i) {
            float d = v->origin[i] - base->origin[i];
            // Small drifts up to sv_dismin are not worth the bytes. Since the comparison is with
            // the baseline, slow movement still shows once it adds up past the limit.
            if (d < -dismin || d > dismin) bits |= origin_bits[i];
            if (v->angles[i] != base->angles[i]) bits |= angle_bits[i];
            u.origin[i] = v->origin[i];
            u.angles[i] = v->angles[i];
        }
        // Stays 0 for a standard program, so the test for 31 below can't match there.
        int effect_style = enhanced ? PR_FloatToInt(v->effect_style) : 0;
        if (PR_FloatToInt(v->movetype) == MOVETYPE_STEP || effect_style == 31) bits |= UPD_NOLERP;
        u.model_index = PR_FloatToInt(v->model_index);
        u.frame = PR_FloatToInt(v->frame);
        u.colormap = PR_FloatToInt(v->colormap);
        u.skin = PR_FloatToInt(v->skin);
        u.effects = PR_FloatToInt(v->effects);
        if (base->model_index != u.model_index) bits |= UPD_MODEL;
        if (base->frame != u.frame) bits |= UPD_FRAME;
        if (base->colormap != u.colormap) bits |= UPD_COLORMAP;
        if (base->skin != u.skin) bits |= UPD_SKIN;
        if (base->effects != u.effects) bits |= UPD_EFFECTS;
        if (enhanced) {
            u.trail = PR_FloatToInt(v->trail_flags);
            u.effect_style = effect_style;
            if (u.trail != base->trail_flags) bits |= UPD_TRAIL;
            if (u.effect_style != base->effect_style) bits |= UPD_EFFECT_STYLE;
        }
        float alpha = 1;
        if (pr_extra.alpha >= 0) alpha = ExtraFloat(e, pr_extra.alpha);
        // A nonzero renderamt, on a scale of 0 to 255, takes precedence over alpha: 51 gives 0.2.
        // Zero counts as not set and leaves alpha in force.
        if (pr_extra.renderamt >= 0 && ExtraFloat(e, pr_extra.renderamt) != 0)
            alpha = ExtraFloat(e, pr_extra.renderamt) / 255;
        if (alpha < 1) bits |= UPD_ALPHA;
        u.alpha = alpha;
        float scale = 1;
        if (pr_extra.scale >= 0) scale = ExtraFloat(e, pr_extra.scale);
        if (scale > 4) scale = 4;
        if (scale > 0) bits |= UPD_SCALE;
        u.scale = scale;
        float glow = 0;
        if (pr_extra.glow_size >= 0) glow = ExtraFloat(e, pr_extra.glow_size);
        if (glow > 1024) glow = 1024;
        u.glow_size = glow;
        if (pr_extra.glow_red >= 0) u.glow_red = ExtraFloat(e, pr_extra.glow_red);
        if (pr_extra.glow_green >= 0) u.glow_green = ExtraFloat(e, pr_extra.glow_green);
        if (pr_extra.glow_blue >= 0) u.glow_blue = ExtraFloat(e, pr_extra.glow_blue);
        if (glow >= 0) bits |= UPD_GLOW_SIZE | UPD_GLOW_RED | UPD_GLOW_GREEN | UPD_GLOW_BLUE;
        // Compares only the second byte of the frame number: frame 300 has 1 there and 44 in the
        // low byte, so against a baseline of frame 44 this bit is needed to tell them apart.
        if (((u.frame >> 8) & 0xFF) != ((base->frame >> 8) & 0xFF)) bits |= UPD_FRAME_HIGH;
        u.bits = bits;
        u.entity = n;

        // Checked against the update's own size (never a fixed small margin), so
        // a full frame message ends the list instead of overflowing.
        if (b->capacity - b->length < (b->extended ? MAX_UPDATE_SIZE_EXTENDED : MAX_UPDATE_SIZE)) {
            if (b->extended && pieces < MAX_FRAME_MESSAGES) return n;  // the next message goes on from here
            Con_Print("packet overflow\n");
            // Entities from n up are missing from this frame. Returning 0 instead of n stops the
            // caller from asking for another message.
            return 0;
        }
        PROTO_WriteEntityUpdate(b, &u);
    }
    return 0;
}

void SV_SendAllClients() {
    // Comes first so that this frame's frags and shared reliable data are already in the buffers
    // sent below.
    FlushReliableUpdates();
    ClientSlot* saved = host_client;
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        // The disconnect calls below name no slot, so host_client must point at the client being
        // served. The caller's value is put back after the loop.
        host_client = c;
        if (c->spawned) {
            if (!SendFrameDatagram(c)) continue;
        } else if (!c->send_signon) {
            // A client that is signing on with nothing due gets only keepalives. With send_signon
            // set it falls through to the reliable part instead.
            if (host_realtime - c->last_message > 5) SendKeepalive(c);
            continue;
        }
        if (!c->active) continue;
        // An overflowed reliable buffer has lost data that the client cannot do without, so it is
        // dropped rather than sent a broken stream.
        if (c->message.overflowed) {
            SV_DisconnectClient(true);
            c->message.overflowed = 0;
            continue;
        }
        // When the connection can't take a message yet, the buffer is kept and goes on filling in
        // later frames. A pending drop waits here too, even with nothing queued.
        if ((c->message.length > 0 || c->drop_asap) && NET_CanSend(c->netconnection)) {
            if (c->drop_asap) {
                SV_DisconnectClient(false);
            } else {
                if (NET_SendMessage(c->netconnection, &c->message) == -1) SV_DisconnectClient(true);
                SZ_Reset(&c->message);
                c->last_message = host_realtime;
                // The sign-on part is out. Until the flag is set again, a client that hasn't
                // spawned returns to the keepalive branch.
                c->send_signon = false;
            }
        }
    }
    host_client = saved;
    SV_CleanupEntities();
}

// Delivers what is queued and then tells the clients that the server is closing. The disconnect
// message comes last so that it doesn't overtake the pending ones.
void SV_FlushBeforeShutdown() {
    // Pending reliable messages, for at most 3 seconds: reading from a
    // connection that cannot send yet lets its acknowledgements arrive.
    double start = Sys_Seconds();
    int count;
    do {
        count = 0;
        for (int i = 0; i < maxclients; ++i) {
            ClientSlot* c = &svs_clients[i];
            vsocket* s = c->netconnection;
            if (!c->active || c->message.length == 0 || !s) continue;
            // A local connection whose client end has closed can never send again.
            if (NET_IsLoopback(s) && !s->driver_data) continue;
            if (NET_CanSend(s)) {
                NET_SendMessage(s, &c->message);
                SZ_Reset(&c->message);
            } else if (NET_GetMessage(s) != -1) {
                // Only clients still waiting are counted, so the loop ends once none are left. A
                // connection that fails on reading is not waited for.
                ++count;
            }
        }
    } while (count != 0 && Sys_Seconds() - start <= 3.0);

    uint8_t data[4];
    SizeBuffer msg = {0, 0, data, sizeof data, 0};
    MSG_PutByte(&msg, svc_disconnect);
    int failed = NET_SendToAll(&msg, 5);
    if (failed) Con_Print("Host_ShutdownServer: NET_SendToAll failed for %u clients\n", static_cast<unsigned>(failed));
}
