#!/usr/bin/env python3
"""Checks that the sample gallery's pages (site/) look alike in WebKitGTK and in
Windows' WebBrowser control.

The control shows a page in its old IE7 document mode unless the page asks for
another; every page asks for the newest (Internet Explorer 11's) with
<meta http-equiv="X-UA-Compatible" content="IE=edge"> as the first element of
its head, and uses only what that mode supports: no CSS grid, gap, custom
properties and the like, and every HTML5 element the mode does not show as a
block (main) or that the page relies on being one given display: block.

Usage: check_pages.py [SITE_DIR] [unittest args]
"""

import html.parser
import os
import re
import sys
import unittest

SITE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "site")

META = {"http-equiv": "x-ua-compatible", "content": "ie=edge"}

# What the newest document mode lacks, found in a page's style sheets and style
# attributes: (what, pattern).
UNSUPPORTED_CSS = [
    ("CSS grid layout", r"display\s*:\s*(inline-)?grid\b|(?<![\w-])grid(-[a-z]+)*\s*:"),
    ("gap", r"(?<![\w-])(row-|column-)?gap\s*:"),
    ("custom properties", r"var\(\s*--|(?<![\w-])--[\w-]+\s*:"),
    ("sticky positioning", r"position\s*:\s*(-webkit-)?sticky"),
    ("display: contents or flow-root", r"display\s*:\s*(contents|flow-root)"),
    ("object-fit", r"(?<![\w-])object-(fit|position)\s*:"),
    ("aspect-ratio", r"(?<![\w-])aspect-ratio\s*:"),
    ("inset and place-* shorthands", r"(?<![\w-])(inset|place-(items|content|self))\s*:"),
    ("feature queries", r"@supports"),
    ("min(), max() and clamp()", r"(?<![\w-])(min|max|clamp)\("),
    ("selectors :is(), :where(), :has(), :not() of a list",
     r":(is|where|has)\(|:not\([^)]*,"),
    ("selectors :focus-within, :focus-visible, :placeholder-shown",
     r":(focus-within|focus-visible|placeholder-shown)\b"),
    ("four- and eight-digit hex colours", r"#([0-9a-fA-F]{4}|[0-9a-fA-F]{8})\b"),
]

# Elements and attributes the mode does not know.
UNSUPPORTED_ELEMENTS = {"dialog", "details", "summary", "picture", "template", "slot", "data", "meter"}
UNSUPPORTED_ATTRIBUTES = {"srcset", "loading", "inert", "decoding"}
# Script the mode does not run: ES2015 syntax and later, modules.
UNSUPPORTED_SCRIPT = [
    ("arrow functions", r"=>"),
    ("let and const", r"(?<![\w$.])(let|const)\s+[\w$\[{]"),
    ("template literals", r"`"),
    ("classes", r"(?<![\w$.])class\s+[\w$]+\s*(extends\b|\{)"),
    ("fetch and promises", r"(?<![\w$.])(fetch|Promise)\b"),
]

# HTML5 elements that the page's layout needs as blocks: main, which the mode
# shows inline, and those that older modes show inline; each one a page uses
# must be named in a rule giving display: block.
BLOCK_ELEMENTS = {"main", "header", "footer", "nav", "section", "article", "aside", "figure", "figcaption"}


class Page(html.parser.HTMLParser):
    """A page read for the checks: its head's first element, the elements,
    attributes, style text and script text it holds."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.in_head = False
        self.head_first = None  # (tag, attributes)
        self.elements = set()
        self.attributes = set()
        self.style = []
        self.script = []
        self.scripts_modules = False
        self.text_of = None

    def handle_starttag(self, tag, attrs):
        attributes = {name: (value or "") for name, value in attrs}
        self.elements.add(tag)
        self.attributes.update(attributes)
        if tag == "head":
            self.in_head = True
        elif self.in_head and self.head_first is None:
            self.head_first = (tag, {k: v.lower() for k, v in attributes.items()})
        if "style" in attributes:
            self.style.append(attributes["style"])
        if tag == "script" and attributes.get("type", "").lower() == "module":
            self.scripts_modules = True
        if tag in ("style", "script"):
            self.text_of = tag

    def handle_endtag(self, tag):
        if tag == "head":
            self.in_head = False
        if tag in ("style", "script"):
            self.text_of = None

    def handle_data(self, data):
        if self.text_of == "style":
            self.style.append(data)
        elif self.text_of == "script":
            self.script.append(data)


def block_elements(css):
    """The element names that a rule of the style text makes display: block."""
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    named = set()
    for selectors, declarations in re.findall(r"([^{}]+)\{([^{}]*)\}", css):
        if re.search(r"(?<![\w-])display\s*:\s*block\b", declarations):
            named.update(s.strip().lower() for s in selectors.split(","))
    return named


def problems(text):
    """What keeps a page (its HTML text) from looking the same in the control's
    newest document mode: a list of texts, empty when nothing does."""
    page = Page()
    page.feed(text)
    page.close()
    found = []
    if page.head_first is None:
        found.append("no head or nothing in it")
    else:
        tag, attributes = page.head_first
        if tag != "meta" or any(attributes.get(k) != v for k, v in META.items()):
            found.append(f'the head does not begin with <meta http-equiv="X-UA-Compatible" content="IE=edge">'
                         f" but with <{tag}>")
    css = "\n".join(page.style)
    for what, pattern in UNSUPPORTED_CSS:
        match = re.search(pattern, css, re.I)
        if match:
            found.append(f"{what}: {match.group(0).strip()!r}")
    for tag in sorted(page.elements & UNSUPPORTED_ELEMENTS):
        found.append(f"element <{tag}>")
    for name in sorted(page.attributes & UNSUPPORTED_ATTRIBUTES):
        found.append(f"attribute {name}")
    if page.scripts_modules:
        found.append("script modules")
    script = "\n".join(page.script)
    for what, pattern in UNSUPPORTED_SCRIPT:
        if re.search(pattern, script):
            found.append(f"script with {what}")
    for tag in sorted((page.elements & BLOCK_ELEMENTS) - block_elements(css)):
        found.append(f"<{tag}> is not given display: block")
    return found


def page(head="", style="", body=""):
    """A small page for the checker's own cases."""
    return (f'<!DOCTYPE html><html lang="zh-CN"><head>\n{head}'
            f'<meta charset="utf-8"><title>页</title><style>{style}</style></head><body>{body}</body></html>')


GOOD_HEAD = '<meta http-equiv="X-UA-Compatible" content="IE=edge">\n'


class CheckerTest(unittest.TestCase):
    """The checker finds each construct, and passes a page without any."""

    CASES = [
        # (name, page, the start of the one problem expected, or None)
        ("clean page", page(GOOD_HEAD, "ul { font-size: 0 } li { display: inline-block }", "<ul><li>a</li></ul>"),
         None),
        ("meta written in other case", page('<META HTTP-EQUIV="x-ua-compatible" CONTENT="IE=Edge">'), None),
        ("no meta", page(), "the head does not begin"),
        ("meta after the charset", page().replace('<meta charset="utf-8">', '<meta charset="utf-8">' + GOOD_HEAD),
         "the head does not begin"),
        ("meta for another mode", page('<meta http-equiv="X-UA-Compatible" content="IE=9">'),
         "the head does not begin"),
        ("grid", page(GOOD_HEAD, "ul { display: grid }"), "CSS grid layout"),
        ("grid template", page(GOOD_HEAD, "ul { grid-template-columns: 1fr 1fr }"), "CSS grid layout"),
        ("gap", page(GOOD_HEAD, "ul { gap: 4px }"), "gap"),
        ("column gap", page(GOOD_HEAD, "ul { column-gap: 4px }"), "gap"),
        ("custom property", page(GOOD_HEAD, ":root { --blue: #00f } a { color: var(--blue) }"), "custom properties"),
        ("sticky", page(GOOD_HEAD, "h1 { position: sticky }"), "sticky positioning"),
        ("object-fit", page(GOOD_HEAD, "img { object-fit: cover }"), "object-fit"),
        ("feature query", page(GOOD_HEAD, "@supports (display: flex) { a { color: red } }"), "feature queries"),
        ("clamp", page(GOOD_HEAD, "h1 { font-size: clamp(1px, 2vw, 3px) }"), "min(), max() and clamp()"),
        ("focus-within", page(GOOD_HEAD, "li:focus-within { color: red }"), "selectors :focus-within"),
        ("short hex with alpha", page(GOOD_HEAD, "a { color: #0f08 }"), "four- and eight-digit"),
        ("style attribute", page(GOOD_HEAD, "", '<p style="display:grid">x</p>'), "CSS grid layout"),
        ("details", page(GOOD_HEAD, "", "<details>x</details>"), "element <details>"),
        ("srcset", page(GOOD_HEAD, "", '<img src="a.png" srcset="b.png 2x" alt="">'), "attribute srcset"),
        ("lazy loading", page(GOOD_HEAD, "", '<img src="a.png" loading="lazy" alt="">'), "attribute loading"),
        ("arrow function", page(GOOD_HEAD, "", "<script>var f = () => 1;</script>"), "script with arrow"),
        ("const", page(GOOD_HEAD, "", "<script>const a = 1;</script>"), "script with let and const"),
        ("main inline", page(GOOD_HEAD, "", "<main>x</main>"), "<main> is not given display: block"),
        ("figure in a block rule", page(GOOD_HEAD, "main, figure { display: block }", "<main><figure>x</figure></main>"),
         None),
        ("figure in a rule of its descendants only", page(GOOD_HEAD, "main figure { display: block } main { display: block }",
                                                          "<main><figure>x</figure></main>"),
         "<figure> is not given display: block"),
    ]

    def test_cases(self):
        for name, text, expected in self.CASES:
            with self.subTest(name):
                found = problems(text)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(expected), found)


class SitePagesTest(unittest.TestCase):
    """Every page of the site."""

    def test_every_page(self):
        pages = sorted(os.path.relpath(os.path.join(folder, name), SITE)
                       for folder, _, names in os.walk(SITE) for name in names if name.endswith(".html"))
        # The site's own start page, the gallery and its six picture pages.
        self.assertGreaterEqual(len(pages), 8, pages)
        self.assertIn(os.path.join("images", "nubeko", "index.html"), pages)
        for name in pages:
            with self.subTest(name):
                with open(os.path.join(SITE, name), encoding="utf-8") as f:
                    self.assertEqual(problems(f.read()), [])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SITE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
