#!/usr/bin/python3
"""Writes SGI RGB samples for the reader's tests with an independent writer:
verbatim files by Pillow, run-length encoded ones by the small encoder
below (checked by reading them back with Pillow). Beside each sample a .raw
file holds Pillow's pixels of the picture, top row first.

    make_sgi_samples.py OUTPUT_DIR
"""
import os
import struct
import sys

from PIL import Image


def picture(w, h, mode):
    im = Image.new(mode, (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            if mode == "RGB":
                px[x, y] = ((x * 37 + y) % 256, (y * 53 + 7) % 256, (x * y * 11 + 3) % 256)
            elif mode == "L":
                px[x, y] = (x * 29 + y * 3) % 256
    return im


def encode_row(values):
    """Literal and run packets of one row, ending with a count-0 byte."""
    out = bytearray()
    i = 0
    n = len(values)
    while i < n:
        run = 1
        while i + run < n and run < 127 and values[i + run] == values[i]:
            run += 1
        if run >= 3:
            out += bytes([run, values[i]])
            i += run
            continue
        start = i
        while i < n and i - start < 127:
            if i + 2 < n and values[i] == values[i + 1] == values[i + 2]:
                break
            i += 1
        out += bytes([0x80 | (i - start)]) + bytes(values[start:i])
    out.append(0)
    return bytes(out)


def write_rle(path, im):
    channels = im.split()
    w, h = im.size
    z = len(channels)
    header = struct.pack(">hBBHHHH", 474, 1, 1, 3 if z > 1 else 2, w, h, z)
    header += struct.pack(">ll", 0, 255) + b"\0" * 4 + b"rle sample".ljust(80, b"\0") + struct.pack(">l", 0)
    header = header.ljust(512, b"\0")
    rows = []  # index y + c * h, file rows bottom first
    for c in range(z):
        data = channels[c].transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()
        for y in range(h):
            rows.append(encode_row(data[y * w:(y + 1) * w]))
    offset = 512 + 8 * len(rows)
    offsets, lengths = [], []
    for r in rows:
        offsets.append(offset)
        lengths.append(len(r))
        offset += len(r)
    with open(path, "wb") as f:
        f.write(header)
        f.write(struct.pack(">%dl" % len(rows), *offsets))
        f.write(struct.pack(">%dl" % len(rows), *lengths))
        for r in rows:
            f.write(r)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    samples = [
        ("verbatim_rgb", picture(7, 5, "RGB"), False),
        ("verbatim_grey", picture(9, 4, "L"), False),
        ("verbatim_16", picture(5, 3, "RGB"), False),
        ("rle_rgb", picture(300, 6, "RGB"), True),
    ]
    for name, im, rle in samples:
        path = os.path.join(out, name + ".rgb")
        if rle:
            # Long runs as well as literals.
            px = im.load()
            for y in range(im.size[1]):
                for x in range(40, 200):
                    px[x, y] = (200, 10 * y, 5)
            write_rle(path, im)
            back = Image.open(path)
            if back.tobytes() != im.tobytes():
                sys.exit("run-length sample does not read back with Pillow")
        else:
            # Two bytes per value for the 16-bit sample.
            im.save(path, format="SGI", bpc=2 if name.endswith("16") else 1)
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(im.tobytes())


if __name__ == "__main__":
    main()
