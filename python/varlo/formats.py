"""The picture FORMATs of steps, by number and by name, from the library's
table (getPictureFormatInfo, getPictureFormatByName).

    varlo.picture_format(5)          # PictureFormat(format=5, name='SGRBG10', kind='bayer', ...)
    varlo.picture_format("sgrbg10_dpcm8").format   # 9
    varlo.picture_format_name(14)    # 'RGB565'
"""
import ctypes
from collections import namedtuple

from . import api
from ._checks import c_text

PictureFormat = namedtuple("PictureFormat",
                           "format name kind bayer_order bits_per_sample bytes_per_pixel template_name")

_KINDS = {api.PICTURE_BAYER: "bayer", api.PICTURE_BAYER_DPCM: "bayer_dpcm", api.PICTURE_RGB565: "rgb565",
          api.PICTURE_YUV422: "yuv422"}
# FORMAT numbers are small; the table is read over this range.
_LARGEST_FORMAT = 255


def picture_format(fmt):
    """The PictureFormat of a FORMAT number, or of a name in any case
    ("SGRBG10", "FMT_SGRBG10_1X10"); None when there is no such FORMAT."""
    if isinstance(fmt, bool):
        raise TypeError("a FORMAT is a number or a name, not %r" % (fmt,))
    if isinstance(fmt, int):
        number = fmt
    else:
        number = api.getPictureFormatByName(c_text("FORMAT", fmt))
    if not -2**31 <= number < 2**31:
        return None
    out = api.VarloPictureFormat()
    if api.getPictureFormatInfo(number, ctypes.byref(out)) != 0:
        return None
    return PictureFormat(out.format, out.name.decode(), _KINDS.get(out.kind, str(out.kind)),
                         out.bayerOrder.decode() or None, out.bitsPerSample, out.bytesPerPixel,
                         out.templateName.decode())


def picture_format_name(fmt):
    """The name of a FORMAT number ("SGRBG10"), or None."""
    found = picture_format(fmt)
    return found.name if found else None


def picture_formats():
    """Every FORMAT with a picture layout, in number order."""
    found = (picture_format(number) for number in range(1, _LARGEST_FORMAT + 1))
    return [f for f in found if f]
