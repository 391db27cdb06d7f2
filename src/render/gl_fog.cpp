// Fog zones: the fog (gl_fog*) drifts each scene pass towards the zone's values
// (zone_*) while zone_enable is set; zone definition files under "zones/" store and
// restore those values (`loadzone`, `savezone`, `zone`, `auto2zone`). The GL fog
// itself is set at the end of each scene pass from the gl_fog* values.
#include "render/render.h"

#include "console/console.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int ZONE_NAME = 64;  // bytes of a zone name, terminator included

// One value that drifts: the fog variable, its target and the arrival bit.
struct ZoneValue {
    Cvar* fog;
    Cvar* zone;
    bool distance;  // start and end move by the speed, colours by a hundredth of it
    int bit;
};

const ZoneValue kZoneValues[5] = {
    {&gl_fogred, &zone_fogred, false, 1},   {&gl_foggreen, &zone_foggreen, false, 2},
    {&gl_fogblue, &zone_fogblue, false, 4}, {&gl_fogstart, &zone_start, true, 8},
    {&gl_fogend, &zone_end, true, 16},
};
constexpr int ALL_ARRIVED = 31;

// Zone names become file names under zones/: letters, digits and a few marks only, so
// a name can neither leave the folder nor (through the command buffer) add commands.
bool ZoneNameOk(const char* name) {
    if (!name[0] || name[0] == '.' || Str_Length(name) >= ZONE_NAME) return false;
    for (const char* c = name; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                  *c == '-' || *c == '.';
        if (!ok) return false;
    }
    return true;
}

// The range each zone variable read from a zone file is held to: colours are
// fractions, distances lie inside a level, and the speed is above 0 so that the
// fog always arrives.
struct ZoneBound {
    const char* name;
    double low, high;
};
const ZoneBound kZoneBounds[] = {
    {"zone_fogred", 0, 1},  {"zone_foggreen", 0, 1}, {"zone_fogblue", 0, 1},    {"zone_speed", 0.1, 1000},
    {"zone_enable", 0, 1},  {"zone_start", 0, 65536}, {"zone_end", 0, 65536},
};

// The zone file's text with every zone variable's value held to its range; a
// value that is not a finite number drops its line (with a message), so neither
// the fog nor config.cfg ever holds one. Other lines pass unchanged. `out` has
// room for three times the text and 64 bytes more.
void BoundZoneText(const char* file, const char* text, int length, char* out) {
    int used = 0;
    for (int at = 0; at < length;) {
        int end = at;
        while (end < length && text[end] != '\n') ++end;
        int next = end < length ? end + 1 : end;
        int p = at;
        while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
        int word = p;
        while (p < end && text[p] != ' ' && text[p] != '\t') ++p;
        const ZoneBound* bound = nullptr;
        for (const ZoneBound& b : kZoneBounds) {
            if (p - word == Str_Length(b.name) && !Str_CompareNoCaseN(text + word, b.name, p - word)) bound = &b;
        }
        if (!bound) {
            Mem_Copy(out + used, text + at, next - at);
            used += next - at;
            if (next == end) out[used++] = '\n';
            at = next;
            continue;
        }
        char value[64] = {};
        while (p < end && (text[p] == ' ' || text[p] == '\t' || text[p] == '"')) ++p;
        int stop = end;
        while (stop > p && (text[stop - 1] == ' ' || text[stop - 1] == '\t' || text[stop - 1] == '\r' ||
                            text[stop - 1] == '"'))
            --stop;
        if (stop - p < static_cast<int>(sizeof value)) Mem_Copy(value, text + p, stop - p);
        char* rest = nullptr;
        double number = value[0] && stop - p < static_cast<int>(sizeof value) ? std::strtod(value, &rest) : NAN;
        if (!rest || *rest || !std::isfinite(number)) {
            Con_Print("%s: %s value \"%.32s\" is not a number, line skipped\n", file, bound->name, value);
        } else {
            number = std::fmin(std::fmax(number, bound->low), bound->high);
            used += std::snprintf(out + used, 64, "%s %f\n", bound->name, number);
        }
        at = next;
    }
    out[used] = 0;
}

void PrintZone() {
    Con_Print("// Zone Def \n");
    Con_Print("zone_fogred\t\t%f\n", static_cast<double>(zone_fogred.value));
    Con_Print("zone_foggreen\t\t%f\n", static_cast<double>(zone_foggreen.value));
    Con_Print("zone_fogblue\t\t%f\n", static_cast<double>(zone_fogblue.value));
    Con_Print("zone_speed\t\t%f\n", static_cast<double>(zone_speed.value));
    Con_Print("zone_enable\t\t%f\n", static_cast<double>(zone_enable.value));
    Con_Print("zone_start\t\t%f\n", static_cast<double>(zone_start.value));
    Con_Print("zone_end\t\t\t%f\n", static_cast<double>(zone_end.value));
}

void LoadZone_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("loadzone <zone> : load a zone definition file\n");
        return;
    }
    const char* name = Cmd_Arg(1);
    if (!ZoneNameOk(name)) {
        Con_Print("loadzone: %.64s is not a plain zone name\n", name);
        return;
    }
    char path[MAX_OSPATH];
    Str_CopyBounded(path, Str_Format("zones/%s.cfg", name), sizeof path);
    int mark = Hunk_GetLowMark();
    uint8_t* text = FS_LoadToHunk(path);
    if (!text) {
        Con_Print("couldn load zonefile %s\n", path);
        return;
    }
    // The file image is not terminated: its text goes in line by line, each
    // zone value held to its range.
    int length = fs_filesize;
    char* script = static_cast<char*>(Hunk_AllocName(3 * length + 64, "zonefile"));
    BoundZoneText(path, reinterpret_cast<const char*>(text), length, script);
    Cbuf_PrependText(script);
    Hunk_FreeToLowMark(mark);
}

void SaveZone_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("savezone <zone> : save a zone definition file\n");
        return;
    }
    const char* name = Cmd_Arg(1);
    if (!ZoneNameOk(name)) {
        Con_Print("savezone: %.64s is not a plain zone name\n", name);
        return;
    }
    char relative[MAX_OSPATH];
    Str_CopyBounded(relative, Str_Format("zones/%s.cfg", name), sizeof relative);
    if (!R_WorldModel()) {
        Con_Print("No map loaded.\n");
        return;
    }
    Con_Print("%s/%s--\n", fs_gamedir, relative);
    // Written beside and renamed over the old file, so a failed write keeps it; the
    // zones folder is made when missing.
    FILE* f = FS_BeginWrite(relative);
    if (!f) {
        Con_Print("\nCouldn't save zonefile settings.\n");
        return;
    }
    std::fprintf(f, "// Zone Def File\n");
    std::fprintf(f, "zone_fogred\t\t%f\n", static_cast<double>(zone_fogred.value));
    std::fprintf(f, "zone_foggreen\t\t%f\n", static_cast<double>(zone_foggreen.value));
    std::fprintf(f, "zone_fogblue\t\t%f\n", static_cast<double>(zone_fogblue.value));
    std::fprintf(f, "zone_speed\t\t%f\n", static_cast<double>(zone_speed.value));
    std::fprintf(f, "zone_enable\t\t1\n");
    std::fprintf(f, "zone_start\t\t%f\n", static_cast<double>(zone_start.value));
    std::fprintf(f, "zone_end\t\t%f\n", static_cast<double>(zone_end.value));
    if (FS_EndWrite(f, relative))
        Con_Print("\nSaved zonefile settings.\n");
    else
        Con_Print("\nCouldn't save zonefile settings.\n");
}

void Zone_f() { PrintZone(); }

void AutoToZone_f() {
    Cvar_SetNumber("zone_fogred", gl_fogred.value);
    Cvar_SetNumber("zone_foggreen", gl_foggreen.value);
    Cvar_SetNumber("zone_fogblue", gl_fogblue.value);
    Cvar_SetNumber("zone_start", gl_fogstart.value);
    Cvar_SetNumber("zone_end", gl_fogend.value);
    PrintZone();
}

}  // namespace

void R_FogStart() {
    Cmd_AddCommand("loadzone", LoadZone_f);
    Cmd_AddCommand("savezone", SaveZone_f);
    Cmd_AddCommand("zone", Zone_f);
    Cmd_AddCommand("auto2zone", AutoToZone_f);
}

void R_FogLevelStart() {
    // The zone variables are kept in config.cfg: a zone still drifting when the last
    // level (or session) ended would otherwise carry its fog into this one.
    if (zone_enable.value != 0) Cvar_Set("zone_enable", "0");
}

void R_FogZoneStep() {
    if (zone_enable.value == 0) return;
    // A negative speed would drive the fog away from the zone for ever.
    const float speed = std::fabs(zone_speed.value);
    int arrived = 0;
    for (const ZoneValue& z : kZoneValues) {
        const float step = z.distance ? speed : 0.01f * speed;
        const float near = z.distance ? 2 * speed : 0.05f * speed;
        const float target = z.zone->value;
        float value = z.fog->value;
        value = value >= target ? value - step : value + step;
        if (std::fabs(value - target) < near) {
            value = target;
            arrived |= z.bit;
        }
        if (value != z.fog->value) Cvar_SetNumber(z.fog->name, value);
    }
    // The fog settles on the zone: blending stops once every value has arrived.
    if (arrived == ALL_ARRIVED) Cvar_Set("zone_enable", "0");
}
