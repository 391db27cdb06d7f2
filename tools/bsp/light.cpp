// Lightmaps: every lit face gets a grid of samples 16 texels apart; each sample adds the
// point lights and spotlights it can see (with falloff, angle and colour), and sunlight
// when a ray towards the sun reaches a sky face. Each sample averages 2 x 2 points of its
// texel square (1 with -fast, 4 x 4 with -extra, 8 x 8 with -extra4). With -bounce N the
// light of style 0 is then reflected off the world's faces N times (each face one diffuse
// emitter, gathered on a coarse grid of every face's samples through the visible set).
// Light styles come from the lights, up to four per face. Writes grey bytes for the map
// and RGB for the coloured light file. Faces are shared among threads by index and results
// are stored per face, in a fixed order, so the output is the same for any thread count.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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
    double spotcos = 0, softcos = 0;
    double range;
    double anglescale = 0.5;  // how much the angle of incidence dims the light (0..1)
    double falloff = 0;       // "_falloff": the light fades out by this distance (0: off)
};

struct Sun {
    bool on = false;
    double value = 0;
    Vec3 dir;  // the way the light travels (unit)
    Vec3 color{1, 1, 1};
    // "_sun_penumbra": the sun's width in degrees; each sub-sample then looks at its own
    // point of the disc, so shadow edges soften with distance from what casts them.
    std::vector<Vec3> dirs;
};

struct FaceLight {
    std::vector<uint8_t> grey;  // styles * samples
    std::vector<uint8_t> rgb;   // styles * samples * 3
    uint8_t styles[4] = {255, 255, 255, 255};
    bool lit = false;
    // Kept before rounding when light bounces: the sums, each sample's point in the
    // world (its texel's centre, moved out of walls), the sample grid and the normal.
    std::vector<double> sum_grey;  // styles * samples
    std::vector<Vec3> sum_rgb;
    std::vector<Vec3> points;
    int smax = 0, tmax = 0, nstyles = 0;
    Vec3 normal;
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

struct Ctx {
    Node *head;
    std::vector<Light> lights;
    Sun sun;
    double minlight = 0;
    Vec3 mincolor{1, 1, 1};  // "_minlight_color"
    int grid = 2;            // sub-samples per sample along each axis
    // "_sunlight2": light from the whole sky, along fixed directions towards it.
    double dome = 0, dome_norm = 0;
    Vec3 dome_color{1, 1, 1};
    std::vector<Vec3> dome_dirs;
    bool keep = false;       // keep the sums and points for the bounce passes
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

// Fades a light with "_falloff" over the last quarter of that distance.
double FalloffFade(const Light &l, double dist) {
    if (l.falloff <= 0 || l.delay == 0) return 1;
    return std::clamp((l.falloff - dist) / (0.25 * l.falloff), 0.0, 1.0);
}

// Light arriving at p (normal n): adds to per-style grey and colour sums. `sub` is the
// sub-sample's index, which picks its point of the sun's disc.
void LightPoint(const Ctx &c, Vec3 p, Vec3 n, const std::vector<int> &lights,
                const std::vector<int> &style_slot, std::vector<double> &grey, std::vector<Vec3> &rgb, int sub) {
    for (int li : lights) {
        const Light &l = c.lights[(size_t)li];
        Vec3 d = l.origin - p;
        double dist = Length(d);
        if (dist > l.range) continue;
        Vec3 dir = dist > 0 ? d * (1.0 / dist) : n;
        double angle = Dot(dir, n);
        if (angle <= 0) continue;
        double add = Falloff(l, std::max(dist, 1.0));
        if (add <= 0) continue;
        if (l.falloff > 0) {
            add *= FalloffFade(l, dist);
            if (add <= 0) continue;
        }
        if (l.spot) {
            double cone = Dot(-dir, l.spotdir);
            if (cone < l.spotcos) continue;
            if (cone < l.softcos) add *= (cone - l.spotcos) / (l.softcos - l.spotcos);
        }
        add *= (1 - l.anglescale) + l.anglescale * angle;
        if (TraceLine(c.head, p, l.origin) != bspfile::CONTENTS_EMPTY) continue;
        int slot = style_slot[(size_t)l.style];
        if (slot < 0) continue;
        grey[(size_t)slot] += add;
        rgb[(size_t)slot] = rgb[(size_t)slot] + l.color * add;
    }
    if (c.sun.on) {
        Vec3 sundir = c.sun.dirs.empty() ? c.sun.dir : c.sun.dirs[(size_t)sub % c.sun.dirs.size()];
        double angle = Dot(-sundir, n);
        if (angle > 0) {
            Vec3 far = p - sundir * 16384;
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

// The sums as bytes: the world's minimum light on style 0, rounded and clamped.
void Round(const Ctx &c, const std::vector<double> &grey, const std::vector<Vec3> &rgb, int samples, FaceLight &out) {
    out.grey.resize(grey.size());
    out.rgb.resize(out.grey.size() * 3);
    for (size_t i = 0; i < out.grey.size(); i++) {
        double g = grey[i], r = rgb[i].x, gr = rgb[i].y, b = rgb[i].z;
        if (i < (size_t)samples && c.minlight > 0) {
            g = std::max(g, c.minlight);
            r = std::max(r, c.minlight * c.mincolor.x);
            gr = std::max(gr, c.minlight * c.mincolor.y);
            b = std::max(b, c.minlight * c.mincolor.z);
        }
        // Held to 0..255 before the conversion: a sum too large for an int (a light of
        // 1e11) or not a number would make it undefined.
        auto clamp = [](double v) { return (uint8_t)(!(v > 0) ? 0 : v >= 255 ? 255 : (int)(v + 0.5)); };
        out.grey[i] = clamp(g);
        out.rgb[i * 3 + 0] = clamp(r);
        out.rgb[i * 3 + 1] = clamp(gr);
        out.rgb[i * 3 + 2] = clamp(b);
    }
}

void LightFace(const Ctx &c, const Face &f, const bspfile::BigFace &df, const BspData &bsp,
               const MapData &map, FaceLight &out) {
    const TexInfo &ti = map.texinfos[(size_t)f.texinfo];
    if (ti.flags & bspfile::TEX_SPECIAL) return;
    if (df.numedges < 3) return;
    // Texture extents exactly as a loader computes them from the stored vertices.
    float mins[2] = {1e30f, 1e30f}, maxs[2] = {-1e30f, -1e30f};
    for (int e = 0; e < df.numedges; e++) {
        int se = bsp.surfedges[(size_t)(df.firstedge + e)];
        const auto &edge = bsp.edges[(size_t)std::abs(se)];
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
        int bmin = (int)std::floor(mins[a] / 16);
        int bmax = (int)std::ceil(maxs[a] / 16);
        texmins[a] = bmin * 16;
        extents[a] = (bmax - bmin) * 16;
    }
    if (extents[0] > 256 || extents[1] > 256) {
        Warning("face with a lightmap of %d x %d texels left unlit", extents[0], extents[1]);
        return;
    }
    int smax = extents[0] / 16 + 1, tmax = extents[1] / 16 + 1;
    int samples = smax * tmax;

    const Plane &pl = GetPlane(f.planenum);
    Vec3 normal = f.side ? -pl.normal : pl.normal;
    double pdist = f.side ? -pl.dist : pl.dist;
    double m[3][3] = {{ti.vecs[0][0], ti.vecs[0][1], ti.vecs[0][2]},
                      {ti.vecs[1][0], ti.vecs[1][1], ti.vecs[1][2]},
                      {normal.x, normal.y, normal.z}};
    double inv[3][3];
    if (!Invert3(m, inv)) return;
    auto to_world = [&](double s, double t) {
        double r[3] = {s - ti.vecs[0][3], t - ti.vecs[1][3], pdist};
        return Vec3{inv[0][0] * r[0] + inv[0][1] * r[1] + inv[0][2] * r[2],
                    inv[1][0] * r[0] + inv[1][1] * r[1] + inv[1][2] * r[2],
                    inv[2][0] * r[0] + inv[2][1] * r[1] + inv[2][2] * r[2]};
    };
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
            double v = std::max(fmin[k] - l.origin[k], std::max(0.0, l.origin[k] - fmax[k]));
            d2 += v * v;
        }
        if (d2 > l.range * l.range) continue;
        near.push_back((int)i);
        styles_used[l.style] = 1;
    }
    std::vector<int> style_slot(64, -1);
    int nstyles = 0;
    out.styles[nstyles] = 0;
    style_slot[0] = nstyles++;
    for (int s = 1; s < 64; s++) {
        if (!styles_used[s]) continue;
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
    // Sub-sample offsets within the texel square, row by row.
    static const double kOffsets[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
    int subs = c.grid * c.grid;
    std::vector<std::array<double, 2>> offsets((size_t)subs);
    for (int k = 0; k < subs; k++) {
        if (c.grid == 2) {
            offsets[(size_t)k] = {kOffsets[k][0], kOffsets[k][1]};
        } else if (c.grid > 1) {
            offsets[(size_t)k] = {((k % c.grid + 0.5) / c.grid - 0.5) * 16, ((k / c.grid + 0.5) / c.grid - 0.5) * 16};
        } else {
            offsets[(size_t)k] = {0, 0};
        }
    }
    // A point of the face's plane moved off it, pulled towards the centre while in a wall.
    auto sample_point = [&](double us, double ut) {
        Vec3 p = to_world(us, ut) + normal;
        for (int tries = 0; tries < 4; tries++) {
            if (PointInLeaf(c.head, p)->contents != bspfile::CONTENTS_SOLID) break;
            p = p + (center - p) * 0.5;
        }
        return p;
    };
    if (c.keep) out.points.resize((size_t)samples);
    for (int t = 0; t < tmax; t++)
        for (int s = 0; s < smax; s++) {
            std::fill(sg.begin(), sg.end(), 0.0);
            std::fill(sc.begin(), sc.end(), Vec3{});
            for (int k = 0; k < subs; k++) {
                double us = texmins[0] + s * 16 + offsets[(size_t)k][0];
                double ut = texmins[1] + t * 16 + offsets[(size_t)k][1];
                LightPoint(c, sample_point(us, ut), normal, near, style_slot, sg, sc, k);
            }
            int idx = t * smax + s;
            for (int st = 0; st < nstyles; st++) {
                grey[(size_t)(st * samples + idx)] = sg[(size_t)st] / subs;
                rgb[(size_t)(st * samples + idx)] = sc[(size_t)st] * (1.0 / subs);
            }
            if (c.keep || c.dome > 0) {
                Vec3 p = sample_point(texmins[0] + s * 16, texmins[1] + t * 16);
                if (c.keep) out.points[(size_t)idx] = p;
                if (c.dome > 0) {
                    double sky = 0;
                    for (const Vec3 &d : c.dome_dirs) {
                        double cosn = Dot(d, normal);
                        if (cosn <= 0) continue;
                        if (TraceLine(c.head, p, p + d * 16384) == bspfile::CONTENTS_SKY) sky += cosn;
                    }
                    double add = c.dome * sky * c.dome_norm;
                    grey[(size_t)idx] += add;
                    rgb[(size_t)idx] = rgb[(size_t)idx] + c.dome_color * add;
                }
            }
        }
    out.smax = smax;
    out.tmax = tmax;
    out.nstyles = nstyles;
    out.normal = normal;
    if (c.keep) {
        out.sum_grey = std::move(grey);
        out.sum_rgb = std::move(rgb);
    } else {
        Round(c, grey, rgb, samples, out);
    }
    out.lit = true;
}


// ---- bounced light ----

constexpr double kReflect = 0.5;      // share of the light a surface sends back out
constexpr double kBounceFloor = 0.05; // an emitter's reach ends where it adds less than this
constexpr int kBounceStride = 4;      // bounced light is gathered every 4th sample, then blended

// The visible sets, unpacked: bit j of leaf i's row says whether world leaf j + 1 can be
// seen from world leaf i + 1. Empty when the map has no visibility.
struct VisRows {
    int numleafs = 0;
    size_t rowbytes = 0;
    std::vector<uint8_t> bits;
    bool Sees(int a, int b) const {
        return (bits[(size_t)a * rowbytes + ((size_t)b >> 3)] >> (b & 7)) & 1;
    }
    const uint8_t *Row(int a) const { return &bits[(size_t)a * rowbytes]; }
};

VisRows UnpackVis(const BspData &bsp) {
    VisRows v;
    if (bsp.visibility.empty() || bsp.models.empty()) return v;
    v.numleafs = bsp.models[0].visleafs;
    v.rowbytes = ((size_t)v.numleafs + 7) / 8;
    v.bits.assign((size_t)v.numleafs * v.rowbytes, 0);
    for (int i = 0; i < v.numleafs; i++) {
        int32_t ofs = bsp.leaves[(size_t)i + 1].visofs;
        uint8_t *row = &v.bits[(size_t)i * v.rowbytes];
        if (ofs < 0) {
            std::memset(row, 0xff, v.rowbytes);
            continue;
        }
        size_t in = (size_t)ofs, out = 0;
        while (out < v.rowbytes && in < bsp.visibility.size()) {
            uint8_t b = bsp.visibility[in++];
            if (b) {
                row[out++] = b;
                continue;
            }
            if (in >= bsp.visibility.size()) break;
            out += bsp.visibility[in++];
        }
    }
    return v;
}

// The world leaf (as a row index) a point lies in, or -1 in solid or outside the world.
int VisLeaf(const Ctx &c, const VisRows &vis, Vec3 p) {
    if (vis.numleafs == 0) return -1;
    const Node *n = PointInLeaf(c.head, p);
    if (n->contents == bspfile::CONTENTS_SOLID || n->leafnum <= 0 || n->leafnum > vis.numleafs) return -1;
    return n->leafnum - 1;
}

// A lit world face sending back part of the light it received: one diffuse emitter at
// its centre with its area, the mean light of its samples times kReflect.
struct Emitter {
    Vec3 pos, normal;
    double area;
    double grey;
    Vec3 rgb;
    double range2;  // squared reach
    int leaf;       // row index in VisRows, -1 when unknown
    size_t job;     // the face it stands for
};

// Whether p, on the plane of the convex winding w (normal n), lies within it.
bool InWinding(const Winding &w, Vec3 n, Vec3 p) {
    bool pos = false, neg = false;
    for (size_t k = 0; k < w.size(); k++) {
        const Vec3 &a = w[k], &b = w[(k + 1) % w.size()];
        double side = Dot(Cross(b - a, p - a), n);
        if (side > 0.01) pos = true;
        if (side < -0.01) neg = true;
    }
    return !(pos && neg);
}

// Bounced light gathered at point p (normal n) from the emitters listed in `cand`.
void Gather(const Ctx &c, const VisRows &vis, const std::vector<Emitter> &em, const std::vector<uint32_t> &cand,
            Vec3 p, Vec3 n, double &grey, Vec3 &rgb) {
    int leaf = VisLeaf(c, vis, p);
    for (uint32_t ei : cand) {
        const Emitter &e = em[ei];
        Vec3 d = e.pos - p;
        double d2 = Dot(d, d);
        if (d2 > e.range2 || d2 < 1e-6) continue;
        double cr = Dot(d, n), ce = -Dot(d, e.normal);
        if (cr <= 0 || ce <= 0) continue;
        if (leaf >= 0 && e.leaf >= 0 && !vis.Sees(leaf, e.leaf)) continue;
        // Form factor of a disc of the emitter's area, bounded close up.
        double ff = e.area * (cr * ce / d2) / (M_PI * d2 + e.area);
        if (e.grey * ff < kBounceFloor) continue;
        if (TraceLine(c.head, p, e.pos) != bspfile::CONTENTS_EMPTY) continue;
        grey += e.grey * ff;
        rgb = rgb + e.rgb * ff;
    }
}

// One bounce: the light `src` (style 0, per face, per sample) sent back off the world's
// faces and gathered by every lit face into `dst`.
void BouncePass(const Ctx &c, const VisRows &vis, const std::vector<FaceLight> &faces,
                const std::vector<const Face *> &geom, size_t world_faces,
                const std::vector<std::vector<double>> &src_grey, const std::vector<std::vector<Vec3>> &src_rgb,
                std::vector<std::vector<double>> &dst_grey, std::vector<std::vector<Vec3>> &dst_rgb, int threads,
                const char *stage) {
    // Emitters: each face in blocks of up to 8 x 8 samples, each block standing for the
    // samples of it that lie on the face, with their share of its area.
    std::vector<Emitter> em;
    std::vector<uint8_t> inside;
    for (size_t i = 0; i < world_faces; i++) {
        const FaceLight &fl = faces[i];
        if (!fl.lit || src_grey[i].empty()) continue;
        const Winding &w = geom[i]->w;
        double area = WindingArea(w);
        int smax = fl.smax, tmax = fl.tmax;
        inside.assign((size_t)smax * (size_t)tmax, 0);
        int total = 0;
        for (size_t k = 0; k < inside.size(); k++) {
            inside[k] = InWinding(w, fl.normal, fl.points[k] - fl.normal);
            total += inside[k];
        }
        int nbs = (smax + 7) / 8, nbt = (tmax + 7) / 8;
        for (int bt = 0; bt < nbt; bt++)
            for (int bs = 0; bs < nbs; bs++) {
                double g = 0;
                Vec3 col, pos;
                int count = 0;
                for (int t = bt * tmax / nbt; t < (bt + 1) * tmax / nbt; t++)
                    for (int s = bs * smax / nbs; s < (bs + 1) * smax / nbs; s++) {
                        size_t k = (size_t)(t * smax + s);
                        if (total > 0 && !inside[k]) continue;
                        g += src_grey[i][k];
                        col = col + src_rgb[i][k];
                        pos = pos + fl.points[k];
                        count++;
                    }
                if (count == 0) continue;
                Emitter e;
                e.area = area * count / (total > 0 ? total : smax * tmax);
                e.grey = g / count * kReflect;
                if (e.grey * e.area < 1) continue;
                e.rgb = col * (kReflect / count);
                e.normal = fl.normal;
                e.pos = pos * (1.0 / count);
                e.range2 = std::min(e.grey * e.area / (M_PI * kBounceFloor), 4096.0 * 4096.0);
                e.leaf = VisLeaf(c, vis, e.pos);
                e.job = i;
                em.push_back(e);
            }
    }
    // Emitters by leaf, for the faces to find those their leaves can see.
    std::vector<std::vector<uint32_t>> by_leaf((size_t)vis.numleafs);
    std::vector<uint32_t> unplaced;
    for (size_t k = 0; k < em.size(); k++) {
        if (em[k].leaf >= 0)
            by_leaf[(size_t)em[k].leaf].push_back((uint32_t)k);
        else
            unplaced.push_back((uint32_t)k);
    }
    Progress progress(stage, faces.size(), "faces");
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        std::vector<uint32_t> cand;
        std::vector<uint8_t> seen(vis.rowbytes);
        std::vector<int> leaves;
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= faces.size()) break;
            progress.Add(1);
            const FaceLight &fl = faces[i];
            dst_grey[i].clear();
            dst_rgb[i].clear();
            if (!fl.lit || fl.points.empty()) continue;
            int smax = fl.smax, tmax = fl.tmax;
            // The coarse grid: every kBounceStride-th sample and the last of each row and column.
            std::vector<int> cs, ct;
            for (int s = 0; s < smax; s += kBounceStride) cs.push_back(s);
            if (cs.back() != smax - 1) cs.push_back(smax - 1);
            for (int t = 0; t < tmax; t += kBounceStride) ct.push_back(t);
            if (ct.back() != tmax - 1) ct.push_back(tmax - 1);
            // Candidates: the emitters in the leaves the grid's leaves see (all without
            // visibility), in front of the face and near enough to its box.
            cand.clear();
            Vec3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
            for (int t : ct)
                for (int s : cs) {
                    const Vec3 &p = fl.points[(size_t)(t * smax + s)];
                    for (int k = 0; k < 3; k++) {
                        lo[k] = std::min(lo[k], p[k]);
                        hi[k] = std::max(hi[k], p[k]);
                    }
                }
            auto consider = [&](uint32_t k) {
                const Emitter &e = em[k];
                if (e.job == i) return;
                double d2 = 0;
                for (int a = 0; a < 3; a++) {
                    double v = std::max(lo[a] - e.pos[a], std::max(0.0, e.pos[a] - hi[a]));
                    d2 += v * v;
                }
                if (d2 > e.range2) return;
                cand.push_back(k);
            };
            if (vis.numleafs > 0) {
                std::fill(seen.begin(), seen.end(), 0);
                for (int t : ct)
                    for (int s : cs) {
                        int l = VisLeaf(c, vis, fl.points[(size_t)(t * smax + s)]);
                        if (l < 0) {
                            std::fill(seen.begin(), seen.end(), 0xff);  // unknown: every leaf
                            continue;
                        }
                        const uint8_t *row = vis.Row(l);
                        for (size_t b = 0; b < vis.rowbytes; b++) seen[b] |= row[b];
                    }
                for (int l = 0; l < vis.numleafs; l++)
                    if ((seen[(size_t)l >> 3] >> (l & 7)) & 1)
                        for (uint32_t k : by_leaf[(size_t)l]) consider(k);
                for (uint32_t k : unplaced) consider(k);
            } else {
                for (uint32_t k = 0; k < (uint32_t)em.size(); k++) consider(k);
            }
            // Gather on the grid, then blend between its points.
            size_t ns = cs.size(), nt = ct.size();
            std::vector<double> gg(ns * nt, 0.0);
            std::vector<Vec3> gc(ns * nt);
            for (size_t b = 0; b < nt; b++)
                for (size_t a = 0; a < ns; a++) {
                    size_t idx = (size_t)(ct[b] * smax + cs[a]);
                    Gather(c, vis, em, cand, fl.points[idx], fl.normal, gg[b * ns + a], gc[b * ns + a]);
                }
            size_t samples = (size_t)smax * (size_t)tmax;
            dst_grey[i].assign(samples, 0.0);
            dst_rgb[i].assign(samples, Vec3{});
            // The grid cell a sample lies in and its place across the cell.
            auto cell = [](const std::vector<int> &g, int v, size_t &i0, size_t &i1, double &f) {
                i0 = i1 = 0;
                f = 0;
                if (g.size() < 2) return;
                while (i0 + 2 < g.size() && g[i0 + 1] <= v) i0++;
                i1 = i0 + 1;
                f = (double)(v - g[i0]) / (g[i1] - g[i0]);
            };
            for (int t = 0; t < tmax; t++) {
                size_t b0, b1, a0, a1;
                double ft, fs;
                cell(ct, t, b0, b1, ft);
                for (int s = 0; s < smax; s++) {
                    cell(cs, s, a0, a1, fs);
                    double w00 = (1 - fs) * (1 - ft), w10 = fs * (1 - ft), w01 = (1 - fs) * ft, w11 = fs * ft;
                    size_t i00 = b0 * ns + a0, i10 = b0 * ns + a1, i01 = b1 * ns + a0, i11 = b1 * ns + a1;
                    size_t o = (size_t)(t * smax + s);
                    dst_grey[i][o] = gg[i00] * w00 + gg[i10] * w10 + gg[i01] * w01 + gg[i11] * w11;
                    dst_rgb[i][o] = gc[i00] * w00 + gc[i10] * w10 + gc[i01] * w01 + gc[i11] * w11;
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++) pool.emplace_back(worker);
    worker();
    for (auto &t : pool) t.join();
}

}  // namespace

void ComputeLight(std::vector<CompiledModel *> &models, MapData &map, BspData &bsp, const Options &opt) {
    Ctx c;
    c.head = models[0]->tree0.head;
    c.grid = opt.extra == 2 ? 8 : opt.extra == 1 ? 4 : opt.fast ? 1 : 2;
    c.keep = opt.bounce > 0;
    const Entity &world = map.entities[0];
    c.minlight = std::atof(world.Value("light"));
    if (*world.Value("_minlight")) c.minlight = std::atof(world.Value("_minlight"));
    if (*world.Value("_minlight_color")) c.mincolor = ParseColor(world.Value("_minlight_color"));
    if (*world.Value("_sunlight")) {
        c.sun.on = true;
        c.sun.value = std::atof(world.Value("_sunlight"));
        c.sun.dir = Normalize(AnglesToDir(ParseVec(world.Value("_sun_mangle"), {0, -90, 0})));
        if (*world.Value("_sunlight_color")) c.sun.color = ParseColor(world.Value("_sunlight_color"));
        double penumbra = std::clamp(std::atof(world.Value("_sun_penumbra")), 0.0, 60.0);
        if (penumbra > 0) {
            // One direction per sub-sample, spread over the sun's disc on a spiral.
            Vec3 up = std::fabs(c.sun.dir.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
            Vec3 u = Normalize(Cross(c.sun.dir, up)), v = Cross(c.sun.dir, u);
            double radius = std::tan(penumbra * 0.5 * M_PI / 180);
            int n = c.grid * c.grid;
            for (int k = 0; k < n; k++) {
                double r = radius * std::sqrt((k + 0.5) / n), a = k * 2.399963229728653;
                c.sun.dirs.push_back(Normalize(c.sun.dir + u * (r * std::cos(a)) + v * (r * std::sin(a))));
            }
        }
    }
    if (*world.Value("_sunlight2")) {
        c.dome = std::atof(world.Value("_sunlight2"));
        if (*world.Value("_sunlight2_color")) c.dome_color = ParseColor(world.Value("_sunlight2_color"));
        // Directions towards the sky, even over the upper half of the sphere.
        constexpr int kDome = 48;
        double norm = 0;
        for (int k = 0; k < kDome; k++) {
            double z = (k + 0.5) / kDome, r = std::sqrt(1 - z * z), a = k * 2.399963229728653;
            c.dome_dirs.push_back({r * std::cos(a), r * std::sin(a), z});
            norm += z;
        }
        c.dome_norm = 1 / norm;  // a floor open to the whole sky gets the full value
    }
    for (const Entity &e : map.entities) {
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
        if (*e.Value("_anglescale")) l.anglescale = std::clamp(std::atof(e.Value("_anglescale")), 0.0, 1.0);
        l.falloff = std::max(0.0, std::atof(e.Value("_falloff")));
        l.style = std::atoi(e.Value("style"));
        if (l.style < 0 || l.style > 63) {
            Warning("light at line %d has style %d outside 0..63; using 0", e.line, l.style);
            l.style = 0;
        }
        const char *target = e.Value("target");
        if (*target) {
            for (const Entity &t : map.entities)
                if (std::strcmp(t.Value("targetname"), target) == 0 && t.has_origin) {
                    l.spot = true;
                    l.spotdir = Normalize(t.origin - e.origin);
                    break;
                }
            if (!l.spot) Warning("light at line %d targets \"%s\", which is not found", e.line, target);
        }
        if (*e.Value("mangle")) {
            l.spot = true;
            l.spotdir = Normalize(AnglesToDir(ParseVec(e.Value("mangle"), {0, 0, 0})));
        }
        if (l.spot) {
            double cone = *e.Value("angle") ? std::atof(e.Value("angle")) : 40;
            cone = std::clamp(cone, 1.0, 179.0);
            double soft = *e.Value("_softangle") ? std::atof(e.Value("_softangle")) : cone * 0.75;
            soft = std::clamp(soft, 0.5, cone);
            l.spotcos = std::cos(cone * 0.5 * M_PI / 180);
            l.softcos = std::cos(soft * 0.5 * M_PI / 180);
            if (l.softcos <= l.spotcos) l.softcos = l.spotcos + 1e-6;
        }
        switch (l.delay) {
        case 1: l.range = l.value * 128 / l.wait; break;
        case 2: l.range = 128 * std::sqrt(std::fabs(l.value)) / l.wait; break;
        case 3: l.range = 8192; break;
        default: l.range = std::fabs(l.value) / l.wait; break;
        }
        if (l.falloff > 0) {
            // A linear light reaches nothing at that distance; the others fade out there.
            if (l.delay == 0) l.wait = std::fabs(l.value) / l.falloff;
            l.range = l.falloff;
        }
        l.range = std::min(l.range, 8192.0);
        c.lights.push_back(l);
    }

    struct Job {
        const Face *face;
        size_t dface;
    };
    std::vector<Job> jobs;
    for (CompiledModel *m : models)
        for (size_t i = 0; i < m->faces.size(); i++) jobs.push_back({&m->faces[i], (size_t)m->firstface + i});
    std::vector<FaceLight> results(jobs.size());
    // Each pass's time, told with the totals.
    auto seconds = [start = std::chrono::steady_clock::now()]() mutable {
        auto now = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(now - start).count();
        start = now;
        return s;
    };
    std::string times;
    {
        Progress progress("light", jobs.size(), "faces");
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            for (;;) {
                size_t i = next.fetch_add(1);
                if (i >= jobs.size()) break;
                LightFace(c, *jobs[i].face, bsp.faces[jobs[i].dface], bsp, map, results[i]);
                progress.Add(1);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < opt.threads; t++) pool.emplace_back(worker);
        worker();
        for (auto &t : pool) t.join();
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "direct %.3f s", seconds());
    times = buf;
    if (c.keep) {
        // Bounces of the light of style 0 (the first block of each face), each from the
        // light the one before brought, all added up before rounding.
        size_t world_faces = models[0]->faces.size();
        std::vector<const Face *> geom;
        for (const Job &j : jobs) geom.push_back(j.face);
        VisRows vis = UnpackVis(bsp);
        std::vector<std::vector<double>> src_grey(jobs.size()), dst_grey(jobs.size());
        std::vector<std::vector<Vec3>> src_rgb(jobs.size()), dst_rgb(jobs.size());
        for (size_t i = 0; i < jobs.size(); i++) {
            const FaceLight &r = results[i];
            if (!r.lit) continue;
            size_t n = (size_t)r.smax * (size_t)r.tmax;
            src_grey[i].assign(r.sum_grey.begin(), r.sum_grey.begin() + (long)n);
            src_rgb[i].assign(r.sum_rgb.begin(), r.sum_rgb.begin() + (long)n);
        }
        for (int b = 0; b < opt.bounce; b++) {
            std::string stage = "bounce " + std::to_string(b + 1);
            BouncePass(c, vis, results, geom, world_faces, src_grey, src_rgb, dst_grey, dst_rgb, opt.threads,
                       stage.c_str());
            for (size_t i = 0; i < jobs.size(); i++) {
                FaceLight &r = results[i];
                for (size_t k = 0; k < dst_grey[i].size(); k++) {
                    r.sum_grey[k] += dst_grey[i][k];
                    r.sum_rgb[k] = r.sum_rgb[k] + dst_rgb[i][k];
                }
            }
            std::swap(src_grey, dst_grey);
            std::swap(src_rgb, dst_rgb);
            std::snprintf(buf, sizeof buf, ", bounce %d %.3f s", b + 1, seconds());
            times += buf;
        }
        for (FaceLight &r : results) {
            if (!r.lit) continue;
            Round(c, r.sum_grey, r.sum_rgb, r.smax * r.tmax, r);
            r.sum_grey = {};
            r.sum_rgb = {};
            r.points = {};
        }
    }

    bsp.lighting.clear();
    bsp.lit_rgb.clear();
    for (size_t i = 0; i < jobs.size(); i++) {
        auto &df = bsp.faces[jobs[i].dface];
        const FaceLight &r = results[i];
        if (!r.lit) continue;
        std::memcpy(df.styles, r.styles, 4);
        if (opt.version == bspfile::kVersion30) {
            df.lightofs = (int32_t)bsp.lighting.size();
            bsp.lighting.insert(bsp.lighting.end(), r.rgb.begin(), r.rgb.end());
        } else {
            df.lightofs = (int32_t)bsp.lighting.size();
            bsp.lighting.insert(bsp.lighting.end(), r.grey.begin(), r.grey.end());
            bsp.lit_rgb.insert(bsp.lit_rgb.end(), r.rgb.begin(), r.rgb.end());
        }
    }
    std::printf("  %zu lights%s%s, %zu faces, %zu bytes of light", c.lights.size(), c.sun.on ? " and sunlight" : "",
                c.dome > 0 ? " and skylight" : "", jobs.size(), bsp.lighting.size());
    if (c.grid > 2) std::printf(", %d samples a texel", c.grid * c.grid);
    if (opt.bounce > 0) std::printf(", %d bounce%s", opt.bounce, opt.bounce > 1 ? "s" : "");
    std::printf("\n  %s\n", times.c_str());
}

}  // namespace bsp
