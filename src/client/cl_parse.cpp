// Server messages: CL_ParseServerMessage applies one message block (from the
// network or a demo) to the client state: the server info and its precaches, the
// client data, entity updates, baselines, static entities, overlays and the rest.
// A server or a demo file is outside input: every index is checked before it is used.
#include "client/client.h"
#include "console/console.h"
#include "sys/sys.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "common/protocol.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ============================================================================
// State
// ============================================================================

namespace {

constexpr int SKYBOX_NAME = 64;

// One instance serves every handler in turn. The payload buffer is overwritten by the next read,
// so a reference into it holds good only until the current message is done.
struct ParseState {
    ServerInfo info;              // the server info being read (large: kept out of the stack)
    ProtoFields fields;           // payload of the message being handled
    char skybox[SKYBOX_NAME];     // sky box the server named for this level, "" none
    int shownet;                  // cl_shownet, read once per block
};

ParseState parse;

// Called once the code byte has been taken, so read_pos - 1 is the offset of that code within the
// block. Prints only when the traced level is 2.
void TraceMessage(const char* name) {
    if (parse.shownet == 2) Con_Print("%3i:%s\n", read_pos - 1, name);
}

// Reads the payload of message `code` by its layout into parse.fields.
const ProtoFields& ReadPayload(int code) {
    // The result refers to the shared buffer, not to a copy. Callers test read_failed before they
    // use any value, because a block that ended early does not fill the payload properly.
    PROTO_ReadFields(PROTO_SvcLayout(code), &parse.fields);
    return parse.fields;
}

// Payload numbers are stored as floats, which hold whole numbers exactly up to 24 bits. Bytes and
// shorts therefore survive the round trip; a fraction is cut towards zero.
int Num(const ProtoFields& f, int i) { return static_cast<int>(f.number[i]); }

// An entity for a number from the wire (shorts arrive signed).
RenderEntity* EntityFor(int n) {
    if (n < 0) Host_Error("CL_EntityNum: %i is an invalid number", n);
    return CL_EntityNum(n);
}

// ============================================================================
// Hooks for the subsystems that take these messages when they land
// ============================================================================

// Screen: the centre print; the view: the effects of a damage message (armour and
// health taken, the source's origin).
void CenterPrint(const char* text) { SCR_SetCenterText(text); }
void DamageView(int armor, int blood, const float* from) { V_ReadDamage(armor, blood, from); }

// Particles: a burst at `origin` along `direction` (already / 16).
void ParticleBurst(const float* origin, const float* direction, int color, int count) {
    r_fx.ParticleEffect(origin, direction, color, count);
}

// Renderer: the rebuild of a player's skin texture.
void PlayerSkinChanged(int slot) { R_TranslateSkin(slot); }

// Temporary entities: each type's payload is read by its layout, so the block stays
// in step whatever the effect does with it.
void TempEntity(int type, const ProtoFields& fields) { CL_ApplyTempEntity(type, fields); }

// ============================================================================
// Server info
// ============================================================================

// The level cannot be used: the reason was printed, the connection ends.
[[noreturn]] void RefuseLevel() { Host_EndGame("Server info refused"); }

void ParseServerInfo() {
    Con_DevPrint("Serverinfo packet received.\n");
    CL_ResetLevelState();
    S_MuteAmbient();  // until the level is in (signon stage 4)
    parse.skybox[0] = 0;

    ServerInfo& s = parse.info;
    bool lists_ok = PROTO_ReadServerInfo(&s);
    if (read_failed) return;  // the block ended early: the message loop reports it

    if (s.protocol != PROTOCOL_VERSION && s.protocol != PROTOCOL_EXTENDED) {
        Con_Print("Server returned version %i, not %i\n", s.protocol, PROTOCOL_VERSION);
        RefuseLevel();
    }
    // The rest of this message and every later one are read in the server's protocol.
    cl.extended = s.protocol == PROTOCOL_EXTENDED;
    msg_read_extended = cl.extended;
    if (s.maxclients < 1 || s.maxclients > (cl.extended ? CL_MAX_PLAYERS : 16)) {
        Con_Print("Bad maxclients (%u) from server\n", static_cast<unsigned>(s.maxclients));
        RefuseLevel();
    }
    cl.maxclients = s.maxclients;
    cl.scores = static_cast<ScoreboardEntry*>(
        Hunk_AllocName(cl.maxclients * static_cast<int>(sizeof(ScoreboardEntry)), "scores"));
    cl.gametype = s.game_type;
    Str_CopyBounded(cl.levelname, s.title, sizeof cl.levelname);

    Con_Print("\n\n\35\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36"
              "\36\36\36\36\36\37\n\n");
    Con_Print("%c%s\n", 2, cl.levelname);

    if (!lists_ok) {
        if (s.num_models >= PROTO_MAX_PRECACHE - 1) Con_Print("Server sent too many model precaches\n");
        else Con_Print("Server sent too many sound precaches\n");
        RefuseLevel();
    }
    for (int i = 1; i <= s.num_models; ++i) Mod_TouchCache(s.models[i]);
    for (int i = 1; i <= s.num_sounds; ++i) {
        if (FS_CheckName(s.sounds[i], false)) S_TouchSample(s.sounds[i]);
    }

    // The file system refuses names that could leave the game's folders.
    for (int i = 1; i <= s.num_models; ++i) {
        Model* m = Mod_GetModel(s.models[i], false);
        if (!m) {
            Con_Print("Model %s not found\n", s.models[i]);
            RefuseLevel();
        }
        cl.model_precache[i] = m;
        CL_KeepaliveMessage();
    }
    // Only names that stay inside the game's folders are loaded.
    S_PrecacheStart();
    for (int i = 1; i <= s.num_sounds; ++i) {
        if (FS_CheckName(s.sounds[i], false)) cl.sound_precache[i] = S_Precache(s.sounds[i]);
        CL_KeepaliveMessage();
    }
    S_PrecacheEnd();

    cl.worldmodel = cl.model_precache[1];
    if (!cl.worldmodel || cl.worldmodel->type != MOD_BRUSH) {
        Con_Print("Server sent no world map\n");
        RefuseLevel();
    }
    cl_entities[0].model = cl.worldmodel;
    R_LevelStart();
    Hunk_Check();
}

// ============================================================================
// Client data
// ============================================================================

void ParseClientData() {
    // The block is read into a local first, so one that ends early leaves the client state
    // untouched.
    ClientDataBlock c;
    PROTO_ReadClientData(&c);
    if (read_failed) return;

    cl.viewheight = static_cast<float>(c.view_height);
    cl.idealpitch = static_cast<float>(c.ideal_pitch);
    // Vec_Copy takes the source first. The last velocity moves to [1] before the loop overwrites
    // [0]; in the other order both would hold the new one.
    Vec_Copy(cl.mvelocity[0], cl.mvelocity[1]);
    for (int i = 0; i < 3; ++i) {
        cl.punchangle[i] = static_cast<float>(c.punch[i]);
        // Velocity arrives in steps of 16 units, so a received 20 becomes 320.
        cl.mvelocity[0][i] = static_cast<float>(c.velocity[i] * 16);
    }

    uint32_t items = static_cast<uint32_t>(c.items);
    uint32_t had = static_cast<uint32_t>(cl.items);
    if (items != had) {
        // Only bits that are newly set get a time stamp. Going from 0101 to 0110, bit 1 is
        // stamped, bit 2 was already held and bit 0 was lost. The compare is unsigned so that bit
        // 31 can be shifted and tested like the others.
        for (int j = 0; j < 32; ++j)
            if ((items & (1u << j)) && !(had & (1u << j))) cl.item_gettime[j] = static_cast<float>(cl.time);
        cl.items = c.items;
    }

    cl.onground = (c.bits & CD_ONGROUND) != 0;
    cl.inwater = (c.bits & CD_INWATER) != 0;
    cl.stats[STAT_WEAPONFRAME] = c.weapon_frame;
    cl.stats[STAT_ARMOR] = c.armor;
    cl.stats[STAT_WEAPON] = c.weapon;
    cl.stats[STAT_HEALTH] = c.health;
    cl.stats[STAT_AMMO] = c.current_ammo;
    // Relies on the four ammo stats following STAT_SHELLS in the order in which the message
    // carries them.
    for (int i = 0; i < 4; ++i) cl.stats[STAT_SHELLS + i] = c.ammo[i];
    // The mission packs send the index of the weapon's item bit; a byte past the
    // 32 bits names no weapon.
    if (!(rogue || hipnotic)) cl.stats[STAT_ACTIVEWEAPON] = c.active_weapon;
    else cl.stats[STAT_ACTIVEWEAPON] = c.active_weapon < 32 ? static_cast<int>(1u << c.active_weapon) : 0;
}

// ============================================================================
// Entities
// ============================================================================

void ParseModel(int first) {
    // The first entity update finishes the signon: stage 3 becomes 4, and the reply goes out
    // before the update itself is read.
    if (cls.signon == 3) {
        cls.signon = 4;
        CL_SignonReply();
    }
    EntityUpdate u;
    PROTO_ReadEntityUpdate(first, &u);
    if (read_failed) return;
    uint32_t bits = u.bits;
    RenderEntity* ent = EntityFor(u.entity);
    const EntityBaseline& base = ent->baseline;

    // True when the entity was missing from the previous update, so there is no recent position to
    // move from. With mtime[1] at 10.0, a stamp of 10.0 is continuous and one of 9.9 is not. The
    // test must come before msgtime is stamped below, and it needs the block's svc_time to have
    // been handled already.
    bool forcelink = ent->msgtime != cl.mtime[1];
    if (forcelink) {
        ent->trail_time = 0;
        ent->trail_strength = 9;
    }
    ent->msgtime = cl.mtime[0];

    // A field whose bit is not set takes its baseline value, not the one from the last update. The
    // same rule holds for the other fields tested against bits below.
    int modnum = (bits & UPD_MODEL) ? u.model_index : base.model_index;
    if (modnum < 0 || modnum >= CL_MAX_MODELS) Host_Error("CL_ParseModel: bad modnum");
    Model* model = cl.model_precache[modnum];
    if (model != ent->model) {
        ent->model = model;
        if (!model) forcelink = true;
        else ent->syncbase = model->synctype == 1 ? static_cast<float>(rand() & 0x7fff) / 0x7fff : 0.0f;
        if (u.entity >= 1 && u.entity <= cl.maxclients) PlayerSkinChanged(u.entity - 1);
    }

    // Only the low byte is settled here; the high byte is added further down. With a baseline
    // frame of 259 and a sent low byte of 7, the result is 7 + 256 = 263 unless a high byte is
    // sent too.
    int frame = (bits & UPD_FRAME) ? u.frame : (base.frame & 0xFF);
    int colormap = (bits & UPD_COLORMAP) ? u.colormap : base.colormap;
    if (colormap == 0) {
        ent->colormap = cl_global_colormap;
    } else {
        // Colormaps count from 1, so a value equal to maxclients is valid and means the last slot.
        // Zero was taken above as the shared colormap. The score table must exist, since the
        // entity keeps a pointer into it.
        if (colormap < 0 || colormap > cl.maxclients || !cl.scores) Host_Error("i >= cl.maxclients");
        ent->colormap = cl.scores[colormap - 1].translations;
    }
    int skin = (bits & UPD_SKIN) ? u.skin : base.skin;
    if (skin != ent->skin) {
        ent->skin = skin;
        if (u.entity >= 1 && u.entity <= cl.maxclients) PlayerSkinChanged(u.entity - 1);
    }
    ent->effects = (bits & UPD_EFFECTS) ? u.effects : base.effects;

    // The newest position and angles become the previous ones before new values are written, which
    // leaves two samples to interpolate between.
    Vec_Copy(ent->msg_origins[0], ent->msg_origins[1]);
    Vec_Copy(ent->msg_angles[0], ent->msg_angles[1]);
    static constexpr uint32_t origin_bits[3] = {UPD_ORIGIN_X, UPD_ORIGIN_Y, UPD_ORIGIN_Z};
    static constexpr uint32_t angle_bits[3] = {UPD_ANGLE_PITCH, UPD_ANGLE_YAW, UPD_ANGLE_ROLL};
    for (int i = 0; i < 3; ++i) {
        ent->msg_origins[0][i] = (bits & origin_bits[i]) ? u.origin[i] : base.origin[i];
        ent->msg_angles[0][i] = (bits & angle_bits[i]) ? u.angles[i] : base.angles[i];
    }
    ent->alpha = u.alpha;  // the reader leaves 1 when absent
    ent->scale = u.scale;
    ent->glow_size = u.glow_size;
    ent->glow_red = u.glow_red;
    ent->glow_green = u.glow_green;
    ent->glow_blue = u.glow_blue;
    ent->trail_flags = (bits & UPD_TRAIL) ? u.trail : base.trail_flags;
    ent->effect_style = (bits & UPD_EFFECT_STYLE) ? u.effect_style : base.effect_style;
    frame |= (bits & UPD_FRAME_HIGH) ? (u.frame_high & 0xFF) << 8 : (base.frame & 0xFF00);
    ent->frame = frame;

    // This bit sets only the entity's flag. The local forcelink goes further and makes both
    // samples and the current position equal, so nothing is left of the old place.
    if (bits & UPD_NOLERP) ent->forcelink = true;
    if (forcelink) {
        Vec_Copy(ent->msg_origins[0], ent->msg_origins[1]);
        Vec_Copy(ent->msg_origins[0], ent->origin);
        Vec_Copy(ent->msg_angles[0], ent->msg_angles[1]);
        Vec_Copy(ent->msg_angles[0], ent->angles);
        ent->forcelink = true;
    }
}

// The eight baseline fields (model, frame, colormap, skin, then coord and angle
// per axis) starting at f.number[at].
void ReadBaseline(const ProtoFields& f, int at, EntityBaseline* b) {
    // Coordinates and angles alternate: with at = 1, the origin is in numbers 5, 7 and 9 and the
    // angles in 6, 8 and 10. Ten numbers are used in all.
    b->model_index = Num(f, at);
    b->frame = Num(f, at + 1);
    b->colormap = Num(f, at + 2);
    b->skin = Num(f, at + 3);
    for (int i = 0; i < 3; ++i) {
        b->origin[i] = f.number[at + 4 + i * 2];
        b->angles[i] = f.number[at + 5 + i * 2];
    }
    // The message carries none of these three, so they are zeroed, and an update that leaves them
    // out then falls back to 0.
    b->effects = 0;
    b->trail_flags = 0;
    b->effect_style = 0;
}

void ParseBaseline() {
    const ProtoFields& f = ReadPayload(svc_spawnbaseline);
    if (read_failed) return;
    RenderEntity* ent = EntityFor(Num(f, 0));
    ReadBaseline(f, 1, &ent->baseline);
}

void ParseStatic(int code) {
    if (cl.num_statics >= CL_MAX_STATIC_ENTITIES) Host_Error("Too many static entities");
    const ProtoFields& f = ReadPayload(code);
    if (read_failed) return;
    // The slot is taken only after the payload was read in full, so a failed read does not use one
    // up.
    RenderEntity* ent = &cl_static_entities[cl.num_statics++];
    ReadBaseline(f, 0, &ent->baseline);
    const EntityBaseline& b = ent->baseline;

    ent->model = cl.model_precache[b.model_index & 0xFF];
    ent->frame = b.frame;
    ent->colormap = cl_global_colormap;
    ent->skin = b.skin;
    ent->effects = b.effects;
    ent->trail_flags = b.trail_flags;
    ent->effect_style = b.effect_style;
    ent->alpha = 1;
    ent->scale = 1;
    if (code == svc_spawnstaticalpha) {
        int a = Num(f, 10);
        // Zero stands for fully opaque, not invisible. Other values are scaled by 255, so 128
        // gives about 0.5. The alpha is number 10, right after the ten baseline numbers.
        ent->alpha = a == 0 ? 1.0f : static_cast<float>(a) / 255.0f;
    }
    Vec_Copy(b.origin, ent->origin);
    Vec_Copy(b.angles, ent->angles);
    R_LinkFragments(ent);  // once: statics are drawn through the world's leaves
}

// ============================================================================
// Overlays
// ============================================================================

// Turns a received position into screen pixels by the anchor mode; the centred
// modes carry 8000 more than the offset so that negative offsets fit the short.
void AnchorPosition(int mode, int* x, int* y) {
    // On a 640 by 480 screen, mode 4 turns 7990, 8020 into 310, 260: ten left of the centre and
    // twenty below it. Mode 3 turns 24, 40 into 616, 440, measured from the right and bottom
    // edges. Other modes leave the position as sent.
    int w = vid.width, h = vid.height;
    int half_w = w / 2, half_h = h / 2;
    switch (mode) {
    case 1: *x = w - *x; break;
    case 2: *y = h - *y; break;
    case 3: *x = w - *x; *y = h - *y; break;
    case 4: *x = *x - 8000 + half_w; *y = *y - 8000 + half_h; break;
    case 5: *x = *x - 8000 + half_w; break;
    case 6: *x = *x - 8000 + half_w; *y = h - *y; break;
    case 7: *y = *y - 8000 + half_h; break;
    case 8: *x = w - *x; *y = *y - 8000 + half_h; break;
    default: break;
    }
}

// Compares no more characters than a slot can store, so a long name still matches its own
// shortened copy. Two names that differ only beyond that length count as the same overlay.
LmpOverlay* FindOverlay(const char* name) {
    for (LmpOverlay& o : cl_overlays)
        if (o.active && !strncmp(o.name, name, sizeof o.name - 1)) return &o;
    return nullptr;
}

void ShowOverlay(int code) {
    const ProtoFields& f = ReadPayload(code);
    if (read_failed) return;
    // Numbers: [anchor,] x, y [, layout, p1, p2, p3]; texts: name, picture.
    int n = 0;
    // The three messages differ only in which numbers they carry, so n steps through those
    // present. Plain svc_showlmp has no anchor and uses mode 0, which changes nothing.
    int mode = code == svc_showlmp ? 0 : Num(f, n++);
    int x = Num(f, n++);
    int y = Num(f, n++);
    int layout = 0, p[3] = {0, 0, 0};
    if (code == svc_showlmplayout) {
        layout = Num(f, n++);
        for (int& v : p) v = Num(f, n++);
    }
    AnchorPosition(mode, &x, &y);
    if (code == svc_showlmplayout) Con_Print(" x: %d, y: %d \n", x, y);

    // A name already on show is replaced in place; otherwise the first inactive slot is taken.
    LmpOverlay* slot = FindOverlay(f.text[0]);
    for (int i = 0; !slot && i < CL_MAX_OVERLAYS; ++i)
        if (!cl_overlays[i].active) slot = &cl_overlays[i];
    if (!slot) return;  // a full table takes no new overlay
    slot->active = 1;
    Str_CopyBounded(slot->name, f.text[0], sizeof slot->name);
    Str_CopyBounded(slot->picture, f.text[1], sizeof slot->picture);
    slot->x = x;
    slot->y = y;
    slot->layout = layout;
    slot->param1 = p[0];
    slot->param2 = p[1];
    slot->param3 = p[2];
}

// The payload is read even when no overlay has that name, because the next message starts right
// behind it.
void MoveOverlay() {
    const ProtoFields& f = ReadPayload(svc_movelmp);
    if (read_failed) return;
    int x = Num(f, 1), y = Num(f, 2);
    AnchorPosition(Num(f, 0), &x, &y);
    if (LmpOverlay* o = FindOverlay(f.text[0])) {
        o->x = x;
        o->y = y;
    }
}

void UpdateOverlay() {
    const ProtoFields& f = ReadPayload(svc_updatelmp);
    if (read_failed) return;
    if (LmpOverlay* o = FindOverlay(f.text[0])) Str_CopyBounded(o->picture, f.text[1], sizeof o->picture);
}

void HideOverlay() {
    const ProtoFields& f = ReadPayload(svc_hidelmp);
    if (read_failed) return;
    if (LmpOverlay* o = FindOverlay(f.text[0])) o->active = 0;
}

// ============================================================================
// The other messages
// ============================================================================

void ParseTempEntity() {
    int type = MSG_GetByte();
    if (read_failed) return;
    const char* layout = PROTO_TempEntityLayout(type);
    // An unknown type has no layout and so no known length. The next message could not be found,
    // which is why this is an error and not a skip.
    if (!layout) Host_Error("CL_ParseTEnt: bad type");
    PROTO_ReadFields(layout, &parse.fields);
    if (read_failed) return;
    if (type == TENT_STATICFX && Num(parse.fields, 0) != 1)
        Host_Error("StaticFX proto unsuported version %d \n", Num(parse.fields, 0));
    TempEntity(type, parse.fields);
}

void ParseSound() {
    SoundMessage s;
    PROTO_ReadSound(&s);
    if (read_failed) return;
    // The table has 4096 entities; a larger number can name none of them.
    if (s.entity >= CL_EntityLimit()) Host_Error("CL_ParseStartSoundPacket: ent = %i", s.entity);
    if (s.sound < 0 || s.sound >= CL_MAX_SOUNDS) Host_Error("CL_ParseStartSoundPacket: %i > MAX_SOUNDS", s.sound);
    S_PlayEntitySound(s.entity, s.channel, cl.sound_precache[s.sound], s.origin, s.volume / 255.0f, s.attenuation);
}

// Intermission, finale and cut scene: the mode, when it began, a new layout.
void BeginIntermission(int mode) {
    cl.intermission = mode;
    cl.completed_time = static_cast<int>(cl.time);
    vid.recalc_refdef = true;
}

void CheckSlot(int slot, const char* message) {
    // Valid slots are 0 to maxclients - 1. The null test catches a score message that arrives
    // before a server info has allocated the table.
    if (slot < 0 || slot >= cl.maxclients || !cl.scores) Host_Error("CL_ParseServerMessage: %s > MAX_SCOREBOARD", message);
}

// Every number of the message table has its case; numbers outside it are
// refused before (CL_ParseServerMessage).
void ParseMessage(SvcCode code) {
    switch (code) {
    case svc_bad:
    case svc_spawnbinary: Host_Error("CL_ParseServerMessage: Illegible server message\n");
    case svc_nop: break;
    case svc_disconnect: Host_EndGame("Server disconnected\n");
    case svc_updatestat: {
        // Read directly: a long keeps every bit, the float of a payload field would not.
        int i = MSG_GetByte();
        int value = MSG_GetLong();
        if (read_failed) return;
        if (i < 0 || i >= CL_MAX_STATS) Host_Error("svc_updatestat: %i is invalid", i);
        cl.stats[i] = value;
        break;
    }
    case svc_version: {
        int v = MSG_GetLong();
        if (read_failed) return;
        if (v != PROTOCOL_VERSION && v != PROTOCOL_EXTENDED)
            Host_Error("CL_ParseServerMessage: Server is protocol %i instead of %i\n", v, PROTOCOL_VERSION);
        break;
    }
    case svc_setview: {
        int n = MSG_GetShort();
        if (read_failed) return;
        if (n < 0 || n >= CL_EntityLimit()) Host_Error("CL_ParseServerMessage: svc_setview %i is invalid", n);
        cl.viewentity = n;
        break;
    }
    case svc_sound: ParseSound(); break;
    case svc_time: {
        float t = MSG_GetFloat();
        if (read_failed || !std::isfinite(t)) return;  // a time that is no number would stop interpolation
        cl.mtime[1] = cl.mtime[0];
        cl.mtime[0] = t;
        break;
    }
    case svc_print: {
        const char* text = MSG_GetString();
        if (!read_failed) Con_Print("%s", text);
        break;
    }
    case svc_stufftext: {
        const char* text = MSG_GetString();
        if (!read_failed) Cbuf_AddServerText(text, cls.demoplayback ? CMD_SOURCE_DEMO : CMD_SOURCE_SERVER);
        break;
    }
    case svc_setangle: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        for (int i = 0; i < 3; ++i) cl.viewangles[i] = f.number[i];
        break;
    }
    case svc_serverinfo:
        ParseServerInfo();
        vid.recalc_refdef = true;
        break;
    case svc_lightstyle: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        int i = Num(f, 0);
        if (i < 0 || i >= CL_MAX_LIGHTSTYLES) Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
        LightStyle& ls = cl_lightstyle[i];
        Str_CopyBounded(ls.map, f.text[0], sizeof ls.map);
        ls.length = Str_Length(ls.map);
        break;
    }
    case svc_updatename: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        CheckSlot(Num(f, 0), "svc_updatename");
        Str_CopyBounded(cl.scores[Num(f, 0)].name, f.text[0], sizeof cl.scores[0].name);
        break;
    }
    case svc_updatefrags: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        CheckSlot(Num(f, 0), "svc_updatefrags");
        cl.scores[Num(f, 0)].frags = Num(f, 1);
        break;
    }
    case svc_clientdata: ParseClientData(); break;
    case svc_stopsound: {
        int v = MSG_GetShort();
        if (read_failed) return;
        S_StopChannel((v >> 3) & 0x1FFF, v & 7);
        break;
    }
    case svc_updatecolors: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        int slot = Num(f, 0);
        CheckSlot(slot, "svc_updatecolors");
        cl.scores[slot].colors = Num(f, 1);
        CL_NewTranslation(slot);
        break;
    }
    case svc_particle: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        float dir[3] = {f.number[3] / 16, f.number[4] / 16, f.number[5] / 16};
        ParticleBurst(f.number, dir, Num(f, 7), Num(f, 6));
        break;
    }
    case svc_damage: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        DamageView(Num(f, 0), Num(f, 1), &f.number[2]);
        break;
    }
    case svc_spawnstatic:
    case svc_spawnstaticalpha: ParseStatic(code); break;
    case svc_spawnbaseline: ParseBaseline(); break;
    case svc_temp_entity: ParseTempEntity(); break;
    case svc_setpause: {
        int v = MSG_GetByte();
        if (!read_failed) cl.paused = v != 0;
        break;
    }
    case svc_signonnum: {
        int i = MSG_GetByte();
        if (read_failed) return;
        if (i <= cls.signon) Host_Error("Received signon %i when at %i", i, cls.signon);
        cls.signon = i;
        CL_SignonReply();
        break;
    }
    case svc_centerprint: {
        const char* text = MSG_GetString();
        if (!read_failed) CenterPrint(text);
        break;
    }
    case svc_killedmonster: cl.stats[STAT_MONSTERS]++; break;
    case svc_foundsecret: cl.stats[STAT_SECRETS]++; break;
    case svc_spawnstaticsound: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        int sound = Num(f, 3);
        if (sound >= 0 && sound < CL_MAX_SOUNDS) S_AddStaticSound(cl.sound_precache[sound], f.number, Num(f, 4), Num(f, 5));
        break;
    }
    case svc_intermission: BeginIntermission(1); break;
    case svc_finale:
    case svc_cutscene: {
        const char* text = MSG_GetString();
        if (read_failed) return;
        BeginIntermission(code == svc_finale ? 2 : 3);
        CenterPrint(text);
        break;
    }
    case svc_cdtrack: {
        const ProtoFields& f = ReadPayload(code);
        if (read_failed) return;
        cl.cdtrack = Num(f, 0);
        cl.looptrack = Num(f, 1);
        if ((cls.demoplayback || cls.demorecording) && cls.forcetrack != -1) CDAudio_PlayTrack(cls.forcetrack, true);
        else CDAudio_PlayTrack(cl.cdtrack, true);
        break;
    }
    case svc_sellscreen: Cmd_ExecuteLine("help", CMD_ORIGIN_COMMAND); break;
    case svc_showlmp:
    case svc_showlmpanchored:
    case svc_showlmplayout: ShowOverlay(code); break;
    case svc_hidelmp: HideOverlay(); break;
    case svc_movelmp: MoveOverlay(); break;
    case svc_updatelmp: UpdateOverlay(); break;
    case svc_skybox: {
        const char* name = MSG_GetString();
        if (read_failed) return;
        // Kept for the sky code; a name that could leave the game's folders is dropped.
        if (!name[0] || FS_CheckName(name, false)) Str_CopyBounded(parse.skybox, name, sizeof parse.skybox);
        break;
    }
    case svc_changefov: {
        int v = MSG_GetByte();
        if (read_failed) return;
        if (Cvar* fov = Cvar_Lookup("fov")) fov->value = static_cast<float>(v);  // the text stays
        break;
    }
    case svc_rexec: {
        const char* text = MSG_GetString();
        if (!read_failed) Cmd_ExecuteServerLine(text, cls.demoplayback ? CMD_SOURCE_DEMO : CMD_SOURCE_SERVER);
        break;
    }
    }
}

}  // namespace

// ============================================================================
// The message loop
// ============================================================================

const char* CL_SkyboxName() { return parse.skybox; }

void CL_ParseServerMessage() {
    parse.shownet = static_cast<int>(cl_shownet.value);
    if (parse.shownet == 1) Con_Print("%i ", net_received.length);
    else if (parse.shownet == 2) Con_Print("------------------\n");
    // Protocol 15 clears the ground flag with every message; in 16 it is the last
    // client data's, as a frame may come in several messages of which the first
    // alone has the client data.
    if (!cl.extended) cl.onground = false;
    MSG_StartReading();
    msg_read_extended = cl.extended;

    for (;;) {
        if (read_failed) Host_Error("CL_ParseServerMessage: Bad server message");
        if (read_pos >= net_received.length) {
            if (parse.shownet == 2) Con_Print("%3i:%s\n", read_pos - 1, "END OF MESSAGE");
            return;
        }
        int code = MSG_GetByte();
        if (code & 128) {
            TraceMessage("fast update");
            ParseModel(code);
            continue;
        }
        const char* name = PROTO_SvcName(code);
        TraceMessage(name ? name : "illegible");
        if (!name) Host_Error("CL_ParseServerMessage: Illegible server message\n");
        ParseMessage(static_cast<SvcCode>(code));
    }
}
