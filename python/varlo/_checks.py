"""Checks of the values the package hands to the library's C arguments.

ctypes cuts an int to its C type without a word and takes some wrong types
silently; every value passes one of these first, so that a bad one raises
TypeError or ValueError naming its argument.
"""
import operator
import os

INT32_MAX = 2 ** 31 - 1
INT32_MIN = -2 ** 31
UINT32_MAX = 2 ** 32 - 1


def c_int(name, value, low=INT32_MIN, high=INT32_MAX):
    """value as an int within low..high (bounds included)."""
    if isinstance(value, bool):
        raise TypeError("%s must be an int, not bool" % name)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s must be %d to %d, not %d" % (name, low, high, number))
    return number


def board_index(value):
    return c_int("board index", value, 0, INT32_MAX)


def _no_nul(name, data):
    if b"\0" in data:
        raise ValueError("%s must not contain a NUL character" % name)
    return data


def c_text(name, value, none_ok=False):
    """A str (UTF-8) or bytes text for a C string, without NUL; None passes
    as NULL when none_ok."""
    if value is None and none_ok:
        return None
    if isinstance(value, str):
        return _no_nul(name, value.encode())
    if isinstance(value, bytes):
        return _no_nul(name, value)
    raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))


def c_path(name, value, empty_ok=False):
    """A str, bytes or os.PathLike path for a C string, without NUL."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a path (str, bytes or os.PathLike), not %s" % (name, type(value).__name__))
    path = os.fspath(value)
    if not path and not empty_ok:
        raise ValueError("%s must not be empty" % name)
    return _no_nul(name, os.fsencode(path))


def byte_string(name, value, most=None):
    """A bytes-like value (bytes, bytearray, memoryview, a list of byte
    values) as bytes, at most `most` long. An int or a str is refused: bytes(n)
    would make n zero bytes."""
    if isinstance(value, (int, str)) or value is None:
        raise TypeError("%s must be bytes (e.g. b'\\x30\\x0a'), not %s" % (name, type(value).__name__))
    try:
        data = bytes(value)
    except TypeError as error:
        raise TypeError("%s must be bytes: %s" % (name, error)) from None
    except ValueError as error:
        raise ValueError("%s must be bytes: %s" % (name, error)) from None
    if most is not None and len(data) > most:
        raise ValueError("%s must be at most %d bytes, not %d" % (name, most, len(data)))
    return data


def number(name, value):
    """An int or a float (not bool), as for a time in seconds."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number, not %s" % (name, type(value).__name__))
    return value


def callable_or_none(name, value):
    if value is not None and not callable(value):
        raise TypeError("%s must be callable, not %s" % (name, type(value).__name__))
    return value


def register_address(value, width, most):
    """The register address bytes an I2C read sends: bytes as they are, or an
    int high byte first in `width` bytes (1 to `most`). An int without its
    width is refused: 0x0a may be the 8-bit register 0a or the 16-bit 000a."""
    if width is not None:
        width = c_int("register_bytes", width, 0, most)
    if isinstance(value, int) and not isinstance(value, bool):
        if width is None:
            raise TypeError("register must be bytes (e.g. b'\\x30\\x0a'), or an int with its byte count "
                            "(register=0x300a, register_bytes=2), not int")
        if width == 0:
            raise ValueError("register_bytes must be 1 to %d for an int register, not 0" % most)
        if not 0 <= value < 1 << (8 * width):
            raise ValueError("register 0x%x does not fit in register_bytes=%d" % (value, width) if value >= 0 else
                             "register must be 0 or more, not %d" % value)
        return value.to_bytes(width, "big")
    data = byte_string("register", value, most)
    if width is not None and width != len(data):
        raise ValueError("register_bytes=%d does not agree with the %d register bytes given" % (width, len(data)))
    return data
