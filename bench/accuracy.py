#!/usr/bin/python3
"""How often -auto names the right standard, on real Polish prose alone, with
its letters judged (the older, narrower measure; bench/accuracy.sh runs
bench/corpus.py, which judges every character on texts of many kinds).

    bench/accuracy.py run GUESS_TOOL   # measures a guesser tool built already
    bench/accuracy.py train            # writes the frequency tables of the
                                       # guesser, counted on the training files
                                       # (bench/corpus.py), to data/frequencies/
                                       # (then run python3 tools/make_data.py)

Texts: the Polish manual pages of Debian's manpages-pl (/usr/share/man/pl), with
the troff markup stripped. Whole pages are the long texts, their paragraphs
the short ones. Pages are split by a hash of their file name: two in three
are held out, and only held-out texts are measured; of the others (the
guesser's frequency tables are counted on a part of them and its settings
chosen on the rest, see bench/corpus.py) a paragraph that also occurs in one
is left out.

Each text is made in every candidate standard: iconv for ISO-8859-2, CP852,
CP1250 and MAC-CENTRALEUROPE (//TRANSLIT: what the code page holds is kept,
the rest transliterated), the text itself for UTF-8, and the letter tables
below for the other four, with every other non-ASCII character transliterated
to ASCII by iconv. A guess is right when converting the text from it to UTF-8
gives exactly the bytes that converting it from its true standard gives (the
converter here has tables of its own); for a UTF-8 text only -utf8 is right.

Peers: uchardet, enca (-L polish -e) and python3-chardet, on the five standards
they can name; a name is mapped to the standard it means, anything else is
wrong.

Needs: python3, python3-chardet, iconv, uchardet, enca, manpages-pl.
"""

import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

MAN = "/usr/share/man/pl"
LETTERS = "ąćęłńóśżźĄĆĘŁŃÓŚŻŹ"

# The 18 codes of each standard, in the order of LETTERS.
TABLES = {
    "-amigapl": "E2 EA EB EE EF F3 F4 FB FA C2 CA CB CE CF D3 D4 DB DA",
    "-isolatin": "B1 E6 EA B3 F1 F3 B6 BF BC A1 C6 CA A3 D1 D3 A6 AF AC",
    "-latin2": "A5 86 A9 88 E4 A2 98 BE AB A4 8F A8 9D E3 E0 97 BD 8D",
    "-mac": "88 8D AB B8 C4 97 E6 FD 90 84 8C A2 FC C1 EE E5 FB 8F",
    "-mzv": "86 8D 91 92 A4 A2 9E A7 A6 8F 95 90 9C A5 A3 98 A1 A0",
    "-fidomzv": "86 87 91 92 A4 A2 9E A7 A6 8F 95 90 9C A5 A3 98 A1 A0",
    "-win": "B9 E6 EA B3 F1 F3 9C BF 9F A5 C6 CA A3 D1 D3 8C AF 8F",
    "-kwu": "E6 E7 EA EE F1 F3 F5 FE FB C6 C7 CA CE D1 D3 D5 DE DB",
}
TABLES = {k: bytes.fromhex(v) for k, v in TABLES.items()}
ICONV = {"-isolatin": "ISO-8859-2", "-latin2": "CP852", "-win": "CP1250",
         "-mac": "MAC-CENTRALEUROPE"}
CANDIDATES = ["-amigapl", "-isolatin", "-latin2", "-mac", "-mzv", "-fidomzv", "-win",
              "-kwu", "-utf8"]
PEER_FIVE = ["-isolatin", "-latin2", "-mac", "-win", "-utf8"]
BREAK = "\n@@zebulo-text-break@@\n"

# --- troff to plain text -------------------------------------------------------

NAMED = {"em": "—", "en": "–", "lq": "“", "rq": "”", "Bq": "„", "bq": "‚", "oq": "‘",
         "cq": "’", "aq": "'", "dq": '"', "bu": "•", "co": "©", "rg": "®", "de": "°",
         "mu": "×", "<=": "≤", ">=": "≥", "hy": "-", "ti": "~", "ha": "^", "ga": "`",
         "fo": "«", "fc": "»", "Fo": "«", "Fc": "»", "pl": "+", "mi": "−", "->": "→",
         "<-": "←", "tm": "™", "sc": "§", "ps": "¶", "ss": "ß", "'e": "é", ":u": "ü",
         ":o": "ö", ":a": "ä", "'a": "á", "rs": "\\", "sl": "/", "ba": "|", "dg": "†"}
STRINGS = {"lq": "“", "rq": "”", "R": "®", "Tm": "™", "(lq": "“", "(rq": "”"}
FONT_MACROS = {"B", "I", "BI", "IB", "BR", "RB", "IR", "RI", "SM", "SB", "UR", "MT", "OP"}
BREAK_MACROS = {"PP", "P", "LP", "TP", "IP", "HP", "SH", "SS", "TQ", "EX", "EE", "nf", "fi",
                "sp", "RS", "RE", "in", "TH", "SY", "YS"}


def unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c != "\\" or i + 1 == len(s):
            out.append(c)
            i += 1
            continue
        d = s[i + 1]
        i += 2
        if d == '"':  # comment to the end of the line
            break
        if d == "f":  # font change
            if i < len(s) and s[i] == "(":
                i += 3
            elif i < len(s) and s[i] == "[":
                i = s.find("]", i) + 1 or len(s)
            else:
                i += 1
        elif d == "(":
            out.append(NAMED.get(s[i:i + 2], ""))
            i += 2
        elif d == "[":
            j = s.find("]", i)
            j = len(s) if j < 0 else j
            name = s[i:j]
            if name.startswith("u") and re.fullmatch(r"u[0-9A-Fa-f]{4,5}", name):
                out.append(chr(int(name[1:], 16)))
            else:
                out.append(NAMED.get(name, ""))
            i = j + 1
        elif d == "*":  # string
            if i < len(s) and s[i] == "(":
                out.append(STRINGS.get(s[i:i + 3], ""))
                i += 3
            elif i < len(s) and s[i] == "[":
                j = s.find("]", i)
                j = len(s) if j < 0 else j
                out.append(STRINGS.get(s[i + 1:j], ""))
                i = j + 1
            else:
                out.append(STRINGS.get(s[i:i + 1], ""))
                i += 1
        elif d == "s":  # size change
            m = re.match(r"[-+]?\d+|\[[^\]]*\]|\(\d\d", s[i:])
            i += m.end() if m else 0
        elif d in "NhvwlLxXDbkoZAB":  # escapes with a quoted argument
            if i < len(s) and s[i] in "'[":
                end = "]" if s[i] == "[" else "'"
                j = s.find(end, i + 1)
                i = len(s) if j < 0 else j + 1
        elif d == "-":
            out.append("-")
        elif d == "e":
            out.append("\\")
        elif d in " ~0":
            out.append(" ")
        elif d in "&|^c%:)/,!":
            pass
        elif d == "n":  # number register
            i += 3 if i < len(s) and s[i] == "(" else 1
        else:
            out.append(d)
    return "".join(out)


def macro_args(rest):
    args = re.findall(r'"([^"]*)"|(\S+)', rest)
    return [a or b for a, b in args]


def strip_troff(src):
    """Plain text with a blank line between paragraphs."""
    lines = []
    skip_until = None
    for raw in src.splitlines():
        if skip_until is not None:
            if raw.startswith(skip_until):
                skip_until = None
            continue
        if raw.startswith((".\\\"", "'\\\"", '.\\"')) or raw.strip() in (".", "'"):
            continue
        if raw.startswith((".", "'")):
            m = re.match(r"[.'](\S+)\s*(.*)", raw)
            if not m:
                continue
            name, rest = m.group(1), m.group(2)
            if name in ("de", "ig", "am", "ds1"):
                skip_until = ".."
                continue
            if name in FONT_MACROS:
                lines.append(" ".join(unescape(a) for a in macro_args(rest)))
            elif name in ("SH", "SS"):
                lines += ["", " ".join(unescape(a) for a in macro_args(rest)), ""]
            elif name in BREAK_MACROS:
                lines.append("")
            continue
        lines.append(unescape(raw))
    text = "\n".join(l.rstrip() for l in lines)
    return re.sub(r"\n{3,}", "\n\n", text).strip("\n") + "\n"


def pages():
    """(name, plain text) of every Polish manual page, duplicates dropped."""
    seen = set()
    for root, _, files in sorted(os.walk(MAN)):
        for f in sorted(files):
            path = os.path.join(root, f)
            if not f.endswith(".gz") or os.path.islink(path):
                continue
            src = gzip.open(path).read().decode("utf-8", "replace")
            if src.lstrip().startswith(".so "):
                continue
            text = strip_troff(src)
            if text in seen or not text.strip():
                continue
            seen.add(text)
            yield os.path.relpath(path, MAN), text


def is_training(name):
    return hashlib.sha1(name.encode()).digest()[0] % 3 == 0


def paragraphs(text):
    for p in re.split(r"\n\s*\n", text):
        p = p.strip("\n")
        if p.strip():
            yield p + "\n"


def corpus():
    """Training pages, and held-out texts as (kind, text)."""
    train, held = [], []
    for name, text in pages():
        (train if is_training(name) else held).append(text)
    seen = {p for t in train for p in paragraphs(t)}
    texts = [("page", t) for t in held]
    for t in held:
        for p in paragraphs(t):
            if p not in seen:
                seen.add(p)
                texts.append(("paragraph", p))
    return train, texts

# --- making the texts in each standard -------------------------------------------


def iconv(data, to):
    r = subprocess.run(["iconv", "-f", "UTF-8", "-t", to + "//TRANSLIT"], input=data,
                       capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    if r.returncode != 0:
        sys.exit("accuracy: iconv to %s failed: %s" % (to, r.stderr.decode()))
    return r.stdout


def made(texts):
    """{standard: [bytes of each text]}"""
    blob = BREAK.join(texts).encode()
    out = {"-utf8": [t.encode() for t in texts]}
    for std, name in ICONV.items():
        parts = iconv(blob, name).split(BREAK.encode())
        assert len(parts) == len(texts), std
        out[std] = parts
    others = sorted({c for t in texts for c in t if ord(c) > 127 and c not in LETTERS})
    ascii_of = dict(zip(others, iconv("\n".join(others).encode() + b"\n", "ASCII")
                        .decode("ascii", "replace").split("\n")))
    for std in ("-amigapl", "-mzv", "-fidomzv", "-kwu"):
        table = TABLES[std]
        out[std] = [b"".join(bytes([table[LETTERS.index(c)]]) if c in LETTERS else
                             c.encode() if ord(c) < 128 else ascii_of[c].encode()
                             for c in t) for t in texts]
    return out


def to_utf8(data, std):
    if std == "-utf8":
        return data
    table = TABLES[std]
    first = {}
    for k, b in enumerate(table):
        first.setdefault(b, LETTERS[k].encode())
    return b"".join(first.get(b, bytes([b])) for b in data)


def convert(data, guess):
    """What converting to UTF-8 from a guess gives; "-" (no letters) changes nothing."""
    return data if guess in ("-", "-utf8") else to_utf8(data, guess)


def letters_in(text):
    return sum(text.count(c) for c in LETTERS)


def bucket(n):
    return "no letters" if n == 0 else "1-4" if n <= 4 else "5-19" if n <= 19 else "20+"

# --- training -------------------------------------------------------------------


FREQUENCIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "frequencies")


def write_table(name, about, rows):
    """Writes data/frequencies/NAME.txt: comment lines, then one line per row,
    its key and its numbers; tools/make_data.py reads them."""
    os.makedirs(FREQUENCIES, exist_ok=True)
    with open(os.path.join(FREQUENCIES, name + ".txt"), "w") as f:
        for line in about:
            f.write(("# " + line).rstrip() + "\n")
        for key, numbers in rows:
            f.write(" ".join([key] + [str(x) for x in numbers]) + "\n")


def train():
    """Writes the guesser's tables, counted on the training files of several
    languages, to data/frequencies/ (see bench/corpus.py)."""
    import corpus
    corpus.train()


# --- measuring ------------------------------------------------------------------


def run_files(cmd, files, parse):
    out = {}
    for i in range(0, len(files), 500):
        r = subprocess.run(cmd + files[i:i + 500], capture_output=True)
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            f, _, name = line.rpartition(": ")
            out[f] = parse(name.strip())
    return out


# A peer's name for plain ASCII counts as "no letters" ("-").
UCHARDET = {"ASCII": "-", "ISO-8859-2": "-isolatin", "WINDOWS-1250": "-win", "IBM852": "-latin2",
            "MAC-CENTRALEUROPE": "-mac", "UTF-8": "-utf8"}
# enca's own names (-e), without the line-end part ("IBM852/CRLF").
ENCA = {"ASCII": "-", "ISO-8859-2": "-isolatin", "CP1250": "-win", "IBM852": "-latin2",
        "MACCE": "-mac", "UTF-8": "-utf8"}
CHARDET = {"ascii": "-", "iso-8859-2": "-isolatin", "windows-1250": "-win", "ibm852": "-latin2",
           "cp852": "-latin2", "maccentraleurope": "-mac", "utf-8": "-utf8",
           "utf-8-sig": "-utf8"}


def measure(tool):
    import chardet
    _, texts = corpus()
    std = made([t for _, t in texts])
    work = tempfile.mkdtemp(prefix="zebulo-accuracy.")
    files, meta = [], []
    for s in CANDIDATES:
        for i, (kind, t) in enumerate(texts):
            f = os.path.join(work, "%s.%d" % (s[1:], i))
            with open(f, "wb") as w:
                w.write(std[s][i])
            files.append(f)
            meta.append((s, i))
    r = subprocess.run([tool], input="\n".join(files).encode() + b"\n", capture_output=True)
    ours = dict(zip(files, r.stdout.decode().split("\n")))
    peers = {}
    five = [f for f, (s, _) in zip(files, meta) if s in PEER_FIVE]
    if os.environ.get("ZEBULO_ACCURACY_PEERS") == "0":  # a quicker run, zebulo alone
        five = []
    peers["uchardet"] = run_files(["uchardet"], five, lambda n: UCHARDET.get(n.upper()))
    peers["enca"] = run_files(["enca", "-L", "polish", "-e"], five,
                              lambda n: ENCA.get(n.split("/")[0].upper()))
    peers["chardet"] = {}
    for f in five:
        with open(f, "rb") as r_:
            name = chardet.detect(r_.read())["encoding"] or ""
        peers["chardet"][f] = CHARDET.get(name.lower().replace("_", "-"))
    # right[who][(kind, bucket)] = [right, all]
    right = defaultdict(lambda: defaultdict(lambda: [0, 0]))
    wrong_examples = Counter()
    for f, (s, i) in zip(files, meta):
        kind, t = texts[i]
        data = std[s][i]
        n = letters_in(t)
        b = bucket(n)
        if n == 0 and any(x >= 128 for x in data):
            b = "no letters, other bytes above 127"
        want = to_utf8(data, s)
        for who in ["zebulo"] + (list(peers) if five else []):
            if who != "zebulo" and s not in PEER_FIVE:
                continue
            g = ours[f] if who == "zebulo" else peers[who].get(f)
            if b == "no letters" and who == "zebulo":
                ok = g == "-"
            elif s == "-utf8":
                ok = g == "-utf8" or (n == 0 and g == "-")
            else:
                ok = g is not None and convert(data, g) == want
            cell = right[who][(kind, b)]
            cell[0] += ok
            cell[1] += 1
            right[who][("all", b)][0] += ok
            right[who][("all", b)][1] += 1
            if who == "zebulo" and s in PEER_FIVE:
                right["zebulo-five"][("all", b)][0] += ok
                right["zebulo-five"][("all", b)][1] += 1
            if who == "zebulo" and not ok:
                wrong_examples[(s, g, b)] += 1
    subprocess.run(["rm", "-rf", work])
    rows = ["no letters", "no letters, other bytes above 127", "1-4", "5-19", "20+"]
    goal = {"no letters": "all say no letters", "1-4": ">= 99%", "5-19": ">= 99.9%",
            "20+": "100%", "no letters, other bytes above 127": "-"}
    print("Held-out texts: %d pages and %d paragraphs, each made in every standard."
          % (sum(k == "page" for k, _ in texts), sum(k == "paragraph" for k, _ in texts)))
    print()
    print("| Polish letters in the text | zebulo, all nine | goal | zebulo, the five "
          "| uchardet | enca | chardet |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for b in rows:
        z = right["zebulo"][("all", b)]
        if z[1] == 0:
            continue
        cells = []
        for who in ["zebulo-five", "uchardet", "enca", "chardet"]:
            c = right[who][("all", b)] if who in right else [0, 0]
            cells.append("%.2f%% (%d/%d)" % (100.0 * c[0] / c[1], c[0], c[1]) if c[1] else "-")
        print("| %s | %.2f%% (%d/%d) | %s | %s |" % (
            b, 100.0 * z[0] / z[1], z[0], z[1], goal[b], " | ".join(cells)))
    print()
    print("Wrong guesses of zebulo (true standard, guess, letters): count")
    for (s, g, b), c in wrong_examples.most_common(20):
        print("    %s read as %s (%s): %d" % (s, g, b, c))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "train":
        train()
    elif len(sys.argv) == 3 and sys.argv[1] == "run":
        measure(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
