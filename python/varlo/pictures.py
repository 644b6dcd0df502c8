"""Pictures as imaging tools keep them: a grabbed picture with its record,
its statistics per CFA channel or plane and its DNG file, made by the
library (makePictureDng, getPictureStats: the code varlo grab --dng,
--stats and --metadata use).

    picture = board.grab()                 # a Picture: bytes, with its record
    picture.record["sequence"], picture.record["last_byte"]["wall"]
    stats = picture.stats()                # {"R": ChannelStats(...), "Gr": ..., "Gb": ..., "B": ...}
    stats["Gr"].mean, stats["Gr"].histogram   # NumPy: one bin per code value
    picture.save("frame.dng")              # or .raw: the bytes as sent
    picture.save_dng("frame.dng", black_level=64, sensor="IMX219")
"""
import ctypes
import json
import os
import time
from collections import namedtuple

from . import api
from ._checks import UINT32_MAX, c_int, c_text
from .errors import VarloError
from .formats import picture_format, picture_format_name

# One channel's statistics (Picture.stats()); histogram: a NumPy uint64
# array of white_level + 1 bins, one per code value.
ChannelStats = namedtuple("ChannelStats", "name white_level count min max mean stddev at_zero at_white histogram")

# Why the library would not make a DNG file or statistics, by result.
_PICTURE_RESULTS = {
    api.PICTURE_BAD_ARGUMENT: "an argument the library refuses",
    api.PICTURE_UNREADABLE: "the picture cannot be read as its FORMAT",
    api.PICTURE_NOT_BAYER: "not a Bayer FORMAT",
    api.PICTURE_BAD_BLACK_LEVEL: "the black level is not below the white level",
    api.PICTURE_BAD_RECORD: "the record is not one JSON object",
    api.PICTURE_NOT_IN_BUILD: "DNG files are not in this build of the library (it has no libtiff)",
    api.PICTURE_NOT_MADE: "libtiff could not make the file",
    api.PICTURE_ROOM_TOO_SMALL: "more channels than the room given",
}

# Room for the DNG's directory and tags besides the samples and the record.
_DNG_HEAD_ROOM = 1 << 16


def iso_time(wall_ns):
    """UTC as ISO 8601 with nanoseconds, as the records write it: "2026-12-17T21:26:48.123456789Z"."""
    seconds, nanoseconds = divmod(int(wall_ns), 1000000000)
    t = time.gmtime(seconds)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                                    nanoseconds)


def host_time():
    """The host's two clocks now, as a record keeps them."""
    monotonic_ns, wall_ns = time.monotonic_ns(), time.time_ns()
    return {"monotonic_ns": monotonic_ns, "wall": iso_time(wall_ns)}


def make_record(sequence, serial, location, port, step, step_number, fmt, width, height, got, expected, outcome,
                whole, message, requested, last_byte):
    """A picture's record, with the keys and in the order of varlo grab --metadata (docs/pictures.md)."""
    record = {"sequence": sequence, "serial": serial, "location": location, "port": port, "step": step,
              "step_number": step_number, "format": fmt, "format_name": picture_format_name(fmt) or "",
              "width": width, "height": height, "bytes": got, "expected_bytes": expected, "outcome": outcome,
              "whole": whole}
    if message and not whole:
        record["message"] = message
    record["requested"] = requested
    record["last_byte"] = last_byte
    return record


def record_json(record):
    """The record as one JSON line, as varlo writes it (no line feed)."""
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def _with(record, **keys):
    """A copy of the record with keys added in varlo's order: sensor after
    port, raw_file and dng_file at the end."""
    order = ["sequence", "serial", "location", "port", "sensor"]
    merged = dict(record)
    merged.update({k: v for k, v in keys.items() if v is not None})
    head = [k for k in order if k in merged]
    tail = [k for k in ("raw_file", "dng_file") if k in merged]
    rest = [k for k in merged if k not in head and k not in tail]
    return {k: merged[k] for k in head + rest + tail}


def _fail(function, result, picture, what):
    text = _PICTURE_RESULTS.get(result, "unexpected result")
    if result == api.PICTURE_NOT_BAYER:
        text = ("a DNG file needs a Bayer FORMAT; the picture is %s: save it as .raw for its raw bytes"
                % _describe(picture.format))
    elif result == api.PICTURE_UNREADABLE:
        fmt = picture_format(picture.format) if 0 < picture.format < 2**31 else None
        if fmt is None:
            text = "FORMAT %d has no picture layout" % picture.format
        else:
            text = "the picture has %d bytes, not the %d that %dx%d in %s needs" % (
                len(picture), picture.width * picture.height * fmt.bytes_per_pixel, picture.width, picture.height,
                _describe(picture.format))
    elif result == api.PICTURE_BAD_BLACK_LEVEL:
        fmt = picture_format(picture.format)
        text = "black level %d is not below the white level %d of %s" % (
            what, (1 << fmt.bits_per_sample) - 1, _describe(picture.format))
    raise VarloError(function, result, text)


def _describe(fmt):
    name = picture_format_name(fmt)
    return "FORMAT %d%s" % (fmt, " " + name if name else "")


def _bytes_pointer(data):
    if len(data) > UINT32_MAX:
        raise ValueError("a picture of more than %d bytes is more than the library takes" % UINT32_MAX)
    return ctypes.cast(ctypes.c_char_p(data), ctypes.POINTER(ctypes.c_uint8))


class Picture(bytes):
    """A picture: its bytes as the board sent them (a bytes object, as
    Board.grab() has always given), with its FORMAT (format, format_name),
    width, height and record (a dict with the keys of varlo grab --metadata:
    sequence, serial, location, port, step, step_number, format,
    format_name, width, height, bytes, expected_bytes, outcome, whole,
    requested and last_byte, each {"monotonic_ns": ..., "wall": "...Z"};
    raw_file and dng_file once saved).

    Picture(data, format, width, height) makes one of bytes at hand (its
    record then holds what is known: the FORMAT, size and bytes)."""

    def __new__(cls, data, format, width, height, record=None):  # noqa: A002 (the FORMAT's name everywhere)
        picture = super().__new__(cls, data)
        picture.format = c_int("format", format)
        picture.width = c_int("width", width, 0)
        picture.height = c_int("height", height, 0)
        if record is None:
            fmt = picture_format(picture.format) if picture.format > 0 else None
            expected = picture.width * picture.height * fmt.bytes_per_pixel if fmt else 0
            record = {"format": picture.format, "format_name": picture_format_name(picture.format) or "",
                      "width": picture.width, "height": picture.height, "bytes": len(picture),
                      "expected_bytes": expected}
        picture.record = record
        return picture

    @property
    def format_name(self):
        return picture_format_name(self.format) if self.format > 0 else None

    def __repr__(self):
        return "Picture(%d bytes, %dx%d, %s, sequence=%r)" % (len(self), self.width, self.height,
                                                              _describe(self.format), self.record.get("sequence"))

    def __reduce__(self):
        return (Picture, (bytes(self), self.format, self.width, self.height, self.record))

    def array(self):
        """The picture as Board.grab_array() gives it: a NumPy array shaped by its FORMAT."""
        import numpy
        from .board import _shaped
        step = _Shape(self.width, self.height, self.format)
        return _shaped(numpy, numpy.frombuffer(self, dtype=numpy.uint8), step)

    def stats(self):
        """The statistics per CFA channel of a Bayer picture (R, Gr, Gb, B) or
        per plane (R, G, B of RGB565; Y, U, V of UYVY and YUYV), as varlo grab
        --stats gives them: a dict of ChannelStats by channel name (needs
        NumPy: each histogram is a uint64 array). VarloError
        (getPictureStats) for a picture its FORMAT cannot read."""
        import numpy
        channels = (api.VarloChannelStats * api.STATS_CHANNELS)()
        bins = numpy.zeros(api.STATS_CHANNELS * api.STATS_BINS, dtype=numpy.uint64)
        count = api.getPictureStats(_bytes_pointer(self), len(self), self.format, self.width, self.height, channels,
                                    api.STATS_CHANNELS, bins.ctypes.data_as(ctypes.POINTER(ctypes.c_uint64)),
                                    bins.size)
        if count < 0:
            _fail("getPictureStats", count, self, None)
        found = {}
        for i in range(count):
            c = channels[i]
            histogram = bins[i * api.STATS_BINS:i * api.STATS_BINS + c.whiteLevel + 1].copy()
            name = c.name.decode()
            found[name] = ChannelStats(name, c.whiteLevel, c.count, c.min, c.max, c.mean, c.stddev, c.atZero,
                                       c.atWhite, histogram)
        return found

    def dng(self, black_level=0, sensor=None, dng_file=None):
        """The DNG file of a Bayer picture, as bytes (see save_dng())."""
        black_level = c_int("black_level", black_level, 0)
        sensor_text = c_text("sensor", sensor) if sensor else None
        record = _with(self.record, sensor=sensor_text.decode("utf-8", "replace") if sensor_text else None,
                       dng_file=dng_file)
        # Valid UTF-8 whatever bytes a name holds: a bad byte becomes U+FFFD, as in varlo's records.
        record_text = record_json(record).encode("utf-8", "surrogateescape").decode("utf-8", "replace").encode()
        pointer = _bytes_pointer(self)
        capacity = 2 * len(self) + len(record_text) * 6 + _DNG_HEAD_ROOM
        for _ in range(2):
            out = ctypes.create_string_buffer(capacity)
            size = api.makePictureDng(pointer, len(self), self.format, self.width, self.height, black_level,
                                      sensor_text, record_text, ctypes.cast(out, ctypes.POINTER(ctypes.c_uint8)),
                                      capacity)
            if size < 0:
                _fail("makePictureDng", size, self, black_level)
            if size <= capacity:
                return out.raw[:size]
            capacity = size
        raise VarloError("makePictureDng", size, "the file grew between two calls")

    def save_dng(self, path, black_level=0, sensor=None):
        """Writes the DNG file of a Bayer picture (FORMATs 1 to 12; 10-bit and
        DPCM-coded samples as 16-bit samples 0 to 1023) to path, as varlo grab
        --dng does: black_level (below the white level 255 or 1023) as
        BlackLevel; sensor after the camera model ("Varlo H6W2 IMX219") and
        in the record the file holds; that record (with sensor and dng_file)
        as ImageDescription, its sequence as ImageNumber, the wall clock of
        its last byte as DateTime. The picture's record then names the file
        (dng_file). VarloError
        (makePictureDng) for a FORMAT that is not Bayer, a black level not
        below the white level, or a build without DNG files (Windows)."""
        name = os.fsdecode(os.fspath(path))
        data = self.dng(black_level, sensor, dng_file=name)
        with open(path, "wb") as out:
            out.write(data)
        self.record = _with(self.record, dng_file=name)
        return name

    def save(self, path, black_level=0, sensor=None):
        """Writes the picture to path as its extension says: .dng the DNG
        file (save_dng()), .raw the bytes as sent (varlo grab -o). Others
        (.png among them: the Python package makes no preview; varlo grab
        --png does) are refused with ValueError, before anything is
        written. The record then names the file (raw_file or dng_file)."""
        name = os.fsdecode(os.fspath(path))
        extension = os.path.splitext(name)[1].lower()
        if extension == ".dng":
            return self.save_dng(path, black_level, sensor)
        if extension != ".raw":
            raise ValueError("cannot save a picture as %r: .dng makes its DNG file, .raw keeps its bytes as sent%s"
                             % (extension or name, "; the Python package makes no PNG preview (varlo grab --png "
                                                   "does)" if extension == ".png" else ""))
        with open(path, "wb") as out:
            out.write(self)
        self.record = _with(self.record, raw_file=name)
        return name


_Shape = namedtuple("_Shape", "width height format")
