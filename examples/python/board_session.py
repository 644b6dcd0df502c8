#!/usr/bin/env python3
"""A host session in Python: load the example step directory into board 0,
run the sensor check, read its register back over I2C and grab a picture.

    python3 examples/python/board_session.py [STEPS_CFG]
"""
import os
import sys

import varlo

steps = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "..", "steps", "steps.cfg")
print("library %s %s" % varlo.library_version())
boards = varlo.find_boards()
print("%d board(s)" % len(boards))
if not boards:
    sys.exit("no board: start varlo-boardsim DEMO1 first")

try:
    with varlo.Board(0) as board:
        print("firmware", " ".join("%04x" % w for w in board.firmware_version()))
        board.load(steps, log=lambda line: print("  " + line, end=""))
        for step in board.steps():
            print("step %d %-20s %dx%d" % (step.step_id, step.name, step.width, step.height))
        print("Sensor check:", board.run("Sensor check"))
        print("register 0x300a:", board.i2c_read(0x36, 2, register=b"\x30\x0a").hex(" "))
        board.run("Front camera~01")
        picture = board.grab()
        print("picture: %d bytes" % len(picture))
except varlo.VarloError as error:
    sys.exit("failed: %s" % error)
