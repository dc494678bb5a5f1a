#!/usr/bin/env python3
"""Nothing of the program is left behind, however it was started: killed
while its page hangs, the program started without standard input, output
or error leaves no page process.

Usage: leftovers.py --nubeko PATH --host HOST:PORT [--artifacts DIR] [unittest args]
"""

import contextlib
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import WaitTimeout, family, process_name, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import page_processes  # noqa: E402
from desktop.processes import still_there  # noqa: E402
from fault_test import options, session_processes  # noqa: E402
from recovery import ProgramTest, cpu_seconds  # noqa: E402

# How the program is started: the shell's redirections that close its
# standard streams before it runs.
CLOSED_STREAMS = [
    ("standard input, output and error closed", "<&- >&- 2>&-"),
    ("standard error closed", "2>&-"),
]


class LeftoverPages(ProgramTest):
    def test_a_program_killed_while_its_page_hangs_leaves_no_process(self):
        """The program, started with some of fds 0-2 closed, has its page
        process replaced once (which it tells on standard error), then is
        killed while the new one hangs: its page processes, its reaper and
        WebKit's other helpers all end by themselves."""
        for name, closing in CLOSED_STREAMS:
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start("busy_loop.html", command=["sh", "-c", f'exec "$0" {closing}', options.nubeko])
                self.wait_loads(1)
                first = self.page_process()
                os.kill(first, signal.SIGKILL)
                self.wait_loads(2)
                hung = wait_for("the new page process",
                                lambda: next((p for p in page_processes(self.program) if p != first), None))
                wait_for("the page to burn its core", lambda: cpu_seconds(hung) > 1.0, 30)
                # Frozen, it cannot end itself as the engine's own check ends
                # a busy one 10 s after the program: only the reaper can.
                os.kill(hung, signal.SIGSTOP)
                processes = family(self.program.pid)  # below the program, and in its session
                os.kill(self.program.pid, signal.SIGKILL)
                self.assertEqual(self.program.exit_status(), -signal.SIGKILL)
                killed = time.monotonic()

                def left():
                    return {p: process_name(p) for p in {*session_processes(self.program), *still_there(processes)}}
                try:
                    wait_for("the program's processes to end", lambda: not left(), 60)
                except WaitTimeout:
                    self.fail(f"left 60 s after the program was killed: {left()}")
                print(f"\n    {name}: the last process gone {time.monotonic() - killed:.2f} s after the kill",
                      end=" ", flush=True)

if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "host"))
