"""Python access to the Varlo H6W2 capture and test board through its
library (ctypes; no compiled extension).

    import varlo
    with varlo.Board(0) as board:
        board.load("steps.cfg")
        print(board.run("Sensor check"))

    with varlo.BoardWatch() as watch:
        print(watch.next_event(timeout=5))   # BoardEvent(kind='arrived', ...)

The flat C functions are in varlo.api, one to one with VarloH6W2DllWinXP.h.
"""
from . import api
from .board import (Board, BoardInfo, LibraryVersion, Step, StepState, board_info, find_boards, forget_boards,
                    library_version, write_template)
from .errors import VarloError
from .formats import PictureFormat, picture_format, picture_format_name, picture_formats
from .hotplug import BoardEvent, BoardWatch
from .pictures import ChannelStats, Picture

__version__ = "1.0.0.3"
__all__ = ["api", "Board", "BoardEvent", "BoardInfo", "BoardWatch", "ChannelStats", "LibraryVersion", "Picture",
           "PictureFormat", "Step",
           "StepState", "VarloError", "board_info", "find_boards", "forget_boards", "library_version",
           "picture_format", "picture_format_name", "picture_formats", "write_template"]
