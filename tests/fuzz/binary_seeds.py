#!/usr/bin/env python3
"""Writes the binary seeds of the response and boardsim targets.

Both targets read their input with FuzzedDataProvider: numbers from the end
of the input, byte strings from its front. Run from the repository root:
python3 tests/fuzz/binary_seeds.py
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are consumed from the end

    def number(self, value, width=1):
        self.back += list(value.to_bytes(width, "big"))  # high byte consumed first

    def data(self, raw):
        self.front += bytes(raw)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def frame(code, payload, pad=True):
    n = len(payload)
    body = bytes([0x7E, code, n >> 8, n & 0xFF]) + bytes(payload)
    body += bytes([(sum(body[2:]) & 0xFF)])
    if pad and len(body) < 64:
        body += bytes(64 - len(body))
    return body


def packets(raw):
    return [raw[i:i + 64] for i in range(0, len(raw), 64)]


def response_seed(reader, answer_packets, stale=0):
    s = Seed()
    s.number(reader)
    s.number(stale)
    for p in answer_packets:
        s.number(len(p))
        s.data(p)
    return s.bytes()


def write(target, name, content):
    d = ROOT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(content)


# The answers a board gives: software version, step count record, step
# state, colour bar, picture answer, I2C write and read answers.
write("response", "frame.bin", response_seed(0, [frame(0xFE, [0x0A, 1, 2, 3, 4])]))
write("response", "sw_version.bin", response_seed(2, [frame(0xFE, [0x0A] + list(range(32)))]))
write("response", "step_count.bin", response_seed(3, [frame(0xFE, [0x01, 0x01, 0, 0, 0, 3, 0, 0, 0, 0])]))
write("response", "step_state.bin", response_seed(4, [frame(0xFE, [0x03, 2, 2, 0, 2, 0x56, 0])]))
write("response", "colour_bar.bin", response_seed(5, [frame(0xFE, [0x22, 0x00, 0x01])]))
write("response", "picture.bin", response_seed(6, [frame(0xFE, [0x00, 0x99, 0xF8, 0x00, 0x00])]))
write("response", "picture_retry.bin", response_seed(6, [bytes(10), frame(0xFE, [0, 0, 0, 0, 3])]))
write("response", "i2c_write.bin", response_seed(7 | (3 << 4), [frame(0xFD, [0x10, 0x00, 0x00, 0x03])]))
write("response", "i2c_read.bin", response_seed(8 | (2 << 3), [frame(0xFD, [0x10, 0x80, 0x00, 0x02, 0x56, 0x00])]))
write("response", "long.bin", response_seed(0, packets(frame(0xFE, list(range(200)) * 2, pad=False))))


def boardsim_seed(ops):
    s = Seed()
    for op in ops:
        kind = op[0]
        s.number(kind)
        if kind == 0:
            s.number(len(op[1]), 2)
            s.data(op[1])
        elif kind == 1:
            s.number(1)  # kBoardCommand
            s.number(len(op[1]), 2)
            s.data(op[1])
        elif kind == 2:
            s.number(op[1])  # 1: response pipe
            s.number(op[2], 3)
        elif kind == 3:
            for b in op[1]:
                s.number(b)
            s.number(0)
    return s.bytes()


read = (2, 1, 64)
write("boardsim", "queries.bin", boardsim_seed([(1, [0x0A]), read, (1, [0x09]), read, (3, [0x40, 0xB5, 1, 0, 0, 0, 0, 0]),
                                                (3, [0xC0, 0x11, 0, 0, 0, 0, 1, 0])]))
write("boardsim", "store_and_run.bin", boardsim_seed([
    (1, [0x00, 0x00, 0, 0, 0, 1, 0, 0, 0, 0]), read,
    (1, [0x02, 0x00, 0x00, 0x00, 0x00]), read,
    (1, [0x03]), read]))
write("boardsim", "raw.bin", boardsim_seed([(0, frame(0xFE, [0x0A], pad=False) + b"\x7e\x00"), read]))
write("boardsim", "grab.bin", boardsim_seed([(1, [0x20, 0, 0, 0, 0, 0, 0]), read, (2, 0, 16384)]))
