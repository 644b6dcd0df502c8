"""Fixtures: a virtual board (varlo-boardsim) in a private board folder.

The package under test is the one on sys.path (PYTHONPATH); the board
program is $VARLO_BOARDSIM, else varlo-boardsim on PATH.
"""
import os
import shutil
import socket
import struct
import subprocess
import tempfile

import pytest

_session_dir = tempfile.mkdtemp(prefix="varlo-pytest-")
# The library reads these when it looks for boards and port numbers.
os.environ["XDG_RUNTIME_DIR"] = _session_dir
os.environ["XDG_CONFIG_HOME"] = os.path.join(_session_dir, "config")
# Where Board.load() (and varlo) remember the step names of a board's last load.
os.environ["XDG_STATE_HOME"] = os.path.join(_session_dir, "state")

EXAMPLE_STEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "steps",
                             "steps.cfg")


def boardsim_program():
    program = os.environ.get("VARLO_BOARDSIM") or shutil.which("varlo-boardsim")
    if not program:
        raise RuntimeError("varlo-boardsim not found: set VARLO_BOARDSIM")
    return program


BOARD_DIR = os.path.join(_session_dir, "varlo-boards")


def start_boardsim(serial, location):
    """A virtual board process in the session's board folder, once it is ready."""
    process = subprocess.Popen([boardsim_program(), "--dir", BOARD_DIR, "%s:%s" % (serial, location)],
                               stdout=subprocess.PIPE, text=True)
    lines = []
    while not lines or lines[-1] not in ("ready", ""):
        lines.append(process.stdout.readline().strip())
    if lines[-1] != "ready":
        process.kill()
        process.wait()
        raise RuntimeError("varlo-boardsim did not start: %r" % lines)
    return process


# Test operations of the virtual board (docs/virtual-board.md).
OP_FAIL_PIPE = 132
OP_DISCONNECT_AT = 140
COMMAND_PIPE = 0x02
PICTURE_PIPE = 0x81


def board_operation(serial, op, endpoint, payload=b""):
    """Sends one test operation to a virtual board over its own connection;
    gives the status of its reply (0: done)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as link:
        link.connect(os.path.join(BOARD_DIR, serial + ".sock"))
        link.sendall(struct.pack("<IBBxxII", 1, op, endpoint, 0, len(payload)) + payload)
        reply = b""
        while len(reply) < 16:
            chunk = link.recv(16 - len(reply))
            if not chunk:
                raise RuntimeError("the virtual board closed the link")
            reply += chunk
    return struct.unpack("<IBBxxII", reply)[3]


@pytest.fixture(autouse=True)
def private_step_names(tmp_path_factory, monkeypatch):
    """Each test's own state folder: the step names that one test's load
    remembers do not name the steps of the next."""
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path_factory.mktemp("state")))


@pytest.fixture(scope="session")
def virtual_board():
    """One virtual board, playing for the whole session; yields its serial."""
    process = start_boardsim("PY1", "Port_#0001.Hub_#0001")
    try:
        yield "PY1"
    finally:
        process.terminate()
        process.wait(timeout=10)
        shutil.rmtree(_session_dir, ignore_errors=True)


@pytest.fixture
def board(virtual_board):
    """Board 0, found anew and open; closed and forgotten afterwards."""
    import varlo
    assert len(varlo.find_boards()) == 1
    with varlo.Board(0) as opened:
        yield opened
    varlo.forget_boards()
