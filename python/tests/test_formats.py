"""Picture FORMATs by number and by name, from the library's table."""
import pytest

import varlo
from varlo import board as board_module

# Written out on their own: FORMAT, name, kind, Bayer order, bits, bytes per pixel.
EXPECTED = [
    (1, "SBGGR8", "bayer", "BGGR", 8, 1), (2, "SGBRG8", "bayer", "GBRG", 8, 1),
    (3, "SGRBG8", "bayer", "GRBG", 8, 1), (4, "SRGGB8", "bayer", "RGGB", 8, 1),
    (5, "SGRBG10", "bayer", "GRBG", 10, 2), (6, "SRGGB10", "bayer", "RGGB", 10, 2),
    (7, "SBGGR10", "bayer", "BGGR", 10, 2), (8, "SGBRG10", "bayer", "GBRG", 10, 2),
    (9, "SGRBG10_DPCM8", "bayer_dpcm", "GRBG", 10, 1), (10, "SRGGB10_DPCM8", "bayer_dpcm", "RGGB", 10, 1),
    (11, "SBGGR10_DPCM8", "bayer_dpcm", "BGGR", 10, 1), (12, "SGBRG10_DPCM8", "bayer_dpcm", "GBRG", 10, 1),
    (13, "RGB565_BE", "rgb565", None, 6, 2), (14, "RGB565", "rgb565", None, 6, 2),
    (15, "UYVY", "yuv422", None, 8, 2), (16, "YUYV", "yuv422", None, 8, 2),
]


def test_every_format_with_its_name_and_layout():
    assert [tuple(f[:6]) for f in varlo.picture_formats()] == EXPECTED
    assert varlo.picture_format(5).template_name == "FMT_SGRBG10_1X10"


def test_names_and_numbers_round_trip():
    for fmt in varlo.picture_formats():
        for text in (fmt.name, fmt.name.lower(), fmt.template_name, fmt.template_name[4:], str(fmt.format),
                     fmt.name.encode()):
            assert varlo.picture_format(text) == fmt, text
        assert varlo.picture_format_name(fmt.format) == fmt.name
    assert varlo.picture_format("rgb565_le").format == 14


@pytest.mark.parametrize("fmt", [0, -1, 17, 2**31, -2**31 - 1, "", "SGRBG12", "0x5", "17"])
def test_other_formats_are_none(fmt):
    assert varlo.picture_format(fmt) is None
    assert varlo.picture_format_name(fmt) is None


@pytest.mark.parametrize("fmt", [None, 5.0, True, b"a\0b"])
def test_formats_of_other_types_are_refused(fmt):
    with pytest.raises((TypeError, ValueError)):
        varlo.picture_format(fmt)


def test_the_array_layouts_agree_with_the_library():
    # The arrays that grab_array makes: one per FORMAT, as many bytes a pixel as the library says.
    assert sorted(board_module._ARRAY_LAYOUTS) == [f.format for f in varlo.picture_formats()]
    for fmt, (_, bytes_per_pixel, _) in board_module._ARRAY_LAYOUTS.items():
        assert bytes_per_pixel == varlo.picture_format(fmt).bytes_per_pixel, fmt
