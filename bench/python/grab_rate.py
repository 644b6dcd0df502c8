#!/usr/bin/env python3
"""Frames per second of varlo's Board.grab() and grab_array() from a virtual
board (2592x1944, FORMAT 5: 10,077,696 bytes a frame), against the library's
own rate into one buffer kept for every frame, and against a fresh buffer of
four bytes a pixel for each frame (what grab() allocated before it kept one).
The ways take turns over several rounds; each line is the median of its rounds.

    PYTHONPATH=python VARLO_LIBRARY=build/libVarloH6W2DllWinXP.so.1 \\
      python3 bench/python/grab_rate.py [--frames N] [--rounds N] [--boardsim build/sim/varlo-boardsim]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STEPS = os.path.join(HERE, "..", "..", "examples", "steps", "steps.cfg")


def rate(frames, grab):
    grab()  # the first frame sets up what the later ones reuse
    start = time.perf_counter()
    for _ in range(frames):
        grab()
    return frames / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=10, help="frames a round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--boardsim", default=os.environ.get("VARLO_BOARDSIM", "build/sim/varlo-boardsim"))
    args = parser.parse_args()

    run_dir = tempfile.mkdtemp(prefix="varlo-bench-")
    os.environ["XDG_RUNTIME_DIR"] = run_dir
    os.environ["XDG_CONFIG_HOME"] = os.path.join(run_dir, "config")
    board_dir = os.path.join(run_dir, "varlo-boards")
    sim = subprocess.Popen([args.boardsim, "--dir", board_dir, "BENCH1"], stdout=subprocess.PIPE, text=True)
    try:
        while sim.stdout.readline().strip() not in ("ready", ""):
            pass
        import varlo
        from varlo import api
        varlo.find_boards()
        with varlo.Board(0) as board:
            board.load(STEPS)
            board.run("Front camera~01")
            width, height = board.picture_size()
            frame = width * height * 2

            kept = (ctypes.c_uint8 * frame)()
            status = ctypes.c_uint8()

            def library_only():
                api.GrabImageRequest(0, 0, 0, 0, 0)
                api.getPicture2Buffer(0, kept, frame, ctypes.byref(status))

            def fresh_four_bytes_a_pixel():
                buffer = (ctypes.c_uint8 * (width * height * 4))()
                api.GrabImageRequest(0, 0, 0, 0, 0)
                got = api.getPicture2Buffer(0, buffer, len(buffer), ctypes.byref(status))
                ctypes.string_at(buffer, got)

            rows = [("library, one buffer", library_only),
                    ("grab()", board.grab),
                    ("grab(capacity=frame)", lambda: board.grab(capacity=frame)),
                    ("fresh 4-byte-a-pixel buffer a frame", fresh_four_bytes_a_pixel)]
            try:
                import numpy  # noqa: F401
                rows.insert(2, ("grab_array()", board.grab_array))
            except ImportError:
                pass
            rates = {name: [] for name, _ in rows}
            for _ in range(args.rounds):
                for name, grab in rows:
                    rates[name].append(rate(args.frames, grab))
            for name, _ in rows:
                print("%-38s %6.1f frames/s" % (name, statistics.median(rates[name])))
    finally:
        sim.terminate()
        sim.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
