"""The library's flat C functions through ctypes, one to one with the public
header VarloH6W2DllWinXP.h.

    from varlo import api
    count = api.lookingViewableVarlos()

Each function's docstring is the header's comment on it (help(api.LoadRegisterFiles)).

The library is looked up, in this order: the file named by the environment
variable VARLO_LIBRARY; the library folder of the install the package came
with (an install made by the project's CMake rules); the system's loader
(LD_LIBRARY_PATH, the loader's cache, ctypes.util.find_library); a copy in
the package's own folder (e.g. beside a package that pip installed).
"""
import ctypes
import ctypes.util
import os
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, c_char, c_char_p, c_double, c_int, c_int32, c_uint8,
                    c_uint16, c_uint32, c_uint64, c_void_p)

from ._api_docs import DOCS

LIBRARY_FILE = "libVarloH6W2DllWinXP.so.1"
LIBRARY_NAME = "VarloH6W2DllWinXP"
LIBRARY_ENV = "VARLO_LIBRARY"

# linkState values of a board record.
LINK_CLOSED = 0
LINK_UNAVAILABLE = -1
LINK_NOT_READY = 1
LINK_READY = 2
LINK_REMOVED = -2


class VarloBoardInfo(Structure):
    _fields_ = [("portNumber", c_int32), ("hardwareType", c_int32), ("linkState", c_int32),
                ("deviceEntry", c_void_p)]


class _StateHead(Structure):
    _fields_ = [("stateByte", c_uint8), ("resultKind", c_uint8), ("unused", c_uint8 * 2),
                ("resultCount", c_uint8), ("resultBytes", c_uint8 * 255)]


class _StateKind1(Structure):
    _fields_ = [("head", c_uint8 * 8), ("resultValues", c_int32 * 255)]


class VarloRunStepState(Union):
    _fields_ = [("head", _StateHead), ("kind1", _StateKind1)]


# Result codes that several exports share, or that hosts test for (the
# header's VARLO_* names; each export's reference lists all of its results).
BAD_BOARD_INDEX = -21
REQUEST_NOT_SENT = -1
NOT_FOUND = -1
I2C_WRONG_ANSWER = -2
I2C_WRONG_COUNT = -3
I2C_NO_VALID_ANSWER = -4
NO_PICTURE_ANSWER = -2
OPEN_FAILED = -1
OPEN_BAD_PIPES = -3
OPEN_BAD_BOARD_INDEX = -8
OPEN_UNAVAILABLE = -9
OPEN_NOT_READY = -22

# Reasons of getVarloBoardOpenFailure() (the header's VARLO_OPEN_FAILURE_*).
OPEN_FAILURE_NONE = 0
OPEN_FAILURE_IN_USE = 1
OPEN_FAILURE_NO_ACCESS = 2
OPEN_FAILURE_GONE = 3
OPEN_FAILURE_OTHER = 4

# Hot-plug messages (VarloNotifyMessage.message).
MSG_BOARD_ARRIVED = 0x401
MSG_BOARD_REMOVED = 0x402


class VarloNotifyMessage(Structure):
    _fields_ = [("message", c_uint32), ("wParam", c_int32), ("lParam", c_int32), ("reserved", c_uint32)]


# kind values of a VarloPictureFormat.
PICTURE_BAYER = 0
PICTURE_BAYER_DPCM = 1
PICTURE_RGB565 = 2
PICTURE_YUV422 = 3


class VarloPictureFormat(Structure):
    _fields_ = [("format", c_int32), ("kind", c_int32), ("bitsPerSample", c_int32), ("bytesPerPixel", c_int32),
                ("name", c_char_p), ("templateName", c_char_p), ("bayerOrder", c_char_p)]


# What a load did, item by item (getLoadReportItem): the header's VARLO_REPORT_*,
# VARLO_LOAD_* and VARLO_FILE_* values.
REPORT_OUTCOME = 0
REPORT_SCRIPT = 1
REPORT_SETTING = 2
REPORT_REGISTER = 3
REPORT_RESERVED = 4
REPORT_STEP = 5
REPORT_LEFT_OUT = 6
LOAD_NONE = 0
LOAD_RUNNING = 1
LOAD_DONE = 2
LOAD_FILES_UNREAD = 3
LOAD_DIRECTORY_UNREADABLE = 4
LOAD_NO_STEP = 5
LOAD_NOT_OPEN = 6
LOAD_LINK_FAILED = 7
LOAD_TOO_MANY_STEPS = 8
FILE_NOT_READ = 0
FILE_READ = 1
FILE_MISSING = 2
FILE_FOLDER = 3
FILE_UNREADABLE = 4


class VarloLoadReportItem(Structure):
    _fields_ = [("kind", c_int32), ("state", c_int32), ("entry", c_int32), ("stepId", c_int32), ("line", c_int32),
                ("stepCount", c_int32), ("scripts", c_int32), ("scriptTotal", c_int32), ("path", c_char_p),
                ("name", c_char_p)]


# Pictures as imaging tools keep them (makePictureDng, getPictureStats): the
# header's VARLO_PICTURE_* results and VARLO_STATS_* room.
PICTURE_BAD_ARGUMENT = -1
PICTURE_UNREADABLE = -2
PICTURE_NOT_BAYER = -3
PICTURE_BAD_BLACK_LEVEL = -4
PICTURE_BAD_RECORD = -5
PICTURE_NOT_IN_BUILD = -6
PICTURE_NOT_MADE = -7
PICTURE_ROOM_TOO_SMALL = -8
STATS_CHANNELS = 4
STATS_BINS = 1024


class VarloChannelStats(Structure):
    _fields_ = [("name", c_char * 4), ("whiteLevel", c_uint32), ("min", c_uint32), ("max", c_uint32),
                ("count", c_uint64), ("atZero", c_uint64), ("atWhite", c_uint64), ("mean", c_double),
                ("stddev", c_double)]


LogCallback = CFUNCTYPE(None, c_int, c_char_p, c_int)

_INT = c_int
_STR = c_char_p
_SIZE = POINTER(c_int32)
_U16P = POINTER(c_uint16)

# name: (result type, argument types)
PROTOTYPES = {
    "lookingViewableVarlos": (_INT, []),
    "freeVarlosInfoListQueue": (None, []),
    "VarloCardNumber": (_INT, []),
    "getVarloBoardInfo": (POINTER(VarloBoardInfo), [_INT, POINTER(_U16P)]),
    "getActivePortNname": (_U16P, [_INT, POINTER(c_int)]),
    "bInitUsbDevice": (_INT, [_INT, POINTER(c_int)]),
    "CloseUsbDevice": (None, [_INT]),
    "InitMipiUsbNotifyWin": (_INT, [c_void_p, c_uint32]),
    "StopMipiUsbNotifyWin": (_INT, []),
    "WaitMipiUsbNotifyMessage": (_INT, [POINTER(VarloNotifyMessage), _INT]),
    "QueryVarloAppState": (_INT, [_INT]),
    "getVarloStatus": (_INT, [_INT, POINTER(c_uint8)]),
    "getVarloSWVersion": (_INT, [_INT, _U16P]),
    "resetVarloFromApp": (_INT, [_INT, POINTER(c_int)]),
    "resetVarloByUSBDev": (None, [_INT]),
    "KickoffRunStep": (_INT, [_INT, _INT, _INT, _INT]),
    "getRunStepstate": (_INT, [_INT, POINTER(VarloRunStepState)]),
    "qureyVarloTestStepCount": (_INT, [_INT]),
    "getHardwareType": (_INT, [_INT]),
    "getDllVersion": (None, [_U16P, POINTER(c_int), POINTER(c_int)]),
    "LoadRegisterFiles": (_INT, [_INT, _STR, LogCallback, _INT]),
    "getLoadReportItem": (_INT, [_INT, _INT, POINTER(VarloLoadReportItem)]),
    "getMaxAliasRunSteps2AllowDownload": (_INT, [_INT]),
    "getAliasRunStepsCntJustDownload": (_INT, [_INT]),
    "get1stDownloadStepAliasName": (_STR, [_INT]),
    "getNextDownloadStepAliasName": (_STR, [_INT]),
    "getRunStepIdFromDownloadAliasList": (_INT, [_INT, _STR]),
    "RunStepByAliasName": (_INT, [_INT, _STR, _INT]),
    "getAliasNamePicFrameSizInfo": (_INT, [_INT, _STR, _SIZE]),
    "getRegisterStepsCntJustDownload": (_INT, [_INT]),
    "get1stDownloadRegisterStepName": (_STR, [_INT]),
    "getNextDownloadRegisterStepName": (_STR, [_INT]),
    "getRunStepIdFromDownloadRegisterStepList": (_INT, [_INT, _STR]),
    "RunTestStepFile": (_INT, [_INT, _STR, _INT]),
    "SetVarloSetting": (None, [_INT, _STR]),
    "RunRegisterFile": (_INT, [_INT, _STR, _INT]),
    "getTestStepPicFrameSizInfo": (_INT, [_INT, _STR, _SIZE]),
    "getRunRegtrPicFrameSizInfo": (_INT, [_INT, _STR, _SIZE]),
    "getStepIdPicFrameSizInfo": (_INT, [_INT, _INT, _SIZE]),
    "getStepIdPicFormatInfo": (_INT, [_INT, _INT, _SIZE]),
    "getVarloBoardSerial": (_STR, [_INT]),
    "getVarloBoardOpenFailure": (_INT, [_INT]),
    "getStoredStepInfo": (_INT, [_INT, _INT, _SIZE]),
    "SearchingRegisterFiles": (_INT, [_INT, _STR, LogCallback, _INT]),
    "GrabImageRequest": (_INT, [_INT, _INT, _INT, _INT, _INT]),
    "CompareColorBarInVarlo": (_INT, [_INT]),
    "getPicture2File": (_INT, [_INT, _STR, POINTER(c_uint8)]),
    "getPicture2Buffer": (_INT, [_INT, POINTER(c_uint8), c_uint32, POINTER(c_uint8)]),
    "I2cRawDataWrite": (_INT, [_INT, _INT, _INT, c_char_p]),
    "I2cRawDataWrite2": (_INT, [_INT, _INT, _INT, POINTER(c_uint8), _INT]),
    "I2cRawDataRead": (_INT, [_INT, _INT, _INT, c_char_p, _INT, POINTER(c_uint8)]),
    "I2cRawDataRead2": (_INT, [_INT, _INT, _INT, POINTER(c_uint8), _INT, POINTER(c_uint8)]),
    # Variadic: the fixed part; the ints after prefix (ended by -1) are passed as c_int.
    "createCaptureTestingTemplate": (None, [_STR, _STR, _STR, _STR]),
    "getCaptureCardTestProcedures": (_INT, [_INT, _STR, _STR, _STR, _STR]),
    "getPictureFormatInfo": (_INT, [_INT, POINTER(VarloPictureFormat)]),
    "getPictureFormatByName": (_INT, [_STR]),
    "makePictureDng": (_INT, [POINTER(c_uint8), c_uint32, _INT, _INT, _INT, _INT, _STR, _STR, POINTER(c_uint8),
                              c_uint32]),
    "getPictureStats": (_INT, [POINTER(c_uint8), c_uint32, _INT, _INT, _INT, POINTER(VarloChannelStats), _INT,
                               POINTER(c_uint64), c_uint32]),
}


def _candidates():
    named = os.environ.get(LIBRARY_ENV)
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _install_paths
        yield os.path.normpath(os.path.join(here, _install_paths.LIBRARY_DIR, LIBRARY_FILE))
    except ImportError:
        pass
    yield LIBRARY_FILE  # the loader's search path, by the library's SONAME
    found = ctypes.util.find_library(LIBRARY_NAME)
    if found and found != LIBRARY_FILE:
        yield found
    yield os.path.join(here, LIBRARY_FILE)


def _load():
    tried = []
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate + " (no such file)")
            continue
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(str(error))
            continue
        for name, (restype, argtypes) in PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
            function.__doc__ = DOCS[name]
        return lib
    raise OSError("the Varlo H6W2 library was not found; set %s to its file. Tried: %s"
                  % (LIBRARY_ENV, "; ".join(tried)))


_library = None


def library():
    """The loaded library (ctypes.CDLL) with every export's prototype set."""
    global _library
    if _library is None:
        _library = _load()
    return _library


def library_path():
    """The file the library was loaded from."""
    info = _DlInfo()
    dl = ctypes.CDLL(None)
    dl.dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
    address = ctypes.cast(library().lookingViewableVarlos, c_void_p)
    if dl.dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return None
    return os.path.realpath(info.dli_fname.decode())


class _DlInfo(Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p), ("dli_sname", c_char_p),
                ("dli_saddr", c_void_p)]


def utf16_text(pointer):
    """A NUL-ended UTF-16 text the library hands out, as str (None for NULL)."""
    if not pointer:
        return None
    units = []
    i = 0
    while pointer[i]:
        units.append(pointer[i])
        i += 1
    return bytes(bytearray(b for u in units for b in (u & 0xFF, u >> 8))).decode("utf-16-le", "replace")


def __getattr__(name):
    if name in PROTOTYPES:
        return getattr(library(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__():
    return sorted(list(globals()) + list(PROTOTYPES))
