"""Reads the pixels of a PNG picture (8-bit RGB or RGBA, not interlaced, as Chromium writes its
screenshots) with the standard library alone, for tests that look at what a page drew."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngImage:
    """width, height, and pixel(x, y) -> (r, g, b); ValueError for a file it cannot read."""

    def __init__(self, path):
        data = open(path, "rb").read()
        if not data.startswith(SIGNATURE):
            raise ValueError(f"{path} is not a PNG file")
        at, compressed, header = len(SIGNATURE), b"", None
        while at + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            at += 12 + length
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                compressed += body
            elif kind == b"IEND":
                break
        if header is None:
            raise ValueError(f"{path} has no header")
        self.width, self.height, depth, color, _, _, interlace = header
        channels = {2: 3, 6: 4}.get(color)
        if depth != 8 or channels is None or interlace:
            raise ValueError(f"{path}: only 8-bit RGB or RGBA pictures without interlacing")
        self.channels = channels
        self.rows = self._unfilter(zlib.decompress(compressed))

    def _unfilter(self, raw):
        stride = self.width * self.channels
        bpp = self.channels
        rows, previous = [], bytearray(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            if kind == 1:
                for i in range(bpp, stride):
                    row[i] = (row[i] + row[i - bpp]) & 0xFF
            elif kind == 2:
                row = bytearray((a + b) & 0xFF for a, b in zip(row, previous))
            elif kind == 3:
                for i in range(stride):
                    left = row[i - bpp] if i >= bpp else 0
                    row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xFF
            elif kind == 4:
                for i in range(stride):
                    a = row[i - bpp] if i >= bpp else 0
                    b = previous[i]
                    c = previous[i - bpp] if i >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    row[i] = (row[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown PNG row filter {kind}")
            rows.append(row)
            previous = row
        return rows

    def pixel(self, x, y):
        at = x * self.channels
        return tuple(self.rows[y][at:at + 3])

    def pixels(self):
        """Every pixel's (r, g, b), row after row."""
        return [self.pixel(x, y) for y in range(self.height) for x in range(self.width)]


def share_differing(first, second):
    """The share of pixels whose colour differs between two pictures of the same size."""
    if (first.width, first.height) != (second.width, second.height):
        raise ValueError("pictures of different sizes")
    step = first.channels
    differing = sum(1 for a, b in zip(first.rows, second.rows) for i in range(0, len(a), step)
                    if a[i:i + 3] != b[i:i + 3])
    return differing / (first.width * first.height)
