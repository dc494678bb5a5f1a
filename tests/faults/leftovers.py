#!/usr/bin/env python3
"""Nothing of the program is left behind, however it was started: killed
while its page hangs, the program started without standard input, output
or error leaves no page process. Its reaper, driven directly by a program
of its own (reaper_driver.cpp), ends every process it was told of that
still runs, however many it was told of: by pidfd where the kernel has
them, by PID and start time where not.

Usage: leftovers.py --nubeko PATH --reaper-driver PATH --host HOST:PORT
                    [--artifacts DIR] [unittest args]
"""

import argparse
import contextlib
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import Program, WaitTimeout, family, fresh_env, process_name, process_stat, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import page_processes  # noqa: E402
from desktop.processes import make_scratch, remove_scratch, still_there  # noqa: E402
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


# The reaper driven directly: rounds of processes it is told of, of which
# the driver ends all but some itself, the driver's options, the shell's
# redirections it is started with, and the signal that ends it.
DRIVEN = [
    # name, rounds, processes a round, kept a round, options, redirections, end
    ("200 running at once", 1, 200, 200, [], "", signal.SIGKILL),
    ("one in ten of 200 still running", 20, 10, 1, [], "", signal.SIGKILL),
    ("without pidfds", 10, 10, 2, ["no-pidfd"], "", signal.SIGKILL),
    ("after a record cut short and one that is none", 5, 10, 2, ["cut-record"], "", signal.SIGKILL),
    ("standard streams closed, ended by SIGTERM", 10, 10, 2, [], "<&- >&- 2>&-", signal.SIGTERM),
]


def kernel_has_pidfds():
    try:
        os.close(os.pidfd_open(os.getpid()))
        return True
    except OSError:
        return False


def pidfd_pids(pid):
    """The PIDs of the processes whose pidfds a process holds (-1 for one
    whose process has been reaped)."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):
            if "pidfd" in os.readlink(f"/proc/{pid}/fd/{fd}"):
                with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                    found += [int(line.split()[1]) for line in f if line.startswith("Pid:")]
    return found


reaper_driver = None  # its path, from the command line


class Reaper(unittest.TestCase):
    def setUp(self):
        self.folder = make_scratch("nubeko-reaper-")
        self.addCleanup(remove_scratch, self.folder)

    def test_every_process_told_of_that_still_runs_is_ended(self):
        """The driver tells the reaper of many processes and ends most of
        them itself; once it has ended, the reaper ends every one left, then
        itself. Where the kernel has pidfds, the reaper holds one for each
        process that runs, and has let go of those of the processes that had
        ended before the last round."""
        pidfds = kernel_has_pidfds()
        for n, (name, rounds, batch, kept, extra, closing, end) in enumerate(DRIVEN):
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                report = os.path.join(self.folder, f"report-{n}")
                command = [reaper_driver, str(rounds), str(batch), str(kept), report, *extra]
                if closing:
                    command = ["sh", "-c", f'exec "$0" "$@" {closing}', *command]
                program = Program(command, fresh_env(os.path.join(self.folder, f"home-{n}")), self.folder,
                                  os.path.join(self.folder, f"driver-{n}.log"))
                cleanups.callback(program.end)

                def told():
                    if not program.alive():
                        raise AssertionError(f"the driver ended with {program.process.returncode}:\n"
                                             + program.output())
                    with contextlib.suppress(FileNotFoundError), open(report) as f:
                        lines = f.read().split()
                        return lines[-1:] == ["told"] and [int(pid) for pid in lines[:-1]]
                running = wait_for("the driver to tell the reaper of its processes", told, 120)
                self.assertEqual(len(running), rounds * kept)
                reaper = wait_for("the reaper", lambda: next(
                    (p for p in family(program.pid) if process_name(p) == "nubeko-reaper"), None))
                if "no-pidfd" in extra or not pidfds:
                    self.assertEqual(pidfd_pids(reaper), [])
                else:
                    wait_for("the reaper to hold a pidfd for each process that runs",
                             lambda: set(running) <= set(pidfd_pids(reaper)), 30)
                    self.assertLessEqual(len(pidfd_pids(reaper)), len(running) + batch - kept)
                processes = {p: process_stat(p)[3] for p in [*running, reaper]}
                os.kill(program.pid, end)
                self.assertEqual(program.exit_status(), 0 if end == signal.SIGTERM else -end, program.output())
                ended = time.monotonic()
                try:
                    wait_for("the processes told of and the reaper to end", lambda: not still_there(processes), 60)
                except WaitTimeout:
                    left = still_there(processes)
                    self.fail(f"{len(left)} of {len(processes)} processes left 60 s after the driver: "
                              f"{ {p: process_name(p) for p in left} }")
                print(f"\n    {name}: {len(running)} processes and the reaper gone "
                      f"{time.monotonic() - ended:.2f} s after the driver", end=" ", flush=True)


if __name__ == "__main__":
    # The driver's option is this suite's own.
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--reaper-driver", required=True)
    parsed, sys.argv[1:] = parser.parse_known_args()
    reaper_driver = parsed.reaper_driver
    suite.main(__doc__, required=("nubeko", "host"), built={"--reaper-driver": reaper_driver})
