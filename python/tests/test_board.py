"""The Python package against a virtual board: the Board face, its errors
and the flat functions underneath."""
import os
import struct
import subprocess
import sys

import pytest

import varlo
from varlo import api

from conftest import COMMAND_PIPE, EXAMPLE_STEPS, OP_DISCONNECT_AT, OP_FAIL_PIPE, PICTURE_PIPE, board_operation


def test_library_version_names_the_library_file():
    name, version = varlo.library_version()
    assert version == "1.0.0.3"
    # Loaded through the libVarloH6W2DllWinXP.so.1 link: the file itself is named.
    assert name == "libVarloH6W2DllWinXP.so.1.0.0.3"
    expected_prefix = os.environ.get("VARLO_EXPECT_LIBRARY_PREFIX")
    if expected_prefix:
        assert api.library_path().startswith(os.path.realpath(expected_prefix))


def test_board_opens_and_answers_queries(virtual_board):
    boards = varlo.find_boards()
    assert [(b.index, b.link_state) for b in boards] == [(0, api.LINK_CLOSED)]
    assert boards[0].port_number in range(1, 128)
    with varlo.Board(0) as board:
        assert board.info().link_state == api.LINK_READY
        assert board.status() == 0
        board.app_state()
        assert len(board.firmware_version()) == 8 and any(board.firmware_version())
        assert board.hardware_type() == 16
    assert varlo.board_info(0).link_state == api.LINK_CLOSED
    varlo.forget_boards()
    assert api.VarloCardNumber() == 0


def test_library_notices_leave_standard_output_to_the_host(virtual_board, capfd):
    # A host's own output (JSON, pictures on "-") stays its own: the notice of
    # a board index that does not exist goes to standard error.
    varlo.find_boards()
    with pytest.raises(varlo.VarloError):
        varlo.Board(5).open()
    out, err = capfd.readouterr()
    assert out == ""
    assert "Device not connected or driver not installed" in err


def test_load_list_and_run_steps(board):
    logged = []
    lines = board.load(EXAMPLE_STEPS, log=logged.append)
    assert lines == logged and any('load "sensor_check.txt"' in line for line in lines)
    assert [(s.name, s.step_id, s.width, s.height) for s in board.steps()] == [
        ("Sensor check", 0, 1920, 1080), ("Front camera", 2, 2592, 1944), ("Front camera~01", 3, 2592, 1944),
        ("Preview", 4, 640, 480)]
    assert [s.step_id for s in board.step_files()] == [0, 2, 3, 4]
    assert board.stored_step_count() == 5

    state = board.run("Sensor check")
    assert (state.state, state.result_kind, state.values) == (2, 2, b"\x56\x00")
    # The step wrote the sensor register 0x300a; the file name runs the same step.
    assert board.i2c_read(0x36, 2, register=b"\x30\x0a") == b"\x56\x00"
    assert board.run("sensor_check.txt").values == b"\x56\x00"


def test_i2c_write_then_read_back(board):
    board.i2c_write(0x36, b"\x30\x0b\xa5\x5a")
    assert board.i2c_read(0x36, 2, register=b"\x30\x0b") == b"\xa5\x5a"


def test_grab_into_bytes_and_array(board):
    board.load(EXAMPLE_STEPS)
    board.run("Front camera~01")
    assert board.picture_size() == (2592, 1944)
    picture = board.grab()
    assert len(picture) == 2592 * 1944 * 2  # 10-bit Bayer, two bytes a pixel
    assert len(set(picture[:4096])) > 1  # a test pattern, not an empty frame
    numpy = pytest.importorskip("numpy")
    array = board.grab_array()
    assert array.dtype == numpy.uint16 and array.shape == (1944, 2592)  # FORMAT 5: 10-bit samples
    assert array[0].astype("<u2").tobytes() == picture[:2592 * 2]  # the colour bars of the first line repeat
    assert array[:-1].max() == 1023  # the last line starts with the trailer


@pytest.mark.parametrize("grab", ["grab", "grab_array"])
def test_a_picture_cut_short_raises(board, virtual_board, grab):
    if grab == "grab_array":
        pytest.importorskip("numpy")
    board.load(EXAMPLE_STEPS)
    board.run("Front camera~01")
    # The board goes away 1 MiB into the 10 MB frame.
    assert board_operation(virtual_board, OP_DISCONNECT_AT, PICTURE_PIPE, struct.pack("<I", 1 << 20)) == 0
    # The link is gone: the board is found pulled out, with how far the picture got.
    with pytest.raises(varlo.VarloError, match=r"the board was pulled out \(the picture arrived short: \d+ bytes of "
                                               r"the \d+ that \d+x\d+ in FORMAT \d+ \w+ needs\)") as caught:
        getattr(board, grab)()
    assert caught.value.function == "getPicture2Buffer"
    assert "arrived short: %d bytes of" % caught.value.result in str(caught.value)
    assert varlo.board_info(0).link_state == api.LINK_REMOVED


@pytest.mark.parametrize("action, function, result", [
    (lambda b: varlo.Board(5).open(), "bInitUsbDevice", -8),
    (lambda b: b.run("no such step"), "RunStepByAliasName", -1),
    (lambda b: varlo.Board(7).firmware_version(), "getVarloSWVersion", -21),
    (lambda b: varlo.Board(7).i2c_read(0x36, 2), "I2cRawDataRead2", -21),
    (lambda b: b.picture_size("no such step"), "getAliasNamePicFrameSizInfo", -1),
    (lambda b: varlo.Board(7).stored_step_count(), "qureyVarloTestStepCount", -1),
])
def test_failures_carry_the_result_code(board, action, function, result):
    with pytest.raises(varlo.VarloError) as caught:
        action(board)
    assert (caught.value.function, caught.value.result) == (function, result)
    assert caught.value.text != "unexpected result"


@pytest.mark.parametrize("name, function", [("Sensor check", "RunStepByAliasName"),
                                            ("sensor_check.txt", "RunTestStepFile")])
def test_a_step_not_started_names_the_export_that_found_it(board, virtual_board, name, function):
    board.load(EXAMPLE_STEPS)
    # The request pipe fails: the step is found but its kickoff is not written.
    assert board_operation(virtual_board, OP_FAIL_PIPE, COMMAND_PIPE, b"\x01") == 0
    try:
        with pytest.raises(varlo.VarloError) as caught:
            board.start(name)
    finally:
        assert board_operation(virtual_board, OP_FAIL_PIPE, COMMAND_PIPE, b"\x00") == 0
    assert (caught.value.function, caught.value.result, caught.value.text) == (
        function, 0, "the request was not written")


def test_load_into_a_closed_board_carries_the_library_message(board):
    board.close()
    with pytest.raises(varlo.VarloError) as caught:
        board.load(EXAMPLE_STEPS)
    assert caught.value.result == -3
    assert any("not open" in line for line in caught.value.messages)
    assert "not open" in str(caught.value)


def test_template_loads_and_reads_back(board, tmp_path):
    directory = varlo.write_template(str(tmp_path / "cam_"), 2, sensor="OV5640")
    assert os.path.exists(directory)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "cam_Step000.Tmp.txt", "cam_Step001.Tmp.txt", "cam_SysCfg.Tmp.VarloCfg"]
    board.load(directory)
    assert board.stored_step_count() == 2
    saved = tmp_path / "saved"
    saved.mkdir()
    got = board.read_back(str(saved / "cam_"))
    assert os.path.exists(got)
    board.load(got)  # what was read back loads again
    assert board.stored_step_count() == 2


def test_flat_functions_follow_the_header(board):
    assert api.getHardwareType(0) == 16
    assert api.getHardwareType(99) == -21
    assert api.qureyVarloTestStepCount(99) == -1
    import ctypes
    port = ctypes.c_int()
    location = api.getActivePortNname(0, ctypes.byref(port))
    assert api.utf16_text(location) == varlo.board_info(0).location
    assert port.value == varlo.board_info(0).port_number
    assert api.get1stDownloadStepAliasName(0) is None  # nothing loaded yet
    with pytest.raises(AttributeError):
        api.noSuchExport


@pytest.mark.parametrize("setting, works", [("/nonexistent/libVarloH6W2DllWinXP.so.1", False), (None, True)])
def test_library_is_found_through_the_environment(setting, works):
    env = dict(os.environ)
    env["VARLO_LIBRARY"] = setting or api.library_path()
    run = subprocess.run([sys.executable, "-c", "import varlo; print(varlo.library_version().version)"],
                         env=env, capture_output=True, text=True)
    if works:
        assert run.returncode == 0 and run.stdout.strip() == "1.0.0.3"
    else:
        assert run.returncode != 0 and "VARLO_LIBRARY" in run.stderr


HEADER = "[Varlo test steps Configure]"


def _write(path, text):
    path.write_text(text)
    return str(path)


CANNOT_READ = 'cannot read the step directory file "%s"'
LISTS_NO_STEP = '"%s" lists no step; a step directory file begins with the line [Varlo test steps Configure]'


@pytest.mark.parametrize("make, expected", [
    (lambda d: str(d / "nope.cfg"), CANNOT_READ),
    (lambda d: str(d), CANNOT_READ),  # a folder
    (lambda d: _write(d / "cam.txt", "[SETTING]\nPIC_WIDTH = 64\n[STREAM_ON]\n[STREAM_OFF]\n"), LISTS_NO_STEP),
    (lambda d: _write(d / "empty.cfg", "// nothing yet\n" + HEADER + "\n// no entry\n"), LISTS_NO_STEP),
    (lambda d: _write(d / "late.cfg", "cam.txt\n"), LISTS_NO_STEP),  # an entry, but no header line before it
], ids=["missing", "folder", "script", "header only", "no header"])
def test_a_load_that_loads_nothing_raises(board, tmp_path, make, expected):
    path = make(tmp_path)
    with pytest.raises(varlo.VarloError) as caught:
        board.load(path)
    assert caught.value.function == "LoadRegisterFiles"
    assert caught.value.text == expected % path
    assert board.steps() == []


@pytest.mark.parametrize("second, expected", [
    (lambda d: str(d / "nope.cfg"), CANNOT_READ),
    (lambda d: EXAMPLE_STEPS, None),
    (lambda d: os.path.join(os.path.dirname(EXAMPLE_STEPS), "sensor_check.txt"), LISTS_NO_STEP),
], ids=["missing", "good", "script beside the steps"])
def test_a_second_load_that_reads_no_entry_raises_though_earlier_steps_are_reloaded(board, tmp_path, second,
                                                                                   expected):
    # The library loads the earlier entries again when a directory file gives
    # none: the load asked for did not happen all the same.
    board.load(EXAMPLE_STEPS)
    path = second(tmp_path)
    if expected is None:
        assert any("load" in line for line in board.load(path))
        return
    with pytest.raises(varlo.VarloError) as caught:
        board.load(path)
    assert caught.value.text == expected % path


@pytest.mark.parametrize("make, reason", [
    (lambda d: None, 'nothing at that path'),
    (lambda d: os.mkdir(str(d / "b.txt")), 'a folder'),
], ids=["missing", "folder"])
def test_a_load_naming_files_that_cannot_be_read_raises_naming_them(board, tmp_path, make, reason):
    _write(tmp_path / "a.txt", "[SETTING]\n$ALIAS = Alpha\n[CONTROL]\nPWR : 1\n")
    make(tmp_path)
    path = _write(tmp_path / "steps.cfg", HEADER + "\na.txt\nb.txt\nc.txt\n")
    with pytest.raises(varlo.VarloError) as caught:
        board.load(path)
    assert caught.value.text == 'the load of "%s" is not whole: "%s" cannot be read (%s), and 1 more file' % (
        path, os.path.join(str(tmp_path), "b.txt"), reason)
    # The report tells every file.
    assert [f.state for f in board.load_report().files][1:] == [
        "missing" if reason.startswith("nothing") else "folder", "missing"]


def test_the_load_report_tells_what_a_load_did(board, tmp_path):
    from varlo.board import LeftOutLine, ReportFile, ReportStep
    assert board.load_report().outcome == "none"  # nothing loaded yet
    _write(tmp_path / "a.txt", "[SETTING]\n$ALIAS = Alpha\n[CONTROL]\nPWR : 1\n")
    # Lines 6 to 8 come after [STREAM_OFF]: the pair's merge leaves them out.
    _write(tmp_path / "s.txt", "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n"
                               "RST : 0\nDELAY : 1\n")
    _write(tmp_path / "r.ovt", "6c 3a1c 05\n")
    path = _write(tmp_path / "steps.cfg", HEADER + "\na.txt\n-reserved test step\ns.txt | r.ovt\ngone.txt\n")
    # A file named that cannot be read fails the load, named with why.
    with pytest.raises(varlo.VarloError) as caught:
        board.load(path)
    assert (caught.value.function, caught.value.result) == ("LoadRegisterFiles", 0)
    assert caught.value.text == 'the load of "%s" is not whole: "%s" cannot be read (nothing at that path)' % (
        path, os.path.join(str(tmp_path), "gone.txt"))
    report = board.load_report()
    assert (report.outcome, report.directory, report.detail) == ("files_unread", path, "")
    assert (report.step_count, report.scripts, report.script_total) == (4, 2, 2)
    folder = str(tmp_path) + os.sep
    assert report.files == [ReportFile(0, 0, "script", "read", folder + "a.txt", "a.txt"),
                            ReportFile(2, 2, "setting", "read", folder + "s.txt", "s.txt"),
                            ReportFile(2, 2, "register", "read", folder + "r.ovt", "r.ovt"),
                            ReportFile(3, 3, "script", "missing", folder + "gone.txt", "gone.txt")]
    assert report.reserved == [1]
    assert report.left_out == [LeftOutLine(2, folder + "s.txt", line) for line in (6, 7, 8)]
    assert report.steps == [ReportStep(0, 0, "a.txt", "Alpha"), ReportStep(2, 2, "s.txt+r.ovt.txt", "s.txt+r.ovt.txt")]

    # A load that fails says why; the report is the last load's.
    board.close()
    with pytest.raises(varlo.VarloError):
        board.load(path)
    report = board.load_report()
    assert (report.outcome, report.detail, report.files, report.steps) == ("not_open", "the board is not open", [], [])
    with pytest.raises(varlo.VarloError) as caught:
        varlo.Board(7).load_report()
    assert caught.value.function == "getLoadReportItem" and caught.value.result == api.BAD_BOARD_INDEX


NOT_OPEN = [
    ("run", lambda b: b.run("Sensor check")),
    ("start", lambda b: b.start("sensor_check.txt")),
    ("step state", lambda b: b.step_state()),
    ("I2C read", lambda b: b.i2c_read(0x36, 2, register=b"\x30\x0a")),
    ("I2C write", lambda b: b.i2c_write(0x36, b"\x30\x0a\x01")),
    ("grab", lambda b: b.grab(capacity=4096)),
    ("firmware", lambda b: b.firmware_version()),
    ("status", lambda b: b.status()),
    ("step count", lambda b: b.stored_step_count()),
    ("load", lambda b: b.load(EXAMPLE_STEPS)),
    ("read back", lambda b: b.read_back(os.path.join(os.environ["XDG_RUNTIME_DIR"], "never_"))),
]


@pytest.mark.parametrize("call", [pytest.param(row[1], id=row[0]) for row in NOT_OPEN])
def test_a_board_not_open_is_named_as_such(virtual_board, call):
    assert len(varlo.find_boards()) == 1
    try:
        with pytest.raises(varlo.VarloError, match="board 0 is not open"):
            call(varlo.Board(0))
    finally:
        varlo.forget_boards()


@pytest.mark.parametrize("grab", ["grab", "grab_array"])
def test_a_grab_before_any_run_says_what_to_do(board, grab):
    if grab == "grab_array":
        pytest.importorskip("numpy")
    board.load(EXAMPLE_STEPS)
    with pytest.raises(varlo.VarloError) as caught:
        getattr(board, grab)()
    assert caught.value.text == "no step has run on board 0 yet; run a step first, or pass the picture size"


def test_a_step_that_is_not_loaded_is_named(board):
    with pytest.raises(varlo.VarloError) as caught:
        board.run("Sensor check")
    assert caught.value.text == 'no step "Sensor check" is loaded on board 0'
    assert (caught.value.function, caught.value.result) == ("RunStepByAliasName", -1)


# One stream step per FORMAT, 16 x 4 pixels: the virtual board sends its
# colour bars (white, yellow, ... two pixels each) in that FORMAT.
FORMATS = [
    # FORMAT, bytes per pixel, dtype, shape, pixel (0, 0) (white), pixel (0, 2) (yellow)
    (1, 1, "uint8", (4, 16), 255, 0),          # B of a BGGR line
    (5, 2, "uint16", (4, 16), 1023, 1023),     # G of a GRBG line, 10 bits: 255 << 2 | 255 >> 6
    (9, 1, "uint8", (4, 16), 255, None),       # DPCM codes as sent: the first pixels are 1023 >> 2
    (13, 2, "uint16", (4, 16), 0xFFFF, 0xFFE0),  # RGB565 values, whichever byte order was sent
    (14, 2, "uint16", (4, 16), 0xFFFF, 0xFFE0),
    (15, 2, "uint8", (4, 16, 2), (128, 235), (16, 210)),  # UYVY: (U or V, Y) a pixel
    (16, 2, "uint8", (4, 16, 2), (235, 128), (210, 16)),  # YUYV: (Y, U or V) a pixel
]


@pytest.fixture
def format_steps(board, tmp_path):
    lines = [HEADER]
    for fmt in (row[0] for row in FORMATS):
        _write(tmp_path / ("f%d.txt" % fmt), "[SETTING]\n$ALIAS = format %d\nI2C_ADDR = 0x36\nPIC_WIDTH = 16\n"
               "PIC_HEIGHT = 4\nFORMAT = %d\n[STREAM_ON]\nDELAY : 1\n[STREAM_OFF]\n" % (fmt, fmt))
        lines.append("f%d.txt" % fmt)
    board.load(_write(tmp_path / "formats.cfg", "\n".join(lines) + "\n"))
    return board


def test_steps_carry_their_format_and_bytes_per_pixel(board, format_steps):
    assert [(s.name, s.format, s.bytes_per_pixel) for s in board.steps()] == [
        ("format %d" % row[0], row[0], row[1]) for row in FORMATS]
    assert [(s.format, s.bytes_per_pixel) for s in board.step_files()] == [(row[0], row[1]) for row in FORMATS]
    board.load(EXAMPLE_STEPS)
    assert [(s.name, s.format, s.bytes_per_pixel) for s in board.steps()] == [
        ("Sensor check", 6, 2), ("Front camera", 5, 2), ("Front camera~01", 5, 2), ("Preview", 3, 1)]


def test_steps_carry_their_format_name(board, format_steps):
    names = {1: "SBGGR8", 5: "SGRBG10", 9: "SGRBG10_DPCM8", 13: "RGB565_BE", 14: "RGB565", 15: "UYVY", 16: "YUYV"}
    assert [(s.format, s.format_name) for s in board.steps()] == [(row[0], names[row[0]]) for row in FORMATS]
    assert [s.format_name for s in board.step_files()] == [names[row[0]] for row in FORMATS]


@pytest.mark.parametrize("fmt, bpp, dtype, shape, first, yellow", FORMATS, ids=[str(row[0]) for row in FORMATS])
def test_grab_array_gives_pixels_in_the_step_format(format_steps, fmt, bpp, dtype, shape, first, yellow):
    numpy = pytest.importorskip("numpy")
    board = format_steps
    board.run("format %d" % fmt)
    picture = board.grab()
    assert len(picture) == 16 * 4 * bpp  # the default buffer is the frame exactly
    array = board.grab_array()
    assert array.dtype == numpy.dtype(dtype) and array.shape == shape
    assert numpy.array_equal(array[0, 0], first)
    if yellow is not None:
        assert numpy.array_equal(array[0, 2], yellow)
    assert numpy.array_equal(array[2], array[0])  # the bars repeat every two lines (the last holds a trailer)
