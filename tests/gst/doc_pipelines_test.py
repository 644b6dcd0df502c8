#!/usr/bin/env python3
"""Runs every pipeline that docs/gstreamer.md shows, against a virtual board,
and checks the picture each one makes: the eight colour bars of the board's
test pattern.

The pipelines are read from the guide itself: the gst-launch-1.0 commands of
its sh blocks, the pipelines its Python block hands to cv2.VideoCapture, and
its table of a pipeline per FORMAT, run once for every FORMAT of its rows
(STEPS and STEP become a step directory of that FORMAT). A sink that shows or
hands over pictures (autovideosink, appsink) becomes a PNG file; a live
pipeline gets num-buffers=1. A pipeline that demosaics (bayer2rgb) or has no
Bayer caps must give the bars' colours; one that keeps a Bayer mosaic must
give each bar's colour components at their Bayer sites.

Also checks that gstreamer1.0-varlo recommends the package of every element
the pipelines use beyond GStreamer's core.

  doc_pipelines_test.py SOURCE_DIR BUILD_DIR
"""
import ast
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The bars left to right, as the host's conversion gives them
# (docs/virtual-board.md, sim/test_pattern.cpp).
BARS = [(255, 255, 255), (255, 255, 0), (0, 254, 255), (0, 254, 0),
        (255, 1, 255), (255, 1, 0), (0, 0, 255), (0, 0, 0)]
# The largest difference of a bar's mean colour from its table value: DPCM
# keeps 10-bit samples within 4 (1 in 8 bits), RGB565 drops the low bits
# (up to 1 from 8 bits back), YUV to RGB rounds, videoconvert may dither.
TOLERANCE = 6
# The size of the steps made for the FORMAT table: over 576 lines, where
# GStreamer takes YUV without colorimetry for BT.709.
TABLE_WIDTH, TABLE_HEIGHT = 640, 720

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


# --- reading docs/gstreamer.md -------------------------------------------

def doc_pipelines(text):
    """(what, command) for each pipeline of the guide's blocks."""
    found = []
    for language, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
        if language == "sh":
            for line in body.replace("\\\n", " ").splitlines():
                if line.strip().startswith("gst-launch-1.0"):
                    found.append(("sh block", line.strip()))
        elif language == "python":
            for node in ast.walk(ast.parse(body)):
                if (isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "VideoCapture"
                        and node.args and isinstance(node.args[0], ast.Constant)):
                    found.append(("cv2.VideoCapture", "gst-launch-1.0 " + node.args[0].value))
    return found


def format_table(text):
    """(FORMAT numbers, command) for each row of the table of a pipeline per FORMAT."""
    rows = []
    for cell, command in re.findall(r"^\| ([^|`]+) \| `(gst-launch-1\.0 varlosrc [^`]*)` \|$", text, re.M):
        numbers = []
        for first, last in re.findall(r"(\d+)(?:-(\d+))?", re.sub(r"\([^)]*\)|\d+-bit", "", cell)):
            numbers += range(int(first), int(last or first) + 1)
        rows.append((numbers, command))
    return rows


# --- PNG ----------------------------------------------------------------

def read_png(path):
    """(width, height, channels, rows) with rows as lists of 8-bit samples
    (16-bit samples keep their high byte)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if interlace:
        raise ValueError(f"{path}: interlaced")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    step = channels * depth // 8  # bytes per pixel
    stride = width * step
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = previous[i]
                c = previous[i - step] if i >= step else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        rows.append(line[::2] if depth == 16 else line)
    return width, height, channels, rows


def check_bars(path, bayer_order):
    """Problems of the picture in `path`: each bar's mean colour, or with a
    Bayer order each bar's components at their sites of the mosaic."""
    width, height, channels, rows = read_png(path)
    problems = []
    sample_rows = range(height // 4, 3 * height // 4)
    for bar, colour in enumerate(BARS):
        first, last = bar * width // 8, (bar + 1) * width // 8
        margin = max(2, (last - first) // 8)
        first, last = first + margin, last - margin
        if bayer_order:
            # The site (x % 2, y % 2) holds the component bayer_order[2 * (y % 2) + x % 2].
            for site in range(4):
                component = "rgb".index(bayer_order[site])
                x0 = first + (site % 2 - first) % 2
                values = [v for y in sample_rows if y % 2 == site // 2
                          for v in rows[y][x0 * channels:last * channels:2 * channels]]
                mean = sum(values) / len(values)
                if abs(mean - colour[component]) > TOLERANCE:
                    problems.append(f"bar {bar}, {bayer_order[site]} sites: mean {mean:.1f}, "
                                    f"expected {colour[component]}")
        else:
            for component in range(3):
                values = [v for y in sample_rows[::4]
                          for v in rows[y][first * channels + component:last * channels:channels]]
                mean = sum(values) / len(values)
                if abs(mean - colour[component]) > TOLERANCE:
                    problems.append(f"bar {bar}, {'RGB'[component]}: mean {mean:.1f}, expected {colour[component]}")
    return (width, height), problems


# --- running ------------------------------------------------------------

def elements(tokens):
    """The element of each stage of a gst-launch-1.0 command (its first word)."""
    stages, stage = [], []
    for token in tokens[1:] + ["!"]:
        if token == "!":
            stages.append(stage)
            stage = []
        elif not token.startswith("-"):
            stage.append(token)
    return stages


def prepare(command, picture):
    """The command as the test runs it: verbose (for the caps), a PNG file
    instead of a window or an application, one picture when it names no
    number. Gives the tokens and the files to check."""
    stages = elements(shlex.split(command))
    source, sink = stages[0], stages[-1]
    if source[0] != "varlosrc":
        raise ValueError(f"does not start with varlosrc: {command}")
    outputs = []
    if not any(p.startswith("num-buffers=") for p in source):
        source.append("num-buffers=1")
    buffers = int(next(p for p in source if p.startswith("num-buffers="))[12:])
    if sink[0] in ("autovideosink", "appsink"):
        stages[-1:] = ([["videoconvert"]] if sink[0] == "appsink" else []) + \
            [["pngenc"], ["filesink", "location=" + picture]]
        outputs = [picture]
    elif sink[0] == "filesink":
        outputs = [p[9:] for p in sink if p.startswith("location=")]
    elif sink[0] == "multifilesink":
        pattern = next(p[9:] for p in sink if p.startswith("location="))
        outputs = [pattern % n for n in range(buffers)]
    else:
        raise ValueError(f"no picture file from its sink {sink[0]}: {command}")
    tokens = ["gst-launch-1.0", "-v"]
    for n, stage in enumerate(stages):
        tokens += (["!"] if n else []) + stage
    return tokens, outputs


def source_caps(output):
    """The caps varlosrc gave, as gst-launch-1.0 -v prints them."""
    match = re.search(r"GstVarloSrc:varlosrc0\.GstPad:src: caps = (.*)", output)
    return match.group(1) if match else ""


def run_and_check(what, command, cwd, environment, replace=None):
    picture = os.path.join(cwd, "picture.png")
    if replace:
        command = replace(command)
    tokens, outputs = prepare(command, picture)
    for path in outputs:
        if os.path.exists(os.path.join(cwd, path)):
            os.remove(os.path.join(cwd, path))
    run = subprocess.run(tokens, cwd=cwd, env=environment, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail(f"{what}: {shlex.join(tokens)}: exit status {run.returncode}\n{run.stdout[-1500:]}{run.stderr[-1500:]}")
        return
    caps = source_caps(run.stdout)
    demosaics = any(stage[0] == "bayer2rgb" for stage in elements(tokens))
    order = None
    if not demosaics:
        match = re.search(r"(?:video/x-bayer, format|bayer-order)=\(string\)(\w{4})", caps)
        order = match.group(1) if match else None
    for path in outputs:
        try:
            size, problems = check_bars(os.path.join(cwd, path), order)
        except (OSError, ValueError, KeyError) as error:
            fail(f"{what}: {path}: {error}")
            continue
        name = re.search(r"varlo-format=\(string\)(\w+)", caps)
        summary = f"{name.group(1) if name else '?'} {size[0]}x{size[1]}, " + \
            (f"{order} mosaic" if order else "colour")
        if problems:
            fail(f"{what}: {path} ({summary}): " + "; ".join(problems) + f"\n  {shlex.join(tokens)}")
        else:
            print(f"ok   {what}: {path} ({summary}): 8 bars")


def package_of(element, environment):
    """The Debian package of the plugin file of an element."""
    inspect = subprocess.run(["gst-inspect-1.0", element], env=environment, capture_output=True, text=True)
    match = re.search(r"^\s*Filename\s+(\S+)", inspect.stdout, re.M)
    if not match:
        return None
    path = os.path.realpath(match.group(1))
    for candidate in (path, path.replace("/usr/lib/", "/lib/", 1), path.replace("/lib/", "/usr/lib/", 1)):
        owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0]
    return None


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    text = open(os.path.join(source, "docs", "gstreamer.md"), encoding="utf-8").read()
    pipelines = doc_pipelines(text)
    table = format_table(text)
    if len(pipelines) < 5 or not table:
        fail(f"read {len(pipelines)} pipelines and {len(table)} table rows from docs/gstreamer.md")
    covered = {n for numbers, _ in table for n in numbers}
    if covered != set(range(1, 17)):
        fail(f"the table of a pipeline per FORMAT covers {sorted(covered)}, not FORMATs 1-16")

    work = tempfile.mkdtemp(prefix="varlo-gst-doc-")
    board = None
    try:
        environment = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "run"),
                           XDG_CONFIG_HOME=os.path.join(work, "config"),
                           GST_PLUGIN_PATH=os.path.join(build, "gst-plugins"),
                           GST_REGISTRY_1_0=os.path.join(work, "registry.bin"))
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        for folder in ("run", "config", "cwd", "steps"):
            os.mkdir(os.path.join(work, folder))
        cwd = os.path.join(work, "cwd")
        os.symlink(os.path.join(source, "examples"), os.path.join(cwd, "examples"))

        used = sorted({stage[0] for _, command in pipelines + [("", c) for _, c in table]
                       for stage in elements(shlex.split(command)) if "/" not in stage[0]} - {"varlosrc"})
        missing = [e for e in used + ["pngenc", "filesink", "videoconvert"]
                   if subprocess.run(["gst-inspect-1.0", "--exists", e], env=environment).returncode != 0]
        if missing:
            fail(f"GStreamer elements missing: {' '.join(missing)} (gstreamer1.0-plugins-base, -good and -bad; "
                 "./dev.sh installs them)")
            return

        # gstreamer1.0-varlo recommends the package of each element the guide's pipelines use.
        install = open(os.path.join(source, "cmake", "VarloInstall.cmake"), encoding="utf-8").read()
        match = re.search(r'set\(CPACK_DEBIAN_GSTREAMER_PACKAGE_RECOMMENDS\s+"([^"]*)"\)', install)
        recommends = {p.strip().split()[0] for p in match.group(1).split(",")} if match else set()
        for element in used:
            package = package_of(element, environment)
            if package is None:
                fail(f"no Debian package found for the element {element}")
            elif not package.startswith("lib") and package not in recommends:
                fail(f"{element} is in {package}, which gstreamer1.0-varlo does not recommend "
                     f"(it recommends {sorted(recommends)})")
            else:
                print(f"ok   {element}: {package}")

        board = subprocess.Popen([os.path.join(build, "sim", "varlo-boardsim"), "DOC1"], env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in board.stdout:
            if line.strip() == "ready":
                break
        else:
            fail("varlo-boardsim did not start")
            return

        for what, command in pipelines:
            run_and_check(what, command, cwd, environment)

        steps = os.path.join(work, "steps", "steps.cfg")
        with open(steps, "w") as out:
            out.write("[Varlo test steps Configure]\nstream.txt\n")
        for numbers, command in table:
            for number in numbers:
                with open(os.path.join(work, "steps", "stream.txt"), "w") as out:
                    out.write(f"[SETTING]\n$ALIAS = Stream\nI2C_ADDR = 0x20\nPIC_WIDTH = {TABLE_WIDTH}\n"
                              f"PIC_HEIGHT = {TABLE_HEIGHT}\nFORMAT = {number}\n"
                              "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n")
                run_and_check(f"FORMAT {number}", command, cwd, environment,
                              lambda c: c.replace("steps=STEPS", "steps=" + steps).replace("step=STEP", "step=Stream"))
    finally:
        if board:
            board.terminate()
            board.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failure(s)")
    sys.exit(1 if failures else 0)
