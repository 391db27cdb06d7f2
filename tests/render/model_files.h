// Test-only writers of small alias models (MDL, MD2) and sprites, with the fields a test
// wants to vary exposed as plain members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools_bsp/test_assets.h"

namespace model_files {

using test_assets::Put16;
using test_assets::PutBytes;
using test_assets::PutFill;
using test_assets::Put32;
using test_assets::PutF;
using test_assets::PutName;

struct Mdl {
    int version = 6;
    float scale[3] = {1, 1, 1};
    float origin[3] = {-8, -8, 0};
    int skinwidth = 8, skinheight = 8;
    // One single skin and, when set, a group of `group_images` images; images are filled with
    // `skin_index` (the group's second image is fullbright, index 230).
    int group_images = 2;
    uint8_t skin_index = 5;
    int numverts = 4;
    // A ring of triangles around vertex 0 (a fan), all facing the same way.
    int numtris = 3;
    int numframes_override = -1;  // header count when >= 0
    int bad_vertex = -1;           // a triangle vertex index to write instead
};

inline std::vector<uint8_t> MakeMdl(const Mdl& m) {
    std::vector<uint8_t> out = {'Z', 'K', 'P', 'O'};
    Put32(out, m.version);
    for (float v : m.scale) PutF(out, v);
    for (float v : m.origin) PutF(out, v);
    PutF(out, 10);  // radius
    for (int k = 0; k < 3; k++) PutF(out, 0);
    int numskins = m.group_images ? 2 : 1;
    Put32(out, numskins);
    Put32(out, m.skinwidth);
    Put32(out, m.skinheight);
    Put32(out, m.numverts);
    Put32(out, m.numtris);
    // Frames: one simple frame and one group of two poses.
    Put32(out, m.numframes_override >= 0 ? m.numframes_override : 2);
    Put32(out, 0);  // sync
    Put32(out, 8);  // flags: rotate
    PutF(out, 22);  // size
    int texels = m.skinwidth * m.skinheight;
    Put32(out, 0);
    PutFill(out, static_cast<size_t>(texels), m.skin_index);
    if (m.group_images) {
        Put32(out, 1);
        Put32(out, m.group_images);
        for (int i = 0; i < m.group_images; i++) PutF(out, 0.1f * (i + 1));
        // Image 1 is fullbright (230) but for its top-left pixel, which the flood fill replaces.
        for (int i = 0; i < m.group_images && texels > 0; i++) {
            out.push_back(m.skin_index);
            PutFill(out, static_cast<size_t>(texels - 1), i == 1 ? 230 : m.skin_index);
        }
    }
    for (int v = 0; v < m.numverts; v++) {
        Put32(out, v == 1);  // on seam
        Put32(out, v);
        Put32(out, v * 2 % m.skinheight);
    }
    for (int t = 0; t < m.numtris; t++) {
        Put32(out, 1);
        Put32(out, 0);
        Put32(out, m.bad_vertex >= 0 && t == 0 ? m.bad_vertex : 1 + t % (m.numverts - 1));
        Put32(out, 1 + (t + 1) % (m.numverts - 1));
    }
    auto frame = [&](uint8_t lo, uint8_t hi, const char* name) {
        PutBytes(out, {lo, lo, lo, 0, hi, hi, hi, 0});
        PutName(out, name, 16);
        for (int v = 0; v < m.numverts; v++)
            PutBytes(out, {static_cast<uint8_t>(lo + v), static_cast<uint8_t>(hi - v), lo, 7});
    };
    Put32(out, 0);
    frame(10, 20, "stand");
    Put32(out, 1);
    Put32(out, 2);
    PutBytes(out, {2, 2, 2, 0, 30, 30, 30, 0});  // the group's own box
    PutF(out, 0.1f);
    PutF(out, 0.2f);
    frame(12, 22, "run1");
    frame(14, 24, "run2");
    return out;
}

struct Md2 {
    int version = 8;
    int numverts = 3, numst = 3, numtris = 1, numframes = 2, numskins = 1;
    int bad_tri_vertex = -1;
    bool terminate_commands = true;
    int end_extra = 0;  // added to the end offset in the header
};

inline std::vector<uint8_t> MakeMd2(const Md2& m) {
    std::vector<uint8_t> body;
    int framesize = 40 + m.numverts * 4;
    int ofs_skins = 68;
    int ofs_st = ofs_skins + m.numskins * 64;
    int ofs_tris = ofs_st + m.numst * 4;
    int ofs_frames = ofs_tris + m.numtris * 12;
    int ofs_cmds = ofs_frames + m.numframes * framesize;
    std::vector<uint8_t> cmds;
    Put32(cmds, 3);  // a strip of the three vertices
    for (int v = 0; v < 3; v++) {
        PutF(cmds, 0.5f);
        PutF(cmds, 0.5f);
        Put32(cmds, v);
    }
    if (m.terminate_commands) Put32(cmds, 0);
    int numcmds = static_cast<int>(cmds.size() / 4);
    int end = ofs_cmds + static_cast<int>(cmds.size());
    std::vector<uint8_t> out = {'Z', 'K', 'P', '2'};
    for (int v : {m.version, 16, 16, framesize, m.numskins, m.numverts, m.numst, m.numtris, numcmds, m.numframes,
                  ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_cmds, end + m.end_extra})
        Put32(out, v);
    for (int i = 0; i < m.numskins; i++) PutName(out, "models/test/skin.pcx", 64);
    for (int i = 0; i < m.numst; i++) {
        Put16(out, static_cast<int16_t>(i));
        Put16(out, static_cast<int16_t>(i));
    }
    for (int t = 0; t < m.numtris; t++) {
        for (int k = 0; k < 3; k++) Put16(out, static_cast<int16_t>(m.bad_tri_vertex >= 0 && k == 0 ? m.bad_tri_vertex : k));
        for (int k = 0; k < 3; k++) Put16(out, static_cast<int16_t>(k));
    }
    for (int f = 0; f < m.numframes; f++) {
        // scale 0.5, translate (f, -10, 3.75): coordinates byte / 2 + translate
        for (int k = 0; k < 3; k++) PutF(out, 0.5f);
        PutF(out, static_cast<float>(f));
        PutF(out, -10);
        PutF(out, 3.75f);
        PutName(out, "frame" + std::to_string(f), 16);
        for (int v = 0; v < m.numverts; v++) PutBytes(out, {static_cast<uint8_t>(v * 10), 0, 255, 0});
    }
    for (uint8_t b : cmds) out.push_back(b);
    return out;
}

struct Sprite {
    int version = 1;
    int numframes = 2;          // frame 0 single, frame 1 a group of three
    float intervals[3] = {0.1f, 0.2f, 0.3f};
    int frame_width = 8;        // width of the single frame
    bool truncate = false;      // drop the last byte
};

inline std::vector<uint8_t> MakeSprite(const Sprite& s) {
    std::vector<uint8_t> out = {'Z', 'K', 'S', 'P'};
    Put32(out, s.version);
    Put32(out, 2);   // faces the view
    PutF(out, 12);   // radius
    Put32(out, 17);  // max width
    Put32(out, 10);  // max height
    Put32(out, s.numframes);
    PutF(out, 0);
    Put32(out, 0);
    auto frame = [&](int w, int h, uint8_t index) {
        Put32(out, -w / 2);
        Put32(out, h);
        Put32(out, w);
        Put32(out, h);
        PutFill(out, static_cast<size_t>(w * h), index);
    };
    Put32(out, 0);
    frame(s.frame_width, 10, 1);
    if (s.numframes > 1) {
        Put32(out, 1);
        Put32(out, 3);
        for (float v : s.intervals) PutF(out, v);
        for (int i = 0; i < 3; i++) frame(4, 4, static_cast<uint8_t>(2 + i));
    }
    if (s.truncate) out.pop_back();
    return out;
}

}  // namespace model_files
