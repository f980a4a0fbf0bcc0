#!/usr/bin/env python3
"""Writes a font file of our own in the font library's format and the picture
the GS must show once the font test has drawn "Ab 7!" with sceeFontPrintfAt.

  make_font_scene.py FONT_OUT PPM_OUT

The picture is rendered here from first principles, not by the system: the
font's 4-bit texels through the alpha-ramp palette as the GS reads a 16-entry
CSM1 palette in PSMCT32 (entry i at column i & 7, row i >> 3 of the palette
buffer; the library uploads one 16 x 1 row), modulated by the vertex colour,
blended (Cs - Cd) * As / 128 + Cd over the background, glyph sprites placed
by the string layout (offsets, advances, space advance, kerning, vertical
base) and clipped by the scissor. The scene constants below must match
font_scene_test.cpp.
"""
import struct
import sys

# ---- scene (shared with font_scene_test.cpp) --------------------------------
SCREEN_W, SCREEN_H = 128, 64          # sceeFontInit a1, a2; also the display size
TEXT_X, TEXT_Y = 6, 4                 # sceeFontPrintfAt a1, a2
VERTICAL_SHIFT = 0                    # sceeFontInit a3
SPACE_ADVANCE = 5 * 16                # sceeFontLoadFont a2, 1/16 pixel
COLOUR = (0xF0, 0xC0, 0x40, 0xFF)     # sceeFontSetColour, RGBA
BACKGROUND = (20, 40, 90)             # untextured sprite drawn first
TEXT = b"Ab 7!\xe9"                   # "Ab %d!\xe9" with 7

# ---- the font ------------------------------------------------------------------
TEX_W, TEX_H = 64, 32
VERTICAL_BASE = 2                     # header word 8 (pixels)
# code: (cell x, cell y, width, height, x offset, y offset, advance), pixels
GLYPHS = {
    ord("A"): (0, 0, 9, 12, 0, 0, 10),
    ord("b"): (10, 0, 8, 13, 1, -1, 10),
    ord("7"): (20, 0, 7, 12, 0, 0, 8),
    ord("!"): (30, 0, 3, 12, 1, 0, 5),
    0xE9: (40, 0, 8, 14, 0, -2, 9),   # a code above 0x7F: its own record
}
KERNING = {(ord("A"), ord("b")): -16, (ord("7"), ord("!")): 32}


def texel_index(x, y):
    for code, (cx, cy, w, h, _, _, _) in GLYPHS.items():
        if cx <= x < cx + w and cy <= y < cy + h:
            lx, ly = x - cx, y - cy
            return 0 if (lx + ly) % 3 == 0 else (lx * 3 + ly * 5 + code) % 16
    return (x * 7 + y * 11) % 16     # never sampled


def font_file():
    image = bytearray()
    for y in range(TEX_H):
        for x in range(0, TEX_W, 2):
            image.append(texel_index(x, y) | texel_index(x + 1, y) << 4)
    glyphs = bytearray(8208)
    for code, (cx, cy, w, h, ox, oy, adv) in GLYPHS.items():
        rec = struct.pack("<4H4h8xh6x", cx * 16, cy * 16, (cx + w) * 16, (cy + h) * 16,
                          ox * 16, oy * 16, (ox + w) * 16, (oy + h) * 16, adv * 16)
        glyphs[code * 32:code * 32 + 32] = rec
    kerning = bytearray(224 * 224)
    for (a, b), v in KERNING.items():
        kerning[(a - 32) * 224 + (b - 32)] = v & 0xFF
    header = struct.pack("<iiIi", TEX_W, TEX_H, VERTICAL_BASE, len(image))
    return header + bytes(image) + bytes(glyphs) + bytes(kerning)


# ---- the GS ----------------------------------------------------------------------
def palette_entry(i):
    return (0, 0, 0, 0) if i == 0 else (0x80, 0x80, 0x80, (i * 128) // 15)


def clut(i):
    column, row = i & 7, i >> 3
    return palette_entry(column) if row == 0 else (0, 0, 0, 0)


def clamp(v):
    return max(0, min(255, v))


def render():
    frame = [[BACKGROUND for _ in range(SCREEN_W)] for _ in range(SCREEN_H)]
    sx0, sx1 = max(TEXT_X, 0), min(TEXT_X + SCREEN_W, SCREEN_W - 1)
    sy0, sy1 = max(TEXT_Y, 0), min(TEXT_Y + SCREEN_H, SCREEN_H - 1)
    pen = 0                           # 1/16 pixel
    previous = 0
    top = TEXT_Y + (((VERTICAL_BASE + 6) * 16) >> VERTICAL_SHIFT) // 16
    for code in TEXT:
        if previous >= 0x21 and code >= 0x21:
            pen += KERNING.get((previous, code), 0)
        if code >= 0x21:
            cx, cy, w, h, ox, oy, adv = GLYPHS[code]
            left = TEXT_X + (pen + ox * 16) // 16
            gy = top + oy
            for py in range(h):
                for px in range(w):
                    X, Y = left + px, gy + py
                    if not (sx0 <= X <= sx1 and sy0 <= Y <= sy1):
                        continue
                    t = clut(texel_index(cx + px, cy + py))
                    cs = [(t[k] * COLOUR[k]) >> 7 for k in range(3)]
                    a = clamp((t[3] * COLOUR[3]) >> 7)
                    cd = frame[Y][X]
                    frame[Y][X] = tuple(clamp((((cs[k] - cd[k]) * a) >> 7) + cd[k]) for k in range(3))
            pen += adv * 16
        else:
            pen += SPACE_ADVANCE
        previous = code
    out = bytearray(b"P6\n%d %d\n255\n" % (SCREEN_W, SCREEN_H))
    for row in frame:
        for pixel in row:
            out += bytes(pixel)
    return bytes(out)


def main():
    with open(sys.argv[1], "wb") as f:
        f.write(font_file())
    with open(sys.argv[2], "wb") as f:
        f.write(render())


if __name__ == "__main__":
    main()
