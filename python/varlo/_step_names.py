"""The step names of a board's last load, remembered across processes.

The library knows the names of loaded steps only in the process that loaded
them. After a successful load, Board.load() (as varlo and varlo-view do)
writes what the load named and what the board then holds to a record per
board serial:

    Linux:   $XDG_STATE_HOME/varlo/step-names/SERIAL.json
             (~/.local/state/varlo/step-names/SERIAL.json without it)
    Windows: %LOCALAPPDATA%\\varlo\\step-names\\SERIAL.json

(in SERIAL, bytes other than letters, digits, "-", "_" and a "." that does
not lead are written as %XX). The record is JSON, version 1:

    {"format": "varlo-step-names", "version": 1, "serial": "ALPHA",
     "directory": "/path/steps.cfg",
     "steps": [{"kind": "stream", "width": 64, "height": 48, "format": 5}, ...],
     "display_names": [{"name": "Front camera~01", "step": 0}, ...],
     "file_names": [{"name": "front.txt", "step": 0}, ...]}

"steps" holds one item per step id as the board read it back
(getStoredStepInfo). A later process uses the names only while the board
still holds the same: its step count, and each step's kind, size and
FORMAT. The same file is read and written by the C++ hosts (client layer).
"""
import ctypes
import json
import os
import tempfile

from . import api

FORMAT = "varlo-step-names"
VERSION = 1

_KINDS = {0: "stream", 1: "control", -1: "reserved"}
_PLAIN = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")


class Unusable(Exception):
    """A record that cannot be used; the text says why."""


def state_directory():
    """The user's state folder: $XDG_STATE_HOME (an absolute path), else
    ~/.local/state; on Windows %LOCALAPPDATA%, else the temporary folder."""
    if os.name == "nt":
        return os.environ.get("LOCALAPPDATA") or tempfile.gettempdir()
    state = os.environ.get("XDG_STATE_HOME", "")
    if state.startswith("/"):
        return state
    return os.path.join(os.path.expanduser("~"), ".local", "state")


def record_path(serial):
    """The record of a board serial (str)."""
    name = "".join(chr(b) if b in _PLAIN or (b == ord(".") and i > 0) else "%%%02X" % b
                   for i, b in enumerate(serial.encode("utf-8", "surrogateescape")))
    return os.path.join(state_directory(), "varlo", "step-names", name + ".json")


def to_text(record):
    """The record's text."""
    return json.dumps(record, indent=1, ensure_ascii=False) + "\n"


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def parse(text):
    """The record of a text, or Unusable with the reason (the C++ hosts give
    the same reasons)."""
    try:
        record = json.loads(text)
    except (ValueError, RecursionError):
        record = None
    if not isinstance(record, dict):
        raise Unusable("not a JSON object")
    if record.get("format") != FORMAT:
        raise Unusable('not a "%s" record' % FORMAT)
    version = record.get("version")
    if not _is_int(version) or version != VERSION:
        raise Unusable("format version %s, this program reads version %d"
                       % ("missing" if "version" not in record else json.dumps(version), VERSION))
    wrong = Unusable("a field is missing or of the wrong type")
    steps = record.get("steps")
    if not isinstance(record.get("serial"), str) or not isinstance(record.get("directory"), str) \
            or not isinstance(steps, list):
        raise wrong
    for step in steps:
        if not isinstance(step, dict) or step.get("kind") not in _KINDS.values() \
                or not all(_is_int(step.get(key)) for key in ("width", "height", "format")):
            raise wrong
    for key in ("display_names", "file_names"):
        names = record.get(key)
        if not isinstance(names, list):
            raise wrong
        for item in names:
            if not isinstance(item, dict) or not isinstance(item.get("name"), str) or not _is_int(item.get("step")) \
                    or not 0 <= item["step"] < len(steps):
                raise wrong
    return record


def find(record, name):
    """The step id of a display name, else of a file name; None."""
    for key in ("display_names", "file_names"):
        for item in record[key]:
            if item["name"] == name:
                return item["step"]
    return None


def _serial(index):
    serial = api.getVarloBoardSerial(index)
    return serial.decode("utf-8", "surrogateescape") if serial else ""


def _stored(index, step_id):
    """What the board holds for a step as a record's item, or None."""
    info = (ctypes.c_int32 * 4)()
    if api.getStoredStepInfo(index, step_id, info) != 0:
        return None
    return {"kind": _KINDS.get(info[0], "reserved"), "width": info[1], "height": info[2], "format": info[3]}


def _walk(index, first, following):
    names = []
    name = first(index)
    while name is not None:
        names.append(name)
        name = following(index)
    return names


def describe(index, directory):
    """What this process's load of board `index` named, and what the board
    holds now; None when the board did not describe a step."""
    count = api.qureyVarloTestStepCount(index)
    steps = []
    for step_id in range(max(count, 0)):
        stored = _stored(index, step_id)
        if stored is None:
            return None
        steps.append(stored)

    def named(first, following, id_of):
        items = []
        for name in _walk(index, first, following):
            step_id = id_of(index, name)
            if 0 <= step_id < len(steps):
                items.append({"name": name.decode("utf-8", "replace"), "step": step_id})
        return items

    return {"format": FORMAT, "version": VERSION, "serial": _serial(index), "directory": directory,
            "steps": steps,
            "display_names": named(api.get1stDownloadStepAliasName, api.getNextDownloadStepAliasName,
                                   api.getRunStepIdFromDownloadAliasList),
            "file_names": named(api.get1stDownloadRegisterStepName, api.getNextDownloadRegisterStepName,
                                api.getRunStepIdFromDownloadRegisterStepList)}


def remember(index, directory):
    """Writes the record of the load this process just made on board
    `index`, under a temporary name that then replaces the record. None, or
    why nothing was remembered."""
    serial = _serial(index)
    if not serial:
        return "board %d tells no serial" % index
    record = describe(index, directory)
    if record is None:
        return "board %d did not describe its steps" % index
    path = record_path(serial)
    folder = os.path.dirname(path)
    try:
        os.makedirs(folder, exist_ok=True)
        handle, temporary = tempfile.mkstemp(prefix=".varlo-", suffix=".tmp", dir=folder)
        try:
            with os.fdopen(handle, "w", encoding="utf-8") as out:
                out.write(to_text(record))
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    except OSError as error:
        return "cannot write %s: %s" % (path, error.strerror or error)
    return None


# What recall() finds.
NONE, USABLE, LOADED_ELSEWHERE, IGNORED = "none", "usable", "loaded_elsewhere", "ignored"


def recall(index):
    """(state, record, message) for board `index`: NONE when nothing is
    remembered, USABLE with the record while the board holds what the load
    stored, LOADED_ELSEWHERE or IGNORED with what a person is told."""
    serial = _serial(index)
    if not serial:
        return NONE, None, None
    path = record_path(serial)
    if not os.path.exists(path):
        return NONE, None, None
    try:
        with open(path, "rb") as source:
            text = source.read().decode("utf-8", "replace")
        record = parse(text)
        if record["serial"] != serial:
            raise Unusable("it names serial %s" % record["serial"])
    except (OSError, Unusable) as error:
        why = str(error) if isinstance(error, Unusable) else "it cannot be read"
        return IGNORED, None, "ignoring the step names remembered for serial %s in %s: %s" % (serial, path, why)
    elsewhere = ('board %d (serial %s) was loaded elsewhere since its steps were named by the load of "%s": '
                 "load the step directory again to use step names" % (index, serial, record["directory"]))
    steps = record["steps"]
    if api.qureyVarloTestStepCount(index) != len(steps):
        return LOADED_ELSEWHERE, None, elsewhere
    for step_id, step in enumerate(steps):
        if _stored(index, step_id) != {key: step[key] for key in ("kind", "width", "height", "format")}:
            return LOADED_ELSEWHERE, None, elsewhere
    return USABLE, record, None
