"""Pictures from Python as varlo keeps them: DNG files read back by dcraw,
statistics against NumPy's own reading of the bytes, the records of the
grabs (the same keys as varlo grab --metadata), saving by extension, and
the failures (a DNG of a picture that is not Bayer, a grab cut short)."""
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess

import pytest

import varlo
from varlo import api

from conftest import OP_DISCONNECT_AT, PICTURE_PIPE, board_operation
from test_step_names import varlo_program

numpy = pytest.importorskip("numpy")

HEADER = "[Varlo test steps Configure]"
WIDTH, HEIGHT = 64, 32  # dcraw reads no picture below 22 pixels a side
# 8-bit, 10-bit and DPCM Bayer, RGB565 and UYVY.
FORMATS = (3, 5, 9, 14, 15)

# The statistics check of the C++ tests: its own reading of each FORMAT's bytes.
_spec = importlib.util.spec_from_file_location(
    "check_stats", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "pictures",
                                "check_stats.py"))
check_stats = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_stats)


def samples(raw, fmt):
    """The Bayer samples of a picture as imaging tools read them (NumPy, not the library)."""
    layout, _ = check_stats.FORMATS[fmt]
    data = numpy.frombuffer(raw, dtype=numpy.uint8)
    if layout == "bayer8":
        return data.reshape(HEIGHT, WIDTH).astype(numpy.int64)
    if layout == "bayer10":
        return (data.reshape(HEIGHT, WIDTH, 2).astype(numpy.int64) @ [1, 256]) & 0x3FF
    return numpy.stack([check_stats.dpcm_line(line) for line in data.reshape(HEIGHT, WIDTH)])


@pytest.fixture
def steps(tmp_path):
    lines = [HEADER]
    for fmt in FORMATS:
        (tmp_path / ("f%d.txt" % fmt)).write_text(
            "[SETTING]\n$ALIAS = format %d\nI2C_ADDR = 0x36\nPIC_WIDTH = %d\nPIC_HEIGHT = %d\nFORMAT = %d\n"
            "[STREAM_ON]\nDELAY : 1\n[STREAM_OFF]\n" % (fmt, WIDTH, HEIGHT, fmt))
        lines.append("f%d.txt" % fmt)
    directory = tmp_path / "formats.cfg"
    directory.write_text("\n".join(lines) + "\n")
    return str(directory)


@pytest.fixture
def loaded(board, steps):
    board.load(steps)
    return board


def dcraw_samples(path):
    """The raw values dcraw reads from a DNG file (-D -4: no scaling, 16 bits)."""
    if not shutil.which("dcraw"):
        pytest.skip("dcraw is not installed")
    pgm = subprocess.run(["dcraw", "-D", "-4", "-c", str(path)], capture_output=True, check=True).stdout
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", pgm)
    width, height, top = (int(v) for v in match.groups())
    assert top == 65535
    return numpy.frombuffer(pgm[match.end():], dtype=">u2").reshape(height, width).astype(numpy.int64)


@pytest.mark.parametrize("fmt", [3, 5, 9])
def test_a_dng_file_holds_the_pictures_samples(loaded, tmp_path, fmt):
    loaded.run("format %d" % fmt)
    picture = loaded.grab()
    assert isinstance(picture, bytes) and (picture.format, picture.width, picture.height) == (fmt, WIDTH, HEIGHT)
    path = tmp_path / "picture.dng"
    assert picture.save(path) == str(path)
    expected = samples(picture, fmt)
    assert expected.max() > expected.min()  # colour bars, not a flat picture
    assert numpy.array_equal(dcraw_samples(path), expected)
    assert picture.record["dng_file"] == str(path)


def test_a_dng_file_carries_the_record_sensor_and_black_level(loaded, tmp_path):
    loaded.run("format 5")
    picture = loaded.grab()
    path = tmp_path / "picture.dng"
    picture.save_dng(path, black_level=64, sensor="IMX219")
    data = path.read_bytes()
    # The record, ASCII in the file: its keys in order, the sensor after the port, the file last.
    described = json.loads(re.search(rb'\{"sequence":[\x20-\x7e]*\}', data).group().decode())
    assert list(described) == list(picture.record)[:4] + ["sensor"] + list(picture.record)[4:]
    assert described["sensor"] == "IMX219" and described["dng_file"] == str(path)
    assert b"Varlo H6W2 IMX219\0" in data
    if shutil.which("dcraw"):
        info = subprocess.run(["dcraw", "-i", "-v", str(path)], capture_output=True, text=True).stdout
        assert "Camera: Varlo H6W2" in info
    with pytest.raises(varlo.VarloError) as caught:
        picture.save_dng(tmp_path / "black.dng", black_level=1023)
    assert (caught.value.function, caught.value.result) == ("makePictureDng", api.PICTURE_BAD_BLACK_LEVEL)
    assert caught.value.text == "black level 1023 is not below the white level 1023 of FORMAT 5 SGRBG10"
    assert not (tmp_path / "black.dng").exists()


@pytest.mark.parametrize("fmt", FORMATS)
def test_statistics_are_numpys_of_the_same_samples(loaded, fmt):
    loaded.run("format %d" % fmt)
    picture = loaded.grab()
    stats = picture.stats()
    expected = check_stats.channels(bytes(picture), fmt, WIDTH, HEIGHT)
    assert list(stats) == [name for name, _, _ in expected]
    for name, white, values in expected:
        made = stats[name]
        assert made.name == name and made.white_level == white
        assert (made.count, made.min, made.max) == (values.size, values.min(), values.max())
        assert made.mean == pytest.approx(values.mean(), abs=1e-9)
        assert made.stddev == pytest.approx(values.std(), abs=1e-9)
        assert (made.at_zero, made.at_white) == ((values == 0).sum(), (values == white).sum())
        assert made.histogram.dtype == numpy.uint64
        assert numpy.array_equal(made.histogram, numpy.bincount(values, minlength=white + 1))


def test_records_number_and_time_each_picture(loaded):
    step = [s for s in loaded.steps() if s.name == "format 5"][0]
    loaded.run("format 5")
    pictures = [loaded.grab() for _ in range(3)]
    info = loaded.info()
    for n, picture in enumerate(pictures):
        record = picture.record
        assert record == dict(record, sequence=n, serial="PY1", location=info.location, port=info.port,
                              step="format 5", step_number=step.step_id, format=5, format_name="SGRBG10",
                              width=WIDTH, height=HEIGHT, bytes=WIDTH * HEIGHT * 2,
                              expected_bytes=WIDTH * HEIGHT * 2, outcome="whole", whole=True)
        assert "message" not in record
        assert record["requested"]["monotonic_ns"] <= record["last_byte"]["monotonic_ns"]
        assert record["requested"]["wall"] <= record["last_byte"]["wall"]
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", record["last_byte"]["wall"])
    for earlier, later in zip(pictures, pictures[1:]):
        assert earlier.record["last_byte"]["monotonic_ns"] <= later.record["requested"]["monotonic_ns"]
    # A new session of the board counts from 0 again.
    loaded.close()
    loaded.open()
    loaded.run("format 5")
    assert loaded.grab().record["sequence"] == 0


def test_python_records_have_the_keys_of_varlos(virtual_board, steps, tmp_path):
    metadata = tmp_path / "frames.jsonl"
    ran = subprocess.run([varlo_program(), "--serial", "PY1", "load", steps, "run", "format 9", "grab", "--frames",
                          "2", "--metadata", str(metadata)], capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    made = [json.loads(line) for line in metadata.read_text().splitlines()]
    assert len(made) == 2
    assert len(varlo.find_boards()) == 1
    with varlo.Board(serial="PY1") as board:
        board.run("format 9")
        record = board.grab().record
    varlo.forget_boards()
    assert list(record) == list(made[0])
    for key in ("serial", "location", "port", "step", "step_number", "format", "format_name", "width", "height",
                "bytes", "expected_bytes", "outcome", "whole"):
        assert record[key] == made[0][key], key
    assert [m["sequence"] for m in made] == [0, 1]
    assert made[0]["last_byte"]["wall"] < record["requested"]["wall"]


def test_save_chooses_by_extension(loaded, tmp_path):
    loaded.run("format 3")
    picture = loaded.grab()
    raw = tmp_path / "picture.RAW"
    picture.save(raw)
    assert raw.read_bytes() == picture and picture.record["raw_file"] == str(raw)
    picture.save(tmp_path / "picture.Dng")
    assert list(picture.record)[-2:] == ["raw_file", "dng_file"]
    assert dcraw_samples(tmp_path / "picture.Dng").shape == (HEIGHT, WIDTH)
    for name, words in (("picture.png", "makes no PNG preview (varlo grab --png does)"),
                        ("picture.tiff", ".dng makes its DNG file, .raw keeps its bytes as sent"),
                        ("picture", ".dng makes its DNG file")):
        with pytest.raises(ValueError, match=re.escape(words)):
            picture.save(tmp_path / name)
        assert not (tmp_path / name).exists()


@pytest.mark.parametrize("fmt", [14, 15])
def test_a_dng_of_a_picture_that_is_not_bayer_is_refused(loaded, tmp_path, fmt):
    loaded.run("format %d" % fmt)
    picture = loaded.grab()
    with pytest.raises(varlo.VarloError) as caught:
        picture.save(tmp_path / "picture.dng")
    assert (caught.value.function, caught.value.result) == ("makePictureDng", api.PICTURE_NOT_BAYER)
    assert caught.value.text == ("a DNG file needs a Bayer FORMAT; the picture is FORMAT %d %s: save it as .raw for "
                                 "its raw bytes" % (fmt, varlo.picture_format_name(fmt)))
    assert not (tmp_path / "picture.dng").exists() and "dng_file" not in picture.record


def test_pictures_made_of_bytes_at_hand(tmp_path):
    # Bytes of another source: a picture that does not fit its FORMAT is refused by name.
    with pytest.raises(varlo.VarloError, match="the picture has 10 bytes, not the 2048 that 64x16 in FORMAT 5 "
                                               "SGRBG10 needs"):
        varlo.Picture(b"\0" * 10, 5, 64, 16).stats()
    with pytest.raises(varlo.VarloError, match="FORMAT 40 has no picture layout"):
        varlo.Picture(b"\0" * 10, 40, 5, 2).save_dng(tmp_path / "x.dng")
    flat = varlo.Picture(bytes(range(256)) * 4, 1, 32, 32)
    assert flat.stats()["B"].count == 256 and flat.record["expected_bytes"] == 1024
    assert numpy.array_equal(dcraw_samples(flat.save_dng(tmp_path / "flat.dng")),
                             numpy.frombuffer(flat, dtype=numpy.uint8).reshape(32, 32))


def test_a_failed_grab_carries_its_record(board, virtual_board):
    board.load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "steps",
                            "steps.cfg"))
    board.run("Front camera~01")
    whole = board.grab()
    assert board_operation(virtual_board, OP_DISCONNECT_AT, PICTURE_PIPE, struct.pack("<I", 1 << 20)) == 0
    with pytest.raises(varlo.VarloError) as caught:
        board.grab()
    record = caught.value.record
    assert record["sequence"] == whole.record["sequence"] + 1
    assert (record["outcome"], record["whole"], record["message"]) == ("board_gone", False, caught.value.text)
    assert record["bytes"] == caught.value.result < record["expected_bytes"] == len(whole)
    assert record["step"] == "Front camera~01" and record["serial"] == "PY1"
    keys = list(whole.record)
    assert list(record) == keys[:keys.index("requested")] + ["message", "requested", "last_byte"]
