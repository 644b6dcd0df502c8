"""A Board's life: why an opening failed, a board collected while open, and
the grab after a step that gives no picture."""
import gc
import subprocess
import sys
import warnings

import pytest

import varlo

from conftest import EXAMPLE_STEPS, board_operation, start_boardsim

OP_REFUSE_OPEN = 130

# Another program opens board 0 and closes it again; its output tells how it went.
OPEN_ELSEWHERE = """
import varlo
varlo.find_boards()
try:
    varlo.Board(0).open().close()
    print("opened")
except varlo.VarloError as error:
    print(error)
"""


def open_elsewhere():
    run = subprocess.run([sys.executable, "-c", OPEN_ELSEWHERE], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def resource_warnings(caught):
    return [str(w.message) for w in caught if issubclass(w.category, ResourceWarning)]


@pytest.fixture
def found(virtual_board):
    """The virtual board found anew; the table forgotten afterwards."""
    assert len(varlo.find_boards()) == 1
    yield virtual_board
    gc.collect()
    varlo.forget_boards()


def test_a_board_held_by_another_program_says_so(found):
    # While this process holds the board, another program is told why.
    with varlo.Board(0):
        assert open_elsewhere() == "bInitUsbDevice: cannot open board 0: in use by another program (result -9)"
    assert open_elsewhere() == "opened"
    # The same words here, and for a call on the board that could not be opened.
    assert board_operation(found, OP_REFUSE_OPEN, 0, b"\x01") == 0
    try:
        varlo.find_boards()
        board = varlo.Board(0)
        with pytest.raises(varlo.VarloError) as caught:
            board.open()
        assert (caught.value.function, caught.value.result) == ("bInitUsbDevice", -9)
        assert caught.value.text == "cannot open board 0: in use by another program"
        with pytest.raises(varlo.VarloError, match="board 0 is unavailable: in use by another program"):
            board.status()
    finally:
        assert board_operation(found, OP_REFUSE_OPEN, 0, b"\x00") == 0


def test_a_board_collected_open_is_closed_with_a_resource_warning(found):
    board = varlo.Board(0).open()
    assert board.status() == 0
    with pytest.warns(ResourceWarning) as caught:
        del board
        gc.collect()
    assert resource_warnings(caught) == ["unclosed board 0 (close it, or open it in a with statement)"]
    assert open_elsewhere() == "opened"


def test_a_board_closed_or_never_opened_warns_nothing(found):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with varlo.Board(0) as board:
            board.status()
        closed = varlo.Board(0).open()
        closed.close()
        never = varlo.Board(0)
        failed = varlo.Board(5)
        with pytest.raises(varlo.VarloError):
            failed.open()
        del board, closed, never, failed
        gc.collect()
    assert resource_warnings(caught) == []


@pytest.mark.parametrize("options, warned", [([], 0), (["-W", "always"], 2), (["-W", "error"], 0)])
def test_a_board_left_open_at_exit_ends_the_interpreter_cleanly(found, options, warned):
    # Two boards still open when the interpreter shuts down: each is told
    # (where warnings show) and nothing else is written.
    run = subprocess.run([sys.executable] + options + ["-c", "import varlo\nvarlo.find_boards()\n"
                                                       "board = varlo.Board(0).open()\n"
                                                       "kept = [varlo.Board(0).open()]\n"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == warned, run.stderr
    assert all(line.endswith("ResourceWarning: unclosed board 0 (close it, or open it in a with statement)")
               for line in lines), run.stderr
    assert open_elsewhere() == "opened"


@pytest.mark.parametrize("grab", ["grab", "grab_array"])
def test_a_grab_after_a_control_step_is_refused_by_name(board, grab):
    if grab == "grab_array":
        pytest.importorskip("numpy")
    board.load(EXAMPLE_STEPS)
    assert board.run("Sensor check").state == 2  # a control step: it runs and ends
    with pytest.raises(varlo.VarloError) as caught:
        getattr(board, grab)()
    assert caught.value.text == 'step "Sensor check" is a control step, which gives no picture; run a stream step first'
    with pytest.raises(varlo.VarloError, match="is a control step"):
        board.grab(capacity=64)
    # A stream step run after it gives its pictures.
    board.run("Front camera")
    assert len(board.grab()) == 2592 * 1944 * 2
    board.run("sensor_check.txt")
    with pytest.raises(varlo.VarloError, match='step "sensor_check.txt" is a control step'):
        board.grab()


def test_a_board_is_chosen_by_serial_or_location_and_a_missing_one_lists_the_boards(virtual_board):
    second = start_boardsim("PY9", "Port_#0009.Hub_#0001")
    try:
        assert len(varlo.find_boards()) == 2
        for choice, serial in [({"serial": "PY9"}, "PY9"), ({"location": "PORT_#0001.hub_#0001"}, "PY1"),
                               ({"serial": "PY1", "location": "port_#0001.hub_#0001"}, "PY1")]:
            with varlo.Board(**choice) as board:
                assert varlo.api.getVarloBoardSerial(board.index).decode() == serial
        found = (" among the 2 found: board 0 (serial PY1, location port_#0001.hub_#0001), "
                 "board 1 (serial PY9, location port_#0009.hub_#0001)")
        for choice, text in [({"serial": "GAMMA"}, "no board with serial GAMMA" + found),
                             ({"location": "Port_#0005.Hub_#0001"}, "no board at USB location Port_#0005.Hub_#0001"
                              + found)]:
            board = varlo.Board(**choice)
            with pytest.raises(varlo.VarloError) as caught:
                board.open()
            assert caught.value.text == text
            assert not board._open
    finally:
        varlo.forget_boards()
        second.terminate()
        second.wait(timeout=10)
