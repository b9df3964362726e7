#!/usr/bin/python3
"""Writes data/plain_forms.txt: what glibc's iconv writes, with //TRANSLIT,
for each character of the Basic Multilingual Plane that a page lacks.

    python3 tools/plain_forms_from_iconv.py     # writes data/plain_forms.txt

Each character (assigned, not a combining mark, above 7F) is converted alone,
under LC_ALL=C.UTF-8, into each charset below, and the bytes iconv writes are
read back through the same charset; a form that is the character itself (the
charset has it) or "?" (iconv has nothing for it) is not kept, nor one that
an earlier charset gave. tools/make_data.py reads the file (and
data/meaning.txt, which says which of these forms are not used).
"""
import os
import re
import subprocess
import sys
import unicodedata

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUTPUT = os.path.join(ROOT, "data", "plain_forms.txt")
# The charsets of the pages (or those the pages are built on), then ASCII,
# which serves -bez; a character's forms keep this order.
CHARSETS = ["CP852", "ISO-8859-2", "CP1250", "MAC-CENTRALEUROPE", "CP437", "ISO-8859-1",
            "ASCII"]


def glibc_version():
    """"glibc 2.36 (Debian GLIBC 2.36-9+deb12u14)", as getconf and ldd tell it."""
    version = subprocess.run(["getconf", "GNU_LIBC_VERSION"], capture_output=True,
                             text=True).stdout.strip()
    ldd = subprocess.run(["ldd", "--version"], capture_output=True, text=True).stdout
    build = re.search(r"\(([^)]*)\)", ldd.splitlines()[0]) if ldd else None
    return version + (" (%s)" % build.group(1) if build else "")


def main():
    chars = [c for c in range(0x80, 0x10000)
             if unicodedata.category(chr(c)) not in ("Cn", "Cs", "Co")
             and not unicodedata.category(chr(c)).startswith("M")]
    text = "".join(chr(c) + "\n" for c in chars).encode()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    forms = {c: [] for c in chars}
    for charset in CHARSETS:
        there = subprocess.run(["iconv", "-f", "UTF-8", "-t", charset + "//TRANSLIT"],
                               input=text, capture_output=True, env=env).stdout
        back = subprocess.run(["iconv", "-f", charset, "-t", "UTF-8"], input=there,
                              capture_output=True, env=env, check=True).stdout
        lines = back.decode().split("\n")
        if len(lines) != len(chars) + 1:
            sys.exit("iconv -t %s//TRANSLIT: not one line per character" % charset)
        for c, form in zip(chars, lines):
            if form not in ("?", chr(c)) and form not in forms[c]:
                forms[c].append(form)
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write("# What iconv -t CHARSET//TRANSLIT writes for each character of the Basic\n"
                "# Multilingual Plane that the charset lacks (LC_ALL=C.UTF-8), for the charsets\n"
                "# %s, in that order.\n" % ", ".join(CHARSETS))
        f.write("#\n# Made by python3 tools/plain_forms_from_iconv.py with iconv of %s,\n"
                "# Unicode %s (Python's unicodedata: which characters are assigned).\n"
                % (glibc_version(), unicodedata.unidata_version))
        f.write("#\n# Format: lines starting with '#' are comments; each other line is a\n"
                "# code point (U+ and 4 hex digits), then the form, as the code points of\n"
                "# its characters (none: the character is left out), then '#' and the\n"
                "# character and its form. A character given on several lines has several\n"
                "# forms, the first one first.\n"
                "# python3 tools/make_data.py generates the program's table (src/data.cpp)\n"
                "# from this file and data/meaning.txt.\n")
        for c in chars:
            for form in forms[c]:
                f.write("U+%04X%s # %s %s\n" % (c, "".join(" U+%04X" % ord(x) for x in form),
                                                chr(c), form))


if __name__ == "__main__":
    main()
