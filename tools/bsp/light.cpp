// Lightmaps: every lit face gets a grid of samples 16 texels apart; each sample adds the
// point lights and spotlights it can see (with falloff, angle and colour), and sunlight
// when a ray towards the sun reaches a sky face. Light styles come from the lights, up to
// four per face. Writes grey bytes for the map and RGB for the coloured light file.
// Faces are shared among threads by index and results are stored per face, so the output
// is the same for any thread count.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "bsp.h"

namespace bsp {

namespace {

struct Light {
    Vec3 origin;
    double value;   // intensity at the source
    double wait;    // distance scale of the falloff
    int delay;      // 0 linear, 1 inverse, 2 inverse square, 3 none
    Vec3 color;     // 0..1
    int style;
    bool spot = false;
    Vec3 spotdir;   // unit vector the spot points along
    // Cosines of half the outer and half the inner cone angle. A larger cosine is nearer the axis,
    // so softcos must stay above spotcos.
    double spotcos = 0, softcos = 0;
    // Beyond this distance the light is skipped; ComputeLight derives it from value, wait and
    // delay.
    double range;
};

struct Sun {
    bool on = false;
    double value = 0;
    Vec3 dir;  // the way the light travels (unit)
    Vec3 color{1, 1, 1};
};

// The result for one face, filled by one worker. Samples are stored row by row, one whole block
// per style, and a style of 255 marks an unused slot. While lit is false the stored face is left
// as it was.
struct FaceLight {
    std::vector<uint8_t> grey;  // styles * samples
    std::vector<uint8_t> rgb;   // styles * samples * 3
    uint8_t styles[4] = {255, 255, 255, 255};
    bool lit = false;
};

// All three numbers must parse, otherwise the default is used whole.
Vec3 ParseVec(const char *s, Vec3 def) {
    double v[3];
    if (std::sscanf(s, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3) return {v[0], v[1], v[2]};
    return def;
}

Vec3 ParseColor(const char *s) {
    Vec3 c = ParseVec(s, {1, 1, 1});
    double m = std::max(c.x, std::max(c.y, c.z));
    // "255 128 0" becomes about (1, 0.5, 0) here, while "0.5 0.25 0" is taken as it is and scaled
    // to (1, 0.5, 0) below.
    if (m > 1) c = c * (1.0 / 255.0);  // written as 0..255
    // Black or negative colours turn into white, which also keeps the division below away from
    // zero.
    if (c.x < 0 || c.y < 0 || c.z < 0 || m <= 0) return {1, 1, 1};
    m = std::max(c.x, std::max(c.y, c.z));
    return c * (1.0 / m);  // brightest channel full: intensity lives in the value
}

// Direction from "yaw pitch roll" degrees.
Vec3 AnglesToDir(Vec3 a) {
    // Here yaw comes first and a positive pitch points up, so "0 -90 0" is straight down.
    double yaw = a.x * M_PI / 180, pitch = a.y * M_PI / 180;
    return {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
}

// Filled by ComputeLight before the threads start, then read by all of them without a lock; it
// must not change while they run.
struct Ctx {
    Node *head;
    std::vector<Light> lights;
    Sun sun;
    double minlight = 0;
    bool fast = false;
};

// First opaque contents (solid or sky) met on the segment, or CONTENTS_EMPTY.
int TraceLine(const Node *n, Vec3 a, Vec3 b) {
    // Walks the tree from a to b, recursing into the near part of a split segment and looping on
    // the far part. Near comes first so that the first blocker decides, which matters for telling
    // sky from a wall in front of it. Liquids let light through.
    for (;;) {
        if (n->planenum < 0) {
            if (n->contents == bspfile::CONTENTS_SOLID || n->contents == bspfile::CONTENTS_SKY)
                return n->contents;
            return bspfile::CONTENTS_EMPTY;
        }
        const Plane &p = GetPlane(n->planenum);
        double d1 = Dot(a, p.normal) - p.dist, d2 = Dot(b, p.normal) - p.dist;
        if (d1 >= 0 && d2 >= 0) {
            n = n->children[0];
            continue;
        }
        if (d1 < 0 && d2 < 0) {
            n = n->children[1];
            continue;
        }
        int side = d1 < 0;
        // With d1 = 30 and d2 = -10 the cut is at 0.75 of the way. One distance is negative and
        // the other is not, so the divisor is not zero.
        Vec3 mid = a + (b - a) * (d1 / (d1 - d2));
        int r = TraceLine(n->children[side], a, mid);
        if (r != bspfile::CONTENTS_EMPTY) return r;
        n = n->children[!side];
        a = mid;
    }
}

// With value 300 and wait 1, linear falloff leaves 200 at 100 units; at 256 units inverse leaves
// 150 and inverse square 75. The last two hold the full value up to 128 / wait units.
double Falloff(const Light &l, double dist) {
    switch (l.delay) {
    case 1: return l.value / std::max(1.0, dist * l.wait / 128.0);
    case 2: {
        double d = std::max(1.0, dist * l.wait / 128.0);
        return l.value / (d * d);
    }
    case 3: return l.value;
    default: return l.value - dist * l.wait;
    }
}

// Light arriving at p (normal n): adds to per-style grey and colour sums.
void LightPoint(const Ctx &c, Vec3 p, Vec3 n, const std::vector<int> &lights,
                const std::vector<int> &style_slot, std::vector<double> &grey, std::vector<Vec3> &rgb) {
    for (int li : lights) {
        const Light &l = c.lights[(size_t)li];
        Vec3 d = l.origin - p;
        double dist = Length(d);
        // The cheap tests on range, angle and cone come before TraceLine, which has to walk the
        // tree.
        if (dist > l.range) continue;
        Vec3 dir = dist > 0 ? d * (1.0 / dist) : n;
        double angle = Dot(dir, n);
        if (angle <= 0) continue;
        double add = Falloff(l, std::max(dist, 1.0));
        if (add <= 0) continue;
        if (l.spot) {
            double cone = Dot(-dir, l.spotdir);
            if (cone < l.spotcos) continue;
            // Between the outer and the inner cone the light fades linearly in the cosine, from 0
            // to full.
            if (cone < l.softcos) add *= (cone - l.spotcos) / (l.softcos - l.spotcos);
        }
        // Half the light ignores the angle, so grazing light is softened: a cosine of 0.5 leaves
        // 0.75, not 0.5.
        add *= 0.5 + 0.5 * angle;
        if (TraceLine(c.head, p, l.origin) != bspfile::CONTENTS_EMPTY) continue;
        int slot = style_slot[(size_t)l.style];
        // The style found no room among the four of this face.
        if (slot < 0) continue;
        grey[(size_t)slot] += add;
        rgb[(size_t)slot] = rgb[(size_t)slot] + l.color * add;
    }
    if (c.sun.on) {
        // The sun direction is the way light travels, so it is negated to point from the surface
        // to the sun.
        double angle = Dot(-c.sun.dir, n);
        if (angle > 0) {
            Vec3 far = p - c.sun.dir * 16384;
            // The ray has to meet sky before solid; running out into empty space gives no
            // sunlight. The sum goes to slot 0, which LightFace reserves for style 0.
            if (TraceLine(c.head, p, far) == bspfile::CONTENTS_SKY) {
                double add = c.sun.value * angle;
                grey[0] += add;
                rgb[0] = rgb[0] + c.sun.color * add;
            }
        }
    }
}

// Divides the adjugate by the determinant. A nearly singular matrix returns false and leaves inv
// unset.
bool Invert3(const double m[3][3], double inv[3][3]) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12) return false;
    double id = 1.0 / det;
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * id;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * id;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * id;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * id;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * id;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * id;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * id;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * id;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * id;
    return true;
}

// Lights one face into out and changes nothing else, so threads can run it side by side. Each
// early return leaves out.lit false.
void LightFace(const Ctx &c, const Face &f, const bspfile::DFace &df, const BspData &bsp,
               const MapData &map, FaceLight &out) {
    const TexInfo &ti = map.texinfos[(size_t)f.texinfo];
    if (ti.flags & bspfile::TEX_SPECIAL) return;
    if (df.numedges < 3) return;
    // Texture extents exactly as a loader computes them from the stored vertices.
    float mins[2] = {1e30f, 1e30f}, maxs[2] = {-1e30f, -1e30f};
    for (int e = 0; e < df.numedges; e++) {
        int se = bsp.surfedges[(size_t)(df.firstedge + e)];
        // A negative surfedge means the edge is walked backwards, so its first corner is v[1].
        const bspfile::DEdge &edge = bsp.edges[(size_t)std::abs(se)];
        const bspfile::DVertex &v = bsp.vertices[se >= 0 ? edge.v[0] : edge.v[1]];
        for (int a = 0; a < 2; a++) {
            float val = v.point[0] * ti.vecs[a][0] + v.point[1] * ti.vecs[a][1] +
                        v.point[2] * ti.vecs[a][2] + ti.vecs[a][3];
            mins[a] = std::min(mins[a], val);
            maxs[a] = std::max(maxs[a], val);
        }
    }
    int texmins[2], extents[2];
    for (int a = 0; a < 2; a++) {
        // Extents snap outwards to multiples of 16. A range of 5 to 100 gives 0 to 7, so texmins
        // is 0, the extent 112 and the side has 8 samples.
        int bmin = (int)std::floor(mins[a] / 16);
        int bmax = (int)std::ceil(maxs[a] / 16);
        texmins[a] = bmin * 16;
        extents[a] = (bmax - bmin) * 16;
    }
    // 256 texels correspond to 17 samples a side.
    if (extents[0] > 256 || extents[1] > 256) {
        Warning("face with a lightmap of %d x %d texels left unlit", extents[0], extents[1]);
        return;
    }
    int smax = extents[0] / 16 + 1, tmax = extents[1] / 16 + 1;
    int samples = smax * tmax;

    const Plane &pl = GetPlane(f.planenum);
    Vec3 normal = f.side ? -pl.normal : pl.normal;
    double pdist = f.side ? -pl.dist : pl.dist;
    // The rows turn a world point into s, t and distance along the normal. The inverse therefore
    // turns a texture position on the face plane back into a world point.
    double m[3][3] = {{ti.vecs[0][0], ti.vecs[0][1], ti.vecs[0][2]},
                      {ti.vecs[1][0], ti.vecs[1][1], ti.vecs[1][2]},
                      {normal.x, normal.y, normal.z}};
    double inv[3][3];
    // Fails when the texture axes are parallel or the texture is projected edge-on to the face.
    if (!Invert3(m, inv)) return;
    auto to_world = [&](double s, double t) {
        double r[3] = {s - ti.vecs[0][3], t - ti.vecs[1][3], pdist};
        return Vec3{inv[0][0] * r[0] + inv[0][1] * r[1] + inv[0][2] * r[2],
                    inv[1][0] * r[0] + inv[1][1] * r[1] + inv[1][2] * r[2],
                    inv[2][0] * r[0] + inv[2][1] * r[1] + inv[2][2] * r[2]};
    };
    // Lifted one unit off the face, like the samples that are later pulled towards it.
    Vec3 center = WindingCenter(f.w) + normal;

    // Lights that may reach the face.
    Vec3 fmin{1e30, 1e30, 1e30}, fmax{-1e30, -1e30, -1e30};
    for (const Vec3 &p : f.w)
        for (int k = 0; k < 3; k++) {
            fmin[k] = std::min(fmin[k], p[k]);
            fmax[k] = std::max(fmax[k], p[k]);
        }
    std::vector<int> near;
    int styles_used[64] = {};
    for (size_t i = 0; i < c.lights.size(); i++) {
        const Light &l = c.lights[i];
        if (Dot(l.origin, normal) - pdist <= 0) continue;  // behind the face
        double d2 = 0;
        for (int k = 0; k < 3; k++) {
            // Distance along one axis from the light to the face's box, zero when inside its span.
            // For a span of 0 to 64, a light at 100 gives 36 and one at -10 gives 10.
            double v = std::max(fmin[k] - l.origin[k], std::max(0.0, l.origin[k] - fmax[k]));
            d2 += v * v;
        }
        if (d2 > l.range * l.range) continue;
        near.push_back((int)i);
        // The index is in bounds because ComputeLight limits styles to 0..63.
        styles_used[l.style] = 1;
    }
    std::vector<int> style_slot(64, -1);
    int nstyles = 0;
    // Style 0 takes the first slot even when no light uses it, since sunlight and the minimum
    // light are written there.
    out.styles[nstyles] = 0;
    style_slot[0] = nstyles++;
    for (int s = 1; s < 64; s++) {
        if (!styles_used[s]) continue;
        // Styles are visited in ascending order, so the lowest three besides style 0 win.
        if (nstyles == 4) {
            Warning("face near (%.0f %.0f %.0f) is lit by more than 4 light styles; style %d dropped",
                    center.x, center.y, center.z, s);
            continue;
        }
        out.styles[nstyles] = (uint8_t)s;
        style_slot[(size_t)s] = nstyles++;
    }
    std::vector<double> grey((size_t)nstyles * (size_t)samples, 0.0);
    std::vector<Vec3> rgb((size_t)nstyles * (size_t)samples);
    std::vector<double> sg((size_t)nstyles);
    std::vector<Vec3> sc((size_t)nstyles);
    // Offsets in texels. Averaging four points around the sample softens shadow edges; fast mode
    // uses the sample point alone.
    static const double kOffsets[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
    int subs = c.fast ? 1 : 4;
    for (int t = 0; t < tmax; t++)
        for (int s = 0; s < smax; s++) {
            std::fill(sg.begin(), sg.end(), 0.0);
            std::fill(sc.begin(), sc.end(), Vec3{});
            for (int k = 0; k < subs; k++) {
                double us = texmins[0] + s * 16 + (subs > 1 ? kOffsets[k][0] : 0);
                double ut = texmins[1] + t * 16 + (subs > 1 ? kOffsets[k][1] : 0);
                // One unit off the surface, so that the point and its rays do not start on the
                // face plane itself.
                Vec3 p = to_world(us, ut) + normal;
                // Samples that fall inside a wall are pulled towards the face centre.
                for (int tries = 0; tries < 4; tries++) {
                    if (PointInLeaf(c.head, p)->contents != bspfile::CONTENTS_SOLID) break;
                    // Each step halves the distance to the centre, so after four steps a sixteenth
                    // of it is left.
                    p = p + (center - p) * 0.5;
                }
                LightPoint(c, p, normal, near, style_slot, sg, sc);
            }
            int idx = t * smax + s;
            for (int st = 0; st < nstyles; st++) {
                // Dividing by the number of points gives the same brightness with or without fast
                // mode.
                grey[(size_t)(st * samples + idx)] = sg[(size_t)st] / subs;
                rgb[(size_t)(st * samples + idx)] = sc[(size_t)st] * (1.0 / subs);
            }
        }
    out.grey.resize((size_t)nstyles * (size_t)samples);
    out.rgb.resize(out.grey.size() * 3);
    for (size_t i = 0; i < out.grey.size(); i++) {
        double g = grey[i], r = rgb[i].x, gr = rgb[i].y, b = rgb[i].z;
        // The first block belongs to style 0. Raising the other blocks as well would add the
        // minimum once more per style.
        if (i < (size_t)samples && c.minlight > 0) {
            g = std::max(g, c.minlight);
            r = std::max(r, c.minlight);
            gr = std::max(gr, c.minlight);
            b = std::max(b, c.minlight);
        }
        // Rounds to nearest and caps at 255, so overbright samples do not wrap around to dark.
        auto clamp = [](double v) { return (uint8_t)std::clamp((int)(v + 0.5), 0, 255); };
        out.grey[i] = clamp(g);
        out.rgb[i * 3 + 0] = clamp(r);
        out.rgb[i * 3 + 1] = clamp(gr);
        out.rgb[i * 3 + 2] = clamp(b);
    }
    out.lit = true;
}

}  // namespace

// Reads the lights from the entities, lights the faces in parallel and appends the results to bsp.
// The faces, edges, surfedges and vertices of bsp must already be filled in, models[0] must hold
// the world tree and entities[0] the world settings.
void ComputeLight(std::vector<CompiledModel *> &models, MapData &map, BspData &bsp, const Options &opt) {
    Ctx c;
    c.head = models[0]->tree0.head;
    c.fast = opt.fast;
    const Entity &world = map.entities[0];
    c.minlight = std::atof(world.Value("light"));
    // When both keys are present, "_minlight" replaces "light".
    if (*world.Value("_minlight")) c.minlight = std::atof(world.Value("_minlight"));
    if (*world.Value("_sunlight")) {
        c.sun.on = true;
        c.sun.value = std::atof(world.Value("_sunlight"));
        c.sun.dir = Normalize(AnglesToDir(ParseVec(world.Value("_sun_mangle"), {0, -90, 0})));
        if (*world.Value("_sunlight_color")) c.sun.color = ParseColor(world.Value("_sunlight_color"));
    }
    for (const Entity &e : map.entities) {
        // Any class name beginning with "light" counts, but an entity without an origin is passed
        // over.
        if (std::strncmp(e.Value("classname"), "light", 5) != 0 || !e.has_origin) continue;
        Light l;
        l.origin = e.origin;
        l.value = *e.Value("light") ? std::atof(e.Value("light"))
                  : *e.Value("_light") ? std::atof(e.Value("_light")) : 300;
        if (l.value == 0) continue;
        l.wait = *e.Value("wait") ? std::atof(e.Value("wait")) : 1.0;
        if (l.wait <= 0) l.wait = 1;
        l.delay = std::atoi(e.Value("delay"));
        if (l.delay < 0 || l.delay > 3) l.delay = 0;
        l.color = *e.Value("_color") ? ParseColor(e.Value("_color")) : Vec3{1, 1, 1};
        l.style = std::atoi(e.Value("style"));
        if (l.style < 0 || l.style > 63) {
            Warning("light at line %d has style %d outside 0..63; using 0", e.line, l.style);
            l.style = 0;
        }
        const char *target = e.Value("target");
        if (*target) {
            // The first entity with that name and an origin wins.
            for (const Entity &t : map.entities)
                if (std::strcmp(t.Value("targetname"), target) == 0 && t.has_origin) {
                    l.spot = true;
                    l.spotdir = Normalize(t.origin - e.origin);
                    break;
                }
            if (!l.spot) Warning("light at line %d targets \"%s\", which is not found", e.line, target);
        }
        // Handled after the target, so an explicit direction overrides the one towards it.
        if (*e.Value("mangle")) {
            l.spot = true;
            l.spotdir = Normalize(AnglesToDir(ParseVec(e.Value("mangle"), {0, 0, 0})));
        }
        if (l.spot) {
            double cone = *e.Value("angle") ? std::atof(e.Value("angle")) : 40;
            cone = std::clamp(cone, 1.0, 179.0);
            double soft = *e.Value("_softangle") ? std::atof(e.Value("_softangle")) : cone * 0.75;
            soft = std::clamp(soft, 0.5, cone);
            // The angles are full cone widths. The default of 40 gives an outer edge 20 degrees
            // off the axis, and the soft default of 30 an inner edge at 15.
            l.spotcos = std::cos(cone * 0.5 * M_PI / 180);
            l.softcos = std::cos(soft * 0.5 * M_PI / 180);
            // Equal angles would make the fade in LightPoint divide by zero.
            if (l.softcos <= l.spotcos) l.softcos = l.spotcos + 1e-6;
        }
        // Linear light ends where it reaches 0; the inverse kinds end where about 1 is left. With
        // value 300 and wait 1 that is 300 units for linear, about 2217 for inverse square, and
        // 38400 for inverse, which the cap below cuts to 8192.
        switch (l.delay) {
        case 1: l.range = l.value * 128 / l.wait; break;
        case 2: l.range = 128 * std::sqrt(std::fabs(l.value)) / l.wait; break;
        case 3: l.range = 8192; break;
        default: l.range = std::fabs(l.value) / l.wait; break;
        }
        l.range = std::min(l.range, 8192.0);
        c.lights.push_back(l);
    }

    // Pairs a compiled face with its stored one. This relies on each model's faces lying in
    // bsp.faces in the same order, starting at firstface.
    struct Job {
        const Face *face;
        size_t dface;
    };
    std::vector<Job> jobs;
    for (CompiledModel *m : models)
        for (size_t i = 0; i < m->faces.size(); i++) jobs.push_back({&m->faces[i], (size_t)m->firstface + i});
    std::vector<FaceLight> results(jobs.size());
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            // The atomic counter hands each index to one worker, so no two write the same result
            // and results needs no lock.
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) break;
            LightFace(c, *jobs[i].face, bsp.faces[jobs[i].dface], bsp, map, results[i]);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; with one thread no other is started.
    for (int t = 1; t < opt.threads; t++) pool.emplace_back(worker);
    worker();
    for (auto &t : pool) t.join();

    bsp.lighting.clear();
    bsp.lit_rgb.clear();
    // Appending in job order after all threads have joined makes the offsets independent of which
    // thread finished first.
    for (size_t i = 0; i < jobs.size(); i++) {
        bspfile::DFace &df = bsp.faces[jobs[i].dface];
        const FaceLight &r = results[i];
        if (!r.lit) continue;
        std::memcpy(df.styles, r.styles, 4);
        // Version 30 stores the RGB bytes in the map itself. Otherwise the map gets grey bytes and
        // lit_rgb grows in step at three bytes for each, so light at offset 100 has its colour at
        // 300.
        if (opt.version == bspfile::kVersion30) {
            df.lightofs = (int32_t)bsp.lighting.size();
            bsp.lighting.insert(bsp.lighting.end(), r.rgb.begin(), r.rgb.end());
        } else {
            df.lightofs = (int32_t)bsp.lighting.size();
            bsp.lighting.insert(bsp.lighting.end(), r.grey.begin(), r.grey.end());
            bsp.lit_rgb.insert(bsp.lit_rgb.end(), r.rgb.begin(), r.rgb.end());
        }
    }
    std::printf("  %zu lights%s, %zu faces, %zu bytes of light\n", c.lights.size(),
                c.sun.on ? " and sunlight" : "", jobs.size(), bsp.lighting.size());
}

}  // namespace bsp
