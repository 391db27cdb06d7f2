#!/usr/bin/env python3
# Test-only viewer: renders the generated art to PNG contact sheets so a person
# can look at it. Usage: preview.py LOOSE_DIR OUT_DIR (LOOSE_DIR from
# `vrenk-art ... --loose DIR`), then any texture WADs. Index 255 shows as a grey checker.
import os, struct, sys, zlib

def png(path, w, h, rgb):
    raw = b''.join(b'\0' + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))

class Sheet:
    def __init__(self, w, h, scale):
        self.w, self.h, self.s = w * scale, h * scale, scale
        self.px = bytearray([40, 40, 48] * (self.w * self.h))
    def put(self, x0, y0, w, h, idx, pal, transparent=255):
        s = self.s
        for y in range(h):
            for x in range(w):
                i = idx[y * w + x]
                c = ((96, 96, 96) if ((x // 4 + y // 4) & 1) else (120, 120, 120)) if i == transparent else pal[i]
                for dy in range(s):
                    for dx in range(s):
                        X, Y = (x0 + x) * s + dx, (y0 + y) * s + dy
                        if X < self.w and Y < self.h:
                            self.px[(Y * self.w + X) * 3:(Y * self.w + X) * 3 + 3] = bytes(c)
    def save(self, path):
        png(path, self.w, self.h, self.px)

def layout(items, width, pal, path, scale=2, transparent=255):
    x = y = rowh = 0
    pos = []
    for name, w, h, idx in items:
        if x + w > width:
            x, y, rowh = 0, y + rowh + 4, 0
        pos.append((x, y, w, h, idx))
        x += w + 4
        rowh = max(rowh, h)
    sheet = Sheet(width, y + rowh, scale)
    for x, y, w, h, idx in pos:
        sheet.put(x, y, w, h, idx, pal, transparent)
    sheet.save(path)

def main():
    loose, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    pal_bytes = open(os.path.join(loose, 'gfx/palette.lmp'), 'rb').read()
    pal = [tuple(pal_bytes[i * 3:i * 3 + 3]) for i in range(256)]
    # The palette itself: 16 x 16 swatches.
    layout([('p%d' % i, 8, 8, bytes([i]) * 64) for i in range(256)], 16 * 12, pal, os.path.join(out, 'palette.png'), 2, -1)
    wad = open(os.path.join(loose, 'gfx.wad'), 'rb').read()
    n, dofs = struct.unpack_from('<ii', wad, 4)
    items = []
    for k in range(n):
        pos, disk, size, typ = struct.unpack_from('<iiib', wad, dofs + 32 * k)
        name = wad[dofs + 32 * k + 16:dofs + 32 * k + 32].split(b'\0')[0].decode()
        if name == 'conchars':
            sheet = Sheet(128, 128, 4)
            sheet.put(0, 0, 128, 128, wad[pos:pos + 16384], pal, 0)
            sheet.save(os.path.join(out, 'conchars.png'))
            continue
        w, h = struct.unpack_from('<ii', wad, pos)
        items.append((name, w, h, wad[pos + 8:pos + 8 + w * h]))
    layout(items, 330, pal, os.path.join(out, 'gfx_wad.png'), 3)
    pics = []
    for root, _, files in os.walk(os.path.join(loose, 'gfx')):
        for f in sorted(files):
            if f.endswith('.lmp') and f not in ('palette.lmp', 'colormap.lmp'):
                d = open(os.path.join(root, f), 'rb').read()
                w, h = struct.unpack_from('<ii', d, 0)
                pics.append((f, w, h, d[8:8 + w * h]))
    big = [p for p in pics if p[1] * p[2] >= 320 * 100]
    small = [p for p in pics if p[1] * p[2] < 320 * 100]
    layout(small, 340, pal, os.path.join(out, 'pictures.png'), 2)
    for name, w, h, idx in big:
        layout([(name, w, h, idx)], w, pal, os.path.join(out, name.replace('.lmp', '.png')), 2)
    # Texture archives named after the two directories: every miptex level 0.
    for p in sys.argv[3:]:
        if not os.path.exists(p):
            continue
        wad = open(p, 'rb').read()
        n, dofs = struct.unpack_from('<ii', wad, 4)
        items = []
        for k in range(n):
            pos = struct.unpack_from('<i', wad, dofs + 32 * k)[0]
            name = wad[pos:pos + 16].split(b'\0')[0].decode()
            w, h, o0 = struct.unpack_from('<III', wad, pos + 16)
            items.append((name, w, h, wad[pos + o0:pos + o0 + w * h]))
        layout(items, 1100, pal, os.path.join(out, os.path.basename(p) + '.png'), 1)

if __name__ == '__main__':
    main()

def tga_sheet(loose, names, out, scale=2):
    # Alpha-blended over dark grey, side by side.
    imgs = []
    for n in names:
        d = open(os.path.join(loose, n), 'rb').read()
        w, h = struct.unpack_from('<HH', d, 12)
        px = []
        for y in range(h):
            row = h - 1 - y
            for x in range(w):
                b, g, r, a = d[18 + (row * w + x) * 4:18 + (row * w + x) * 4 + 4]
                px.append(tuple(int(c * a / 255 + 40 * (1 - a / 255)) for c in (r, g, b)))
        imgs.append((w, h, px))
    W = sum(w for w, _, _ in imgs) + 4 * len(imgs)
    H = max(h for _, h, _ in imgs)
    canvas = bytearray([40, 40, 40] * (W * scale * H * scale))
    x0 = 0
    for w, h, px in imgs:
        for y in range(h):
            for x in range(w):
                for dy in range(scale):
                    for dx in range(scale):
                        X, Y = (x0 + x) * scale + dx, y * scale + dy
                        canvas[(Y * W * scale + X) * 3:(Y * W * scale + X) * 3 + 3] = bytes(px[y * w + x])
        x0 += w + 4
    png(out, W * scale, H * scale, canvas)
