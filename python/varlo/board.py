"""The Pythonic face of the library: a Board and a few module functions."""
import ctypes
import errno
import os
import threading
import time
import warnings
from collections import namedtuple

from . import _step_names, api
from ._checks import (INT32_MAX, UINT32_MAX, board_index, byte_string, c_int, c_path, c_text, callable_or_none,
                      number, register_address)
from .errors import (APP_STATE_RESULTS, GRAB_RESULTS, I2C_RESULTS, LOAD_RESULTS, OPEN_RESULTS, QUERY_RESULTS,
                     RUN_RESULTS, STATUS_RESULTS, STEP_COUNT_RESULTS, VarloError, fail)
from .formats import picture_format_name
from .pictures import Picture, host_time, make_record

_LINK_STATE_NAMES = {
    api.LINK_CLOSED: "closed", api.LINK_UNAVAILABLE: "unavailable", api.LINK_NOT_READY: "not ready",
    api.LINK_READY: "ready", api.LINK_REMOVED: "removed",
}


class BoardInfo(namedtuple("BoardInfo", "index port_number link_state location")):
    """One board of the table: index, port_number, link_state (api.LINK_*)
    and location (the USB location text), as a tuple of these four; and, as
    attributes, serial (stays with the board across sessions and re-plugs;
    "" when not known), state (the link state's name: "closed", "ready",
    "not ready", "unavailable", "removed") and port (port_number)."""

    serial = ""

    def __new__(cls, index, port_number, link_state, location, serial=""):
        info = super().__new__(cls, index, port_number, link_state, location)
        info.serial = serial
        return info

    @property
    def state(self):
        return _LINK_STATE_NAMES.get(tuple.__getitem__(self, 2), "unknown")

    @property
    def port(self):
        return tuple.__getitem__(self, 1)

    def __repr__(self):
        index, port, link_state, location = tuple.__iter__(self)
        return "BoardInfo(index=%d, serial=%r, location=%r, port=%d, state=%r)" % (
            index, self.serial, location, port, self.state)


class _InfoOrCall(BoardInfo):
    """What Board.info gives: call it, board.info(), for the BoardInfo. Read
    as the BoardInfo itself (board.info.link_state), as it was before, it
    still works, with a DeprecationWarning."""

    def __call__(self):
        return BoardInfo(*tuple.__iter__(self), serial=object.__getattribute__(self, "serial"))

    def __getattribute__(self, name):
        if name in ("index", "port_number", "link_state", "location", "serial", "state", "port", "count"):
            _warn_info_property()
        return super().__getattribute__(name)

    def __getitem__(self, key):
        _warn_info_property()
        return tuple.__getitem__(self, key)

    def __iter__(self):
        _warn_info_property()
        return tuple.__iter__(self)


class _NoInfo:
    """Board.info for a board the table does not hold: board.info() gives
    None; read as a value it is false, with a DeprecationWarning."""

    def __call__(self):
        return None

    def __bool__(self):
        _warn_info_property()
        return False

    def __eq__(self, other):
        _warn_info_property()
        return other is None

    __hash__ = None


def _warn_info_property():
    warnings.warn("Board.info is a method, as status() is: call board.info()", DeprecationWarning, stacklevel=3)

Step = namedtuple("Step", "name step_id width height format bytes_per_pixel format_name")
StepState = namedtuple("StepState", "state result_kind values")
LibraryVersion = namedtuple("LibraryVersion", "file_name version")
# What a board's last load did (Board.load_report()).
LoadReport = namedtuple("LoadReport", "outcome directory detail step_count scripts script_total files reserved "
                                      "left_out steps")
ReportFile = namedtuple("ReportFile", "entry step_id role state path name")
ReportStep = namedtuple("ReportStep", "entry step_id file_name display_name")
LeftOutLine = namedtuple("LeftOutLine", "entry path line")

_STEP_RUNNING = 1
# Status bytes of getPicture2Buffer besides the board's reason codes.
_GRAB_BUFFER_TOO_SMALL = 10
_GRAB_PICTURE_SHORT = 11
_GRAB_PICTURE_MISALIGNED = 12
# A default buffer for a FORMAT the library has no size for.
_UNKNOWN_BYTES_PER_PIXEL = 4

_LINK_STATE_TEXTS = {
    api.LINK_CLOSED: "board %d is not open",
    api.LINK_NOT_READY: "board %d is open but not ready",
    api.LINK_UNAVAILABLE: "board %d is unavailable (a previous opening failed; find the boards again)",
    api.LINK_REMOVED: "board %d was pulled out",
}

# Why an opening failed (getVarloBoardOpenFailure), in the words of `varlo open`.
_OPEN_FAILURE_TEXTS = {
    api.OPEN_FAILURE_IN_USE: "in use by another program",
    api.OPEN_FAILURE_NO_ACCESS: "no access right to the device (see the udev rule in the package)",
    api.OPEN_FAILURE_GONE: "the board is no longer there",
    api.OPEN_FAILURE_OTHER: "the device cannot be opened",
}

# Kinds of a stored step (getStoredStepInfo) that give no picture.
_PICTURELESS_KINDS = {1: "a control step", -1: "a reserved step"}

_DIRECTORY_HEADER = "[Varlo test steps Configure]"

# The report's numbers as words.
_LOAD_OUTCOMES = {
    api.LOAD_NONE: "none", api.LOAD_RUNNING: "running", api.LOAD_DONE: "done",
    api.LOAD_FILES_UNREAD: "files_unread", api.LOAD_DIRECTORY_UNREADABLE: "directory_unreadable",
    api.LOAD_NO_STEP: "no_step", api.LOAD_NOT_OPEN: "not_open", api.LOAD_LINK_FAILED: "link_failed",
    api.LOAD_TOO_MANY_STEPS: "too_many_steps",
}
_FILE_STATES = {
    api.FILE_NOT_READ: "not_read", api.FILE_READ: "read", api.FILE_MISSING: "missing", api.FILE_FOLDER: "folder",
    api.FILE_UNREADABLE: "unreadable",
}
# Why a file named could not be read, in varlo's words.
_UNREAD_REASONS = {"missing": "nothing at that path", "folder": "a folder", "unreadable": "it cannot be read"}
_FILE_ROLES = {api.REPORT_SCRIPT: "script", api.REPORT_SETTING: "setting", api.REPORT_REGISTER: "register"}

# I2C: the board takes a 16-bit device address, the low 8 bits of control,
# a 16-bit read length, at most 256 data bytes a write and 3 register bytes a read.
_I2C_ADDRESS_MAX = 0xFFFF
_I2C_CONTROL_MAX = 0xFF
_I2C_READ_MAX = 0xFFFF
_I2C_WRITE_MAX = 256
_I2C_REGISTER_MAX = 3


def _is_one(result):
    return result == 1


def _is_zero(result):
    return result == 0


def _not_negative(result):
    return result >= 0


def _check(function, result, table, ok=_is_one, messages=()):
    """The result of the export named `function`, when ok(result); else
    VarloError with that name, the result, its meaning from `table` and the
    messages logged."""
    if not ok(result):
        fail(function, result, table, messages)
    return result


def _call(function, table, *args, ok=_is_one, messages=()):
    """Calls the export named `function` with args and checks its result as
    _check() does."""
    return _check(function, getattr(api, function)(*args), table, ok, messages)


def _text(raw):
    return os.fsdecode(raw or b"")


def _load_report(index):
    """The report of board `index`'s last load, or VarloError for a bad index."""
    item = api.VarloLoadReportItem()
    count = _check("getLoadReportItem", api.getLoadReportItem(index, 0, ctypes.byref(item)), LOAD_RESULTS,
                   ok=_not_negative)
    head = api.VarloLoadReportItem.from_buffer_copy(item)
    files, reserved, left_out, steps = [], [], [], []
    i = 1
    while i < count:
        count = api.getLoadReportItem(index, i, ctypes.byref(item))
        if item.kind in _FILE_ROLES:
            files.append(ReportFile(item.entry, item.stepId, _FILE_ROLES[item.kind],
                                    _FILE_STATES.get(item.state, item.state), _text(item.path), _text(item.name)))
        elif item.kind == api.REPORT_RESERVED:
            reserved.append(item.stepId)
        elif item.kind == api.REPORT_LEFT_OUT:
            left_out.append(LeftOutLine(item.entry, _text(item.path), item.line))
        elif item.kind == api.REPORT_STEP:
            steps.append(ReportStep(item.entry, item.stepId, _text(item.path), _text(item.name)))
        i += 1
    return LoadReport(_LOAD_OUTCOMES.get(head.state, head.state), _text(head.path), _text(head.name),
                      head.stepCount, head.scripts, head.scriptTotal, files, reserved, left_out, steps)


def _loaded_nothing(path, report, step_count):
    """Why a load that returned 0 did not load the file asked for whole, or None.

    A directory file that cannot be read or lists no step leaves the board's
    previous entries in place (none after a closing), and those are loaded
    again: the report says that the file asked for was not loaded."""
    if report.outcome == "directory_unreadable":
        return 'cannot read the step directory file "%s"' % path
    if report.outcome == "no_step" or step_count == 0:
        return '"%s" lists no step; a step directory file begins with the line %s' % (path, _DIRECTORY_HEADER)
    unread = [f for f in report.files if f.state != "read"]
    if unread:
        # The steps of files that could not be read hold nothing: in varlo's words.
        more = len(unread) - 1
        return 'the load of "%s" is not whole: "%s" cannot be read (%s)%s' % (
            path, unread[0].path, _UNREAD_REASONS.get(unread[0].state, "the load ended before it"),
            ", and %d more file%s" % (more, "" if more == 1 else "s") if more else "")
    return None


def _shaped(numpy, frame, step):
    """A grabbed frame as the array its FORMAT makes (see Board.grab_array)."""
    width, height = (step.width, step.height) if step else (0, 0)
    layout = _ARRAY_LAYOUTS.get(step.format) if step else None
    if layout and width > 0 and height > 0 and frame.size == width * height * layout[1]:
        dtype, _, shape = layout
        pixels = frame.view(dtype).astype(numpy.dtype(dtype).newbyteorder("="), copy=False)
        return pixels.reshape((height, width) + shape)
    if height > 0 and frame.size % height == 0:
        return frame.reshape(height, frame.size // height)
    return frame


# FORMAT: (dtype of the bytes, bytes per pixel, shape of a pixel).
_ARRAY_LAYOUTS = {}
_ARRAY_LAYOUTS.update({fmt: ("u1", 1, ()) for fmt in (1, 2, 3, 4, 9, 10, 11, 12)})
_ARRAY_LAYOUTS.update({fmt: ("<u2", 2, ()) for fmt in (5, 6, 7, 8)})
_ARRAY_LAYOUTS.update({13: (">u2", 2, ()), 14: ("<u2", 2, ()), 15: ("u1", 2, (2,)), 16: ("u1", 2, (2,))})


def _names(card, sensor, creator):
    return (c_text("card", card, none_ok=True), c_text("sensor", sensor, none_ok=True),
            c_text("creator", creator, none_ok=True))


def _prefix(prefix):
    """The prefix as bytes for the library and as str for the caller; its
    folder must exist."""
    encoded = c_path("prefix", prefix, empty_ok=True)
    text = os.fsdecode(encoded)
    folder = os.path.dirname(text) or "."
    if not os.path.isdir(folder):
        raise FileNotFoundError(errno.ENOENT, "the folder of the prefix does not exist", folder)
    return encoded, text


def _discard(path):
    """Removes an earlier file of that name, so that it cannot pass for what
    the library writes now."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass

# ---- a grab's outcome: one kind and its message per result and status byte,
# as the client layer of the C++ programs words them.
GrabOutcome = namedtuple("GrabOutcome", "kind picture bytes text")


def _link_state(index):
    info = _table_info(index)
    return info.link_state if info else api.BAD_BOARD_INDEX


def _shape_text(step):
    """"64x256 in FORMAT 5 SGRBG10" for a step with a picture, else None."""
    if step is None or step.width <= 0 or step.height <= 0 or not step.bytes_per_pixel:
        return None
    name = picture_format_name(step.format)
    return "%dx%d in FORMAT %d%s" % (step.width, step.height, step.format, " " + name if name else "")


def _picture_kind(got, status, capacity, expected):
    if got < 0:
        return "no_answer"
    if status == _GRAB_PICTURE_SHORT:
        return "short"
    if status == _GRAB_PICTURE_MISALIGNED:
        return "misaligned"
    if status == _GRAB_BUFFER_TOO_SMALL or got > capacity:
        return "buffer_too_small"
    if got == 0 or status != 0:
        return "no_picture"
    return "whole" if not expected or got == expected else "other_size"


def _gone_after(index, kind):
    """Whether the board is gone after a failure: a failure the link may have
    caused is followed by a status query, whose transfer on a link that is
    gone makes the library mark the board removed."""
    if _link_state(index) == api.LINK_REMOVED:
        return True
    if kind not in ("short", "no_answer", "not_sent"):
        return False
    api.getVarloStatus(index, ctypes.byref(ctypes.c_uint8()))
    return _link_state(index) == api.LINK_REMOVED


def _grab_outcome(index, kind, got, status, capacity, step, subject="the picture"):
    """The outcome of a grab of board `index`: kind "not_sent" for a request
    not written, else None to tell it from getPicture2Buffer's result and
    status byte."""
    shape = _shape_text(step)
    expected = step.width * step.height * step.bytes_per_pixel if shape else 0
    picture = kind or _picture_kind(got, status, capacity, expected)
    count = max(got, 0)
    needs = " that %s needs" % shape if shape else ""
    if picture == "whole":
        text = "%s arrived whole (%d bytes)" % (subject, count)
    elif picture == "other_size":
        text = "%s has %d bytes, not the %d%s" % (subject, count, expected, needs)
    elif picture == "short":
        text = "%s arrived short: %d bytes%s" % (subject, count, " of the %d%s" % (expected, needs) if expected else "")
    elif picture == "misaligned":
        text = ("%s held the rest of an earlier picture (left on the board's picture pipe); the next picture starts "
                "clean" % subject)
    elif picture == "buffer_too_small":
        text = "%s has %d bytes, more than the %d bytes of %s" % (subject, count, capacity, shape or "the buffer")
    elif picture == "no_picture":
        text = "no picture: the board announced none (reason %d)" % status
    elif picture == "no_answer":
        names = {api.NO_PICTURE_ANSWER: "no valid picture answer (VARLO_NO_PICTURE_ANSWER, ",
                 api.BAD_BOARD_INDEX: "no board at that index (VARLO_BAD_BOARD_INDEX, "}
        text = "no picture: %sresult %d)" % (names.get(got, "unknown answer ("), got)
    else:
        text = "the grab request could not be sent to the board (result %d)" % got
    if picture in ("whole", "other_size") or not _gone_after(index, picture):
        return GrabOutcome(picture, picture, count, text)
    return GrabOutcome("board_gone", picture, count,
                       "the board was pulled out" + (" (%s)" % text if count else ""))


def _describe_board(index):
    """"board 0 (serial ALPHA, location port_#0001.hub_#0001)"."""
    serial = api.getVarloBoardSerial(index)
    serial = serial.decode("utf-8", "replace") if serial else ""
    info = _table_info(index)
    return "board %d (serial %s, location %s)" % (index, serial or "unknown", info.location if info else "")


def _choose_board(index, serial, location):
    """The index of the board that index, serial and location name (serial
    and location first) in the table as it is, or VarloError with the boards
    there are."""
    count = api.VarloCardNumber()
    if count <= 0:
        raise VarloError("lookingViewableVarlos", 0,
                         "no board found (is it plugged in, or a virtual board started with varlo-boardsim?)")
    if not serial and not location:
        return index
    everyone = ", ".join(_describe_board(i) for i in range(count))
    matches = []
    for i in range(count):
        found = api.getVarloBoardSerial(i)
        if serial and (found or b"").decode("utf-8", "replace") != serial:
            continue
        if location and (_table_info(i).location or "").lower() != location.lower():
            continue
        matches.append(i)
    if len(matches) == 1:
        return matches[0]
    what = " ".join(filter(None, ["serial " + serial if serial else "",
                                  "at USB location " + location if location else ""]))
    if not matches:
        raise VarloError("getVarloBoardSerial", api.OPEN_BAD_BOARD_INDEX,
                         "no board %s among the %d found: %s" % (("with " if serial else "") + what, count, everyone))
    match = what if serial else what[len("at "):]
    how = "serial" if not serial else "location" if not location else "index"
    raise VarloError("getVarloBoardSerial", api.OPEN_BAD_BOARD_INDEX, "%d boards match %s: %s; choose one by %s"
                     % (len(matches), match, ", ".join(_describe_board(i) for i in matches), how))



def find_boards():
    """Finds the attached boards (rebuilding the board table; close open
    boards first); a BoardInfo for each: index, port_number, link_state,
    location, and serial, state and port. Indexes follow the order the
    boards are listed in (virtual boards by serial), so a board plugged in
    later can take index 0: name a board by serial or location
    (Board(serial=...)) to get the same board every time."""
    count = api.lookingViewableVarlos()
    return [_table_info(i) for i in range(count)]


def board_info(index):
    """What the board table says of one board (a BoardInfo), or None when
    the table has no board `index` (an int, 0 or more). The boards are found
    first (find_boards()) when the table is empty."""
    index = board_index(index)
    if api.VarloCardNumber() == 0:
        api.lookingViewableVarlos()
    return _table_info(index)


def _table_info(index, kind=BoardInfo):
    location = api._U16P()
    info = api.getVarloBoardInfo(index, ctypes.byref(location))
    if not info:
        return None
    head = info.contents
    serial = api.getVarloBoardSerial(index)
    return kind(index, head.portNumber, head.linkState, api.utf16_text(location),
                serial=serial.decode("utf-8", "replace") if serial else "")


def forget_boards():
    """Discards the board table (close open boards first)."""
    api.freeVarlosInfoListQueue()


def library_version():
    """The library's file name and its version text, e.g. '1.0.0.3'."""
    name = (ctypes.c_uint16 * 512)()
    ms, ls = ctypes.c_int(), ctypes.c_int()
    api.getDllVersion(name, ctypes.byref(ms), ctypes.byref(ls))
    version = "%d.%d.%d.%d" % (ms.value >> 16, ms.value & 0xFFFF, ls.value >> 16, ls.value & 0xFFFF)
    return LibraryVersion(api.utf16_text(ctypes.cast(name, api._U16P)), version)


def write_template(prefix, count, card="Varlo H6W2", sensor="sensor", creator="varlo"):
    """Writes a commented step set PREFIXSysCfg.Tmp.VarloCfg and COUNT (0 or
    more) step scripts; returns the directory file's path (str). Needs no board.

    prefix (str, bytes or os.PathLike) goes in front of each file name as it
    is; its folder must exist (else FileNotFoundError). VarloError when
    nothing was written (a file name over 127 bytes, or a folder that cannot
    be written); an earlier directory file of that name is removed first."""
    encoded, text = _prefix(prefix)
    count = c_int("count", count, 0, INT32_MAX)
    names = _names(card, sensor, creator)
    directory = text + "SysCfg.Tmp.VarloCfg"
    _discard(directory)
    api.createCaptureTestingTemplate(*names, encoded, ctypes.c_int(count), ctypes.c_int(-1))
    if not os.path.exists(directory):
        raise VarloError("createCaptureTestingTemplate", 0, "nothing written: %s cannot be written (a file name "
                         "over 127 bytes, or a folder that cannot be written)" % directory)
    return directory


class Board:
    """One board of the table, opened for a session.

        with varlo.Board(0) as board:
            board.load("examples/steps/steps.cfg")
            state = board.run("Sensor check")

    A Board collected while still open is closed then, with a
    ResourceWarning, as Python's files are.
    """

    def __init__(self, index=None, serial=None, location=None):
        """index: the board's place in the table (an int, 0 or more; 0 when
        nothing is given), which follows the order the boards are listed in;
        or, instead of an index, the board with this serial and/or at this
        USB location (str, any case), which stay with the board across
        sessions and re-plugs: open() then finds it and sets index (a
        VarloError listing the boards when none or several match)."""
        if index is not None and (serial or location):
            raise ValueError("give a board index or a serial and/or location, not both")
        self.index = board_index(0 if index is None else index)
        self.serial = c_text("serial", serial).decode("utf-8", "replace") if serial else None
        self.location = c_text("location", location).decode("utf-8", "replace") if location else None
        self._open = False
        self._last_step = None
        self._last_kind = None  # the stored kind of the step run last, once a grab asked
        self._remembered = None  # the record of the board's last load, once a lookup read it
        self._recalled = False  # the record was read this session (usable or not)
        self._buffer = None  # grab()'s buffer, kept between grabs
        self._buffer_lock = threading.Lock()
        self._sequence = 0  # the number of the next picture's record in this session

    # ---- connection
    def open(self):
        """Opens the board (finding the boards first when the table is empty)."""
        if self._open:
            return self
        if api.VarloCardNumber() == 0:
            api.lookingViewableVarlos()
        if self.serial or self.location:
            self.index = _choose_board(self.index, self.serial, self.location)
        result = api.bInitUsbDevice(self.index, None)
        if result == api.OPEN_NOT_READY:
            api.CloseUsbDevice(self.index)  # open all the same
        if result < 0:
            why = _OPEN_FAILURE_TEXTS.get(api.getVarloBoardOpenFailure(self.index))
            if why:
                raise VarloError("bInitUsbDevice", result, "cannot open board %d: %s" % (self.index, why))
        _check("bInitUsbDevice", result, OPEN_RESULTS, ok=_not_negative)
        self._open = True
        self._remembered, self._recalled = None, False
        self._sequence = 0
        return self

    def close(self):
        if self._open:
            api.CloseUsbDevice(self.index)
            self._open = False
            self._remembered, self._recalled = None, False

    def __del__(self):
        # As Python's own files do: a board collected while open is closed,
        # with a ResourceWarning, so that other programs can open it.
        if not getattr(self, "_open", False):
            return
        try:
            warnings.warn("unclosed board %d (close it, or open it in a with statement)" % self.index,
                          ResourceWarning, source=self)
        except Exception:  # the interpreter may be shutting down
            pass
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def info(self):
        """Call it: board.info() is what the board table says of this board
        (a BoardInfo), None when the table has no board at its index. (Read
        without the call, as it was before, it still gives the BoardInfo,
        with a DeprecationWarning.)"""
        return _table_info(self.index, _InfoOrCall) or _NoInfo()

    def _not_ready(self):
        """Why the board cannot answer, in the user's terms, when it is in
        the table but not open and ready; else None."""
        info = _table_info(self.index)
        if info is None or info.link_state == api.LINK_READY:
            return None
        text = _LINK_STATE_TEXTS.get(info.link_state, "board %d is not open") % self.index
        why = _OPEN_FAILURE_TEXTS.get(api.getVarloBoardOpenFailure(self.index))
        if info.link_state == api.LINK_UNAVAILABLE and why:
            text = "board %d is unavailable: %s" % (self.index, why)
        return text

    def _call(self, function, table, *args, ok=_is_one, messages=()):
        """Calls the export as _call() does; a failure on a board that is not
        open says so instead of the result's meaning."""
        result = getattr(api, function)(*args)
        if not ok(result):
            raise VarloError(function, result, self._not_ready() or table.get(result, "unexpected result"),
                             messages)
        return result

    # ---- queries
    def status(self):
        """The board's status byte."""
        status = ctypes.c_uint8()
        self._call("getVarloStatus", STATUS_RESULTS, self.index, ctypes.byref(status))
        info = _table_info(self.index)
        if info is None or info.link_state != api.LINK_READY:
            raise VarloError("getVarloStatus", info.link_state if info else api.BAD_BOARD_INDEX,
                             "the board is not ready")
        return status.value

    def app_state(self):
        """Checks that the board's application is ready and answers."""
        self._call("QueryVarloAppState", APP_STATE_RESULTS, self.index)

    def firmware_version(self):
        """The board's eight firmware version words."""
        words = (ctypes.c_uint16 * 8)()
        self._call("getVarloSWVersion", QUERY_RESULTS, self.index, words)
        return tuple(words)

    def stored_step_count(self):
        """The number of steps the board holds. The library gives 0 also when
        the query fails: a board that is not open raises instead."""
        count = self._call("qureyVarloTestStepCount", STEP_COUNT_RESULTS, self.index, ok=_not_negative)
        problem = self._not_ready() if count == 0 else None
        if problem:
            raise VarloError("qureyVarloTestStepCount", count, problem)
        return count

    def hardware_type(self):
        return self._call("getHardwareType", QUERY_RESULTS, self.index, ok=_not_negative)

    def reset(self):
        """Resets the board; returns its answer byte."""
        answer = ctypes.c_int()
        self._call("resetVarloFromApp", QUERY_RESULTS, self.index, ctypes.byref(answer))
        return answer.value

    # ---- loading and running steps
    def load(self, directory, log=None):
        """Loads a step directory file (str, bytes or os.PathLike) into the
        board. Returns the lines the library logged; log (a callable) also
        receives each line as it comes.

        The names of the steps are remembered for later processes on this
        board (varlo._step_names tells where and how): steps(), start() and
        run() of a Board in another process use them while the board still
        holds what this load stored.

        Raises VarloError carrying the lines when the load failed, and when
        it loaded nothing of that file: 'cannot read the step directory file
        "PATH"' (missing, a folder, unreadable) or '"PATH" lists no step; a
        step directory file begins with the line [Varlo test steps Configure]'
        (a script, or a file without entries after that line); and when a
        file it names could not be read (its step would hold nothing): 'the
        load of "PATH" is not whole: "FILE" cannot be read (nothing at that
        path)' (load_report() lists every file). The library
        then loads the entries of the board's previous load again, as it
        documents; the error says that the file asked for was not loaded."""
        path = c_path("directory", directory)
        callable_or_none("log", log)
        lines = []
        raised = []

        def on_line(_board, text, _value):
            line = text.decode("utf-8", "replace")
            lines.append(line)
            if log and not raised:
                try:
                    log(line)
                except BaseException as error:  # raised again once the library has returned
                    raised.append(error)

        callback = api.LogCallback(on_line)
        self._call("LoadRegisterFiles", LOAD_RESULTS, self.index, path, callback, 0, ok=_is_zero, messages=lines)
        if raised:
            raise raised[0]
        problem = _loaded_nothing(os.fsdecode(path), self.load_report(),
                                  api.getRegisterStepsCntJustDownload(self.index))
        if problem:
            raise VarloError("LoadRegisterFiles", 0, problem, lines)
        # The names for later processes (Python, varlo, varlo-view) on this board.
        self._remembered, self._recalled = None, False
        why = _step_names.remember(self.index, os.path.abspath(os.fsdecode(path)))
        if why:
            warnings.warn("the step names are not remembered for later runs: " + why, RuntimeWarning, stacklevel=2)
        return lines

    def load_report(self):
        """What the board's last load did, as a LoadReport: its outcome ("done",
        "files_unread", "directory_unreadable", "no_step", "not_open",
        "link_failed", "too_many_steps"; "none" before any load), the step
        directory file, why it failed (detail), the step count, the scripts
        stored and to store; then, in entry order, the files the entries name
        (ReportFile: role "script", "setting" or "register", state "read",
        "missing", "folder", "unreadable" or "not_read"), the step ids of the
        reserved entries, the setting lines that a pair's merge leaves out
        (LeftOutLine) and the steps stored (ReportStep)."""
        return _load_report(self.index)

    def steps(self):
        """The loaded steps by display name, each with its picture size,
        FORMAT, bytes per pixel and FORMAT name (None for a FORMAT without one).
        Without a load in this process: the steps of the board's last load,
        remembered by the program that made it, while the board still holds
        what it stored ([] otherwise, with a RuntimeWarning saying why)."""
        if not self._loaded_here():
            return self._remembered_steps("display_names")
        names = self._walk(api.get1stDownloadStepAliasName, api.getNextDownloadStepAliasName)
        return [self._step(n, api.getRunStepIdFromDownloadAliasList) for n in names]

    def step_files(self):
        """The loaded steps by file name, in step-id order (as steps(), also
        of the board's last load remembered)."""
        if not self._loaded_here():
            return self._remembered_steps("file_names")
        names = self._walk(api.get1stDownloadRegisterStepName, api.getNextDownloadRegisterStepName)
        return [self._step(n, api.getRunStepIdFromDownloadRegisterStepList) for n in names]

    def _loaded_here(self):
        return api.getRegisterStepsCntJustDownload(self.index) > 0

    def _recall(self, raises=False):
        """The record of the board's last load while the board holds what it
        stored (read once a session), or None. Why it cannot be used is a
        RuntimeWarning; with `raises`, a board loaded elsewhere since is a
        VarloError instead."""
        if self._remembered is None and not self._recalled:
            state, record, message = _step_names.recall(self.index)
            self._recalled = state != _step_names.LOADED_ELSEWHERE
            if state == _step_names.USABLE:
                self._remembered = record
            elif state == _step_names.LOADED_ELSEWHERE and raises:
                raise VarloError("getStoredStepInfo", 0, message)
            elif message:
                warnings.warn(message, RuntimeWarning, stacklevel=3)
        return self._remembered

    def _remembered_step(self, name, step_id):
        step = self._remembered["steps"][step_id]
        bytes_per_pixel = 0
        fmt = api.VarloPictureFormat()
        if api.getPictureFormatInfo(step["format"], ctypes.byref(fmt)) == 0:
            bytes_per_pixel = fmt.bytesPerPixel
        return Step(name, step_id, step["width"], step["height"], step["format"], bytes_per_pixel,
                    picture_format_name(step["format"]))

    def _remembered_steps(self, key):
        record = self._recall()
        if record is None:
            return []
        return [self._remembered_step(item["name"], item["step"]) for item in record[key]]

    def _walk(self, first, following):
        names = []
        name = first(self.index)
        while name is not None:
            names.append(name.decode("utf-8", "replace"))
            name = following(self.index)
        return names

    def _step(self, name, id_of):
        step_id = id_of(self.index, name.encode())
        size = (ctypes.c_int32 * 2)()
        layout = (ctypes.c_int32 * 2)()
        if step_id >= 0:
            api.getStepIdPicFrameSizInfo(self.index, step_id, size)
            api.getStepIdPicFormatInfo(self.index, step_id, layout)
        return Step(name, step_id, size[0], size[1], layout[0], layout[1], picture_format_name(layout[0]))

    def _find_step(self, name):
        """The loaded step of a display name or file name (of this process's
        load, else of the board's last load remembered), or None."""
        encoded = c_text("step name", name)
        text = encoded.decode("utf-8", "replace")
        for id_of in (api.getRunStepIdFromDownloadAliasList, api.getRunStepIdFromDownloadRegisterStepList):
            if id_of(self.index, encoded) >= 0:
                return self._step(text, id_of)
        if not self._loaded_here() and self._recall() is not None:
            step_id = _step_names.find(self._remembered, text)
            if step_id is not None:
                return self._remembered_step(text, step_id)
        return None

    def _no_such_step(self, function, result, name):
        text = name.decode("utf-8", "replace") if isinstance(name, bytes) else name
        return VarloError(function, result,
                          self._not_ready() or 'no step "%s" is loaded on board %d' % (text, self.index))

    def start(self, name, option=0):
        """Starts a step by display name or file name (str or bytes), without
        waiting; option (an int) goes to the board. Without a load in this
        process, the names are those of the board's last load remembered
        (see load()). A step found by neither name fails as
        RunStepByAliasName's VarloError (no such step; or that the board was
        loaded elsewhere since its names were remembered: load again)."""
        encoded = c_text("step name", name)
        option = c_int("option", option)
        function, result = "RunStepByAliasName", api.RunStepByAliasName(self.index, encoded, option)
        if result == api.NOT_FOUND:
            by_file = api.RunTestStepFile(self.index, encoded, option)
            if by_file != api.NOT_FOUND:
                function, result = "RunTestStepFile", by_file
        if result == api.NOT_FOUND and not self._loaded_here():
            # A step of the board's last load, named by its record.
            try:
                record = self._recall(raises=True)
            except VarloError as error:
                raise VarloError("RunStepByAliasName", result, 'no step "%s": %s'
                                 % (encoded.decode("utf-8", "replace"), error.text)) from None
            step_id = _step_names.find(record, encoded.decode("utf-8", "replace")) if record else None
            if step_id is not None:
                function, result = "KickoffRunStep", api.KickoffRunStep(self.index, step_id, option, 0)
        if result == api.NOT_FOUND:
            raise self._no_such_step(function, result, name)
        _check(function, result, RUN_RESULTS)
        self._last_step = name
        self._last_kind = None

    def step_state(self):
        """The state of the step started last (one read)."""
        state = api.VarloRunStepState()
        self._call("getRunStepstate", QUERY_RESULTS, self.index, ctypes.byref(state))
        head = state.head
        if head.resultKind == 1:
            values = tuple(state.kind1.resultValues[:head.resultCount])
        elif head.resultKind == 2:
            values = bytes(head.resultBytes[:head.resultCount])
        else:
            values = None
        return StepState(head.stateByte, head.resultKind, values)

    def run(self, name, option=0, timeout=60.0):
        """Starts a step and waits while it runs, up to timeout seconds;
        returns its last state."""
        timeout = number("timeout", timeout)
        self.start(name, option)
        deadline = time.monotonic() + timeout
        state = self.step_state()
        while state.state == _STEP_RUNNING and time.monotonic() < deadline:
            time.sleep(0.02)
            state = self.step_state()
        return state

    def _picture_step(self, name=None):
        """The loaded step whose picture a grab takes: `name`, else the step
        run last."""
        if name is None:
            name = self._last_step
            if name is None:
                raise VarloError("getAliasNamePicFrameSizInfo", api.NOT_FOUND, self._not_ready() or
                                 "no step has run on board %d yet; run a step first, or pass the picture size"
                                 % self.index)
        step = self._find_step(name)
        if step is None:
            raise self._no_such_step("getAliasNamePicFrameSizInfo", api.NOT_FOUND, name)
        return step

    def picture_size(self, name=None):
        """Width and height of the picture of a step (default: the step run last)."""
        step = self._picture_step(name)
        return step.width, step.height

    # ---- pictures
    def grab(self, capacity=None):
        """Grabs one picture of the stream step run last; returns it as a
        varlo.Picture: its bytes (a bytes object, as before), with its FORMAT,
        width, height and record (varlo grab --metadata's keys: sequence, the
        picture's number in this session of the board from 0; serial,
        location, port; step, step_number; format, format_name, width,
        height, bytes, expected_bytes, outcome, whole; requested and last_byte,
        the host's clocks at the request and when the retrieval returned).
        picture.stats(), picture.save("x.dng") and picture.save_dng() keep
        it as imaging tools read it (varlo.pictures).

        capacity: the picture size in bytes, the most bytes taken (1 to
        2**32 - 1); by default width * height * bytes per pixel of the step
        run last (four bytes a pixel for a FORMAT the library does not know).
        VarloError when the frame is larger, when the board announced no
        picture, and when the picture came short (the wait gave up, or the
        board went away mid-frame); its record attribute holds the failed
        picture's record (outcome, whole false, message)."""
        capacity = self._capacity(capacity, None)
        with self._buffer_lock:
            if self._buffer is None or len(self._buffer) < capacity:
                self._buffer = (ctypes.c_uint8 * capacity)()  # kept for the next grabs
            step = self._grab_step(capacity)
            got, record = self._grab_into(self._buffer, capacity, step)
            return Picture(memoryview(self._buffer)[:got], record["format"], record["width"], record["height"],
                           record)

    def grab_array(self, capacity=None):
        """Grabs one picture into a NumPy array shaped by the FORMAT of the
        step run last (needs NumPy; raises as grab() does):

        - 8-bit Bayer and DPCM-coded Bayer (FORMAT 1-4, 9-12): uint8
          (height, width), the bytes as sent (DPCM codes are not decoded);
        - 10-bit Bayer (5-8): uint16 (height, width), the samples 0 to 1023;
        - RGB565 (13 big-endian, 14 little-endian): uint16 (height, width),
          each pixel's 16-bit value, RRRRRGGGGGGBBBBB;
        - UYVY and YUYV (15, 16): uint8 (height, width, 2), each pixel's two
          bytes as sent: (U or V, Y) for UYVY, (Y, U or V) for YUYV.

        Any other FORMAT, or a grab with capacity before any run: the bytes,
        uint8, one row per picture line when they divide into the lines."""
        import numpy
        step = None if capacity is not None and self._last_step is None else self._picture_step()
        capacity = self._capacity(capacity, step)
        frame = numpy.empty(capacity, dtype=numpy.uint8)
        got, _ = self._grab_into(frame.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)), capacity, step)
        return _shaped(numpy, frame[:got], step)

    def _grab_step(self, capacity):
        """The step whose picture a grab takes, when it is known: the step run
        last (its shape names the picture in messages)."""
        if capacity is not None and self._last_step is None:
            return None
        try:
            return self._picture_step()
        except VarloError:
            return None

    def _capacity(self, capacity, step):
        if capacity is not None:
            return c_int("capacity", capacity, 1, UINT32_MAX)
        step = step or self._picture_step()
        return max(step.width * step.height * (step.bytes_per_pixel or _UNKNOWN_BYTES_PER_PIXEL), 1)

    def _refuse_pictureless_step(self):
        """Refuses a grab after a control or reserved step, which the board
        answers with no picture; the step's stored kind is asked once."""
        if self._last_step is None:
            return
        if self._last_kind is None:
            step = self._find_step(self._last_step)
            info = (ctypes.c_int32 * 4)()
            if step is None or api.getStoredStepInfo(self.index, step.step_id, info) != 0:
                return  # the grab tells what is wrong
            self._last_kind = info[0]
        kind = _PICTURELESS_KINDS.get(self._last_kind)
        if kind:
            name = self._last_step.decode("utf-8", "replace") if isinstance(self._last_step, bytes) \
                else self._last_step
            raise VarloError("GrabImageRequest", 0, 'step "%s" is %s, which gives no picture; run a stream step '
                             "first" % (name, kind))

    def _grab_into(self, buffer, capacity, step=None):
        """Grabs into buffer: the byte count and the picture's record; a
        failure raises VarloError with the record as its record attribute."""
        self._refuse_pictureless_step()
        requested = host_time()
        result = api.GrabImageRequest(self.index, 0, 0, 0, 0)
        if result != 1:
            last_byte = host_time()
            outcome = _grab_outcome(self.index, "not_sent", result, 0, capacity, step)
            problem = self._not_ready() if outcome.kind != "board_gone" else None
            error = VarloError("GrabImageRequest", result, problem or outcome.text)
            error.record = self._record(step, outcome, error.text, requested, last_byte)
            raise error
        status = ctypes.c_uint8()
        got = api.getPicture2Buffer(self.index, buffer, capacity, ctypes.byref(status))
        last_byte = host_time()
        outcome = _grab_outcome(self.index, None, got, status.value, capacity, step)
        if outcome.kind != "whole":
            problem = self._not_ready() if outcome.kind == "no_answer" else None
            error = VarloError("getPicture2Buffer", got, problem or outcome.text)
            error.record = self._record(step, outcome, error.text, requested, last_byte)
            raise error
        return got, self._record(step, outcome, None, requested, last_byte)

    def _record(self, step, outcome, message, requested, last_byte):
        """The record of the session's next picture, as varlo grab --metadata writes it."""
        info = _table_info(self.index)
        serial = api.getVarloBoardSerial(self.index)
        name = self._last_step if step is None else step.name
        if isinstance(name, bytes):
            name = name.decode("utf-8", "replace")
        shape = _shape_text(step)
        fmt, width, height = (step.format, step.width, step.height) if step else (0, 0, 0)
        record = make_record(self._sequence, serial.decode("utf-8", "replace") if serial else "",
                             info.location if info else "", info.port_number if info else 0, name or "",
                             step.step_id if step else -1, fmt, width, height, outcome.bytes,
                             width * height * step.bytes_per_pixel if shape else 0, outcome.kind,
                             outcome.kind == "whole", message, requested, last_byte)
        self._sequence += 1
        return record

    # ---- I2C
    def i2c_write(self, address, data, control=0):
        """Writes bytes (register address bytes, then data; at most 256) to
        the I2C device at address (0 to 0xFFFF); control: 0 to 0xFF."""
        address = c_int("address", address, 0, _I2C_ADDRESS_MAX)
        data = byte_string("data", data, _I2C_WRITE_MAX)
        control = c_int("control", control, 0, _I2C_CONTROL_MAX)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        self._call("I2cRawDataWrite2", I2C_RESULTS, self.index, control, address, buffer, len(data), ok=_is_zero)

    def i2c_read(self, address, count, register=b"", control=None, register_bytes=None):
        """Reads count bytes (0 to 0xFFFF) from the I2C device at address (0
        to 0xFFFF) after sending the register address, at most 3 bytes, high
        byte first: as bytes (register=b"\\x30\\x0a"), or as an int with its
        byte count (register=0x300a, register_bytes=2). An int without
        register_bytes is refused with TypeError: 0x0a may be an 8-bit or a
        16-bit register. control (0 to 0xFF) defaults to a read that sends
        the register bytes."""
        address = c_int("address", address, 0, _I2C_ADDRESS_MAX)
        count = c_int("count", count, 0, _I2C_READ_MAX)
        register = register_address(register, register_bytes, _I2C_REGISTER_MAX)
        if control is None:
            control = 1 | (len(register) << 1)
        control = c_int("control", control, 0, _I2C_CONTROL_MAX)
        sent = (ctypes.c_uint8 * 3).from_buffer_copy(register.ljust(3, b"\0"))
        dst = (ctypes.c_uint8 * max(count, 1))()
        self._call("I2cRawDataRead2", I2C_RESULTS, self.index, control, address, sent, count, dst,
                   ok=lambda result: result == count)
        return bytes(dst[:count])

    # ---- files
    def read_back(self, prefix, card="Varlo H6W2", sensor="sensor", creator="varlo"):
        """Reads the board's steps back into PREFIXSysCfg.got.VarloCfg and step
        scripts; returns the directory file's path (str).

        prefix (str, bytes or os.PathLike) goes in front of each file name as
        it is; its folder must exist (else FileNotFoundError). VarloError
        when nothing was written (the board reports no steps, a file name
        over 127 bytes, or a folder that cannot be written); an earlier
        directory file of that name is removed first."""
        encoded, text = _prefix(prefix)
        names = _names(card, sensor, creator)
        directory = text + "SysCfg.got.VarloCfg"
        _discard(directory)
        result = self._call("getCaptureCardTestProcedures", QUERY_RESULTS, self.index, encoded, *names,
                            ok=_is_zero)
        if not os.path.exists(directory):
            raise VarloError("getCaptureCardTestProcedures", result, self._not_ready() or
                             "nothing written: the board reports no steps, "
                             "or %s cannot be written (a file name over 127 bytes, or a folder that cannot be "
                             "written)" % directory)
        return directory
