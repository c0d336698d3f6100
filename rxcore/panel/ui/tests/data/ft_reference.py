#!/usr/bin/python3
"""Draws one text line with FreeType's Python binding as the front panel's
outline font must draw it, and writes the back buffer (width x height bytes,
row-major, 0 dark) to standard output.

usage: ft_reference.py FONT SIZE MODE X Y WIDTH HEIGHT INVERT FROM TO TEXT
MODE 1: monochrome loading without auto-hinting, monochrome rendering, lit
pixels 0x80; MODE 8: default loading, normal rendering, grey bytes. Glyphs
sit at column x + left bearing and row y + SIZE - top bearing - 3. With
INVERT the characters FROM..TO-1 are inverted (lit 0, dark 0xff); FROM -1
with TO 255 first fills the line with 0xff.
"""
import sys

import freetype


def main():
    font, size, mode, x, y, width, height, invert, first, last, text = sys.argv[1:12]
    size, mode, x, y, width, height = (int(v) for v in (size, mode, x, y, width, height))
    invert, first, last = invert == "1", int(first), int(last)

    face = freetype.Face(font)
    for charmap in face.charmaps:
        if charmap.platform_id == 3 and charmap.encoding_id == 1:
            face.set_charmap(charmap)
    face.set_pixel_sizes(size, size)

    buffer = bytearray(width * height)

    def put(px, py, value):
        if 0 <= px < width and 0 <= py < height:
            buffer[py * width + px] = value

    if invert and first == -1 and last == 255:
        for row in range(max(y, 0), min(y + size, height)):
            buffer[row * width:(row + 1) * width] = b"\xff" * width

    mono = mode == 1
    flags = freetype.FT_LOAD_MONOCHROME | freetype.FT_LOAD_NO_AUTOHINT if mono else freetype.FT_LOAD_DEFAULT
    render = freetype.FT_RENDER_MODE_MONO if mono else freetype.FT_RENDER_MODE_NORMAL
    for index, char in enumerate(text):
        glyph = face.get_char_index(ord(char))
        if glyph == 0:
            continue
        face.load_glyph(glyph, flags)
        slot = face.glyph
        slot.render(render)
        bitmap = slot.bitmap
        highlighted = invert and first <= index < last
        for row in range(bitmap.rows):
            for column in range(bitmap.width):
                if bitmap.pixel_mode == freetype.FT_PIXEL_MODE_MONO:
                    byte = bitmap.buffer[row * bitmap.pitch + column // 8]
                    grey = 0xFF if byte >> (7 - column % 8) & 1 else 0
                else:
                    grey = bitmap.buffer[row * bitmap.pitch + column]
                if highlighted:
                    value = 0 if grey else 0xFF
                elif mono:
                    value = 0x80 if grey else 0
                else:
                    value = grey
                put(x + slot.bitmap_left + column, y + size - slot.bitmap_top - 3 + row, value)
        x += slot.advance.x >> 6

    sys.stdout.buffer.write(bytes(buffer))


if __name__ == "__main__":
    main()
