"""Checks the statistics varlo made of a raw picture against NumPy's.

check_stats.py RAW STATS_JSON FORMAT WIDTH HEIGHT: reads the picture's
bytes as the FORMAT lays them out (its own reading, not varlo's), works out
each channel's statistics with NumPy and compares. Prints "ok", or each
difference and exits with 1."""
import json
import sys

import numpy as np

# FORMAT: (layout, Bayer order)
FORMATS = {
    1: ("bayer8", "BGGR"), 2: ("bayer8", "GBRG"), 3: ("bayer8", "GRBG"), 4: ("bayer8", "RGGB"),
    5: ("bayer10", "GRBG"), 6: ("bayer10", "RGGB"), 7: ("bayer10", "BGGR"), 8: ("bayer10", "GBRG"),
    9: ("dpcm", "GRBG"), 10: ("dpcm", "RGGB"), 11: ("dpcm", "BGGR"), 12: ("dpcm", "GBRG"),
    13: ("rgb565be", None), 14: ("rgb565le", None), 15: ("uyvy", None), 16: ("yuyv", None),
}


def dpcm_line(codes):
    """10-bit samples of one DPCM 10->8 line."""
    out = np.zeros(len(codes), dtype=np.int64)
    for x, code in enumerate(int(c) for c in codes):
        if x < 2:
            out[x] = code << 2
            continue
        pred = int(out[x - 2])
        if code < 0x40:
            value = pred + (-(code & 0x1F) if code & 0x20 else code & 0x1F)
        elif code < 0x60:
            value = pred + (-1 if code & 0x10 else 1) * (32 + ((code & 0x0F) << 1))
        elif code < 0x80:
            value = pred + (-1 if code & 0x10 else 1) * (64 + ((code & 0x0F) << 2))
        else:
            value = ((code & 0x7F) << 3) | 4
        out[x] = min(max(value, 0), 1023)
    return out


def channels(raw, number, width, height):
    """[(name, white level, samples)] of the picture."""
    layout, order = FORMATS[number]
    data = np.frombuffer(raw, dtype=np.uint8)
    if order:
        if layout == "bayer8":
            s = data.reshape(height, width).astype(np.int64)
            white = 255
        elif layout == "bayer10":
            s = (data.reshape(height, width, 2).astype(np.int64) @ [1, 256]) & 0x3FF
            white = 1023
        else:
            s = np.stack([dpcm_line(line) for line in data.reshape(height, width)])
            white = 1023
        sites = {}
        for dy in range(2):
            row = order[2 * dy:2 * dy + 2]
            for dx in range(2):
                colour = row[dx]
                name = colour if colour != "G" else ("Gr" if "R" in row else "Gb")
                sites[name] = s[dy::2, dx::2].ravel()
        return [(n, white, sites[n]) for n in ("R", "Gr", "Gb", "B")]
    if layout.startswith("rgb565"):
        pairs = data.reshape(-1, 2).astype(np.int64)
        v = pairs[:, 0] * 256 + pairs[:, 1] if layout == "rgb565be" else pairs[:, 0] + pairs[:, 1] * 256
        return [("R", 31, v >> 11), ("G", 63, (v >> 5) & 63), ("B", 31, v & 31)]
    pixels = data.reshape(height, width, 2).astype(np.int64)
    luma, chroma = (pixels[:, :, 1], pixels[:, :, 0]) if layout == "uyvy" else (pixels[:, :, 0], pixels[:, :, 1])
    return [("Y", 255, luma.ravel()), ("U", 255, chroma[:, 0::2].ravel()), ("V", 255, chroma[:, 1::2].ravel())]


def main():
    raw_path, stats_path, number, width, height = sys.argv[1:6]
    with open(raw_path, "rb") as f:
        raw = f.read()
    with open(stats_path) as f:
        made = json.load(f)["channels"]
    expected = channels(raw, int(number), int(width), int(height))
    problems = []
    if [c["name"] for c in made] != [e[0] for e in expected]:
        problems.append("channels %s, NumPy's %s" % ([c["name"] for c in made], [e[0] for e in expected]))
    for c, (name, white, s) in zip(made, expected):
        want = {
            "white_level": white, "count": int(s.size), "min": int(s.min()), "max": int(s.max()),
            "at_zero": int(np.count_nonzero(s == 0)), "at_white": int(np.count_nonzero(s == white)),
            "histogram": np.bincount(s, minlength=white + 1).tolist(),
        }
        for key, value in want.items():
            if c[key] != value:
                problems.append("%s %s: %s, NumPy's %s" % (name, key, str(c[key])[:80], str(value)[:80]))
        for key, value in (("mean", float(np.mean(s))), ("stddev", float(np.std(s)))):
            if not np.isclose(c[key], value, rtol=1e-9, atol=1e-9):
                problems.append("%s %s: %r, NumPy's %r" % (name, key, c[key], value))
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
