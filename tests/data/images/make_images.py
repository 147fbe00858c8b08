#!/usr/bin/env python3
"""Writes the small pictures the image tests decode. Run from this folder; the outputs are
committed, so this only needs to run again when a picture changes."""

import ctypes
import struct
import zlib

RED, GREEN, BLUE, CLEAR = (255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 255), (0, 0, 0, 0)


def png(path, rows):
    """RGBA, 8 bits per channel, no interlace."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def lzw_codes(indexes):
    """LZW data that never grows past 3-bit codes: a clear code before every two literals."""
    clear, end = 4, 5
    codes = []
    for i, index in enumerate(indexes):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, count, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes([2]) + bytes(blocks) + b"\0"


def gif(path, width, height, palette, frames, loop=True):
    """frames: (delay in 1/100 s, x, y, w, h, colour indexes); palette of 4 RGB colours;
    disposal 1 (keep), so a smaller frame is drawn over the previous picture."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | 0x01, 0, 0)  # 4-colour global table
    for colour in palette:
        out += bytes(colour)
    if loop:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\0"
    for delay, x, y, w, h, indexes in frames:
        out += b"\x21\xF9\x04" + bytes([1 << 2]) + struct.pack("<H", delay) + b"\0\0"
        out += b"\x2C" + struct.pack("<HHHHB", x, y, w, h, 0)
        out += lzw_codes(indexes)
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def jpeg(path):
    """16 x 16, left half red and right half blue, written by gdk-pixbuf."""
    lib = ctypes.CDLL("libgdk_pixbuf-2.0.so.0")
    lib.gdk_pixbuf_new.restype = ctypes.c_void_p
    lib.gdk_pixbuf_get_pixels.restype = ctypes.POINTER(ctypes.c_ubyte)
    lib.gdk_pixbuf_get_pixels.argtypes = [ctypes.c_void_p]
    lib.gdk_pixbuf_get_rowstride.argtypes = [ctypes.c_void_p]
    lib.gdk_pixbuf_save.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.c_void_p]
    pixbuf = lib.gdk_pixbuf_new(0, 0, 8, 16, 16)
    pixels = lib.gdk_pixbuf_get_pixels(pixbuf)
    stride = lib.gdk_pixbuf_get_rowstride(pixbuf)
    for y in range(16):
        for x in range(16):
            r, g, b = (255, 0, 0) if x < 8 else (0, 0, 255)
            at = y * stride + x * 3
            pixels[at], pixels[at + 1], pixels[at + 2] = r, g, b
    assert lib.gdk_pixbuf_save(pixbuf, path.encode(), b"jpeg", None, b"quality", b"95", None)


png("quadrants.png", [[RED] * 2 + [GREEN] * 2] * 2 + [[BLUE] * 2 + [CLEAR] * 2] * 2)
palette = [(255, 0, 0), (0, 0, 255), (0, 255, 0), (0, 0, 0)]
gif("three_frames.gif", 4, 4, palette, [
    (10, 0, 0, 4, 4, [0] * 16),  # red
    (20, 2, 2, 2, 2, [1] * 4),   # blue square in the bottom-right corner, red kept around it
    (30, 0, 0, 4, 4, [2] * 16),  # green
])
gif("one_frame.gif", 4, 4, palette, [(0, 0, 0, 4, 4, [1] * 16)], loop=False)
jpeg("halves.jpg")
