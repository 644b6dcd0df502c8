"""Failures of the library's exports as exceptions."""
from . import api


class VarloError(Exception):
    """An export reported failure.

    function: the export's name; result: its result code as documented in
    VarloH6W2DllWinXP.h; messages: the lines the library logged for the call;
    record: for a grab that failed, the failed picture's record (a dict, as
    Picture.record), else None.
    """

    record = None

    def __init__(self, function, result, text, messages=()):
        self.function = function
        self.result = result
        self.text = text
        self.messages = list(messages)
        detail = "%s: %s (result %d)" % (function, text, result)
        if self.messages:
            detail += "\n" + "".join(self.messages).rstrip("\n")
        super().__init__(detail)


# Meaning of the result codes, per export family (see the public header).
OPEN_RESULTS = {
    api.OPEN_FAILED: "the board cannot be opened",
    api.OPEN_BAD_PIPES: "the board's pipes are not as expected",
    api.OPEN_BAD_BOARD_INDEX: "no such board",
    api.OPEN_UNAVAILABLE: "the board is unavailable (a previous opening failed; find the boards again)",
    api.OPEN_NOT_READY: "the board is open but not ready",
}
QUERY_RESULTS = {0: "no valid answer", api.REQUEST_NOT_SENT: "request not sent", api.BAD_BOARD_INDEX: "no such board"}
APP_STATE_RESULTS = {api.REQUEST_NOT_SENT: "request not sent", -2: "no valid answer",
                     -3: "ready byte unreadable or not 0", -4: "no such board"}
STATUS_RESULTS = {-3: "request not sent", -4: "no valid answer", api.BAD_BOARD_INDEX: "no such board"}
STEP_COUNT_RESULTS = {-1: "no such board"}
LOAD_RESULTS = {-3: "the board is not open", -4: "an exchange with the board failed",
                -5: "more steps than a board holds, or a pair that merges into more than 256 scripts",
                api.BAD_BOARD_INDEX: "no such board"}
RUN_RESULTS = {0: "the request was not written", api.NOT_FOUND: "no such step", api.BAD_BOARD_INDEX: "no such board"}
GRAB_RESULTS = {0: "the request was not written", api.NO_PICTURE_ANSWER: "no valid picture answer",
                api.BAD_BOARD_INDEX: "no such board"}
I2C_RESULTS = {api.REQUEST_NOT_SENT: "request not sent",
               api.I2C_WRONG_ANSWER: "the answer is not an I2C answer of that kind, or is short",
               api.I2C_WRONG_COUNT: "the board transferred another count",
               api.I2C_NO_VALID_ANSWER: "no valid answer", api.BAD_BOARD_INDEX: "no such board"}


def fail(function, result, table, messages=()):
    raise VarloError(function, result, table.get(result, "unexpected result"), messages)
