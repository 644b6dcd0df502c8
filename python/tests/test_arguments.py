"""Values that do not fit the library's C arguments are refused before the
call, naming the argument; paths that cannot work raise instead of passing."""
import os
import pathlib

import pytest

import varlo

from conftest import EXAMPLE_STEPS

REGISTER = b"\x30\x0a"


REFUSED = [
    ("index too large", lambda b, d: varlo.Board(2 ** 40), ValueError, "board index"),
    ("index negative", lambda b, d: varlo.Board(-1), ValueError, "board index"),
    ("index str", lambda b, d: varlo.Board("0"), TypeError, "board index"),
    ("index float", lambda b, d: varlo.Board(0.0), TypeError, "board index"),
    ("index bool", lambda b, d: varlo.Board(True), TypeError, "board index"),
    ("info index too large", lambda b, d: varlo.board_info(2 ** 32), ValueError, "board index"),
    ("read address too large", lambda b, d: b.i2c_read(2 ** 40 + 0x36, 2, register=REGISTER), ValueError, "address"),
    ("read address over 16 bits", lambda b, d: b.i2c_read(0x10000, 2, register=REGISTER), ValueError, "address"),
    ("read address str", lambda b, d: b.i2c_read("0x36", 2, register=REGISTER), TypeError, "address"),
    ("read count too large", lambda b, d: b.i2c_read(0x36, 2 ** 32 + 2, register=REGISTER), ValueError, "count"),
    ("read count negative", lambda b, d: b.i2c_read(0x36, -1, register=REGISTER), ValueError, "count"),
    ("read control over 8 bits",
     lambda b, d: b.i2c_read(0x36, 2, register=REGISTER, control=0x103), ValueError, "control"),
    ("register over 3 bytes", lambda b, d: b.i2c_read(0x36, 2, register=b"\x00\x30\x0a\x00"), ValueError, "register"),
    ("int register over its bytes",
     lambda b, d: b.i2c_read(0x36, 2, register=0x300a, register_bytes=1), ValueError, "register"),
    ("int register negative",
     lambda b, d: b.i2c_read(0x36, 2, register=-1, register_bytes=2), ValueError, "register"),
    ("register bytes over 3", lambda b, d: b.i2c_read(0x36, 2, register=0x300a, register_bytes=4), ValueError,
     "register_bytes"),
    ("register bytes 0 with an int", lambda b, d: b.i2c_read(0x36, 2, register=0, register_bytes=0), ValueError,
     "register_bytes"),
    ("register bytes str", lambda b, d: b.i2c_read(0x36, 2, register=0x300a, register_bytes="2"), TypeError,
     "register_bytes"),
    ("register bytes against bytes of another length",
     lambda b, d: b.i2c_read(0x36, 2, register=b"\x30\x0a", register_bytes=3), ValueError, "register_bytes"),
    ("register bool", lambda b, d: b.i2c_read(0x36, 2, register=True, register_bytes=1), TypeError, "register"),
    ("write address too large", lambda b, d: b.i2c_write(2 ** 40 + 0x36, b"\x30\x0b\x01"), ValueError, "address"),
    ("write control negative", lambda b, d: b.i2c_write(0x36, b"\x30\x0b\x01", control=-1), ValueError, "control"),
    ("write data int", lambda b, d: b.i2c_write(0x36, 5), TypeError, "data"),
    ("write data str", lambda b, d: b.i2c_write(0x36, "\x30\x0b"), TypeError, "data"),
    ("write data over 256 bytes", lambda b, d: b.i2c_write(0x36, bytes(257)), ValueError, "data"),
    ("write data value over 255", lambda b, d: b.i2c_write(0x36, [0x30, 0x0b, 300]), ValueError, "data"),
    ("capacity too large", lambda b, d: b.grab(capacity=2 ** 32), ValueError, "capacity"),
    ("capacity 0", lambda b, d: b.grab(capacity=0), ValueError, "capacity"),
    ("option too large", lambda b, d: b.start("Sensor check", option=2 ** 40), ValueError, "option"),
    ("step name int", lambda b, d: b.run(123), TypeError, "step name"),
    ("step name NUL", lambda b, d: b.run("Sensor check\0more"), ValueError, "step name"),
    ("size step name NUL", lambda b, d: b.picture_size(b"Front camera\0"), ValueError, "step name"),
    ("read-back sensor int", lambda b, d: b.read_back(str(d / "p_"), sensor=5), TypeError, "sensor"),
    ("template count too large",
     lambda b, d: varlo.write_template(str(d / "cam_"), 2 ** 32 + 2), ValueError, "count"),
    ("template count -1", lambda b, d: varlo.write_template(str(d / "cam_"), -1), ValueError, "count"),
    ("template count str", lambda b, d: varlo.write_template(str(d / "cam_"), "2"), TypeError, "count"),
    ("load log not callable", lambda b, d: b.load(EXAMPLE_STEPS, log="print"), TypeError, "log"),
    ("run timeout str", lambda b, d: b.run("Sensor check", timeout="5"), TypeError, "timeout"),
]


@pytest.mark.parametrize("call, error, named", [pytest.param(*row[1:], id=row[0]) for row in REFUSED])
def test_values_that_do_not_fit_are_refused_by_name(board, tmp_path, call, error, named):
    with pytest.raises(error, match=named):
        call(board, tmp_path)
    assert list(tmp_path.iterdir()) == []  # nothing was written either


def test_an_int_register_is_refused_with_a_hint_to_pass_bytes(board):
    board.i2c_write(0x36, b"\x30\x0a\x56\x00")
    with pytest.raises(TypeError, match=r"register must be bytes \(e\.g\. b'\\x30\\x0a'\)"):
        board.i2c_read(0x36, 2, register=0x300a)
    with pytest.raises(TypeError, match=r"register_bytes=2"):  # the way to pass an int is named
        board.i2c_read(0x36, 2, register=0x300a)
    assert board.i2c_read(0x36, 2, register=bytearray(REGISTER)) == b"\x56\x00"


@pytest.mark.parametrize("register, register_bytes, written, expected", [
    (0x300a, 2, b"\x30\x0a\x56\x00", b"\x56\x00"),
    (0x000a, 2, b"\x00\x0a\x12\x34", b"\x12\x34"),  # the high byte 0 is sent too
    (0x30, 1, b"\x30\x56", b"\x56"),                   # an 8-bit register
    (b"\x30\x0a", 2, b"\x30\x0a\x56\x00", b"\x56\x00"),  # bytes with a count that agrees
])
def test_an_int_register_is_sent_high_byte_first_in_its_bytes(board, register, register_bytes, written, expected):
    # The virtual sensor answers a read with the bytes stored from the
    # register address it was sent.
    board.i2c_write(0x36, written)
    assert board.i2c_read(0x36, len(expected), register=register, register_bytes=register_bytes) == expected


def test_the_largest_values_that_fit_reach_the_library(board):
    # A board index that fits but names no board is the library's to refuse.
    with pytest.raises(varlo.VarloError) as caught:
        varlo.Board(2 ** 31 - 1).open()
    assert caught.value.result == -8
    assert varlo.board_info(2 ** 31 - 1) is None
    board.i2c_write(0xFFFF, b"\x30\x0b\x11\x22", control=0xFE)  # bit 0 clear: a write
    assert board.i2c_read(0xFFFF, 2, register=b"\x30\x0b") == b"\x11\x22"
    assert board.i2c_read(0x1234, 2, register=b"\x30\x0b") == b"\x00\x00"  # another device


@pytest.mark.parametrize("path, error, text", [
    (123, TypeError, "directory must be a path"),
    (None, TypeError, "directory must be a path"),
    (["steps.cfg"], TypeError, "directory must be a path"),
    ("a\0b", ValueError, "NUL"),
    (b"a\0b", ValueError, "NUL"),
    ("", ValueError, "empty"),
])
def test_load_refuses_what_is_not_a_directory_file(board, path, error, text):
    with pytest.raises(error, match=text):
        board.load(path)
    assert board.steps() == []


@pytest.mark.parametrize("as_path", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "PathLike"])
def test_load_takes_str_bytes_and_path_like(board, as_path):
    board.load(as_path(EXAMPLE_STEPS))
    assert [s.name for s in board.steps()] == ["Sensor check", "Front camera", "Front camera~01", "Preview"]


def test_read_back_into_a_missing_folder_raises(board, tmp_path):
    board.load(EXAMPLE_STEPS)
    with pytest.raises(FileNotFoundError, match="missing"):
        board.read_back(str(tmp_path / "missing" / "p_"))
    assert list(tmp_path.iterdir()) == []


def test_read_back_that_writes_nothing_raises_though_an_old_file_is_there(board, tmp_path):
    board.load(EXAMPLE_STEPS)
    # A composed name over 127 bytes: the library writes nothing.
    prefix = str(tmp_path / ("p" * 120))
    stale = pathlib.Path(prefix + "SysCfg.got.VarloCfg")
    stale.write_text("an earlier read-back\n")
    with pytest.raises(varlo.VarloError, match="nothing written") as caught:
        board.read_back(prefix)
    assert caught.value.function == "getCaptureCardTestProcedures"
    assert not stale.exists()  # replaced: it no longer stands for the board's steps


def test_read_back_takes_a_path_like_prefix(board, tmp_path):
    board.load(EXAMPLE_STEPS)
    got = board.read_back(tmp_path / "cam_")
    assert got == str(tmp_path / "cam_SysCfg.got.VarloCfg") and os.path.exists(got)


@pytest.mark.parametrize("prefix, error, text", [
    (lambda d: d / "missing" / "cam_", FileNotFoundError, "missing"),
    (lambda d: str(d / ("p" * 120)), varlo.VarloError, "nothing written"),
    (lambda d: 123, TypeError, "prefix must be a path"),
    (lambda d: str(d / "cam\0_"), ValueError, "NUL"),
])
def test_write_template_refuses_paths_it_cannot_write(tmp_path, prefix, error, text):
    with pytest.raises(error, match=text):
        varlo.write_template(prefix(tmp_path), 2)
    assert list(tmp_path.iterdir()) == []


def test_write_template_takes_a_path_like_prefix(tmp_path):
    directory = varlo.write_template(tmp_path / "cam_", 1)
    assert directory == str(tmp_path / "cam_SysCfg.Tmp.VarloCfg")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cam_Step000.Tmp.txt", "cam_SysCfg.Tmp.VarloCfg"]
