// Alias models: a writer of MDL ("ZKPO" version 6) and MD2 ("ZKP2" version 8)
// files, and the meshes of the default game built from the part descriptions of
// content/art/models.txt: boxes, cylinders and balls, each with its own patch of
// a generated skin, posed per frame by turning parts about their pivots.
//
// Triangles are wound clockwise as seen from outside (the renderer culls the
// other side). Vertex normals index the shared 162-direction table.
#include <algorithm>
#include <array>
#include <sstream>

#include "art.h"

namespace art {

namespace {

using Vec = std::array<double, 3>;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The include expands to one initialiser per VRENK_ANORM line, so the order in anorms.def sets the
// index numbers stored in the model files.
const Vec kNormals[] = {
#define VRENK_ANORM(x, y, z) {x, y, z},
#include "anorms.def"
#undef VRENK_ANORM
};
// NearestNormal loops to a fixed 162, and the index is written as a single byte, so a table of
// another length must not compile.
static_assert(sizeof kNormals / sizeof kNormals[0] == 162);

Vec Add(Vec a, Vec b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec Sub(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Mul(Vec a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector has no direction; it becomes straight up, which avoids dividing by zero.
Vec Unit(Vec a) {
    double l = std::sqrt(Dot(a, a));
    return l > 0 ? Mul(a, 1 / l) : Vec{0, 0, 1};
}

// The largest dot product marks the smallest angle. -2 lies below any dot product of unit vectors,
// so the first entry is taken at once, and the strict comparison keeps the lower index on a tie.
int NearestNormal(Vec n) {
    int best = 0;
    double best_dot = -2;
    for (int i = 0; i < 162; ++i) {
        double d = Dot(n, kNormals[i]);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

// Rotation by pitch (about y, nose down positive), yaw (about z) and roll (about x).
Vec Rotate(Vec v, double pitch, double yaw, double roll) {
    // The turns apply in the order roll, pitch, yaw; another order would give another pose. Pitch
    // 90 sends (1, 0, 0) to (0, 0, -1) and (0, 0, 1) to (1, 0, 0).
    double r = roll * kDeg, p = pitch * kDeg, y = yaw * kDeg;
    Vec a = {v[0], v[1] * std::cos(r) - v[2] * std::sin(r), v[1] * std::sin(r) + v[2] * std::cos(r)};
    Vec b = {a[0] * std::cos(p) + a[2] * std::sin(p), a[1], -a[0] * std::sin(p) + a[2] * std::cos(p)};
    return {b[0] * std::cos(y) - b[1] * std::sin(y), b[0] * std::sin(y) + b[1] * std::cos(y), b[2]};
}

// ---- the mesh every writer takes ----

struct MeshVertex {
    int s, t;  // skin texel
};

// `tris` holds indices into `verts`, and a frame's `pos` and `normal` run parallel to `verts`. The
// writers rely on these lengths agreeing and do not check them.
struct Mesh {
    std::string name;
    int skinwidth = 0, skinheight = 0;
    std::vector<Image> skins;          // all skinwidth x skinheight
    std::vector<MeshVertex> verts;
    std::vector<std::array<int, 3>> tris;
    struct Frame {
        std::string name;
        std::vector<Vec> pos, normal;
    };
    std::vector<Frame> frames;
    int flags = 0, synctype = 0;
    std::string md2_skin;  // MD2 only: the skin image's name
};

// Packs positions into bytes with one scale and origin for the whole model, so the bounds are
// taken over all frames before anything is written.
std::string WriteMdl(const Mesh& m) {
    Vec lo = {1e9, 1e9, 1e9}, hi = {-1e9, -1e9, -1e9};
    for (const auto& f : m.frames)
        for (const Vec& p : f.pos)
            for (int k = 0; k < 3; ++k) {
                lo[static_cast<size_t>(k)] = std::min(lo[static_cast<size_t>(k)], p[static_cast<size_t>(k)]);
                hi[static_cast<size_t>(k)] = std::max(hi[static_cast<size_t>(k)], p[static_cast<size_t>(k)]);
            }
    Vec scale;
    double radius = 0;
    for (size_t k = 0; k < 3; ++k) {
        // 255 steps span the extent of each axis. The floor keeps the scale above zero when a
        // model is flat along an axis, as it is divided by further down.
        scale[k] = std::max(1e-3, (hi[k] - lo[k]) / 255.0);
        radius = std::max({radius, std::abs(lo[k]), std::abs(hi[k])});
    }
    std::string out = "ZKPO";
    PutLong(out, 6);
    for (size_t k = 0; k < 3; ++k) PutFloat(out, static_cast<float>(scale[k]));
    for (size_t k = 0; k < 3; ++k) PutFloat(out, static_cast<float>(lo[k]));
    // The largest absolute coordinate spans a cube about the origin, and sqrt(3) reaches its
    // corner: a coordinate of 10 gives a radius of about 17.3.
    PutFloat(out, static_cast<float>(radius * std::sqrt(3.0)));
    PutFloat(out, 0);
    PutFloat(out, 0);
    PutFloat(out, 22);  // eye position
    PutLong(out, static_cast<int32_t>(m.skins.size()));
    PutLong(out, m.skinwidth);
    PutLong(out, m.skinheight);
    PutLong(out, static_cast<int32_t>(m.verts.size()));
    PutLong(out, static_cast<int32_t>(m.tris.size()));
    PutLong(out, static_cast<int32_t>(m.frames.size()));
    PutLong(out, m.synctype);
    PutLong(out, m.flags);
    // The mean of the three extents: 30, 20 and 10 give 20.
    PutFloat(out, static_cast<float>((hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2]) / 3));
    for (const Image& skin : m.skins) {
        PutLong(out, 0);
        out.append(reinterpret_cast<const char*>(skin.px.data()), skin.px.size());
    }
    for (const MeshVertex& v : m.verts) {
        // The seam flag of the MDL layout. It stays zero because facets do not share vertices, so
        // each vertex has a single place on the skin.
        PutLong(out, 0);
        PutLong(out, v.s);
        PutLong(out, v.t);
    }
    for (const auto& t : m.tris) {
        PutLong(out, 1);
        for (int k = 0; k < 3; ++k) PutLong(out, t[static_cast<size_t>(k)]);
    }
    for (const auto& f : m.frames) {
        // Collected apart from `out` because the frame's bounding box comes before its vertices in
        // the file and is known only after the loop.
        std::string verts;
        // Both start at the opposite end of the range, so the first vertex replaces them.
        int bmin[3] = {255, 255, 255}, bmax[3] = {0, 0, 0};
        for (size_t i = 0; i < f.pos.size(); ++i) {
            for (size_t k = 0; k < 3; ++k) {
                // With lo = -10 and hi = 41 the scale is 0.2, and a coordinate of 0 is stored as
                // 50. The reader gets it back as 50 * 0.2 - 10. Rounding to nearest halves the
                // worst error that truncation would give.
                int q = std::clamp(static_cast<int>(std::lround((f.pos[i][k] - lo[k]) / scale[k])), 0, 255);
                bmin[k] = std::min(bmin[k], q);
                bmax[k] = std::max(bmax[k], q);
                verts += static_cast<char>(q);
            }
            verts += static_cast<char>(NearestNormal(f.normal[i]));
        }
        PutLong(out, 0);
        for (int k = 0; k < 3; ++k) out += static_cast<char>(bmin[k]);
        // Box corners share the four-byte layout of a vertex; this byte fills the place of the
        // normal index.
        out += '\0';
        for (int k = 0; k < 3; ++k) out += static_cast<char>(bmax[k]);
        out += '\0';
        PutName(out, f.name, 16);
        out += verts;
    }
    return out;
}

// MD2: header of 17 words, skin names, texture coordinates, triangles, frames,
// then a command list of one three-vertex strip per triangle.
std::string WriteMd2(const Mesh& m) {
    int nv = static_cast<int>(m.verts.size()), nt = static_cast<int>(m.tris.size()), nf = static_cast<int>(m.frames.size());
    // 40 bytes are six floats for scale and origin plus the 16-byte name; each vertex then takes
    // three position bytes and a normal index. A single box has 24 vertices, giving 136.
    int framesize = 40 + 4 * nv;
    // Every offset is the previous one plus the size of its block, so these lines must match the
    // write order below. For one box (24 vertices, 12 triangles): texture coordinates at 132,
    // triangles at 228, frames at 372.
    int ofs_skins = 68, ofs_st = ofs_skins + 64, ofs_tris = ofs_st + 4 * nv, ofs_frames = ofs_tris + 12 * nt;
    // A triangle takes one count and three groups of three words, ten in total, and one word ends
    // the list. One box with one frame has its commands at 508, 121 of them, and ends at byte 992.
    int ofs_cmds = ofs_frames + framesize * nf, numcmds = nt * (1 + 9) + 1;
    int end = ofs_cmds + 4 * numcmds;
    std::string out = "ZKP2";
    // These 16 values and the magic make up the 17 header words. nv appears twice because
    // positions and texture coordinates are numbered alike.
    for (int v : {8, m.skinwidth, m.skinheight, framesize, 1, nv, nv, nt, numcmds, nf, ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_cmds, end})
        PutLong(out, v);
    PutName(out, m.md2_skin, 64);
    for (const MeshVertex& v : m.verts) {
        PutShort(out, static_cast<int16_t>(v.s));
        PutShort(out, static_cast<int16_t>(v.t));
    }
    for (const auto& t : m.tris) {
        for (int k = 0; k < 3; ++k) PutShort(out, static_cast<int16_t>(t[static_cast<size_t>(k)]));
        // The second triple indexes the texture coordinates. It repeats the first because vertex i
        // uses coordinate i.
        for (int k = 0; k < 3; ++k) PutShort(out, static_cast<int16_t>(t[static_cast<size_t>(k)]));
    }
    for (const auto& f : m.frames) {
        // Unlike WriteMdl, the bounds are taken afresh for each frame, so a frame with a small
        // extent keeps finer steps.
        Vec lo = {1e9, 1e9, 1e9}, hi = {-1e9, -1e9, -1e9};
        for (const Vec& p : f.pos)
            for (size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        Vec scale;
        for (size_t k = 0; k < 3; ++k) scale[k] = std::max(1e-3, (hi[k] - lo[k]) / 255.0);
        for (size_t k = 0; k < 3; ++k) PutFloat(out, static_cast<float>(scale[k]));
        for (size_t k = 0; k < 3; ++k) PutFloat(out, static_cast<float>(lo[k]));
        PutName(out, f.name, 16);
        for (size_t i = 0; i < f.pos.size(); ++i) {
            for (size_t k = 0; k < 3; ++k)
                out += static_cast<char>(std::clamp(static_cast<int>(std::lround((f.pos[i][k] - lo[k]) / scale[k])), 0, 255));
            out += static_cast<char>(NearestNormal(f.normal[i]));
        }
    }
    for (const auto& t : m.tris) {
        PutLong(out, 3);
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = m.verts[static_cast<size_t>(t[static_cast<size_t>(k)])];
            // The half moves the point to the centre of its texel: texel 0 of a 128-wide skin
            // becomes 0.5 / 128 = 0.0039.
            PutFloat(out, (v.s + 0.5f) / static_cast<float>(m.skinwidth));
            PutFloat(out, (v.t + 0.5f) / static_cast<float>(m.skinheight));
            PutLong(out, t[static_cast<size_t>(k)]);
        }
    }
    // A count of zero ends the list; this is the extra word in numcmds.
    PutLong(out, 0);
    return out;
}

// ---- building meshes from part descriptions ----

struct Part {
    std::string name;
    std::string shape;  // box, cyl, ball, cone, spike
    int ramp = kGrey;
    // -1 means that the skin uses `ramp`. The index is the skin number, which limits a model to
    // four skins.
    int skin_ramp[4] = {-1, -1, -1, -1};  // per-skin ramp overrides
    bool glow = false;
    Vec centre{}, size{};
    Vec pivot{};
    // Without a pivot of its own a part turns about its centre. The flag is needed because (0, 0,
    // 0) is a valid pivot.
    bool has_pivot = false;
    Vec turn{};  // fixed pitch, yaw, roll of the shape (a cylinder lies along x with pitch 90)
    int sides = 8;
    // Base brightness, to which PaintCell adds the facet's shade, noise and pattern.
    double level = 9;
    std::string pattern = "plain";  // plain, panel, grain, face, stripe
};

// A default pose changes nothing, so parts that a frame does not mention stay where the
// description put them. Angles are in degrees.
struct Pose {
    double pitch = 0, yaw = 0, roll = 0;
    Vec move{};
};

struct ModelDef {
    std::string name;
    int skins = 1, flags = 0, synctype = 0;
    std::vector<Part> parts;
    // Frames keep the order of the text; the map inside goes from a part name, or "all", to its
    // pose.
    std::vector<std::pair<std::string, std::map<std::string, Pose>>> frames;
};

// A quad's or triangle's corners in the part's own space, with the face normal
// or per-corner normals, mapped to one cell of the skin.
struct Facet {
    // Three or four corners, clockwise from outside, with one normal for each corner.
    std::vector<Vec> p, n;
    int shade;  // brightness offset of the facet's cell
};

// Returns the part's surface about the origin at its final size. Neither `turn` nor `centre` is
// applied here; BuildMesh does both.
std::vector<Facet> Facets(const Part& part) {
    std::vector<Facet> out;
    Vec h = Mul(part.size, 0.5);
    if (part.shape == "box") {
        // Each face: four corners clockwise seen from outside.
        const int faces[6][4][3] = {
            {{1, -1, 1}, {1, 1, 1}, {1, 1, -1}, {1, -1, -1}},       // +x
            {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},   // -x
            {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}},       // +y
            {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},   // -y
            {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}},       // +z
            {{1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}}};  // -z
        const Vec normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        // Fixed lighting baked into the skin: the top is brightest, the underside darkest.
        const int shades[6] = {1, -1, 0, 0, 2, -3};
        for (int f = 0; f < 6; ++f) {
            Facet fc;
            for (int c = 0; c < 4; ++c) {
                fc.p.push_back({faces[f][c][0] * h[0], faces[f][c][1] * h[1], faces[f][c][2] * h[2]});
                fc.n.push_back(normals[f]);
            }
            fc.shade = shades[f];
            out.push_back(fc);
        }
        return out;
    }
    // Fewer than three sides would not enclose any volume.
    int n = std::max(3, part.sides);
    auto ring = [&](double z, double r, int i) {
        double a = 2 * 3.14159265358979 * i / n;
        return Vec{std::cos(a) * r, std::sin(a) * r, z};
    };
    if (part.shape == "cyl" || part.shape == "cone") {
        // Along z; the cone narrows to a point at the top.
        double rt = part.shape == "cone" ? 0.0 : 1.0;
        for (int i = 0; i < n; ++i) {
            Facet fc;
            // Corners at the bottom (a) and top (b) of one side. On a cone b0 and b1 meet at the
            // tip, so one of the quad's two triangles has no area and the other forms the visible
            // side.
            Vec a0 = ring(-h[2], 1, i), a1 = ring(-h[2], 1, i + 1), b0 = ring(h[2], rt, i), b1 = ring(h[2], rt, i + 1);
            // Scales x and y by their half sizes, which allows an oval section; z already has its
            // final value.
            auto sc = [&](Vec v) { return Vec{v[0] * h[0], v[1] * h[1], v[2]}; };
            fc.p = {sc(b1), sc(b0), sc(a0), sc(a1)};
            Vec n0 = Unit({std::cos(2 * 3.14159265358979 * i / n), std::sin(2 * 3.14159265358979 * i / n), part.shape == "cone" ? 0.5 : 0});
            Vec n1 = Unit({std::cos(2 * 3.14159265358979 * (i + 1) / n), std::sin(2 * 3.14159265358979 * (i + 1) / n), part.shape == "cone" ? 0.5 : 0});
            // Normals follow the corner angles, not the flat side, so neighbouring sides agree
            // along their shared edge and the curve looks smooth.
            fc.n = {n1, n0, n0, n1};
            // Alternating brightness makes the individual sides visible.
            fc.shade = (i % 2);
            out.push_back(fc);
        }
        // cap 0 closes the bottom. A cone has no second cap, as its top is a point.
        for (int cap = 0; cap < (part.shape == "cone" ? 1 : 2); ++cap) {
            double z = cap == 0 ? -h[2] : h[2];
            for (int i = 0; i < n; ++i) {
                Facet fc;
                Vec c = {0, 0, z}, a = ring(z, 1, i), b = ring(z, 1, i + 1);
                a = {a[0] * h[0], a[1] * h[1], z};
                b = {b[0] * h[0], b[1] * h[1], z};
                // The order of a and b is reversed between the caps because they face opposite
                // ways; otherwise one of them would be culled.
                if (cap == 0) fc.p = {c, a, b};
                else fc.p = {c, b, a};
                Vec nn = {0, 0, cap == 0 ? -1.0 : 1.0};
                fc.n = {nn, nn, nn};
                fc.shade = cap == 0 ? -3 : 2;
                out.push_back(fc);
            }
        }
        return out;
    }
    // ball (and spike: a ball stretched along x): latitude bands of quads.
    int bands = std::max(2, n / 2);
    // Eight sides give four bands and therefore 32 quads. At the poles two corners of a quad
    // coincide, leaving one of its triangles without area.
    for (int j = 0; j < bands; ++j)
        for (int i = 0; i < n; ++i) {
            auto pt = [&](int jj, int ii) {
                // Latitude runs from -90 degrees at jj = 0 to +90 at jj = bands.
                double lat = 3.14159265358979 * (static_cast<double>(jj) / bands - 0.5);
                double lon = 2 * 3.14159265358979 * ii / n;
                return Vec{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
            };
            Vec q[4] = {pt(j + 1, i + 1), pt(j + 1, i), pt(j, i), pt(j, i + 1)};
            Facet fc;
            for (const Vec& v : q) {
                fc.p.push_back({v[0] * h[0], v[1] * h[1], v[2] * h[2]});
                // The point is divided by the half sizes, not multiplied: on a stretched ball the
                // normal leans towards the short axis. The floor prevents a division by zero on a
                // flat part.
                fc.n.push_back(Unit({v[0] / std::max(1e-3, h[0]), v[1] / std::max(1e-3, h[1]), v[2] / std::max(1e-3, h[2])}));
            }
            fc.shade = j >= bands / 2 ? 1 : -1;
            out.push_back(fc);
        }
    return out;
}

// Paints one skin cell: the part's ramp, shaded per facet, with a pattern.
void PaintCell(Image& skin, int x0, int y0, int w, int h, const Part& part, int ramp, int shade, uint32_t seed) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The noise depends on the position within the whole skin, so cells of the same part
            // get different grain while repeated runs give the same one.
            double n = Hash01(static_cast<uint32_t>(x0 + x), static_cast<uint32_t>(y0 + y), seed);
            // A noise value of 0.5 leaves the brightness alone: level 9 with shade 2 stays 11.
            double level = part.level + shade + (n - 0.5) * 1.5;
            // A dark left and top edge against a light right and bottom edge gives a sunken look.
            // Two corner texels receive both changes, -3 + 2 = -1.
            if (part.pattern == "panel" && (x == 0 || y == 0)) level -= 3;
            if (part.pattern == "panel" && (x == w - 1 || y == h - 1)) level += 2;
            if (part.pattern == "grain") level += std::sin((y + n) * 1.7) * 1.2;
            // In an 8-texel cell the division yields 0, 0, 1, 1, 2, 2, 3, 3, so rows 2, 3, 6 and 7
            // are darkened.
            if (part.pattern == "stripe" && (y * 4 / std::max(1, h)) % 2) level -= 3;
            // In an 8 x 8 cell this sets just two dark texels, at (2, 3) and (5, 3). It assigns
            // the level, so shade and noise do not affect them.
            if (part.pattern == "face" && y > h / 3 && y < h / 2 && (x == w / 4 || x == w * 3 / 4 - 1)) level = 1;
            int c;
            // Glow is tested first and overrides the ramp, per-skin ones included. The result
            // stays within 224 to 239: level 9 gives 224 + 13 = 237.
            if (part.glow) c = 224 + std::clamp(static_cast<int>(level) + 4, 0, 15);
            else if (ramp == 1) c = 16 + std::clamp(static_cast<int>(level), 0, 15);   // shirt: 16-31 as is
            else if (ramp == 6) c = 96 + std::clamp(static_cast<int>(level), 0, 15);  // pants: 96-111 as is
            else c = Shade(ramp, static_cast<int>(level));
            skin.at(x0 + x, y0 + y) = static_cast<uint8_t>(c);
        }
}

// Turns a description into a mesh in three passes: collect the facets, paint a skin cell and emit
// vertices and triangles for each, then pose the corners once per frame. The passes walk `placed`
// in the same order, which keeps vertex i of a frame matched to verts[i].
Mesh BuildMesh(const ModelDef& def) {
    Mesh m;
    m.name = def.name;
    m.flags = def.flags;
    m.synctype = def.synctype;
    struct Placed {
        size_t part;
        Facet facet;
        int first_vert;
    };
    std::vector<Placed> placed;
    for (size_t p = 0; p < def.parts.size(); ++p)
        for (Facet f : Facets(def.parts[p])) {
            // The fixed turn is applied while the facet is still about the origin, so the shape
            // turns in place about its own centre. Normals turn along with the corners.
            const Vec& t = def.parts[p].turn;
            for (size_t c = 0; c < f.p.size(); ++c) {
                f.p[c] = Rotate(f.p[c], t[0], t[1], t[2]);
                f.n[c] = Rotate(f.n[c], t[0], t[1], t[2]);
            }
            placed.push_back({p, f, 0});
        }
    // Skin cells of 8 x 8 texels, 16 to a row of a 128-wide skin. Cell 0 stays
    // plain background: the loader flood-fills from the top-left texel, so that
    // corner must not belong to a painted face.
    const int cell = 8, per_row = 16;
    m.skinwidth = cell * per_row;
    // Rounds up, counting the spare cell 0: 15 facets fill one row of 16 cells, and 16 facets need
    // a second row.
    int rows = static_cast<int>((placed.size() + 1 + per_row - 1) / per_row);
    m.skinheight = std::max(8, rows * cell);
    // Cells that no facet uses, cell 0 among them, keep this background colour.
    for (int s = 0; s < def.skins; ++s) m.skins.emplace_back(m.skinwidth, m.skinheight, Shade(kGrey, 4));
    for (size_t i = 0; i < placed.size(); ++i) {
        Placed& pl = placed[i];
        const Part& part = def.parts[pl.part];
        // The + 1 skips cell 0: facet 0 is painted at (8, 0), and facet 15 starts the next row at
        // (0, 8).
        int cx = static_cast<int>((i + 1) % per_row) * cell, cy = static_cast<int>((i + 1) / per_row) * cell;
        for (int s = 0; s < def.skins; ++s) {
            // skin_ramp has four entries, so def.skins must not exceed 4; ParseModels enforces
            // that.
            int ramp = part.skin_ramp[s] >= 0 ? part.skin_ramp[s] : part.ramp;
            PaintCell(m.skins[static_cast<size_t>(s)], cx, cy, cell, cell, part, ramp, pl.facet.shade, Hash(static_cast<uint32_t>(pl.part), 7));
        }
        pl.first_vert = static_cast<int>(m.verts.size());
        size_t corners = pl.facet.p.size();
        // Corners map to the cell's corners (a triangle uses three of them).
        const int uv[4][2] = {{0, 0}, {cell - 1, 0}, {cell - 1, cell - 1}, {0, cell - 1}};
        // Corners use texels 0 and cell - 1, so a facet stays inside its own cell and does not
        // pick up the colour of a neighbour.
        for (size_t c = 0; c < corners; ++c) m.verts.push_back({cx + uv[c][0], cy + uv[c][1]});
        m.tris.push_back({pl.first_vert, pl.first_vert + 1, pl.first_vert + 2});
        // The quad is cut along the diagonal from corner 0 to corner 2, and both halves keep the
        // clockwise order.
        if (corners == 4) m.tris.push_back({pl.first_vert, pl.first_vert + 2, pl.first_vert + 3});
    }
    for (const auto& [fname, poses] : def.frames) {
        Mesh::Frame fr;
        fr.name = fname;
        // "all" turns the whole posed model about its origin, then moves it.
        Pose all;
        if (auto a = poses.find("all"); a != poses.end()) all = a->second;
        for (const Placed& pl : placed) {
            const Part& part = def.parts[pl.part];
            Pose pose;
            auto it = poses.find(part.name);
            if (it != poses.end()) pose = it->second;
            Vec pivot = part.has_pivot ? part.pivot : part.centre;
            for (size_t c = 0; c < pl.facet.p.size(); ++c) {
                Vec world = Add(pl.facet.p[c], part.centre);
                // The part turns about its pivot: shift the pivot to the origin, rotate, shift
                // back, then move. With centre (0, 0, 10), pivot (0, 0, 20) and pitch 90, the
                // centre swings to (-10, 0, 20).
                Vec rel = Rotate(Sub(world, pivot), pose.pitch, pose.yaw, pose.roll);
                Vec posed = Add(Add(rel, pivot), pose.move);
                fr.pos.push_back(Add(Rotate(posed, all.pitch, all.yaw, all.roll), all.move));
                // Normals are directions, so they take the same two rotations but no pivot or
                // move.
                fr.normal.push_back(Rotate(Rotate(pl.facet.n[c], pose.pitch, pose.yaw, pose.roll), all.pitch, all.yaw, all.roll));
            }
        }
        m.frames.push_back(fr);
    }
    return m;
}

// The position in the table is the ramp number. PaintCell tests for 1 and 6, so reordering the
// names would break shirt and pants. Unknown names give -1.
int RampByName(const std::string& s) {
    static const char* names[16] = {"grey", "shirt", "steel", "green", "red", "rust", "pants", "flesh",
                                    "purple", "pink", "sand", "olive", "yellow", "blue", "fire", "lights"};
    for (int i = 0; i < 16; ++i)
        if (s == names[i]) return i;
    return -1;
}

// Reads one statement per line; part and frame lines belong to the latest model line. Parsing
// stops at the first error, and `defs` may by then hold the models read so far.
bool ParseModels(const std::string& text, std::vector<ModelDef>* defs, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::istringstream w(line);
        std::string word;
        if (!(w >> word) || word.rfind("//", 0) == 0) continue;
        auto fail = [&](const std::string& why) {
            *error = "models.txt:" + std::to_string(line_no) + ": " + why;
            return false;
        };
        // Reads three numbers and fails if any of them is missing or malformed.
        auto vec = [&](Vec* v) { return static_cast<bool>(w >> (*v)[0] >> (*v)[1] >> (*v)[2]); };
        if (word == "model") {
            ModelDef d;
            if (!(w >> d.name)) return fail("expected: model NAME");
            while (w >> word) {
                // A bad value makes the condition false, so control falls through to the error
                // below; `continue` is reached after a good option.
                if (word == "skins" && w >> d.skins && d.skins >= 1 && d.skins <= 4) continue;
                if (word == "flags" && w >> d.flags) continue;
                if (word == "random") { d.synctype = 1; continue; }
                return fail("bad model option " + word);
            }
            defs->push_back(d);
            continue;
        }
        if (defs->empty()) return fail(word + " before any model");
        ModelDef& d = defs->back();
        if (word == "part") {
            Part p;
            std::string ramp;
            if (!(w >> p.name >> p.shape >> ramp) || !vec(&p.centre) || !vec(&p.size)) return fail("expected: part NAME SHAPE RAMP X Y Z SX SY SZ");
            if (p.shape != "box" && p.shape != "cyl" && p.shape != "cone" && p.shape != "ball") return fail("unknown shape " + p.shape);
            if (ramp == "glow") {
                // "glow" is not in the ramp table, so it has to be caught before RampByName would
                // reject it.
                p.glow = true;
                p.ramp = kFire;
            } else if ((p.ramp = RampByName(ramp)) < 0) return fail("unknown ramp " + ramp);
            while (w >> word) {
                std::string r;
                // Each branch reads its value inside the condition, so a missing or out-of-range
                // value also lands in the final error. "skin2 red" sets skin_ramp[2] to 4.
                if (word == "pivot" && vec(&p.pivot)) p.has_pivot = true;
                else if (word == "turn" && vec(&p.turn)) {}
                else if (word == "sides" && w >> p.sides && p.sides >= 3 && p.sides <= 32) {}
                else if (word == "level" && w >> p.level) {}
                else if (word == "pattern" && w >> p.pattern) {}
                else if (word.rfind("skin", 0) == 0 && word.size() == 5 && word[4] >= '0' && word[4] <= '3' && w >> r && RampByName(r) >= 0)
                    p.skin_ramp[word[4] - '0'] = RampByName(r);
                else return fail("bad part option " + word);
            }
            d.parts.push_back(p);
            continue;
        }
        if (word == "frame") {
            std::string fname;
            // 15 characters leave a closing zero byte in the 16-byte name field of both formats.
            if (!(w >> fname) || fname.size() > 15) return fail("expected: frame NAME (at most 15 characters)");
            std::map<std::string, Pose> poses;
            std::string part, op;
            while (w >> part >> op) {
                Pose& p = poses[part];
                double a = 0;
                // Angles add up when repeated, so pitch 20 and pitch 15 for one part make 35,
                // while a second move replaces the first.
                if (op == "pitch" && w >> a) p.pitch += a;
                else if (op == "yaw" && w >> a) p.yaw += a;
                else if (op == "roll" && w >> a) p.roll += a;
                else if (op == "move" && vec(&p.move)) {}
                else return fail("bad pose " + part + " " + op);
                bool known = part == "all";
                // Looks through the parts read so far, so a frame line must come after the parts
                // it poses.
                for (const Part& pp : d.parts) known |= pp.name == part;
                if (!known) return fail("no part named " + part);
            }
            d.frames.push_back({fname, poses});
            continue;
        }
        return fail("unknown line " + word);
    }
    // Checked after the last line, since parts and frames may follow a model line at any distance.
    // A text without models passes.
    for (const ModelDef& d : *defs)
        if (d.parts.empty() || d.frames.empty()) {
            *error = "models.txt: " + d.name + " needs parts and frames";
            return false;
        }
    return true;
}

// PCX version 5, run-length encoded, 8 bits per pixel, the palette at the end.
std::string Pcx(const Image& im) {
    std::string out(128, '\0');
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    auto put16 = [&](size_t at, int v) {
        out[at] = static_cast<char>(v & 0xff);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    // PCX stores the last column and row, not the size: a width of 128 is written as 127.
    put16(8, im.w - 1);
    put16(10, im.h - 1);
    put16(12, 72);
    put16(14, 72);
    out[65] = 1;
    // Bytes per row, rounded up to an even number: 7 becomes 8. The zero byte added after an odd
    // row below matches this.
    put16(66, im.w + (im.w & 1));
    put16(68, 1);
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w;) {
            int v = im.get(x, y), run = 1;
            while (x + run < im.w && run < 63 && im.get(x + run, y) == v) ++run;
            // A byte with both top bits set is read as a run count, so a lone pixel of 192 or more
            // also needs one: 200 becomes C1 C8. Five pixels of 20 become C5 14. The count has six
            // bits, hence the limit of 63.
            if (run > 1 || (v & 0xC0) == 0xC0) out += static_cast<char>(0xC0 | run);
            out += static_cast<char>(v);
            x += run;
        }
        if (im.w & 1) out += '\0';
    }
    // The byte 12 announces the palette that follows it at the end of the file.
    out += static_cast<char>(12);
    return out + PaletteBytes();
}

}  // namespace

bool BuildModels(const std::string& text, Files& out, std::string* error) {
    std::vector<ModelDef> defs;
    // The whole text is parsed before anything is built, so an error in it adds no files to `out`.
    if (!ParseModels(text, &defs, error)) return false;
    for (const ModelDef& d : defs) {
        Mesh m = BuildMesh(d);
        // The length test keeps the substring in range and requires something before the
        // extension.
        bool md2 = d.name.size() > 4 && d.name.compare(d.name.size() - 4, 4, ".md2") == 0;
        if (md2) {
            // MD2 skins are images named inside the file: a PCX beside the model.
            m.md2_skin = d.name.substr(0, d.name.size() - 4) + ".pcx";
            // An MD2 takes the first skin only; WriteMdl stores all of them inside the model.
            out[m.md2_skin] = Pcx(m.skins[0]);
            out[d.name] = WriteMd2(m);
        } else {
            out[d.name] = WriteMdl(m);
        }
    }
    return true;
}

}  // namespace art
