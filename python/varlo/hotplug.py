"""Boards plugged in and pulled out, as Python events.

    with varlo.BoardWatch() as watch:
        for event in watch:                 # blocks; Ctrl-C ends it
            print(event)                    # BoardEvent(kind='arrived', index=1, port_number=3)

The library tells each change as one 16-byte record on a pipe that the watch
owns; `fileno()` is the pipe's read end, for `selectors` or
`asyncio.get_running_loop().add_reader()`. While a watch runs the library keeps
the board table right by itself: an arrived board is probed (closed), a board
pulled out stays in the table as removed until it is closed.
"""
import ctypes
import os
import select
import threading
import time
from collections import namedtuple

from . import api
from .errors import VarloError

BoardEvent = namedtuple("BoardEvent", "kind index port_number")
"""kind: "arrived" or "removed"; port_number: the arrived board's port
number after its probe (negative when it cannot be opened), 0 for "removed"."""

ARRIVED = "arrived"
REMOVED = "removed"

_RECORD_SIZE = ctypes.sizeof(api.VarloNotifyMessage)
_KINDS = {api.MSG_BOARD_ARRIVED: ARRIVED, api.MSG_BOARD_REMOVED: REMOVED}

# The watch the library writes to now; only it may stop notification.
_current = None
_current_lock = threading.Lock()


class BoardWatch:
    """Hot-plug notification for this process, from `start()` (or `with`) to
    `stop()`. The library runs one notification at a time: starting a second
    watch takes the news away from the first, and stopping the first then
    leaves the second running."""

    def __init__(self):
        self._read = self._write = None
        self._pending = b""

    def start(self):
        global _current
        if self._read is not None:
            return self
        # The write end is never descriptor 0 (which the library takes for
        # none): the read end gets the lower descriptor.
        read, write = os.pipe()
        # The library never waits for the host: a full pipe drops a message.
        os.set_blocking(write, False)
        with _current_lock:
            if api.InitMipiUsbNotifyWin(write, 0) != 1:
                os.close(read)
                os.close(write)
                raise VarloError("InitMipiUsbNotifyWin", 0, "no hot-plug source can watch on this machine")
            _current = self
        self._read, self._write = read, write
        return self

    def stop(self):
        """Stops notification (when this watch has it) and closes the pipe;
        events not yet read are lost."""
        global _current
        if self._read is None:
            return
        with _current_lock:
            if _current is self:
                api.StopMipiUsbNotifyWin()
                _current = None
        os.close(self._write)
        os.close(self._read)
        self._read = self._write = None
        self._pending = b""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def __del__(self):
        try:
            self.stop()
        except Exception:  # the interpreter may be shutting down
            pass

    def fileno(self):
        """The read end of the pipe the library writes its messages to."""
        if self._read is None:
            raise ValueError("the watch is not running")
        return self._read

    def next_event(self, timeout=None):
        """The next change, waiting up to `timeout` seconds (None: no limit);
        None when the time ran out first."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            event = self._take()
            if event is not None:
                return event
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if not select.select([self.fileno()], [], [], left)[0]:
                return None
            self._pending += os.read(self._read, 64 * _RECORD_SIZE)

    def events(self):
        """The changes already told, without waiting."""
        out = []
        while True:
            event = self.next_event(timeout=0)
            if event is None:
                return out
            out.append(event)

    def __iter__(self):
        while True:
            yield self.next_event()

    def _take(self):
        while len(self._pending) >= _RECORD_SIZE:
            record = api.VarloNotifyMessage.from_buffer_copy(self._pending, 0)
            self._pending = self._pending[_RECORD_SIZE:]
            kind = _KINDS.get(record.message)
            if kind is not None:
                return BoardEvent(kind, record.wParam, record.lParam)
        return None
