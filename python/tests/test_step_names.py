"""The same board, and its step names, every time: boards by serial and
location, what find_boards() and board_info() give, and the step names of a
board's last load across processes, shared with varlo (C++)."""
import json
import os
import shutil
import subprocess

import pytest

import varlo
from varlo import _step_names, api

from conftest import EXAMPLE_STEPS, boardsim_program

EXAMPLE_NAMES = ["Sensor check", "Front camera", "Front camera~01", "Preview"]


def varlo_program():
    """The varlo program: $VARLO_PROGRAM, else on PATH, else beside varlo-boardsim."""
    found = os.environ.get("VARLO_PROGRAM") or shutil.which("varlo")
    if found:
        return found
    beside = os.path.join(os.path.dirname(os.path.abspath(boardsim_program())), "varlo")
    if not os.path.exists(beside):
        raise RuntimeError("varlo not found: set VARLO_PROGRAM")
    return beside


def run_varlo(*args, env=None):
    return subprocess.run([varlo_program(), "--serial", "PY1"] + list(args), capture_output=True, text=True,
                          timeout=60, env=env)


def one_step(tmp_path, width):
    """A step directory of one stream step of `width` pixels."""
    (tmp_path / "one.txt").write_text("[SETTING]\n$ALIAS = One\nPIC_WIDTH = %d\nPIC_HEIGHT = 8\nFORMAT = 1\n"
                                      "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n" % width)
    (tmp_path / "one.cfg").write_text("[Varlo test steps Configure]\none.txt\n")
    return str(tmp_path / "one.cfg")


# ---- boards

def test_find_boards_gives_serial_location_port_and_state(virtual_board):
    boards = varlo.find_boards()
    assert len(boards) == 1
    info = boards[0]
    assert (info.serial, info.location, info.state) == ("PY1", "port_#0001.hub_#0001", "closed")
    assert info.port == info.port_number and info.port in range(1, 128)
    # Still the four values it always was, for callers that unpack it.
    index, port_number, link_state, location = info
    assert (index, port_number, link_state, location) == (0, info.port, api.LINK_CLOSED, info.location)
    assert "serial='PY1'" in repr(info) and "state='closed'" in repr(info)
    with varlo.Board(serial="PY1") as board:
        assert varlo.board_info(0).state == "ready"
        assert board.info().serial == "PY1"
    varlo.forget_boards()


def test_board_info_finds_the_boards_when_the_table_is_empty(virtual_board):
    varlo.forget_boards()
    assert api.VarloCardNumber() == 0
    info = varlo.board_info(0)
    assert info is not None and info.serial == "PY1"
    assert varlo.board_info(1) is None
    varlo.forget_boards()


def test_a_board_is_named_by_index_or_by_serial_and_location_not_both(virtual_board):
    for arguments in [{"index": 0, "serial": "PY1"}, {"index": 1, "location": "port_#0001.hub_#0001"}]:
        with pytest.raises(ValueError, match="give a board index or a serial and/or location, not both"):
            varlo.Board(**arguments)
    assert varlo.Board().index == 0
    varlo.find_boards()
    with pytest.raises(varlo.VarloError, match="no board with serial NOPE among the 1 found: board 0 "
                                               r"\(serial PY1, location port_#0001.hub_#0001\)"):
        varlo.Board(serial="NOPE").open()
    varlo.forget_boards()


def test_info_is_a_method_and_the_property_spelling_still_works_with_a_warning(board):
    info = board.info()
    assert type(info) is varlo.BoardInfo and info.link_state == api.LINK_READY and info.serial == "PY1"
    with pytest.deprecated_call(match=r"call board.info\(\)"):
        assert board.info.link_state == api.LINK_READY
    with pytest.deprecated_call():
        assert board.info[0] == 0
    assert varlo.Board(7).info() is None


# ---- step names across processes

def test_a_later_session_names_and_runs_the_steps_of_the_last_load(board):
    board.load(EXAMPLE_STEPS)
    loaded, files = board.steps(), board.step_files()
    board.close()
    varlo.forget_boards()
    with varlo.Board(serial="PY1") as later:
        assert api.getRegisterStepsCntJustDownload(later.index) == 0  # the library's lists are gone
        # As the loading session had them: names, ids, sizes and FORMATs.
        assert later.steps() == loaded
        assert [s.name for s in loaded] == EXAMPLE_NAMES
        assert later.step_files() == files
        assert later.run("Sensor check").state == 2
        later.run("Front camera~01")
        assert len(later.grab()) == 2592 * 1944 * 2
        with pytest.raises(varlo.VarloError, match='no step "Rear camera" is loaded on board 0'):
            later.start("Rear camera")


def test_names_of_a_board_loaded_elsewhere_since_are_refused(board, tmp_path):
    board.load(EXAMPLE_STEPS)
    board.close()
    varlo.forget_boards()
    # Another program, which remembers in a folder of its own, loads other steps.
    env = dict(os.environ, XDG_STATE_HOME=str(tmp_path / "elsewhere"))
    assert run_varlo("load", one_step(tmp_path, 24), env=env).returncode == 0
    with varlo.Board(serial="PY1") as later:
        elsewhere = ('board 0 (serial PY1) was loaded elsewhere since its steps were named by the load of "%s": '
                     "load the step directory again to use step names" % os.path.abspath(EXAMPLE_STEPS))
        with pytest.warns(RuntimeWarning, match="loaded elsewhere"):
            assert later.steps() == []
        with pytest.raises(varlo.VarloError) as caught:
            later.start("Sensor check")
        assert caught.value.text == 'no step "Sensor check": ' + elsewhere
        # The steps by number are what the board holds.
        assert later.stored_step_count() == 1


@pytest.mark.parametrize("text, why", [
    ("{\"format\": \"varlo-st", "not a JSON object"),
    ("[1, 2]", "not a JSON object"),
    ('{"format": "varlo-step-names", "version": 2}', "format version 2, this program reads version 1"),
    ('{"format": "other", "version": 1}', 'not a "varlo-step-names" record'),
    ('{"format": "varlo-step-names", "version": 1, "serial": "PY1", "directory": "d", "steps": [], '
     '"display_names": [{"name": "A", "step": 0}], "file_names": []}', "a field is missing or of the wrong type"),
], ids=["cut short", "not an object", "another version", "another format", "a name beyond the steps"])
def test_a_record_that_cannot_be_used_is_ignored_with_a_warning(board, text, why):
    board.load(EXAMPLE_STEPS)
    path = _step_names.record_path("PY1")
    with open(path, "w") as out:
        out.write(text)
    board.close()
    varlo.forget_boards()
    with varlo.Board(serial="PY1") as later:
        with pytest.warns(RuntimeWarning) as warned:
            assert later.steps() == []
        assert str(warned[0].message) == "ignoring the step names remembered for serial PY1 in %s: %s" % (path, why)
        with pytest.raises(varlo.VarloError, match='no step "Sensor check" is loaded'):
            later.start("Sensor check")
    # varlo says the same, and goes on.
    result = run_varlo("steps")
    assert result.returncode == 0
    assert result.stderr == "varlo: notice: ignoring the step names remembered for serial PY1 in %s: %s\n" % (path, why)


def test_python_and_varlo_read_each_others_record(board, tmp_path):
    # Python loads; varlo names and runs the steps.
    board.load(EXAMPLE_STEPS)
    board.close()
    varlo.forget_boards()
    listed = run_varlo("steps", "--json")
    assert listed.returncode == 0, listed.stderr
    steps = json.loads(listed.stdout)
    assert steps["remembered"] is True and steps["directory"] == os.path.abspath(EXAMPLE_STEPS)
    assert [s["name"] for s in steps["by_display_name"]] == EXAMPLE_NAMES
    ran = run_varlo("run", "Front camera~01")
    assert ran.returncode == 0 and 'run "Front camera~01": state' in ran.stdout, ran.stderr
    # varlo loads; Python names and runs the steps.
    assert run_varlo("load", one_step(tmp_path, 32)).returncode == 0
    with open(_step_names.record_path("PY1")) as source:
        record = _step_names.parse(source.read())
    assert record["steps"] == [{"kind": "stream", "width": 32, "height": 8, "format": 1}]
    with varlo.Board(serial="PY1") as later:
        assert [(s.name, s.step_id, s.width) for s in later.steps()] == [("One", 0, 32)]
        later.run("one.txt")
        assert len(later.grab()) == 32 * 8


def test_a_serial_becomes_the_same_file_name_as_in_varlo():
    for serial, name in [("ALPHA-1_b.2", "ALPHA-1_b.2.json"), ("a/b\\c", "a%2Fb%5Cc.json"), ("..", "%2E..json"),
                         ("s n\u00e9", "s%20n%C3%A9.json")]:
        path = _step_names.record_path(serial)
        assert os.path.basename(path) == name
        assert path.endswith(os.path.join("varlo", "step-names", name))
