"""Failures of the library's exports as exceptions."""


class VarloError(Exception):
    """An export reported failure.

    function: the export's name; result: its result code as documented in
    VarloH6W2DllWinXP.h; messages: the lines the library logged for the call.
    """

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
    -1: "the board cannot be opened",
    -3: "the board's pipes are not as expected",
    -8: "no such board",
    -9: "the board is unavailable (a previous opening failed; find the boards again)",
    -22: "the board is open but not ready",
}
QUERY_RESULTS = {0: "no valid answer", -1: "request not sent", -21: "no such board"}
APP_STATE_RESULTS = {-1: "request not sent", -2: "no valid answer", -3: "ready byte unreadable or not 0",
                     -4: "no such board"}
STATUS_RESULTS = {-3: "request not sent", -4: "no valid answer", -21: "no such board"}
LOAD_RESULTS = {-3: "the board is not open", -4: "an exchange with the board failed",
                -5: "more steps than a board holds, or a pair that merges into more than 256 scripts",
                -21: "no such board"}
RUN_RESULTS = {0: "the request was not written", -1: "no such step", -21: "no such board"}
GRAB_RESULTS = {0: "the request was not written", -2: "no valid picture answer", -21: "no such board"}
I2C_RESULTS = {-1: "request not sent", -2: "the answer is not an I2C answer of that kind, or is short",
               -3: "the board transferred another count", -4: "no valid answer", -21: "no such board"}


def fail(function, result, table, messages=()):
    raise VarloError(function, result, table.get(result, "unexpected result"), messages)
