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


class _Pipe:
    """The pipe of one run of a watch. A thread that waits on its read end
    holds it open (readers); stopping closes the write end at once, which
    wakes the waiters (end of file), and the last waiter out closes the read
    end, so that no waiter ever reads a descriptor closed under it."""

    def __init__(self):
        # The write end is never descriptor 0 (which the library takes for
        # none): the read end gets the lower descriptor.
        self.read, self.write = os.pipe()
        # The library never waits for the host: a full pipe drops a message.
        os.set_blocking(self.write, False)
        self.readers = 0
        self.stopped = False

    def stop(self):
        self.stopped = True
        os.close(self.write)
        if self.readers == 0:
            os.close(self.read)

    def leave(self):
        self.readers -= 1
        if self.stopped and self.readers == 0:
            os.close(self.read)


class BoardWatch:
    """Hot-plug notification for this process, from `start()` (or `with`) to
    `stop()`. The library runs one notification at a time: starting a second
    watch takes the news away from the first, and stopping the first then
    leaves the second running.

    `stop()` may come from another thread while one waits in `next_event()`
    or iterates over the watch: the wait gives None and the iteration ends."""

    def __init__(self):
        self._pipe = None
        self._pending = b""
        self._lock = threading.Lock()  # guards _pipe, its readers and _pending

    def start(self):
        global _current
        with self._lock:
            if self._pipe is not None:
                return self
            pipe = _Pipe()
            with _current_lock:
                if api.InitMipiUsbNotifyWin(pipe.write, 0) != 1:
                    pipe.stop()
                    raise VarloError("InitMipiUsbNotifyWin", 0, "no hot-plug source can watch on this machine")
                _current = self
            self._pipe = pipe
            self._pending = b""
        return self

    def stop(self):
        """Stops notification (when this watch has it) and closes the pipe;
        events not yet read are lost. A thread waiting on the watch wakes:
        its `next_event()` gives None and its iteration ends."""
        global _current
        with self._lock:
            if self._pipe is None:
                return
            with _current_lock:
                if _current is self:
                    api.StopMipiUsbNotifyWin()
                    _current = None
            # The library writes no more to the pipe.
            self._pipe.stop()
            self._pipe = None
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
        with self._lock:
            if self._pipe is None:
                raise ValueError("the watch is not running")
            return self._pipe.read

    def next_event(self, timeout=None):
        """The next change, waiting up to `timeout` seconds (None: no limit);
        None when the time ran out first, or when the watch was stopped
        meanwhile. ValueError when the watch is not running."""
        event, _ = self._next(timeout, stopped_ok=False)
        return event

    def events(self):
        """The changes already told, without waiting."""
        out = []
        while True:
            event = self.next_event(timeout=0)
            if event is None:
                return out
            out.append(event)

    def __iter__(self):
        """The changes as they come (blocking); ends when the watch stops."""
        while True:
            event, stopped = self._next(None, stopped_ok=True)
            if stopped:
                return
            yield event

    def _next(self, timeout, stopped_ok):
        """(event, False); (None, False) when the time ran out; (None, True)
        when the watch is stopped (at the call: ValueError unless stopped_ok)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._lock:
            pipe = self._pipe
            if pipe is None:
                if stopped_ok:
                    return None, True
                raise ValueError("the watch is not running")
            pipe.readers += 1
        try:
            while True:
                with self._lock:
                    if pipe.stopped:
                        return None, True
                    event = self._take()
                if event is not None:
                    return event, False
                left = None if deadline is None else max(0.0, deadline - time.monotonic())
                if not select.select([pipe.read], [], [], left)[0]:
                    return None, False
                chunk = os.read(pipe.read, 64 * _RECORD_SIZE)
                with self._lock:
                    if pipe.stopped or not chunk:
                        return None, True
                    self._pending += chunk
        finally:
            with self._lock:
                pipe.leave()

    def _take(self):
        while len(self._pending) >= _RECORD_SIZE:
            record = api.VarloNotifyMessage.from_buffer_copy(self._pending, 0)
            self._pending = self._pending[_RECORD_SIZE:]
            kind = _KINDS.get(record.message)
            if kind is not None:
                return BoardEvent(kind, record.wParam, record.lParam)
        return None
