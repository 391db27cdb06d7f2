// Plane table and winding (convex polygon) operations shared by every phase of the map
// compiler, plus its message helpers.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <unordered_map>

#include "bsp.h"

namespace bsp {

bool g_verbose = false;

void Warning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("warning: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

// Ends the process with status 1 after printing, so code after a call to this does not run.
void Fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("error: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

// Adds no newline, unlike Warning and Fatal, so the format string has to bring its own.
void Verbose(const char *fmt, ...) {
    if (!g_verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

// ---- plane table ----

namespace {

constexpr double kNormalEpsilon = 0.00001;
constexpr double kDistEpsilon = 0.01;

// Planes are stored in opposite pairs: the canonical one at an even index, its negation right
// after it. Flipping a plane is therefore planenum ^ 1, and only the even index goes into by_dist.
struct PlaneTable {
    std::vector<Plane> planes;
    std::unordered_multimap<int64_t, int> by_dist;  // rounded dist -> even index
};
PlaneTable g_planes;

// The exact comparisons with 1.0 rely on SnapPlane having run first. For sloped normals a tie goes
// to the earlier axis, so (0.707, 0.707, 0) gives 3.
int PlaneTypeFor(Vec3 n) {
    if (n.x == 1.0 || n.x == -1.0) return 0;
    if (n.y == 1.0 || n.y == -1.0) return 1;
    if (n.z == 1.0 || n.z == -1.0) return 2;
    double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az) return 3;
    if (ay >= ax && ay >= az) return 4;
    return 5;
}

// Snaps nearly axial normals and nearly integral distances so that planes made from
// slightly different points compare equal.
void SnapPlane(Vec3 &n, double &d) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(n[i] - 1) < kNormalEpsilon) {
            n = {0, 0, 0};
            n[i] = 1;
            break;
        }
        if (std::fabs(n[i] + 1) < kNormalEpsilon) {
            n = {0, 0, 0};
            n[i] = -1;
            break;
        }
    }
    double r = std::round(d);
    // With the 0.01 tolerance 63.995 becomes 64, while 63.98 stays as it is.
    if (std::fabs(d - r) < kDistEpsilon) d = r;
}

// Of a plane and its negation, the one whose dominant component is positive is canonical.
bool IsCanonical(Vec3 n) {
    int t = PlaneTypeFor(n);
    if (t < 3) return n[t] > 0;
    return n[t - 3] > 0;
}

}  // namespace

// Plane numbers and references handed out earlier no longer mean anything after this.
void ResetPlanes() { g_planes = PlaneTable(); }

// Returns the number of a matching plane or adds a new pair. Normal (-1, 0, 0) with distance -64
// is looked up as (1, 0, 0) with 64, and the odd index of that pair comes back.
int FindPlane(Vec3 normal, double dist) {
    SnapPlane(normal, dist);
    bool flip = !IsCanonical(normal);
    if (flip) {
        normal = -normal;
        dist = -dist;
    }
    int64_t key = (int64_t)std::floor(dist + 0.5);
    // Nearly equal distances can round to different keys: 10.495 goes to 10 and 10.502 to 11. The
    // neighbouring buckets are searched too, or such a plane would be stored twice.
    for (int64_t k = key - 1; k <= key + 1; k++) {
        auto range = g_planes.by_dist.equal_range(k);
        for (auto it = range.first; it != range.second; ++it) {
            const Plane &p = g_planes.planes[it->second];
            if (std::fabs(p.dist - dist) < kDistEpsilon &&
                std::fabs(p.normal.x - normal.x) < kNormalEpsilon &&
                std::fabs(p.normal.y - normal.y) < kNormalEpsilon &&
                std::fabs(p.normal.z - normal.z) < kNormalEpsilon)
                return it->second + (flip ? 1 : 0);
        }
    }
    int index = (int)g_planes.planes.size();
    Plane p;
    p.normal = normal;
    p.dist = dist;
    p.type = PlaneTypeFor(normal);
    g_planes.planes.push_back(p);
    Plane q = p;
    q.normal = -normal;
    q.dist = -dist;
    g_planes.planes.push_back(q);
    g_planes.by_dist.emplace(key, index);
    return index + (flip ? 1 : 0);
}

// The reference points into a growing vector, so a later FindPlane that adds a pair can leave it
// dangling. The index is not range checked.
const Plane &GetPlane(int planenum) { return g_planes.planes[planenum]; }
int NumPlanes() { return (int)g_planes.planes.size(); }

// ---- windings ----

Winding BaseWinding(const Plane &p) {
    // The axis closest to the normal is replaced by the up vector of the winding.
    int best = 0;
    double max = -1;
    for (int i = 0; i < 3; i++) {
        double v = std::fabs(p.normal[i]);
        if (v > max) {
            max = v;
            best = i;
        }
    }
    Vec3 up = {0, 0, 0};
    if (best == 2)
        up.x = 1;
    else
        up.z = 1;
    double v = Dot(up, p.normal);
    // Removing the part of up along the normal lays it in the plane. For normal (0.6, 0, 0.8), up
    // starts as x and ends as (0.8, 0, -0.6).
    up = Normalize(up - p.normal * v);
    Vec3 org = p.normal * p.dist;
    Vec3 right = Cross(up, p.normal);
    up = up * kWorldExtent;
    right = right * kWorldExtent;
    // The corners run clockwise seen from the front, the order the other winding code expects.
    return {org - right + up, org + right + up, org + right - up, org - right - up};
}

// Cuts w by the plane into the part in front and the part behind. The outputs are cleared before w
// is read, so neither may be the same object as w.
void SplitWinding(const Winding &w, Vec3 normal, double dist, double epsilon, Winding &front,
                  Winding &back) {
    front.clear();
    back.clear();
    size_t n = w.size();
    if (n == 0) return;
    double dists[72];
    int sides[72];
    std::vector<double> dbig;
    std::vector<int> sbig;
    double *d = dists;
    int *s = sides;
    // One extra entry repeats the first corner, so the loop below can read i + 1 without wrapping.
    // Windings of more than 71 points use the heap.
    if (n + 1 > 72) {
        dbig.resize(n + 1);
        sbig.resize(n + 1);
        d = dbig.data();
        s = sbig.data();
    }
    int counts[3] = {0, 0, 0};
    for (size_t i = 0; i < n; i++) {
        d[i] = Dot(w[i], normal) - dist;
        s[i] = d[i] > epsilon ? 0 : (d[i] < -epsilon ? 1 : 2);
        counts[s[i]]++;
    }
    d[n] = d[0];
    s[n] = s[0];
    // A clockwise winding has a cross product opposite to its own normal, hence the test for <= 0
    // below.
    if (!counts[0] && !counts[1]) {
        // On the plane: it goes to the side its own normal faces.
        if (Dot(Cross(w[1] - w[0], w[2] - w[0]), normal) <= 0)
            front = w;
        else
            back = w;
        return;
    }
    if (!counts[0]) {
        back = w;
        return;
    }
    if (!counts[1]) {
        front = w;
        return;
    }
    front.reserve(n + 4);
    back.reserve(n + 4);
    for (size_t i = 0; i < n; i++) {
        const Vec3 &p1 = w[i];
        if (s[i] == 2) {
            front.push_back(p1);
            back.push_back(p1);
            continue;
        }
        if (s[i] == 0)
            front.push_back(p1);
        else
            back.push_back(p1);
        // A next corner on the plane is added to both parts on its own turn, so adding a crossing
        // here would duplicate it.
        if (s[i + 1] == 2 || s[i + 1] == s[i]) continue;
        const Vec3 &p2 = w[(i + 1) % n];
        // Distances of 6 and -2 give 6 / 8, so the cut lies three quarters of the way to p2. The
        // signs differ here, so the divisor cannot be zero.
        double dot = d[i] / (d[i] - d[i + 1]);
        Vec3 mid;
        for (int j = 0; j < 3; j++) {
            // On axial planes the coordinate is set exactly, which keeps rounding errors from
            // building up over repeated cuts.
            if (normal[j] == 1)
                mid[j] = dist;
            else if (normal[j] == -1)
                mid[j] = -dist;
            else
                mid[j] = p1[j] + dot * (p2[j] - p1[j]);
        }
        front.push_back(mid);
        back.push_back(mid);
    }
    if (front.size() < 3) front.clear();
    if (back.size() < 3) back.clear();
}

// Keeps the part in front. The sides are counted here first because a winding lying on the plane
// must be kept whole, whereas SplitWinding could put it in back.
Winding ClipWinding(const Winding &w, Vec3 normal, double dist, double epsilon) {
    Winding front, back;
    size_t n = w.size();
    if (n == 0) return {};
    int counts[3] = {0, 0, 0};
    for (size_t i = 0; i < n; i++) {
        double d = Dot(w[i], normal) - dist;
        counts[d > epsilon ? 0 : (d < -epsilon ? 1 : 2)]++;
    }
    if (!counts[1]) return w;     // nothing behind: keep all (also when on the plane)
    if (!counts[0]) return {};    // nothing in front
    SplitWinding(w, normal, dist, epsilon, front, back);
    return front;
}

// Sums a fan of triangles from the first corner, which is right for convex windings; fewer than
// three points give 0.
double WindingArea(const Winding &w) {
    double total = 0;
    for (size_t i = 2; i < w.size(); i++)
        total += 0.5 * Length(Cross(w[i - 1] - w[0], w[i] - w[0]));
    return total;
}

// This is the average of the corners, not the centroid of the area, but it still lies within a
// convex winding.
Vec3 WindingCenter(const Winding &w) {
    Vec3 c;
    for (const Vec3 &p : w) c = c + p;
    return w.empty() ? c : c * (1.0 / (double)w.size());
}

// Returns 1 for in front, -1 for behind, 2 for crossing the plane, and 0 when no point is farther
// than epsilon from it, which includes an empty winding.
int WindingSide(const Winding &w, Vec3 normal, double dist, double epsilon) {
    bool front = false, back = false;
    for (const Vec3 &p : w) {
        double d = Dot(p, normal) - dist;
        if (d > epsilon)
            front = true;
        else if (d < -epsilon)
            back = true;
    }
    if (front && back) return 2;
    if (front) return 1;
    if (back) return -1;
    return 0;
}

}  // namespace bsp
