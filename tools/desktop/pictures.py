"""Pictures of a desktop: the whole screen, one window, or a rectangle saved
to a file.

Guarantees: pictures are raw 8-bit RGB rows read from the X server
(ImageMagick's import); a pixel is asked only where the picture has one
(on_screen). A window's own picture also works where the root window has
none (XWayland).
"""

import os
import subprocess


class Screenshot:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def on_screen(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height and len(self.data) == self.width * self.height * 3

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, width, height):
        """The raw RGB rows of a rectangle on screen."""
        return b"".join(self.data[((y + j) * self.width + x) * 3:((y + j) * self.width + x + width) * 3]
                        for j in range(height))


def rgb(env, window):
    """The raw RGB rows of a window ("root" for the screen)."""
    return subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8", "rgb:-"],
                          env=env, capture_output=True, timeout=60).stdout


def screenshot(env, size):
    """The screen of the X server in env, of a size (width, height)."""
    return Screenshot(*size, rgb(env, "root"))


def window_picture(env, window, size):
    """What one window of a size (width, height) shows, read from the window
    itself (XWayland has no picture of its root window)."""
    return Screenshot(*size, rgb(env, window))


def save_screenshot(env, path, crop=None):
    """Saves the screen, or the rectangle (x, y, width, height) of it, to an image file."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    args = ["-crop", "%dx%d%+d%+d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"] if crop else []
    subprocess.run(["import", "-silent", "-window", "root", *args, path], env=env, capture_output=True, timeout=60)
