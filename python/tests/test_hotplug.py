"""Boards plugged in and pulled out, as BoardWatch events."""
import threading

import pytest

import varlo
from varlo import api

from conftest import start_boardsim


def test_watch_tells_a_board_plugged_in_and_pulled_out(virtual_board):
    assert len(varlo.find_boards()) == 1
    try:
        first = varlo.BoardWatch().start()
        with varlo.BoardWatch() as watch:
            # The second watch took the news; stopping the first leaves it running.
            first.stop()
            assert watch.next_event(timeout=0.2) is None

            second = start_boardsim("PY2", "Port_#0002.Hub_#0001")
            try:
                arrived = watch.next_event(timeout=10)
                assert arrived is not None and (arrived.kind, arrived.index) == ("arrived", 1)
                assert arrived.port_number in range(1, 128)
                assert varlo.board_info(1).port_number == arrived.port_number
                with varlo.Board(1) as board:
                    assert board.status() == 0
            finally:
                second.terminate()
                second.wait(timeout=10)

            assert watch.next_event(timeout=10) == varlo.BoardEvent("removed", 1, 0)
            assert varlo.board_info(1).link_state == api.LINK_REMOVED
            with pytest.raises(varlo.VarloError):
                varlo.Board(1).open()
            # The board that stayed is untouched.
            assert varlo.board_info(0).link_state == api.LINK_CLOSED
            assert watch.events() == []
        with pytest.raises(ValueError):
            watch.fileno()
        watch.stop()  # a second stop does nothing
    finally:
        varlo.forget_boards()


def test_events_are_read_whole_from_the_pipe():
    # Records the library wrote, cut anywhere by the reads: each is taken whole.
    written = b"".join(bytes(api.VarloNotifyMessage(*fields)) for fields in ((0x401, 2, 5, 0), (0x499, 0, 0, 0),
                                                                            (0x402, 2, 0, 0)))
    watch = varlo.BoardWatch()
    watch._pending = written[:-6]
    assert watch._take() == ("arrived", 2, 5)
    # An unknown message is skipped; the half record waits for its rest.
    assert watch._take() is None
    watch._pending += written[-6:]
    assert watch._take() == ("removed", 2, 0)
    assert watch._take() is None


def test_a_watch_stopped_from_another_thread_ends_the_iteration(virtual_board):
    assert len(varlo.find_boards()) == 1
    watch = varlo.BoardWatch().start()
    seen, failures = [], []
    first = threading.Event()

    def iterate():
        try:
            for event in watch:
                seen.append(event)
                first.set()
        except BaseException as error:  # noqa: B902 - told to the test below
            failures.append(error)

    # Daemon threads: a thread stuck in its wait must not hold the tests up.
    threads = [threading.Thread(target=iterate, daemon=True) for _ in range(2)]
    for thread in threads:
        thread.start()
    second = start_boardsim("PY3", "Port_#0003.Hub_#0001")
    try:
        # One of them has its event; both are back waiting, or about to be.
        assert first.wait(timeout=10)
        watch.stop()
        for thread in threads:
            thread.join(timeout=10)
        assert [thread.is_alive() for thread in threads] == [False, False]
        assert failures == []
        assert seen == [varlo.BoardEvent("arrived", 1, seen[0].port_number)]
        # A stopped watch: iterating ends at once; waiting is refused.
        assert list(watch) == []
        with pytest.raises(ValueError):
            watch.next_event(timeout=0)
        # It starts again, with a pipe of its own.
        with watch:
            assert watch.next_event(timeout=0) is None
    finally:
        watch.stop()
        second.terminate()
        second.wait(timeout=10)
        varlo.forget_boards()
