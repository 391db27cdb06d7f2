// Prediction of the player's own movement. Every move the client sends is kept
// with the real time it left and run at once through the shared movement code
// against the world's hulls and the brush entities the client knows, so the
// view answers the keys in the frame they are pressed. When the server's
// position comes, the moves it cannot have seen yet are run again from there;
// a small difference between the old and the new prediction is drawn away
// over a few frames, a large one (a teleport) is taken at once.
//
// The protocol carries no acknowledgement of moves. The round trip is taken
// from the signon: each stage is the client's reply to the server's previous
// one, so the shortest spacing of the replies is a move's way to the server,
// the wait for its frame and the answer's way back. The server's positions are
// placed on the client's clock by their server times (shifted by a smoothed
// offset), which keeps the arrival jitter and the client's frame steps out of
// the place where the prediction is compared and replayed.
#include "client/client.h"

#include "console/console.h"
#include "model/model.h"
#include "model/pmove.h"
#include "sys/sys.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int KEPT_MOVES = 128;          // about 1.7 s of moves at 72 frames a second
constexpr float SNAP_DISTANCE = 64;      // a larger correction is taken at once
constexpr float SMOOTH_RATE = 12;        // of the correction drawn away per second (exponential)
constexpr double OFFSET_RATE = 0.05;     // of each new server time's offset taken into the smoothed one
constexpr double DEFAULT_DELAY = 0.1;    // before the signon gave a round trip
constexpr float JUMP_LIMIT = 100;        // a larger correction of another entity is given up
constexpr float VELOCITY_GRAIN = 16;     // the client data's velocity is sent in steps of 16

// One move and the state the prediction left after it.
struct KeptMove {
    double sent;          // real time the move was built
    float dt;             // seconds it stands for
    PM_Command cmd;
    float angles[3];
    int buttons;
    vec3_t origin, velocity;  // predicted, after the move
    float flags, water_level, water_type;
    bool jump_released;
};

// The predicted player: the fields the movement code works on.
struct PredictedPlayer {
    vec3_t origin, velocity, mins, maxs, view_offset, angles, view_angles, move_dir;
    float flags, water_level, water_type, teleport_until, movetype, solid;
    bool jump_released;
};

// Another entity's smoothing: where the relink placed it last frame, the
// correction still drawn, and the server times of its last two updates.
struct Smoothed {
    vec3_t base, offset;
    double msgtime[2];
    bool placed;
};
Smoothed smoothed[CL_MAX_EDICTS];
constexpr float SMOOTH_SPEED_MARGIN = 1.25f;  // of the entity's speed a frame may move it
constexpr float SMOOTH_CATCH_UP = 0.25f;      // of its speed at which a correction is drawn away
constexpr float SMOOTH_SLACK = 10;            // units a second drawn away at the least

// The updates that came and the ones missing between them, by the spacing of
// their server times against the shortest spacing seen (the server's frame).
struct UpdateCount {
    double last_time;
    double step;
    int missing[NET_LOSS_WINDOW];
    int count;
};
UpdateCount updates;

struct Prediction {
    KeptMove moves[KEPT_MOVES];
    int count;             // moves kept so far in all (the ring holds the last KEPT_MOVES)
    PredictedPlayer p;
    bool valid;            // p started from a server position this level
    double seen_time;      // server time of the last position taken
    double delay;          // seconds from a move to the position holding it: the signon's spacing
    double last_signon;    // real time of the last signon reply
    double clock_offset;   // client real time of a server time, less the delay
    bool have_offset;
    vec3_t offset;         // correction still being drawn away
    PredictionReport report;
};
Prediction pred;

// The movement variables are the server's: read by name, so that a server of
// this process and a remote one with the defaults both give the right values.
struct MoveVariables {
    const Cvar *friction, *edgefriction, *stopspeed, *maxspeed, *accelerate, *stepsize, *nostep, *gravity,
        *maxvelocity;
};
MoveVariables vars;

float Value(const Cvar*& v, const char* name, float fallback) {
    if (!v) v = Cvar_Lookup(name);
    return v ? v->value : fallback;
}

PM_Settings Settings() {
    return PM_Settings{.friction = Value(vars.friction, "sv_friction", 4),
                       .edgefriction = Value(vars.edgefriction, "edgefriction", 2),
                       .stopspeed = Value(vars.stopspeed, "sv_stopspeed", 100),
                       .maxspeed = Value(vars.maxspeed, "sv_maxspeed", 320),
                       .accelerate = Value(vars.accelerate, "sv_accelerate", 10),
                       .stepsize = Value(vars.stepsize, "sv_stepsize", 18),
                       .nostep = Value(vars.nostep, "sv_nostep", 0) != 0};
}

// ---- the world as the client knows it ----

// The hull of a brush model a box of this size collides with (as the server picks it).
const Hull* BrushHull(const Model* m, const float* mins, const float* maxs) {
    float size = maxs[0] - mins[0];
    if (size < 3) return &m->hulls[0];
    if (size > 32) return &m->hulls[2];
    if (maxs[2] - mins[2] < 33) return &m->hulls[3];
    return &m->hulls[1];
}

Trace HullTrace(const Model* m, const float* origin, const float* start, const float* mins, const float* maxs,
                const float* end) {
    Trace t = {};
    t.all_solid = true;
    t.fraction = 1;
    Vec_Copy(end, t.end_pos);
    const Hull* h = BrushHull(m, mins, maxs);
    vec3_t offset, s, e;
    for (int i = 0; i < 3; ++i) offset[i] = h->clip_mins[i] - mins[i] + origin[i];
    Vec_Sub(start, offset, s);
    Vec_Sub(end, offset, e);
    SV_RecursiveHullCheck(h, h->firstclipnode, 0, 1, s, e, &t);
    if (t.fraction != 1) Vec_Add(t.end_pos, offset, t.end_pos);
    return t;
}

// Where the traces place the moving brushes: the real time of the move being
// run, and of the latest block.
double trace_time, block_time;
int hit_entity;  // what the last trace stopped at: 0 the world, -1 nothing

// A brush entity's speed from its last two places (none after a jump).
void BrushVelocity(const RenderEntity& e, float* velocity) {
    Vec_Clear(velocity);
    double span = cl.mtime[0] - cl.mtime[1];
    if (span <= 0 || span > 0.5) return;
    vec3_t d;
    Vec_Sub(e.msg_origins[0], e.msg_origins[1], d);
    for (float c : d)
        if (c > 100 || c < -100) return;
    Vec_Scale(d, static_cast<float>(1 / span), velocity);
}

// Its place at the time of the move: moving on from the latest block for at
// most a fifth of a second.
void BrushPlace(const RenderEntity& e, float* origin) {
    vec3_t v;
    BrushVelocity(e, v);
    double ahead = trace_time - block_time;
    if (ahead < 0) ahead = 0;
    if (ahead > 0.2) ahead = 0.2;
    Vec_MA(e.msg_origins[0], static_cast<float>(ahead), v, origin);
}

bool IsBrush(int i) {
    const RenderEntity& e = cl_entities[i];
    if (i == cl.viewentity || !e.model || e.model->type != MOD_BRUSH || e.model->name[0] != '*') return false;
    if (e.msgtime != cl.mtime[0]) return false;
    return !(e.msg_angles[0][0] || e.msg_angles[0][1] || e.msg_angles[0][2]);
}

// The world, then every unrotated brush entity of the last block: doors, lifts,
// platforms. The client cannot tell a solid brush from another; the game's
// invisible brushes (triggers) are not sent.
Trace WorldTrace(void*, const float* start, const float* mins, const float* maxs, const float* end, int) {
    static const vec3_t zero = {0, 0, 0};
    Trace best = HullTrace(cl.worldmodel, zero, start, mins, maxs, end);
    hit_entity = best.fraction < 1 || best.start_solid ? 0 : -1;
    if (best.all_solid) return best;
    for (int i = 1; i < cl.num_entities; ++i) {
        if (!IsBrush(i)) continue;
        vec3_t place;
        BrushPlace(cl_entities[i], place);
        Trace t = HullTrace(cl_entities[i].model, place, start, mins, maxs, end);
        if (t.all_solid) {
            hit_entity = i;
            return t;
        }
        if (t.start_solid || t.fraction < best.fraction) {
            bool was_start_solid = best.start_solid;
            best = t;
            hit_entity = i;
            if (was_start_solid) best.start_solid = true;
        }
    }
    return best;
}

int WorldContents(void*, const float* point) {
    const Hull* h = &cl.worldmodel->hulls[0];
    return SV_HullPointContents(h, h->firstclipnode, point);
}

bool NoImpact(void*, const Trace&) { return false; }
void NoGround(void*, const Trace&) {}
void NoRelink(void*) {}

const PM_World client_world = {.ctx = nullptr,
                               .trace = WorldTrace,
                               .contents = WorldContents,
                               .impact = NoImpact,
                               .set_ground = NoGround,
                               .relink = NoRelink,
                               .shove_type = PM_TRACE_NORMAL};

PM_Body Body(PredictedPlayer& p) {
    return PM_Body{.origin = p.origin,
                   .velocity = p.velocity,
                   .mins = p.mins,
                   .maxs = p.maxs,
                   .flags = &p.flags,
                   .water_level = &p.water_level,
                   .water_type = &p.water_type,
                   .view_offset = p.view_offset,
                   .angles = p.angles,
                   .view_angles = p.view_angles,
                   .teleport_until = &p.teleport_until,
                   .move_dir = p.move_dir,
                   .movetype = &p.movetype,
                   .solid = &p.solid};
}

// ---- one move, as the server's frame runs it ----

void RunMove(PredictedPlayer& p, const KeptMove& m) {
    trace_time = m.sent - m.dt;
    PM_Body b = Body(p);
    PM_World w = client_world;
    PM_Settings s = Settings();
    bool on_ground = PM_HasFlag(b, PM_FL_ONGROUND);

    // The player think: the body's angles from the view, then the input.
    vec3_t a;
    Vec_Add(m.angles, cl.punchangle, a);
    p.angles[2] = V_RollAngle(p.angles, p.velocity) * 4;
    p.angles[0] = -a[0] / 3;
    p.angles[1] = a[1];
    Vec_Copy(m.angles, p.view_angles);
    PM_PlayerInput(b, w, s, m.cmd, on_ground, 0, m.dt);

    // The game's jump, which the server runs in the game program before the
    // walk: up through water, or a leap from the ground once per press.
    if (m.buttons & 2) {
        if (p.water_level >= 2) {
            p.velocity[2] = 100;
        } else if (PM_HasFlag(b, PM_FL_ONGROUND) && p.jump_released) {
            PM_ClearFlag(b, PM_FL_ONGROUND);
            p.jump_released = false;
            p.velocity[2] += 270;
        }
    } else {
        p.jump_released = true;
    }

    float max = Value(vars.maxvelocity, "sv_maxvelocity", 2000);
    float len2 = Vec_Dot(p.velocity, p.velocity);
    if (len2 > max * max) Vec_Scale(p.velocity, max / std::sqrt(len2), p.velocity);
    if (!PM_UpdateWaterLevel(b, w)) p.velocity[2] -= Value(vars.gravity, "sv_gravity", 800) * m.dt;
    PM_StepMove(b, w, s, m.dt, false);

    // A lift or platform under the player carries him on, as the server's
    // pusher does after the player's own move.
    if (PM_HasFlag(b, PM_FL_ONGROUND)) {
        vec3_t below = {p.origin[0], p.origin[1], p.origin[2] - 1};
        WorldTrace(nullptr, p.origin, p.mins, p.maxs, below, PM_TRACE_NORMAL);
        if (hit_entity > 0) {
            vec3_t v;
            BrushVelocity(cl_entities[hit_entity], v);
            Vec_MA(p.origin, m.dt, v, p.origin);
        }
    }
}

void Keep(KeptMove& m, const PredictedPlayer& p) {
    Vec_Copy(p.origin, m.origin);
    Vec_Copy(p.velocity, m.velocity);
    m.flags = p.flags;
    m.water_level = p.water_level;
    m.water_type = p.water_type;
    m.jump_released = p.jump_released;
}

KeptMove& MoveAt(int n) { return pred.moves[n % KEPT_MOVES]; }

const RenderEntity* Player() {
    if (cl.viewentity <= 0 || cl.viewentity >= CL_MAX_EDICTS) return nullptr;
    return &cl_entities[cl.viewentity];
}

// The server's position of this block as the start of a prediction.
void StartFromServer(PredictedPlayer& p, const float* origin, const float* velocity) {
    Vec_Copy(origin, p.origin);
    Vec_Copy(velocity, p.velocity);
    Vec_Set(p.mins, -16, -16, -24);
    Vec_Set(p.maxs, 16, 16, 32);
    Vec_Set(p.view_offset, 0, 0, cl.viewheight);
    p.flags = cl.onground ? PM_FL_ONGROUND : 0;
    p.teleport_until = 0;
    p.movetype = PM_MOVETYPE_WALK;
    p.solid = 3;  // a player's sliding box
}

// The predicted place at real time `t`, between the kept moves around it; the
// number of the last move at or before `t` (first - 1 when none is kept).
int PlaceAt(double t, float* origin) {
    int first = pred.count > KEPT_MOVES ? pred.count - KEPT_MOVES : 0;
    int n = pred.count - 1;
    while (n >= first && MoveAt(n).sent > t) --n;
    if (n < first) {
        if (pred.count > first) Vec_Copy(MoveAt(first).origin, origin);
        return n;
    }
    const KeptMove& m = MoveAt(n);
    Vec_Copy(m.origin, origin);
    if (n + 1 < pred.count) {
        const KeptMove& next = MoveAt(n + 1);
        double span = next.sent - m.sent;
        if (span > 0) {
            float f = static_cast<float>((t - m.sent) / span);
            for (int i = 0; i < 3; ++i) origin[i] += f * (next.origin[i] - m.origin[i]);
        }
    }
    return n;
}

}  // namespace

bool CL_Predicting() {
    if (cl_nopred.value != 0 || cls.demoplayback || cls.state != ca_connected || cls.signon != 4) return false;
    if (cl_hooks.local_server_active()) return false;  // the server runs the moves in the same frame
    if (!cl.worldmodel || !Player() || cl.intermission || cl.paused || cl.stats[STAT_HEALTH] <= 0) return false;
    return true;
}

void CL_PredictionReset() {
    pred = {};
    updates = {};
    std::memset(smoothed, 0, sizeof smoothed);
}

bool CL_SmoothsEntities() {
    return cl_nopred.value == 0 && !cls.demoplayback && !cls.timedemo && cls.state == ca_connected &&
           !cl_hooks.local_server_active();
}

void CL_ForgetSmoothing(int number) {
    if (number >= 0 && number < CL_MAX_EDICTS) smoothed[number].placed = false;
}

void CL_SmoothEntity(int number, RenderEntity* e) {
    if (number < 0 || number >= CL_MAX_EDICTS) return;
    Smoothed& s = smoothed[number];
    if (e->msgtime != s.msgtime[0]) {
        s.msgtime[1] = s.msgtime[0];
        s.msgtime[0] = e->msgtime;
    }
    vec3_t base;
    Vec_Copy(e->origin, base);
    if (!s.placed) {
        Vec_Clear(s.offset);
    } else {
        // Its speed between its last two updates bounds how far it may be seen to go.
        float speed = 0;
        double span = s.msgtime[0] - s.msgtime[1];
        if (s.msgtime[1] > 0 && span > 0) {
            vec3_t d;
            Vec_Sub(e->msg_origins[0], e->msg_origins[1], d);
            speed = static_cast<float>(Vec_Length(d) / span);
        }
        float dt = static_cast<float>(host_step);
        float allowed = speed * SMOOTH_SPEED_MARGIN * dt;
        vec3_t step;
        Vec_Sub(base, s.base, step);
        float len = Vec_Length(step);
        if (len > allowed) {
            // The rest of the step becomes a correction drawn away over the next frames.
            vec3_t rest;
            Vec_Scale(step, (len - allowed) / len, rest);
            Vec_Sub(s.offset, rest, s.offset);
        }
        float off = Vec_Length(s.offset);
        float take = (speed * SMOOTH_CATCH_UP + SMOOTH_SLACK) * dt;
        if (off <= take) Vec_Clear(s.offset);
        else Vec_Scale(s.offset, (off - take) / off, s.offset);
        if (Vec_Length(s.offset) > JUMP_LIMIT) Vec_Clear(s.offset);
    }
    Vec_Copy(base, s.base);
    s.placed = true;
    Vec_Add(base, s.offset, e->origin);
}

void CL_PredictionSignon() {
    // Each signon stage is a reply to the server's previous one: the spacing is
    // a round trip and a server frame, a first guess at the delay.
    double now = host_realtime;
    if (pred.last_signon > 0) {
        double gap = now - pred.last_signon;
        if (pred.delay == 0 || gap < pred.delay) pred.delay = gap;
    }
    pred.last_signon = now;
}

const PredictionReport& CL_PredictionStats() { return pred.report; }

void CL_PredictMove(const MoveCommand& sent, float dt) {
    if (!CL_Predicting()) {
        pred.valid = false;
        return;
    }
    KeptMove& m = MoveAt(pred.count);
    m = {};
    m.sent = host_realtime;
    m.dt = dt;
    m.cmd = {static_cast<float>(sent.forward), static_cast<float>(sent.side), static_cast<float>(sent.up)};
    Vec_Copy(sent.angles, m.angles);
    m.buttons = sent.buttons;
    ++pred.count;
    if (!pred.valid) return;
    double start = Sys_Seconds();
    RunMove(pred.p, m);
    Keep(m, pred.p);
    pred.report.seconds += Sys_Seconds() - start;
}

void CL_PredictUpdate() {
    const RenderEntity* player = Player();
    if (!CL_Predicting() || player->msgtime != cl.mtime[0] || cl.mtime[0] == pred.seen_time) return;
    pred.seen_time = cl.mtime[0];
    const float* origin = player->msg_origins[0];
    double delay = pred.delay > 0 ? pred.delay : DEFAULT_DELAY;
    pred.report.delay = static_cast<float>(delay);

    // Where on the client's clock this position stands: its server time
    // shifted by the smoothed offset of arrival less delay.
    double offset = host_realtime - delay - cl.mtime[0];
    if (!pred.have_offset) {
        pred.clock_offset = offset;
        pred.have_offset = true;
    } else {
        pred.clock_offset += (offset - pred.clock_offset) * OFFSET_RATE;
    }
    double at = cl.mtime[0] + pred.clock_offset;
    block_time = at;

    if (!pred.valid) {
        StartFromServer(pred.p, origin, cl.mvelocity[0]);
        pred.p.jump_released = true;
        pred.valid = true;
        Vec_Clear(pred.offset);
        return;
    }

    // The prediction at that moment, against the server's position.
    vec3_t predicted;
    int held = PlaceAt(at, predicted);
    int first = pred.count > KEPT_MOVES ? pred.count - KEPT_MOVES : 0;
    vec3_t before;
    Vec_Copy(pred.p.origin, before);
    PredictedPlayer p = pred.p;
    const float* velocity = cl.mvelocity[0];
    if (held >= first) {
        const KeptMove& m = MoveAt(held);
        vec3_t d;
        Vec_Sub(predicted, origin, d);
        float error = Vec_Length(d);
        pred.report.error = error;
        pred.report.errors[pred.report.updates % PREDICTION_HISTORY] = error;
        ++pred.report.updates;
        // The velocity sent is coarse: the predicted one stands while it agrees.
        bool agrees = true;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(m.velocity[i] - velocity[i]) > VELOCITY_GRAIN) agrees = false;
        if (agrees) velocity = m.velocity;
        p.jump_released = m.jump_released;
    }
    double start = Sys_Seconds();
    StartFromServer(p, origin, velocity);
    PM_Body b = Body(p);
    PM_UpdateWaterLevel(b, client_world);
    pred.report.replayed = pred.count - (held + 1);
    for (int n = held + 1; n < pred.count; ++n) {
        KeptMove& m = MoveAt(n);
        // The first move again only for the part of it after that moment.
        KeptMove part = m;
        if (n == held + 1 && held >= first) {
            double rest = m.sent - at;
            if (rest < 0) rest = 0;
            if (rest < part.dt) part.dt = static_cast<float>(rest);
        }
        RunMove(p, part);
        Keep(m, p);
    }
    pred.p = p;
    pred.report.seconds += Sys_Seconds() - start;

    // The correction: drawn away when small, taken at once when large.
    vec3_t jump;
    Vec_Sub(before, p.origin, jump);
    vec3_t total;
    Vec_Add(pred.offset, jump, total);
    if (Vec_Length(total) < SNAP_DISTANCE) Vec_Copy(total, pred.offset);
    else Vec_Clear(pred.offset);
}

void CL_PredictView(RenderEntity* player) {
    if (!CL_Predicting() || !pred.valid) return;
    float keep = 1 - static_cast<float>(host_step) * SMOOTH_RATE;
    if (keep < 0) keep = 0;
    Vec_Scale(pred.offset, keep, pred.offset);
    Vec_Add(pred.p.origin, pred.offset, player->origin);
}

void CL_NoteUpdates() {
    if (cls.demoplayback || cl.mtime[0] == updates.last_time) return;
    double gap = cl.mtime[0] - updates.last_time;
    bool first = updates.last_time == 0;
    updates.last_time = cl.mtime[0];
    if (first || gap <= 0) return;
    if (updates.step == 0 || gap < updates.step) updates.step = gap;
    // The server's frames vary a little in length: a gap counts as missing
    // updates only from 1.8 frames up.
    int missing = static_cast<int>(gap / updates.step + 0.2) - 1;
    if (missing < 0) missing = 0;
    if (missing > 100) missing = 100;  // a pause, not a loss
    updates.missing[updates.count % NET_LOSS_WINDOW] = missing;
    ++updates.count;
}

NetGraphState CL_NetGraph() {
    NetGraphState g = {};
    g.round_trip = pred.delay > 0 ? static_cast<float>(pred.delay) : 0;
    int n = updates.count < NET_LOSS_WINDOW ? updates.count : NET_LOSS_WINDOW;
    int lost = 0;
    for (int i = 0; i < n; ++i) lost += updates.missing[i];
    if (n + lost > 0) g.loss = static_cast<float>(lost) / static_cast<float>(n + lost);
    g.prediction = &pred.report;
    return g;
}
