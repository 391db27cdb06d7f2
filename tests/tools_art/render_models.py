#!/usr/bin/env python3
# Test-only viewer: draws alias models (MDL and MD2) and sprites to one PNG sheet
# with a tiny software rasteriser, so a person can look at them.
# Usage: render_models.py LOOSE_DIR ANORMS_DEF OUT.png [model:frame ...]
import math, os, re, struct, sys
sys.path.insert(0, os.path.dirname(__file__))
from preview import Sheet, png

def normals(path):
    return [tuple(float(v.rstrip('f')) for v in m.groups())
            for m in re.finditer(r'VRENK_ANORM\(\s*([-\d.]+f?),\s*([-\d.]+f?),\s*([-\d.]+f?)\)', open(path).read())]

def read_mdl(d):
    scale = struct.unpack_from('<3f', d, 8); origin = struct.unpack_from('<3f', d, 20)
    nskins, sw, sh, nv, nt, nf = struct.unpack_from('<6i', d, 48)
    at = 84
    skins = []
    for _ in range(nskins):
        at += 4; skins.append(d[at:at + sw * sh]); at += sw * sh
    st = [struct.unpack_from('<3i', d, at + 12 * i)[1:] for i in range(nv)]; at += 12 * nv
    tris = [struct.unpack_from('<4i', d, at + 16 * i)[1:] for i in range(nt)]; at += 16 * nt
    frames = []
    for _ in range(nf):
        at += 4 + 8; name = d[at:at + 16].split(b'\0')[0].decode(); at += 16
        vs = [(tuple(d[at + 4 * i + k] * scale[k] + origin[k] for k in range(3)), d[at + 4 * i + 3]) for i in range(nv)]
        at += 4 * nv; frames.append((name, vs))
    return sw, sh, skins[0], [(a, b, c) for a, b, c in tris], st, frames, [(a, b, c) for a, b, c in tris]

def read_md2(d, loose):
    h = struct.unpack_from('<17i', d, 0)
    sw, sh, fsize, nskins, nv, nst, nt, ncmd, nf, oskin, ost, otri, ofr = h[2:15]
    skin_name = d[oskin:oskin + 64].split(b'\0')[0].decode()
    st = [struct.unpack_from('<2h', d, ost + 4 * i) for i in range(nst)]
    tris = [struct.unpack_from('<6h', d, otri + 12 * i) for i in range(nt)]
    frames = []
    for f in range(nf):
        at = ofr + fsize * f
        sc = struct.unpack_from('<3f', d, at); tr = struct.unpack_from('<3f', d, at + 12)
        name = d[at + 24:at + 40].split(b'\0')[0].decode()
        vs = [(tuple(d[at + 40 + 4 * i + k] * sc[k] + tr[k] for k in range(3)), d[at + 40 + 4 * i + 3]) for i in range(nv)]
        frames.append((name, vs))
    # the PCX skin: decode RLE
    p = open(os.path.join(loose, skin_name), 'rb').read()
    w = struct.unpack_from('<H', p, 8)[0] + 1; hh = struct.unpack_from('<H', p, 10)[0] + 1
    bpl = struct.unpack_from('<H', p, 66)[0]
    pix = bytearray(); at = 128
    for y in range(hh):
        row = bytearray()
        while len(row) < bpl:
            b = p[at]; at += 1
            if b & 0xC0 == 0xC0:
                row += bytes([p[at]]) * (b & 0x3F); at += 1
            else:
                row.append(b)
        pix += row[:w]
    return w, hh, bytes(pix), [t[:3] for t in tris], st, frames, [t[3:] for t in tris]

def draw(sheet, ox, oy, size, model, frame, pal, norms, yaw=35, pitch=20):
    sw, sh, skin, tris, st, frames, sttris = model
    name, vs = frames[frame]
    cy, sy, cp, sp = math.cos(math.radians(yaw)), math.sin(math.radians(yaw)), math.cos(math.radians(pitch)), math.sin(math.radians(pitch))
    def view(p):
        x, y, z = p
        x, y = x * cy - y * sy, x * sy + y * cy  # yaw
        return (y, -x * sp + z * cp, x * cp + z * sp)  # screen right, screen up, depth (larger = nearer the viewer)
    pts = [view(p) for p, _ in vs]
    ext = max(max(abs(a), abs(b)) for a, b, _ in pts) or 1
    k = size * 0.45 / ext
    light = (0.6, 0.3, 0.75)
    zbuf = {}
    for t, tt in zip(tris, sttris):
        P = [(size / 2 + pts[i][0] * k, size / 2 - pts[i][1] * k, pts[i][2]) for i in t]
        n = norms[vs[t[0]][1]]
        shade = 0.45 + 0.65 * max(0.0, n[0] * light[0] + n[1] * light[1] + n[2] * light[2])
        (x0, y0, z0), (x1, y1, z1), (x2, y2, z2) = P
        area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        if abs(area) < 1e-9:
            continue
        for y in range(int(max(0, min(y0, y1, y2))), int(min(size - 1, max(y0, y1, y2))) + 1):
            for x in range(int(max(0, min(x0, x1, x2))), int(min(size - 1, max(x0, x1, x2))) + 1):
                px, py = x + 0.5, y + 0.5
                w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area
                w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area
                w2 = 1 - w0 - w1
                if w0 < 0 or w1 < 0 or w2 < 0:
                    continue
                z = w0 * z0 + w1 * z1 + w2 * z2
                if zbuf.get((x, y), -1e9) >= z:
                    continue
                zbuf[(x, y)] = z
                s = sum(w * st[i][0] for w, i in zip((w0, w1, w2), tt)); tv = sum(w * st[i][1] for w, i in zip((w0, w1, w2), tt))
                c = skin[min(sh - 1, max(0, int(tv))) * sw + min(sw - 1, max(0, int(s)))]
                r, g, b = pal[c]
                if c < 224:
                    r, g, b = (min(255, int(v * shade)) for v in (r, g, b))
                X, Y = (ox + x), (oy + y)
                sheet.px[(Y * sheet.w + X) * 3:(Y * sheet.w + X) * 3 + 3] = bytes((r, g, b))

def main():
    loose, anorms, out = sys.argv[1:4]
    wanted = sys.argv[4:]
    pal_b = open(os.path.join(loose, 'gfx/palette.lmp'), 'rb').read()
    pal = [tuple(pal_b[i * 3:i * 3 + 3]) for i in range(256)]
    norms = normals(anorms)
    items = []
    for w in wanted:
        name, _, frame = w.partition(':')
        d = open(os.path.join(loose, name), 'rb').read()
        model = read_md2(d, loose) if d[:4] == b'ZKP2' else read_mdl(d)
        items.append((model, int(frame or 0)))
    size, cols = 128, 6
    rows = (len(items) + cols - 1) // cols
    sheet = Sheet(cols * size, rows * size, 1)
    for i, (model, frame) in enumerate(items):
        draw(sheet, (i % cols) * size, (i // cols) * size, size, model, frame, pal, norms)
    sheet.save(out)

if __name__ == '__main__':
    main()
