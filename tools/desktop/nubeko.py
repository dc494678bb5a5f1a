"""What the program is known to do, as its tests, checks and benchmarks see
it from outside: the caption's form, the date-time text form that is their
oracle, the start page's path, the window's outer size and its pane, the
lines it writes on standard error, the fatal error box's text, and the wait
for a ticking caption.

The one oracle of the Python suites, written apart from the program on
purpose (a fault in the program's text form cannot hide in its own copy);
its worked examples are checked in tests/desktop. A change of the caption's
form is made here as well as in the program."""

import datetime
import re

from .processes import family, process_name, wait_for

PRODUCT_LINE = "Nubeko2.0"
CAPTION_PREFIX = PRODUCT_LINE + " " * 46 + "时间："
# The caption: the product line, then the local date and time without its
# trailing zero fields; group "time" is the time text.
CAPTION = re.compile(re.escape(CAPTION_PREFIX) +
                     r"(?P<time>(\d{4})年(\d{1,2})月(\d{1,2})日(?:(\d{1,2})时(?:(\d{1,2})分(?:(\d{1,2})秒)?)?)?)")

START_PATH = "/images/nubeko/index.html"
OUTER = (788, 716)  # the window's outer size, its frame included
PANE = (-8, 0, 792, 688)  # the browser pane in the client area: x, y, width, height

PAGE_PROCESS = "WebKitWebProces"  # the engine's page processes, by their name

# The program's lines on standard error that the suites wait for.
GIVEN_UP = "nubeko: 页面多次停止，不再自动重新载入"  # the page keeper gave a page up for its notice
RESTARTED = "nubeko: 网页进程启动时即结束，程序在原处重新启动"  # it starts again in place
UNREACHABLE = "nubeko: 无法连接到图库："  # its page for a site it cannot reach; the reason follows

ERROR_TITLE = "错误"  # the fatal error box's title
FATAL_PREFIX = "运行时出错!\r\n\r\n错误信息："  # its text, before the message


def time_text(t):
    """The caption's time text: the date, then the time with trailing zero
    fields left out."""
    text = f"{t.year}年{t.month}月{t.day}日"
    if t.second:
        return text + f"{t.hour}时{t.minute}分{t.second}秒"
    if t.minute:
        return text + f"{t.hour}时{t.minute}分"
    if t.hour:
        return text + f"{t.hour}时"
    return text


def caption(t):
    """The whole caption at the local date and time t."""
    return CAPTION_PREFIX + time_text(t)


def moment(text):
    """A fake clock's moment ("2016-01-22 15:32:25", as libfaketime takes it)
    as a date and time."""
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def caption_time(title):
    """The local date and time a caption shows, or None for anything else."""
    match = CAPTION.fullmatch(title or "")
    if not match:
        return None
    return datetime.datetime(*(int(g or 0) for g in match.groups()[1:]))


def centred(display, outer=OUTER):
    """The window's top-left corner on a display of a size: halves truncated
    toward zero."""
    return tuple(int((d - o) / 2) for d, o in zip(display, outer))


def wait_ticking(desktop, window, timeout=30.0):
    """Waits until the window has shown two different captions."""
    seen = set()

    def two_captions():
        title = desktop.title(window) or ""
        if CAPTION.fullmatch(title):
            seen.add(title)
        return len(seen) >= 2
    wait_for("the caption to tick", two_captions, timeout)


def page_processes(program):
    """The program's page processes, in their sandbox or not."""
    return [p for p in family(program.pid) if process_name(p) == PAGE_PROCESS]
