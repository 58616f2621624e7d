#!/usr/bin/env python3
"""Draws the program icon (orvane.ico: 32x32 and 16x16, 32-bit) and the splitter cursor
(splitter.cur: 32x32 monochrome, hot spot 15,15). Run from this folder; the outputs are
checked in, so the build needs no Python."""
import struct


def bmp_header(w, h, bpp, image_size):
    # Height counts the colour image and the AND mask together.
    return struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, bpp, 0, image_size, 0, 0, 0, 0)


def and_mask(w, h, transparent):
    stride = ((w + 31) // 32) * 4
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray(stride)
        for x in range(w):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b''.join(rows)


def icon_image(size):
    """A box with a network line: dark blue rounded body, light front panel, cyan link."""
    s = size / 32.0
    px = {}
    for y in range(size):
        for x in range(size):
            fx, fy = x / s, y / s
            colour = None
            # body 3..29 x 8..26 with rounded corners
            if 3 <= fx < 29 and 8 <= fy < 26:
                cx = min(fx - 3, 29 - fx - 1 / s)
                cy = min(fy - 8, 26 - fy - 1 / s)
                if not (cx < 2 and cy < 2 and (2 - cx) ** 2 + (2 - cy) ** 2 > 4):
                    colour = (0x20, 0x3a, 0x8c, 255)
                    if 6 <= fx < 26 and 12 <= fy < 16:
                        colour = (0xe8, 0xee, 0xf8, 255)  # front panel
                    if 7 <= fx < 11 and 19 <= fy < 23:
                        colour = (0x40, 0xe0, 0x60, 255)  # power lamp
            # the link leaving the box
            if 14 <= fx < 18 and 26 <= fy < 30:
                colour = (0x00, 0xc8, 0xe8, 255)
            if 6 <= fx < 26 and 29 <= fy < 31:
                colour = (0x00, 0xc8, 0xe8, 255)
            px[x, y] = colour
    data = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            c = px[x, y]
            if c is None:
                data += bytes((0, 0, 0, 0))
            else:
                r, g, b, a = c
                data += bytes((b, g, r, a))
    mask = and_mask(size, size, lambda x, y: px[x, y] is None)
    return bmp_header(size, size, 32, len(data) + len(mask)) + bytes(data) + mask


def write_icon(path):
    images = [(32, icon_image(32)), (16, icon_image(16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in images:
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for _, img in images:
        out += img
    open(path, 'wb').write(out)


def cursor_shape():
    """Black pixels of a vertical double arrow crossed by a 2-pixel horizontal bar."""
    black = set()
    cx = 15
    for y in range(4, 28):          # shaft, 2 pixels wide
        black.add((cx, y))
        black.add((cx + 1, y))
    for i in range(6):              # arrowheads
        for x in range(cx - i, cx + 2 + i):
            black.add((x, 2 + i))
            black.add((x, 29 - i))
    for x in range(5, 27):          # the bar through the middle, rows 15 and 16
        black.add((x, 15))
        black.add((x, 16))
    return black


def write_cursor(path):
    w = h = 32
    black = cursor_shape()
    outline = set()
    for (x, y) in black:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                p = (x + dx, y + dy)
                if p not in black and 0 <= p[0] < w and 0 <= p[1] < h:
                    outline.add(p)
    # AND 0 / XOR 0: black; AND 0 / XOR 1: white; AND 1 / XOR 0: transparent.
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(4)
        for x in range(w):
            if (x, y) in outline:
                row[x // 8] |= 0x80 >> (x % 8)
        xor += row
    mask = and_mask(w, h, lambda x, y: (x, y) not in black and (x, y) not in outline)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    img = bmp_header(w, h, 1, len(xor) + len(mask)) + palette + bytes(xor) + mask
    out = struct.pack('<HHH', 0, 2, 1)
    out += struct.pack('<BBBBHHII', w, h, 2, 0, 15, 15, len(img), 6 + 16)  # hot spot 15,15
    out += img
    open(path, 'wb').write(out)


if __name__ == '__main__':
    write_icon('orvane.ico')
    write_cursor('splitter.cur')
