"""Each flat function of varlo.api carries the header's comment as its docstring."""
import os
import re

import pytest

from varlo import api

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "VarloH6W2DllWinXP.h")


def _words(text):
    return " ".join(text.split())


def header_comments():
    """The comment that stands before each export's declaration, by name; an
    export declared right after another (a pair) shares the comment of the first."""
    with open(HEADER) as header:
        text = header.read()
    comments = {}
    comment = None
    for match in re.finditer(r"/\*(.*?)\*/|VARLO_API\s[^;]*?VARLO_CALL\s+(\w+)\s*\(|;", text, re.S):
        if match.group(1) is not None:
            comment = match.group(1)
        elif match.group(2) is not None:
            comments[match.group(2)] = _words(re.sub(r"^\s*\* ?", "", comment or "", flags=re.M))
        elif text[match.end():].lstrip().startswith("VARLO_API") is False:
            comment = None  # something else came between
    return comments


def test_every_function_has_a_docstring():
    for name in api.PROTOTYPES:
        doc = getattr(api, name).__doc__
        assert doc and doc.strip(), name


@pytest.mark.parametrize("name", ["LoadRegisterFiles", "getLoadReportItem", "getStepIdPicFormatInfo", "bInitUsbDevice",
                                  "getNextDownloadStepAliasName", "InitMipiUsbNotifyWin", "getPicture2Buffer",
                                  "createCaptureTestingTemplate"])
def test_docstrings_are_the_header_comments(name):
    expected = header_comments()[name]
    assert expected
    assert _words(getattr(api, name).__doc__) == expected
