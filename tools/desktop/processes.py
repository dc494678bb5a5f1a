"""Processes and their cleanup.

Guarantees: every process started by spawn runs in a session of its own,
is killed by the kernel should this process die, and is ended with
everything it started, by PID, at exit and on SIGTERM, SIGINT and SIGHUP
(through Stopped); never a process that merely reuses a PID. Scratch
folders go at exit too. A program gets an environment without the caller's
desktop session, preloads and proxies, with a HOME and XDG folders of its
own. wait_for waits on a condition, never longer than its timeout.
"""

import atexit
import collections
import os
import shutil
import signal
import subprocess
import tempfile
import time


class WaitTimeout(AssertionError):
    pass


def wait_for(what, condition, timeout=60.0, interval=0.1, told=None):
    """Polls condition until it returns something true, and returns that;
    raises WaitTimeout after timeout seconds, with what told() returns then
    (a program's output, say) in its message."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what}"
                              + (f"; then:\n{told()}" if told else ""))
        time.sleep(interval)


running = []  # processes started by spawn and not yet ended
scratch = []  # scratch folders not yet removed


def spawn(args, **kwargs):
    """Starts a process in a session of its own, which the kernel ends should
    this process die, and which clean_up ends at exit."""
    process = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *args], start_new_session=True,
                               **kwargs)
    running.append(process)
    return process


def process_stat(pid):
    """(parent, session, state, start time) of a process, or None when gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return int(fields[1]), int(fields[3]), fields[0], int(fields[19])


def process_name(pid):
    """A process's name as the kernel keeps it (15 bytes at most), or None
    when it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def family(pid, below=True):
    """The processes left in pid's session (helpers whose parent ended) and,
    when below, those below pid, as {pid: start time}."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != pid:
            stat = process_stat(name)
            if stat and stat[2] != "Z":
                stats[int(name)] = stat
    found = {p: stat[3] for p, stat in stats.items() if stat[1] == pid}
    children = collections.defaultdict(list)
    for child, (parent, _, _, _) in stats.items():
        children[parent].append(child)
    queue = [pid] if below else []
    while queue:
        for child in children[queue.pop()]:
            found[child] = stats[child][3]
            queue.append(child)
    return found


def still_there(processes):
    """Those of the processes ({pid: start time}) that still run: the same
    PID and start time, not a zombie."""
    found = {}
    for pid, started in processes.items():
        stat = process_stat(pid)
        if stat and stat[3] == started and stat[2] != "Z":
            found[pid] = started
    return found


def signal_all(processes, sig):
    for pid in still_there(processes):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def end_process_tree(process, grace=10.0):
    """Ends a process started here and everything it started, by PID: SIGTERM,
    then SIGKILL for what is left after grace seconds."""
    if process in running:
        running.remove(process)
    # Once reaped, its PID may be another process's: only its session is
    # still its own.
    members = family(process.pid, below=process.poll() is None)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    signal_all(members, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    try:
        wait_for("the process tree to end", lambda: not still_there(members), 2.0)
    except WaitTimeout:
        pass
    members.update(family(process.pid, below=False))
    signal_all(members, signal.SIGKILL)
    process.kill()
    process.wait()


def clean_up():
    """Ends every process started by spawn, the latest first, and removes
    the scratch folders. Runs at exit, where a further signal must not cut it
    short."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    for process in reversed(list(running)):
        end_process_tree(process)
    for folder in list(scratch):
        remove_scratch(folder)


def make_scratch(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    scratch.append(folder)
    return folder


def remove_scratch(folder):
    shutil.rmtree(folder, ignore_errors=True)
    if folder in scratch:
        scratch.remove(folder)


class Stopped(KeyboardInterrupt):
    """A signal asked this process to stop. Raised where the process is, it
    unwinds it (a test runner lets it through) down to the cleanups; exit
    status 128 + the signal."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.status = 128 + signum


def end_on_signals():
    """Makes SIGTERM, SIGINT and SIGHUP raise Stopped."""
    def stop(signum, frame):
        raise Stopped(signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if signal.getsignal(sig) != signal.SIG_IGN:  # nohup leaves SIGHUP ignored
            signal.signal(sig, stop)


atexit.register(clean_up)


CLEARED = ("XDG_", "WAYLAND", "DBUS_", "GTK_", "GDK_", "LD_PRELOAD", "FAKETIME", "WINE", "DISPLAY", "XAUTHORITY",
           "TZ")
PROXIES = ("http_proxy", "https_proxy", "no_proxy", "all_proxy")


def fresh_env(home, **extra):
    """This process's environment without desktop session, preload and proxy
    settings, with a new HOME and XDG folders below home."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(CLEARED) and k.lower() not in PROXIES}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_STATE_HOME=f"{home}/.local/state",
               XDG_RUNTIME_DIR=f"{home}/run", LC_ALL="C.UTF-8", NO_AT_BRIDGE="1")
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    env.update(extra)
    return env


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


class Program:
    """A program started in a session of its own, its output going to a log
    file."""

    def __init__(self, command, env, cwd, log):
        self.log = log
        with open(log, "wb") as f:
            self.process = spawn(command, env=env, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def exit_status(self, timeout=30.0):
        wait_for(f"process {self.pid} to end", lambda: not self.alive(), timeout)
        return self.process.returncode

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def end(self):
        """Ends the program and what it started (WebKit's helper processes)."""
        end_process_tree(self.process)
