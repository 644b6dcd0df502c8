"""The Pythonic face of the library: a Board and a few module functions."""
import ctypes
import errno
import os
import time
from collections import namedtuple

from . import api
from ._checks import INT32_MAX, UINT32_MAX, board_index, byte_string, c_int, c_path, c_text
from .errors import (APP_STATE_RESULTS, GRAB_RESULTS, I2C_RESULTS, LOAD_RESULTS, OPEN_RESULTS, QUERY_RESULTS,
                     RUN_RESULTS, STATUS_RESULTS, STEP_COUNT_RESULTS, VarloError, fail)

BoardInfo = namedtuple("BoardInfo", "index port_number link_state location")
Step = namedtuple("Step", "name step_id width height")
StepState = namedtuple("StepState", "state result_kind values")
LibraryVersion = namedtuple("LibraryVersion", "file_name version")

_STEP_RUNNING = 1
# Status bytes of getPicture2Buffer besides the board's reason codes.
_GRAB_BUFFER_TOO_SMALL = 10
_GRAB_PICTURE_SHORT = 11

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


def find_boards():
    """Finds the attached boards (rebuilding the board table; close open boards first)."""
    count = api.lookingViewableVarlos()
    return [board_info(i) for i in range(count)]


def board_info(index):
    """What the board table says of one board, or None when the table has no
    board `index` (an int, 0 or more)."""
    index = board_index(index)
    location = api._U16P()
    info = api.getVarloBoardInfo(index, ctypes.byref(location))
    if not info:
        return None
    head = info.contents
    return BoardInfo(index, head.portNumber, head.linkState, api.utf16_text(location))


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
    """

    def __init__(self, index=0):
        """index: the board's place in the table (an int, 0 or more)."""
        self.index = board_index(index)
        self._open = False
        self._last_step = None

    # ---- connection
    def open(self):
        """Opens the board (finding the boards first when the table is empty)."""
        if self._open:
            return self
        if api.VarloCardNumber() == 0:
            api.lookingViewableVarlos()
        result = api.bInitUsbDevice(self.index, None)
        if result == api.OPEN_NOT_READY:
            api.CloseUsbDevice(self.index)  # open all the same
        _check("bInitUsbDevice", result, OPEN_RESULTS, ok=_not_negative)
        self._open = True
        return self

    def close(self):
        if self._open:
            api.CloseUsbDevice(self.index)
            self._open = False

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def info(self):
        return board_info(self.index)

    # ---- queries
    def status(self):
        """The board's status byte."""
        status = ctypes.c_uint8()
        _call("getVarloStatus", STATUS_RESULTS, self.index, ctypes.byref(status))
        info = self.info
        if info is None or info.link_state != api.LINK_READY:
            raise VarloError("getVarloStatus", info.link_state if info else api.BAD_BOARD_INDEX,
                             "the board is not ready")
        return status.value

    def app_state(self):
        """Checks that the board's application is ready and answers."""
        _call("QueryVarloAppState", APP_STATE_RESULTS, self.index)

    def firmware_version(self):
        """The board's eight firmware version words."""
        words = (ctypes.c_uint16 * 8)()
        _call("getVarloSWVersion", QUERY_RESULTS, self.index, words)
        return tuple(words)

    def stored_step_count(self):
        return _call("qureyVarloTestStepCount", STEP_COUNT_RESULTS, self.index, ok=_not_negative)

    def hardware_type(self):
        return _call("getHardwareType", QUERY_RESULTS, self.index, ok=_not_negative)

    def reset(self):
        """Resets the board; returns its answer byte."""
        answer = ctypes.c_int()
        _call("resetVarloFromApp", QUERY_RESULTS, self.index, ctypes.byref(answer))
        return answer.value

    # ---- loading and running steps
    def load(self, directory, log=None):
        """Loads a step directory file (str, bytes or os.PathLike) into the
        board. Returns the lines the library logged; on failure raises
        VarloError carrying them. log (a callable) also receives each line as
        it comes. A file that does not exist raises FileNotFoundError."""
        path = c_path("directory", directory)
        if not os.path.isfile(path):
            raise FileNotFoundError(errno.ENOENT, "no step directory file", os.fsdecode(path))
        lines = []

        def on_line(_board, text, _value):
            line = text.decode("utf-8", "replace")
            lines.append(line)
            if log:
                log(line)

        callback = api.LogCallback(on_line)
        _call("LoadRegisterFiles", LOAD_RESULTS, self.index, path, callback, 0, ok=_is_zero, messages=lines)
        return lines

    def steps(self):
        """The loaded steps by display name."""
        names = self._walk(api.get1stDownloadStepAliasName, api.getNextDownloadStepAliasName)
        return [self._step(n, api.getRunStepIdFromDownloadAliasList, api.getAliasNamePicFrameSizInfo) for n in names]

    def step_files(self):
        """The loaded steps by file name, in step-id order."""
        names = self._walk(api.get1stDownloadRegisterStepName, api.getNextDownloadRegisterStepName)
        return [self._step(n, api.getRunStepIdFromDownloadRegisterStepList, api.getTestStepPicFrameSizInfo)
                for n in names]

    def _walk(self, first, following):
        names = []
        name = first(self.index)
        while name is not None:
            names.append(name.decode("utf-8", "replace"))
            name = following(self.index)
        return names

    def _step(self, name, id_of, size_of):
        size = (ctypes.c_int32 * 2)()
        encoded = name.encode()
        size_of(self.index, encoded, size)
        return Step(name, id_of(self.index, encoded), size[0], size[1])

    def start(self, name, option=0):
        """Starts a step by display name or file name (str or bytes), without
        waiting; option (an int) goes to the board. A step found by neither
        name fails as RunStepByAliasName's VarloError (no such step)."""
        encoded = c_text("step name", name)
        option = c_int("option", option)
        function, result = "RunStepByAliasName", api.RunStepByAliasName(self.index, encoded, option)
        if result == api.NOT_FOUND:
            by_file = api.RunTestStepFile(self.index, encoded, option)
            if by_file != api.NOT_FOUND:
                function, result = "RunTestStepFile", by_file
        _check(function, result, RUN_RESULTS)
        self._last_step = name

    def step_state(self):
        """The state of the step started last (one read)."""
        state = api.VarloRunStepState()
        _call("getRunStepstate", QUERY_RESULTS, self.index, ctypes.byref(state))
        head = state.head
        if head.resultKind == 1:
            values = tuple(state.kind1.resultValues[:head.resultCount])
        elif head.resultKind == 2:
            values = bytes(head.resultBytes[:head.resultCount])
        else:
            values = None
        return StepState(head.stateByte, head.resultKind, values)

    def run(self, name, option=0, timeout=60.0):
        """Starts a step and waits while it runs; returns its last state."""
        self.start(name, option)
        deadline = time.monotonic() + timeout
        state = self.step_state()
        while state.state == _STEP_RUNNING and time.monotonic() < deadline:
            time.sleep(0.02)
            state = self.step_state()
        return state

    def picture_size(self, name=None):
        """Width and height of the picture of a step (default: the step run last)."""
        name = name if name is not None else self._last_step
        encoded = None if name is None else c_text("step name", name)
        size = (ctypes.c_int32 * 2)()
        if name is None or (api.getAliasNamePicFrameSizInfo(self.index, encoded, size) != 0 and
                            api.getTestStepPicFrameSizInfo(self.index, encoded, size) != 0):
            raise VarloError("getAliasNamePicFrameSizInfo", -1, "no such step: %r" % (name,))
        return size[0], size[1]

    # ---- pictures
    def grab(self, capacity=None):
        """Grabs one picture of the stream step run last; returns its bytes.

        capacity: the most bytes taken (1 to 2**32 - 1; default four bytes a
        pixel of the step's picture). VarloError when the frame is larger,
        when the board announced no picture, and when the picture came short
        (the wait gave up, or the board went away mid-frame)."""
        if capacity is None:
            width, height = self.picture_size()
            capacity = max(width * height * 4, 16384)
        else:
            capacity = c_int("capacity", capacity, 1, UINT32_MAX)
        _call("GrabImageRequest", GRAB_RESULTS, self.index, 0, 0, 0, 0)
        buffer = (ctypes.c_uint8 * capacity)()
        status = ctypes.c_uint8()
        got = _call("getPicture2Buffer", GRAB_RESULTS, self.index, buffer, capacity, ctypes.byref(status),
                    ok=_not_negative)
        if status.value == _GRAB_BUFFER_TOO_SMALL:
            raise VarloError("getPicture2Buffer", got, "the frame has %d bytes, more than %d" % (got, capacity))
        if status.value == _GRAB_PICTURE_SHORT:
            raise VarloError("getPicture2Buffer", got, "the picture came short: %d bytes arrived" % got)
        if got == 0:
            raise VarloError("getPicture2Buffer", 0, "the board announced no picture (reason %d)" % status.value)
        return ctypes.string_at(buffer, got)

    def grab_array(self, capacity=None):
        """Grabs one picture into a NumPy array of bytes, one row per picture
        line when the frame divides into the step's lines (needs NumPy).
        Raises as grab() does."""
        import numpy
        frame = numpy.frombuffer(self.grab(capacity), dtype=numpy.uint8)
        height = self.picture_size()[1]
        if height > 0 and frame.size % height == 0:
            frame = frame.reshape(height, frame.size // height)
        return frame

    # ---- I2C
    def i2c_write(self, address, data, control=0):
        """Writes bytes (register address bytes, then data; at most 256) to
        the I2C device at address (0 to 0xFFFF); control: 0 to 0xFF."""
        address = c_int("address", address, 0, _I2C_ADDRESS_MAX)
        data = byte_string("data", data, _I2C_WRITE_MAX)
        control = c_int("control", control, 0, _I2C_CONTROL_MAX)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        _call("I2cRawDataWrite2", I2C_RESULTS, self.index, control, address, buffer, len(data), ok=_is_zero)

    def i2c_read(self, address, count, register=b"", control=None):
        """Reads count bytes (0 to 0xFFFF) from the I2C device at address (0
        to 0xFFFF) after sending the register address as bytes, high byte
        first (at most 3: b"\\x30\\x0a" for register 0x300a; an int is refused
        with TypeError, its width being unknown); control (0 to 0xFF)
        defaults to a read that sends that many bytes."""
        address = c_int("address", address, 0, _I2C_ADDRESS_MAX)
        count = c_int("count", count, 0, _I2C_READ_MAX)
        register = byte_string("register", register, _I2C_REGISTER_MAX)
        if control is None:
            control = 1 | (len(register) << 1)
        control = c_int("control", control, 0, _I2C_CONTROL_MAX)
        sent = (ctypes.c_uint8 * 3).from_buffer_copy(register.ljust(3, b"\0"))
        dst = (ctypes.c_uint8 * max(count, 1))()
        _call("I2cRawDataRead2", I2C_RESULTS, self.index, control, address, sent, count, dst,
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
        result = _call("getCaptureCardTestProcedures", QUERY_RESULTS, self.index, encoded, *names, ok=_is_zero)
        if not os.path.exists(directory):
            raise VarloError("getCaptureCardTestProcedures", result, "nothing written: the board reports no steps, "
                             "or %s cannot be written (a file name over 127 bytes, or a folder that cannot be "
                             "written)" % directory)
        return directory
