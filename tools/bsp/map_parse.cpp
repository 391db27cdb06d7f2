// Reads the text map format that level editors save: entities of "key" "value" pairs and
// convex brushes whose faces are three points, a texture and its alignment (offsets,
// rotation, scale, or explicit texture axes). Owns texture-info creation and contents
// from texture names. Malformed text is reported as "file:line: message".
#include <algorithm>
#include <cctype>
#include <cstring>

#include "bsp.h"

namespace bsp {

// Orders by texture, then flags, then the raw bytes of the vectors. The byte order has no numeric
// meaning; it only has to be consistent, and it treats 0.0 and -0.0 as different.
bool TexInfo::operator<(const TexInfo &o) const {
    if (miptex != o.miptex) return miptex < o.miptex;
    if (flags != o.flags) return flags < o.flags;
    return std::memcmp(vecs, o.vecs, sizeof(vecs)) < 0;
}

// A missing key gives "" and not null, so callers can dereference or compare the result directly,
// but can't tell a missing key from an empty value. The pointer refers to the stored string and
// may dangle after Set.
const char *Entity::Value(const char *key) const {
    for (const auto &kv : keys)
        if (kv.first == key) return kv.second.c_str();
    return "";
}

// Replaces the value in place, so a key given twice keeps its first position and its last value.
// Order matters because the entity text is written from this list.
void Entity::Set(const char *key, const std::string &value) {
    for (auto &kv : keys)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    keys.emplace_back(key, value);
}

static bool StartsWithNoCase(const std::string &s, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[i]) != std::tolower((unsigned char)prefix[i]))
            return false;
    return true;
}

// Matches by prefix, ignoring case, so "CLIP2" counts as clip. The lava and slime tests must stay
// above the general '*' test, or "*lava1" would come out as water. An empty name is solid.
int ContentsForTexture(const std::string &name) {
    if (StartsWithNoCase(name, "clip")) return kContentsClip;
    if (StartsWithNoCase(name, "sky")) return bspfile::CONTENTS_SKY;
    if (StartsWithNoCase(name, "*lava")) return bspfile::CONTENTS_LAVA;
    if (StartsWithNoCase(name, "*slime")) return bspfile::CONTENTS_SLIME;
    if (!name.empty() && (name[0] == '*' || name[0] == '!')) return bspfile::CONTENTS_WATER;
    return bspfile::CONTENTS_SOLID;
}

namespace {

struct Lexer {
    // References, not copies: both strings must outlive the lexer.
    const std::string &file;
    const std::string &text;
    size_t pos = 0;
    // The line that pos is on. Code that rewinds pos must restore this with it, or later messages
    // would count some newlines twice.
    int line = 1;
    // The line on which the latest token starts. It is used in error messages and to tell whether
    // tokens share a line.
    int token_line = 1;
    std::string token;
    // Set when the token came from a quoted string, since the quotes themselves are stripped.
    // ParseMap uses it to insist on quoted keys and values.
    bool quoted = false;

    Lexer(const std::string &f, const std::string &t) : file(f), text(t) {}

    [[noreturn]] void Error(const std::string &msg) const {
        throw ParseError{file + ":" + std::to_string(token_line) + ": " + msg};
    }

    // Next token; false at the end of the text.
    bool Next() {
        // Repeats because white space may follow a comment and another comment may follow that. A
        // comment is recognised only where a token could start, so "a//b" is a single word.
        for (;;) {
            while (pos < text.size() && std::isspace((unsigned char)text[pos])) {
                if (text[pos] == '\n') line++;
                pos++;
            }
            if (pos + 1 < text.size() && text[pos] == '/' && text[pos + 1] == '/') {
                while (pos < text.size() && text[pos] != '\n') pos++;
                continue;
            }
            break;
        }
        token_line = line;
        token.clear();
        quoted = false;
        if (pos >= text.size()) return false;
        char c = text[pos];
        if (c == '"') {
            quoted = true;
            pos++;
            while (pos < text.size() && text[pos] != '"') {
                // Catches a missing closing quote at the end of its own line, before the string
                // can swallow the lines that follow.
                if (text[pos] == '\n') Error("newline inside a quoted string");
                token += text[pos++];
            }
            if (pos >= text.size()) Error("unterminated quoted string");
            pos++;
            return true;
        }
        // Brackets are tokens by themselves and need no space around them: "(16" gives "(" and
        // then "16".
        if (std::strchr("{}()[]", c)) {
            token = c;
            pos++;
            return true;
        }
        // The first character is already known to be neither space, quote nor bracket, so at least
        // one is consumed and the lexer moves on.
        while (pos < text.size() && !std::isspace((unsigned char)text[pos]) &&
               !std::strchr("{}()[]\"", text[pos]))
            token += text[pos++];
        return true;
    }

    // A word up to the next white space, braces included (texture names like "{fence").
    bool NextWord() {
        // Unlike Next, this doesn't skip comments or split at brackets, so it fits only where a
        // texture name is due.
        while (pos < text.size() && std::isspace((unsigned char)text[pos])) {
            if (text[pos] == '\n') line++;
            pos++;
        }
        token_line = line;
        token.clear();
        quoted = false;
        if (pos >= text.size()) return false;
        while (pos < text.size() && !std::isspace((unsigned char)text[pos])) token += text[pos++];
        return true;
    }

    void Expect(const char *what) {
        if (!Next()) Error(std::string("unexpected end of file, expected '") + what + "'");
        if (token != what) Error("expected '" + std::string(what) + "', found '" + token + "'");
    }

    double Number() {
        if (!Next()) Error("unexpected end of file, expected a number");
        char *end = nullptr;
        // The whole token has to be a number: "12x" fails because end stops at the x. "nan", "inf"
        // and values that overflow, such as 1e999, fail the isfinite test.
        double v = std::strtod(token.c_str(), &end);
        if (token.empty() || *end != '\0' || !std::isfinite(v))
            Error("expected a number, found '" + token + "'");
        return v;
    }
};

// Default texture axes for a face, picked by the normal: floor, ceiling, walls.
const Vec3 kBaseAxis[18] = {
    {0, 0, 1},  {1, 0, 0}, {0, -1, 0},  // floor
    {0, 0, -1}, {1, 0, 0}, {0, -1, 0},  // ceiling
    {1, 0, 0},  {0, 1, 0}, {0, 0, -1},  // west wall
    {-1, 0, 0}, {0, 1, 0}, {0, 0, -1},  // east wall
    {0, 1, 0},  {1, 0, 0}, {0, 0, -1},  // south wall
    {0, -1, 0}, {1, 0, 0}, {0, 0, -1},  // north wall
};

void TextureAxisFromPlane(Vec3 normal, Vec3 &xv, Vec3 &yv) {
    double best = 0;
    int bestaxis = 0;
    for (int i = 0; i < 6; i++) {
        double dot = Dot(normal, kBaseAxis[i * 3]);
        // Strictly greater, so a tie goes to the earlier row. A face sloping at exactly 45 degrees
        // between up and +x has equal products for both and takes the floor axes.
        if (dot > best) {
            best = dot;
            bestaxis = i;
        }
    }
    xv = kBaseAxis[bestaxis * 3 + 1];
    yv = kBaseAxis[bestaxis * 3 + 2];
}

int FindMiptex(MapData &map, const std::string &name) {
    // Equal length plus a matching prefix makes a full comparison that ignores case. "Brick1" and
    // "BRICK1" share one entry, which keeps the spelling seen first.
    for (size_t i = 0; i < map.textures.size(); i++)
        if (StartsWithNoCase(map.textures[i], name.c_str()) && map.textures[i].size() == name.size())
            return (int)i;
    map.textures.push_back(name);
    return (int)map.textures.size() - 1;
}

// Faces with identical alignment share one entry. The match is exact to the byte, so values that
// differ by rounding get entries of their own.
int FindTexinfo(MapData &map, const TexInfo &ti) {
    for (size_t i = 0; i < map.texinfos.size(); i++) {
        const TexInfo &o = map.texinfos[i];
        if (o.miptex == ti.miptex && o.flags == ti.flags &&
            std::memcmp(o.vecs, ti.vecs, sizeof(ti.vecs)) == 0)
            return (int)i;
    }
    map.texinfos.push_back(ti);
    return (int)map.texinfos.size() - 1;
}

// Called with the opening brace already read; it consumes everything through the closing one. Bad
// syntax throws, while a degenerate face or brush is dropped with a warning. A dropped brush still
// leaves the textures and alignments of its accepted faces in map.
void ParseBrush(Lexer &lx, MapData &map, Entity &e, int entnum) {
    MapBrush b;
    b.line = lx.token_line;
    b.entity = entnum;
    b.contents = bspfile::CONTENTS_SOLID;
    for (;;) {
        if (!lx.Next()) lx.Error("unexpected end of file inside a brush");
        if (lx.token == "}") break;
        if (lx.token != "(") lx.Error("expected '(' or '}' in a brush, found '" + lx.token + "'");
        int faceline = lx.token_line;
        Vec3 pts[3];
        for (int i = 0; i < 3; i++) {
            // The first "(" was already read by the loop above, so one is expected only before the
            // second and third points.
            if (i) lx.Expect("(");
            for (int j = 0; j < 3; j++) pts[i][j] = lx.Number();
            lx.Expect(")");
        }
        // The name must be on the line where the face began. As lines only increase, this also
        // forces the three points onto that line.
        if (!lx.NextWord() || lx.token_line != faceline || lx.token == "}" || lx.token[0] == '(' ||
            lx.token[0] == '"')
            lx.Error("expected a texture name");
        std::string texname = lx.token;
        if (texname.size() > 15) {
            Warning("%s:%d: texture name '%s' is longer than 15 characters, cut", lx.file.c_str(),
                    faceline, texname.c_str());
            // Cut before the lookup, so two long names that agree in their first 15 characters
            // become the same texture.
            texname.resize(15);
        }
        // Alignment: either "offs offt rot sx sy" or "[ux uy uz offs] [vx vy vz offt] rot sx sy".
        Vec3 axis[2];
        double shift[2], rotate, scale[2];
        bool explicit_axes = false;
        // Looks one token ahead to choose between the two forms. If it isn't "[", position and
        // line go back and the token is read again as a number. At the end of the text the token
        // is empty, so Number reports it.
        size_t save_pos = lx.pos;
        int save_line = lx.line;
        lx.Next();
        if (lx.token == "[") {
            explicit_axes = true;
            for (int a = 0; a < 2; a++) {
                if (a) lx.Expect("[");
                for (int j = 0; j < 3; j++) axis[a][j] = lx.Number();
                shift[a] = lx.Number();
                lx.Expect("]");
            }
        } else {
            lx.pos = save_pos;
            lx.line = save_line;
            shift[0] = lx.Number();
            shift[1] = lx.Number();
        }
        rotate = lx.Number();
        scale[0] = lx.Number();
        scale[1] = lx.Number();
        // Some editors append surface flags: up to three more numbers on the same line.
        for (int extra = 0; extra < 3; extra++) {
            // The flags are read and discarded. The token that ends them is usually the "(" of the
            // next face or the closing brace, so it is put back for the outer loop. The line test
            // keeps numbers on a later line from being taken as flags.
            size_t p = lx.pos;
            int l = lx.line;
            if (!lx.Next()) break;
            char *end = nullptr;
            std::strtod(lx.token.c_str(), &end);
            if (lx.token_line != faceline || lx.quoted || *end != '\0' || lx.token.empty()) {
                lx.pos = p;
                lx.line = l;
                break;
            }
        }

        // The normal points to the side from which the three points run clockwise. Points (0,0,0),
        // (0,1,0), (1,0,0) give t1 = (0,-1,0) and t2 = (1,-1,0), whose cross product is (0,0,1).
        Vec3 t1 = pts[0] - pts[1], t2 = pts[2] - pts[1];
        Vec3 normal = Cross(t1, t2);
        // Tested before normalising, which would divide by a length near zero. The whole face has
        // been read by now, so the loop carries on with the next one.
        if (Length(normal) < 1e-6) {
            Warning("%s:%d: brush face with collinear points, dropped", lx.file.c_str(), faceline);
            continue;
        }
        normal = Normalize(normal);
        double dist = Dot(pts[1], normal);
        MapSide side;
        side.line = faceline;
        side.texture = texname;
        side.planenum = FindPlane(normal, dist);
        bool dup = false;
        // Compares plane numbers, not points, so two faces given by different points on one plane
        // are duplicates. The first is kept. This comes before FindMiptex, so a dropped face
        // registers no texture.
        for (const MapSide &s : b.sides)
            if (s.planenum == side.planenum) dup = true;
        if (dup) {
            Warning("%s:%d: brush has a duplicate plane, face dropped", lx.file.c_str(), faceline);
            continue;
        }
        // Plane numbers come in pairs that differ in the lowest bit, one for each facing, so ^ 1
        // gives the opposite plane: 6 and 7 belong together. A brush holding both would have no
        // thickness, and the map is refused.
        for (const MapSide &s : b.sides)
            if (s.planenum == (side.planenum ^ 1))
                lx.Error("brush has two opposite faces on the same plane");

        TexInfo ti{};
        ti.miptex = FindMiptex(map, texname);
        int contents = ContentsForTexture(texname);
        ti.flags = (contents == bspfile::CONTENTS_SKY || contents == bspfile::CONTENTS_WATER ||
                    contents == bspfile::CONTENTS_SLIME || contents == bspfile::CONTENTS_LAVA)
                       ? bspfile::TEX_SPECIAL
                       : 0;
        // A zero scale is read as 1, since the axes are divided by it below.
        for (int a = 0; a < 2; a++)
            if (scale[a] == 0) scale[a] = 1;
        // With explicit axes the rotation is read but not applied; the axes are taken as they
        // stand. The shift isn't divided by the scale in either form: axis (1,0,0), scale 2 and
        // shift 16 put x = 64 at 64 / 2 + 16 = 48.
        if (explicit_axes) {
            for (int a = 0; a < 2; a++) {
                for (int j = 0; j < 3; j++) ti.vecs[a][j] = (float)(axis[a][j] / scale[a]);
                ti.vecs[a][3] = (float)shift[a];
            }
        } else {
            Vec3 vecs[2];
            TextureAxisFromPlane(normal, vecs[0], vecs[1]);
            double sinv, cosv;
            // Right angles use exact values because sin and cos of a rounded pi leave tiny
            // remainders, which would tilt the axes and defeat the byte comparison in FindTexinfo.
            if (rotate == 0) {
                sinv = 0;
                cosv = 1;
            } else if (rotate == 90) {
                sinv = 1;
                cosv = 0;
            } else if (rotate == 180) {
                sinv = 0;
                cosv = -1;
            } else if (rotate == 270) {
                sinv = -1;
                cosv = 0;
            } else {
                double ang = rotate / 180.0 * M_PI;
                sinv = std::sin(ang);
                cosv = std::cos(ang);
            }
            // Finds the one nonzero component of each base axis. Those two components span the
            // plane in which the rotation turns.
            int sv = vecs[0].x != 0 ? 0 : (vecs[0].y != 0 ? 1 : 2);
            int tv = vecs[1].x != 0 ? 0 : (vecs[1].y != 0 ? 1 : 2);
            for (int a = 0; a < 2; a++) {
                // Both results are computed before either is stored, as each needs both old
                // components. For a floor turned by 90, (1,0,0) becomes (0,1,0) and (0,-1,0)
                // becomes (1,0,0).
                double ns = cosv * vecs[a][sv] - sinv * vecs[a][tv];
                double nt = sinv * vecs[a][sv] + cosv * vecs[a][tv];
                vecs[a][sv] = ns;
                vecs[a][tv] = nt;
            }
            for (int a = 0; a < 2; a++) {
                for (int j = 0; j < 3; j++) ti.vecs[a][j] = (float)(vecs[a][j] / scale[a]);
                ti.vecs[a][3] = (float)shift[a];
            }
        }
        side.texinfo = FindTexinfo(map, ti);
        b.sides.push_back(side);
    }
    // Brush contents: the first special texture on any face decides.
    int best = bspfile::CONTENTS_SOLID;
    // Goes through the kept faces in file order. A brush with a brick face first and a "*water"
    // face second is water as a whole, and "clip" counts as special here too.
    for (const MapSide &s : b.sides) {
        int c = ContentsForTexture(s.texture);
        if (c != bspfile::CONTENTS_SOLID) {
            best = c;
            break;
        }
    }
    b.contents = best;
    // Four planes are the fewest that can enclose a volume. The count is taken after bad and
    // duplicate faces were dropped, so a brush with four faces in the file can still end here.
    if (b.sides.size() < 4) {
        Warning("%s:%d: brush with fewer than 4 faces, dropped", lx.file.c_str(), b.line);
        return;
    }
    e.brushes.push_back(std::move(b));
}

}  // namespace

// Appends to map as it goes, so after a ParseError the map is partly filled and shouldn't be used.
void ParseMap(const std::string &filename, const std::string &text, MapData &map) {
    Lexer lx(filename, text);
    while (lx.Next()) {
        if (lx.token != "{") lx.Error("expected '{' to open an entity, found '" + lx.token + "'");
        Entity e;
        e.line = lx.token_line;
        // The index this entity will have if it is kept. A func_detail entity isn't, so the entity
        // after it gets the same number.
        int entnum = (int)map.entities.size();
        for (;;) {
            if (!lx.Next()) lx.Error("unexpected end of file inside an entity");
            if (lx.token == "}") break;
            if (lx.token == "{") {
                ParseBrush(lx, map, e, entnum);
                continue;
            }
            if (!lx.quoted) lx.Error("expected a quoted key, found '" + lx.token + "'");
            std::string key = lx.token;
            if (!lx.Next() || !lx.quoted) lx.Error("expected a quoted value after key \"" + key + "\"");
            while (!key.empty() && key.back() == ' ') key.pop_back();
            // Measured after trailing spaces are trimmed; a key of exactly 31 characters passes.
            if (key.size() > 31) lx.Error("key \"" + key + "\" is longer than 31 characters");
            if (lx.token.size() > 1023) lx.Error("value of \"" + key + "\" is longer than 1023 characters");
            e.Set(key.c_str(), lx.token);
        }
        const char *org = e.Value("origin");
        if (*org) {
            double v[3];
            // Needs three numbers and ignores what follows them. Otherwise the entity is kept with
            // has_origin not set here, and the text of the key is left as it was.
            if (std::sscanf(org, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3) {
                e.origin = {v[0], v[1], v[2]};
                e.has_origin = true;
            } else {
                Warning("%s:%d: bad origin \"%s\"", filename.c_str(), e.line, org);
            }
        }
        // Needs the world to exist already. A func_detail that comes first is kept as entity 0 and
        // then fails the worldspawn test below.
        if (std::strcmp(e.Value("classname"), "func_detail") == 0 && !map.entities.empty()) {
            // Detail brushes belong to the world; the entity itself is not kept.
            for (MapBrush &b : e.brushes) {
                b.detail = true;
                // Replaces the number given by ParseBrush, which would otherwise refer to
                // whichever entity is stored next.
                b.entity = 0;
                map.entities[0].brushes.push_back(std::move(b));
            }
            continue;
        }
        map.entities.push_back(std::move(e));
    }
    if (map.entities.empty()) throw ParseError{filename + ":1: the map has no entities"};
    // Later steps take entities[0] as the world without checking, so this must hold before the
    // function returns.
    if (std::strcmp(map.entities[0].Value("classname"), "worldspawn") != 0)
        throw ParseError{filename + ":" + std::to_string(map.entities[0].line) +
                         ": the first entity must be worldspawn"};
}

}  // namespace bsp
