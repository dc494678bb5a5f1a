"""The end-to-end tests' site: the start page (start_page.html), which fills
the pane with blue beyond a hidden 8-pixel red left edge and reports its
loads and keydowns to /log/."""

import os

from desktop import Site
from desktop.nubeko import START_PATH

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_BLUE = (0x20, 0x50, 0xC0)


def start_page_site(host):
    """The site on a host ("address:port"), serving only the start page."""
    with open(os.path.join(HERE, "start_page.html"), "rb") as page:
        return Site(host, folders={}, routes={START_PATH: page.read()})
