#!/usr/bin/python3
"""Writes data/pages/<standard>.txt, the upper half (bytes 80 to FF) of each
byte standard's code page, from iconv's tables and the letter tables below.

    tools/pages_from_iconv.py [DATA_DIR]      # default: data/pages

Run once to make the files; from then on the files are what the program is
built from (python3 tools/make_data.py reads them), and a change to a page is made in
its file, by hand, with a note in its header.
"""

import os
import subprocess
import sys
import unicodedata

LETTERS = "ąćęłńóśżźĄĆĘŁŃÓŚŻŹ"

# The 18 codes of each standard, in the order of LETTERS.
TABLES = {
    "amigapl": "E2 EA EB EE EF F3 F4 FB FA C2 CA CB CE CF D3 D4 DB DA",
    "isolatin": "B1 E6 EA B3 F1 F3 B6 BF BC A1 C6 CA A3 D1 D3 A6 AF AC",
    "latin2": "A5 86 A9 88 E4 A2 98 BE AB A4 8F A8 9D E3 E0 97 BD 8D",
    "mac": "88 8D AB B8 C4 97 E6 FD 90 84 8C A2 FC C1 EE E5 FB 8F",
    "mzv": "86 8D 91 92 A4 A2 9E A7 A6 8F 95 90 9C A5 A3 98 A1 A0",
    "fidomzv": "86 87 91 92 A4 A2 9E A7 A6 8F 95 90 9C A5 A3 98 A1 A0",
    "win": "B9 E6 EA B3 F1 F3 9C BF 9F A5 C6 CA A3 D1 D3 8C AF 8F",
    "kwu": "E6 E7 EA EE F1 F3 F5 FE FB C6 C7 CA CE D1 D3 D5 DE DB",
}

# Standard: (iconv charset, what the page is, notes).
PAGES = {
    "isolatin": ("ISO-8859-2", "ISO 8859-2",
                 ["Bytes 80 to 9F are the C1 controls U+0080 to U+009F."]),
    "latin2": ("CP852", "IBM code page 852", []),
    "win": ("CP1250", "Windows code page 1250",
            ["iconv leaves 81, 83, 88, 90 and 98 undefined; they are the C1 controls",
             "of the same value here (as Windows' own best-fit table maps them), so",
             "that every byte survives a round trip."]),
    "mac": ("MAC-CENTRALEUROPE", "Macintosh Central European", []),
    "mzv": ("CP437", "Mazovia: IBM code page 437 with the 18 letters put in",
            ["The letters take 17 positions of 437 (o-acute is already at A2),",
             "among them the pound sign at 9C, the peseta at 9E and the ordinal",
             "indicators at A6 and A7."]),
    "fidomzv": ("CP437", "FidoNet Mazovia: the Mazovia page with c-acute at 87",
                ["c-acute is at 87 (437's c-cedilla) instead of 8D, and 8D is 437's",
                 "i-grave again."]),
    "amigapl": ("ISO-8859-1", "AmigaPL: ISO 8859-1 (the Amiga's own character set)"
                " with the 18 letters put in",
                ["The letters displace A-, E-, I-, O-circumflex, E- and I-diaeresis,",
                 "U-acute and U-circumflex and their small letters.",
                 "Bytes 80 to 9F are the C1 controls U+0080 to U+009F."]),
    "kwu": ("ISO-8859-1", "the older Amiga standard: ISO 8859-1 with the 18 letters put in",
            ["No public description of this standard's other bytes is known: they are",
             "taken to be those of ISO 8859-1, the Amiga's own character set.",
             "Bytes 80 to 9F are the C1 controls U+0080 to U+009F."]),
}


def iconv_byte(charset, b):
    r = subprocess.run(["iconv", "-f", charset, "-t", "UTF-32BE"], input=bytes([b]),
                       capture_output=True)
    if r.returncode != 0 or len(r.stdout) != 4:
        return None
    return int.from_bytes(r.stdout, "big")


def name(cp):
    return unicodedata.name(chr(cp), "<control>")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "data/pages"
    for std, (charset, what, notes) in PAGES.items():
        codes = bytes.fromhex(TABLES[std])
        page = {}
        filled = []
        for b in range(0x80, 0x100):
            cp = iconv_byte(charset, b)
            if cp is None:
                cp = b  # the C1 control of the same value
                filled.append(b)
            page[b] = cp
        put = []
        for k, b in enumerate(codes):
            cp = ord(LETTERS[k])
            if page[b] != cp:
                put.append(b)
            page[b] = cp
        lines = [
            f"# The upper half of the code page of -{std}: {what}.",
            "#",
            "# Format: lines starting with '#' are comments; each other line is a",
            "# byte (2 hex digits, 80 to FF, in ascending order, all 128 of them), one",
            "# space and the Unicode code point it stands for (U+ and 4 to 6 hex digits);",
            "# anything after the code point is a comment (the character's name).",
            "#",
            f"# Made by tools/pages_from_iconv.py from iconv -f {charset} -t UTF-32BE,",
            "# one byte at a time" + (", with the 18 letters of the letter table put in;" if put
                                      else "."),
        ]
        if put:
            lines.append("# they replace iconv's characters at "
                         + " ".join(f"{b:02X}" for b in sorted(put)) + ".")
        if filled:
            lines.append("# Bytes iconv refuses, put in as the C1 control of the same value: "
                         + " ".join(f"{b:02X}" for b in filled) + ".")
        lines += ["# " + n for n in notes]
        lines += ["# python3 tools/make_data.py generates the program's tables (src/data.cpp) from this file."]
        for b in range(0x80, 0x100):
            lines.append(f"{b:02X} U+{page[b]:04X} {name(page[b])}")
        with open(os.path.join(out_dir, std + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
