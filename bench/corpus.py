#!/usr/bin/python3
"""Texts of many kinds for -auto, made at run time from Debian's packages.

    bench/corpus.py run GUESS_TOOL     # measures the tool, uchardet and enca on
                                       # the held-out texts; prints Markdown
    bench/corpus.py product ZEBULO     # the same, judging the program end to end:
                                       # its report, and its conversion of each
                                       # whole text from -auto into UTF-8
    bench/corpus.py train              # prints the guesser's generated data (C++)
    bench/corpus.py dump DIR           # writes the held-out texts into DIR

Sources: the manual pages of manpages-pl and of the other languages' manpages-*
packages (/usr/share/man/LANG), with troff stripped, and, for the languages
without manual pages (Arabic, Hebrew, Slovak), the message catalogues in
/usr/share/locale/LANG/LC_MESSAGES (which also train and validate a language
with fewer than ten training pages, Spanish and Czech, those that would be
held out left out); English, counted for training only, from
the pages of /usr/share/man/man1 to man8 (Debian's manpages and manpages-dev
among them). Each source file is held out, validation or training by a hash
of its name (two in three are held out, as they always were; of the rest one
in three is validation, the others train; an English page goes by its Polish
page's name): the counts come from the training files alone, the settings of
the scoring are chosen on the validation files (ZEBULO_CORPUS_PART=validation
measures those), and the figures are measured on the held-out ones.

Each standard's whole page (bytes 80 to FF) is derived here, never read from
the program: iconv for ISO-8859-2, CP852, CP1250 (81 83 88 90 98 as C1
controls) and MAC-CENTRALEUROPE; CP437 with the Mazovia letters for -mzv and
its variant with c-acute at 87 (8D back to 437's own) for -fidomzv; ISO-8859-1
with the letters for -amigapl and -kwu. A text is made in a page by keeping
every character the page holds and transliterating the rest (iconv
//TRANSLIT into the page's base charset, then to ASCII what the letters
displaced); for -kwu only its letters and ASCII are kept. A guess is right
when decoding the text through its page gives the same characters as
decoding it through the true one; for UTF-8 text only -utf8 is right.
"""

import gettext
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accuracy  # noqa: E402  (the troff stripper and the letter tables)

LETTERS = accuracy.LETTERS
TABLES = accuracy.TABLES
# In the order that breaks ties.
CANDIDATES = ["-utf8", "-isolatin", "-win", "-latin2", "-mzv", "-fidomzv", "-mac", "-amigapl",
              "-kwu"]
BYTE_PAGES = CANDIDATES[1:]
BASE = {"-isolatin": "ISO-8859-2", "-win": "CP1250", "-latin2": "CP852",
        "-mac": "MAC-CENTRALEUROPE", "-mzv": "CP437", "-fidomzv": "CP437",
        "-amigapl": "ISO-8859-1", "-kwu": "ISO-8859-1"}
# Languages whose text is made in one-byte pages, and by which pages.
ONE_BYTE = {"cs": ["-isolatin", "-win", "-latin2"], "sk": ["-isolatin", "-win", "-latin2"],
            "hu": ["-isolatin", "-win", "-latin2"], "de": ["latin1"], "fr": ["latin1"],
            "es": ["latin1"]}
# Languages whose text the frequencies of one-byte readings are counted on.
MODEL_LANGS = ["pl", "cs", "sk", "hu", "de", "fr", "es", "en"]
# UTF-8 text of other languages.
UTF8_LANGS = ["ru", "uk", "sr", "mk", "el", "ja", "zh_CN", "ko", "tr", "cs", "hu", "de", "fr",
              "es", "it", "ro", "ar", "he", "sk"]
# The texts measured: the held-out files, or (ZEBULO_CORPUS_PART=validation)
# the validation files.
PART = os.environ.get("ZEBULO_CORPUS_PART", "held")
# The pieces taken of each file of another language in a one-byte page: the
# validation files are fewer, and the settings are chosen on them, so more
# are taken of each.
EXTRA_PIECES = 1 if PART == "held" else 8
# The validation files hold few texts without a Polish letter, and few of
# another language: there, each file gives these pieces more (about so many
# characters, from a random line on), built as the measured texts are; the
# held-out texts stay as they were.
EXTRA_SIZES = [] if PART == "held" else [100, 200, 300, 600]
# Other scripts mixed into Polish.
MIX = ["ru", "el", "zh_CN", "ja", "ar", "he", "emoji"]
EMOJI = [chr(c) for c in list(range(0x1F600, 0x1F650)) + list(range(0x1F300, 0x1F3F0))] + \
    ["\u2764\ufe0f", "\U0001F44D\U0001F3FD", "\u2600"]


def run_iconv(data, frm, to):
    r = subprocess.run(["iconv", "-f", frm, "-t", to], input=data, capture_output=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
    return r.stdout if r.returncode == 0 else None


def charset_upper(name):
    """The 128 characters of bytes 80 to FF by iconv (None where it has none)."""
    out = []
    for b in range(128, 256):
        u = run_iconv(bytes([b]), name, "UTF-8")
        out.append(u.decode() if u else None)
    return out


def make_pages():
    pages = {}
    base = {n: charset_upper(n) for n in set(BASE.values())}
    for std in BYTE_PAGES:
        page = list(base[BASE[std]])
        if std == "-win":
            for b in (0x81, 0x83, 0x88, 0x90, 0x98):
                page[b - 128] = page[b - 128] or chr(b)
        if std in ("-mzv", "-fidomzv", "-amigapl", "-kwu"):
            for k in reversed(range(18)):
                page[TABLES[std][k] - 128] = LETTERS[k]
        for k in range(18):
            assert page[TABLES[std][k] - 128] == LETTERS[k], (std, k)
        pages[std] = page
    pages["latin1"] = base["ISO-8859-1"]
    return pages


PAGES = make_pages()


def decode(data, std):
    """The characters of a text read through a page (utf8: with U+FFFD for ill-formed bytes)."""
    if std == "-utf8":
        return data.decode("utf-8", "replace")
    page = PAGES[std]
    return "".join(chr(b) if b < 128 else page[b - 128] or "\ufffd" for b in data)


_translit_cache = {}


def translit(chars, charset):
    """{char: its iconv //TRANSLIT form in charset, as text}."""
    todo = [c for c in chars if (c, charset) not in _translit_cache]
    if todo:
        blob = "\n".join(todo).encode() + b"\n"
        out = run_iconv(blob, "UTF-8", charset + "//TRANSLIT")
        parts = None
        if out is not None:
            parts = out.split(b"\n")[:-1]
        if parts is None or len(parts) != len(todo):
            parts = [run_iconv(c.encode(), "UTF-8", charset + "//TRANSLIT") or b"?" for c in todo]
        for c, p in zip(todo, parts):
            dec = "".join(chr(b) if b < 128 else (PAGES_BY_CHARSET[charset][b - 128] or "?")
                          for b in p)
            _translit_cache[(c, charset)] = dec
    return {c: _translit_cache[(c, charset)] for c in chars}


PAGES_BY_CHARSET = {n: charset_upper(n) for n in set(BASE.values())}


def encoder(std):
    if std == "latin1":
        rev = {c: 128 + i for i, c in enumerate(PAGES["latin1"]) if c}
        return rev, "ISO-8859-1"
    rev = {}
    for i, c in enumerate(PAGES[std]):
        if c and c not in rev:
            rev[c] = 128 + i
    if std == "-kwu":  # only its letters
        rev = {c: b for c, b in rev.items() if c in LETTERS}
    return rev, BASE[std]


def make_in(texts, std):
    """Each text made in a page (bytes)."""
    if std == "-utf8":
        return [t.encode() for t in texts]
    rev, charset = encoder(std)
    chars = sorted({c for t in texts for c in t if ord(c) > 127 and c not in rev})
    tr = translit(chars, charset)
    ascii_of = translit(sorted({c for v in tr.values() for c in v if ord(c) > 127}), "ASCII")

    def one(c):
        if ord(c) < 128:
            return bytes([ord(c)])
        if c in rev:
            return bytes([rev[c]])
        return b"".join(bytes([ord(d)]) if ord(d) < 128 else
                        bytes([rev[d]]) if d in rev else ascii_of[d].encode("ascii", "replace")
                        for d in tr[c])
    cache = {}
    out = []
    for t in texts:
        b = bytearray()
        for c in t:
            if c not in cache:
                cache[c] = one(c)
            b += cache[c]
        out.append(bytes(b))
    return out

# --- sources -----------------------------------------------------------------------


def man_pages(lang, only=None):
    """(name, text) of a language's manual pages (of those named `only`)."""
    root = "/usr/share/man/" + lang
    seen = set()
    for d, _, files in sorted(os.walk(root)):
        for f in sorted(files):
            path = os.path.join(d, f)
            if not f.endswith(".gz") or os.path.islink(path) or (only and f not in only):
                continue
            import gzip
            src = gzip.open(path).read().decode("utf-8", "replace")
            if src.lstrip().startswith(".so ") or "\ufffd" in src:
                continue
            text = accuracy.strip_troff(src)
            if text in seen or len(text.strip()) < 200:
                continue
            seen.add(text)
            yield lang + "/" + os.path.relpath(path, root), text


def catalogues(lang):
    root = "/usr/share/locale/%s/LC_MESSAGES" % lang
    if not os.path.isdir(root):
        return
    for f in sorted(os.listdir(root)):
        if not f.endswith(".mo"):
            continue
        try:
            with open(os.path.join(root, f), "rb") as r:
                cat = gettext.GNUTranslations(r)._catalog
        except Exception:
            continue
        msgs = [v for k, v in cat.items() if k and isinstance(v, str)]
        text = "\n".join(m.replace("\n", " ") for m in msgs) + "\n"
        if len(text) > 300:
            yield lang + "/" + f, text


def sources(lang):
    if lang == "en":
        # The English pages: of each section at most 1000, taken in the order of
        # a hash of their names, but for the gcloud pages of man1 (thousands of
        # them, made from one template).
        got = []
        for section in range(1, 9):
            root = "/usr/share/man/man%d" % section
            if not os.path.isdir(root):
                continue
            names = sorted((f for f in os.listdir(root) if not f.startswith("gcloud")),
                           key=lambda f: hashlib.sha1(f.encode()).digest())[:1000]
            got += [(name, text) for name, text in man_pages("man%d" % section, set(names))]
        return got
    got = list(man_pages(lang)) if os.path.isdir("/usr/share/man/" + lang) else []
    if len(got) < 10:
        got += list(catalogues(lang))
    return got


def part_of(name):
    """Where a source file belongs, by a hash of its name: two in three are
    held out ("held"); of the others, one in three is validation text, on
    which the settings of the scoring are chosen, and the rest train (the
    counts)."""
    h = hashlib.sha1(name.encode()).digest()
    if h[0] % 3:
        return "held"
    return "validation" if h[1] % 3 == 0 else "train"


def is_training(name):
    return part_of(name) == "train"




def is_frame(c):
    """A box-drawing, block or shade character."""
    return 0x2500 <= ord(c) <= 0x259F


def drawn_tables(name):
    """The tables of a manual page as groff draws them for a terminal in
    UTF-8 (tbl frames them with box-drawing characters): each run of lines
    that holds such characters, with up to two lines between them; empty
    where the page has no table."""
    path = "/usr/share/man/" + name
    if not name.endswith(".gz") or not os.path.isfile(path):
        return ""
    import gzip
    src = gzip.open(path).read()
    if b"\n.TS" not in src:
        return ""
    r = subprocess.run(["groff", "-k", "-t", "-man", "-Tutf8", "-P-cbou", "-rLL=78n"],
                       input=src, capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    framed = [i for i, l in enumerate(lines) if any(is_frame(c) for c in l)]
    runs, out = [], []
    for i in framed:
        if runs and i - runs[-1][1] <= 3:
            runs[-1][1] = i
        else:
            runs.append([i, i])
    for a, e in runs:
        out += [l.rstrip() for l in lines[a:e + 1]] + [""]
    return "\n".join(out)


def split(lang):
    """The training files of a language, and those measured (PART). An English
    page goes where the Polish page of its name would: the English original
    of a held-out Polish page (whose untranslated passages it shares) is held
    out too."""
    train, measured = [], []
    for name, text in sources(lang):
        key = "pl/" + name if lang == "en" else name
        part = part_of(key)
        if part == "train":
            # A training page holds its tables as a terminal shows them too.
            tables = drawn_tables(name)
            train.append((name, text + ("\n" + tables if tables else "")))
        elif part == PART:
            measured.append((name, text))
    if lang in MODEL_LANGS and len(train) < 10 and os.path.isdir("/usr/share/man/" + lang):
        # Few pages to count a language on (Spanish): its message catalogues
        # train and validate too; those that would be held out are left
        # out, so that the held-out texts stay as they were.
        for name, text in catalogues(lang):
            part = part_of(name)
            if part == "train":
                train.append((name, text))
            elif part == PART and part != "held":
                measured.append((name, text))
    return train, measured


def paragraphs(text):
    for p in re.split(r"\n\s*\n", text):
        if p.strip():
            yield p.strip("\n") + "\n"


def piece(text, rnd, size):
    """About `size` characters of a text from a random line on."""
    lines = text.splitlines(keepends=True)
    i = rnd.randrange(len(lines))
    out = ""
    while len(out) < size and i < len(lines):
        out += lines[i]
        i += 1
    return out[:size * 2]


def letters_in(text):
    return sum(text.count(c) for c in LETTERS)


def bucket(n):
    return "1-4" if n <= 4 else "5-19" if n <= 19 else "20+"

# --- the held-out corpora ---------------------------------------------------------


def corpora(limit=None):
    """[(row, subkind, true standard, bytes)] of held-out texts."""
    rnd = random.Random(17)
    out = []
    _, pl = split("pl")
    texts = [t for _, t in pl]
    seen = set()
    for t in [t for _, t in pl]:
        for p in paragraphs(t):
            if p not in seen and len(p) > 20:
                seen.add(p)
                texts.append(p)
    if limit:
        texts = texts[:limit]
    for std in CANDIDATES:
        made = make_in(texts, std)
        for t, b in zip(texts, made):
            if std == "-utf8":
                n = letters_in(t)
            else:
                n = sum(1 for c in decode(b, std) if c in LETTERS)
            if n == 0:
                if all(x < 128 for x in b):
                    out.append(("ASCII", "pl", "-", b))
                else:
                    out.append(("Polish, no letter, other bytes above 127", std, std, b))
            elif std == "-utf8":
                out.append(("UTF-8 Polish, " + bucket(n), std, std, b))
            else:
                out.append(("Polish, " + bucket(n), std, std, b))
    # More texts without a Polish letter from the same files: pieces of each
    # page, those that hold no letter and some other character above 127.
    more, apart = [], random.Random(31)  # apart, so that the other texts stay as they were
    for t in [t for _, t in pl] if EXTRA_SIZES else []:
        # At most two of a page, so that no one page (a table of a charset)
        # makes the row.
        got = []
        for size in EXTRA_SIZES * 4:
            p = piece(t, apart, size)
            if p not in seen and p not in more + got and letters_in(p) == 0 and not p.isascii():
                got.append(p)
        more += got[:2]
    for std in CANDIDATES[1:] if more else []:
        for t, b in zip(more, make_in(more, std)):
            if not any(c in LETTERS for c in decode(b, std)) and not b.isascii():
                out.append(("Polish, no letter, other bytes above 127", std, std, b))
    # Polish under a frame, beside shades and blocks, in the pages that have
    # them: frames of double lines, which tbl never draws (the training
    # pages hold the tables tbl draws, in single lines).
    frames = random.Random(29)  # apart, so that the other texts stay as they were
    polish_par = sorted(p for p in seen if letters_in(p) >= 1 and len(p) < 1500)
    for k in range(FRAMED if limit is None else 10):
        text = framed(frames.choice(polish_par), frames)
        for std in BOX_PAGES:
            b = make_in([text], std)[0]
            row = "Polish in a frame, " + ("200+ bytes" if len(b) >= 200 else "under 200 bytes")
            out.append((row, std, std, b))
    # Polish mixed with other scripts, in UTF-8.
    foreign = {}
    for lang in MIX:
        if lang == "emoji":
            continue
        foreign[lang] = [t for _, t in split(lang)[1]]
    pl_par = [p for p in seen if 59 <= letters_in(p) or 20 <= len(p) < 400]
    pl_par.sort()
    for lang in MIX:
        for share in (0.0, 0.1, 0.5, 0.9):
            for k in range(60 if limit is None else 10):
                base = rnd.choice(pl_par)
                if lang == "emoji":
                    f = "".join(rnd.choice(EMOJI) + (" " if rnd.random() < 0.5 else "")
                                for _ in range(max(1, int(len(base) * share / 2))))
                else:
                    src = rnd.choice(foreign[lang])
                    if share == 0.0:
                        words = [w for w in src.split() if any(ord(c) > 127 for c in w)]
                        f = rnd.choice(words) if words else src[:10]
                    else:
                        f = piece(src, rnd, max(10, int(len(base) * share / (1 - share))))
                cut = rnd.randrange(len(base))
                text = base[:cut] + " " + f + " " + base[cut:]
                out.append(("UTF-8, Polish with " + lang, "%s %.0f%%" % (lang, share * 100),
                            "-utf8", text.encode()))
    # Other languages in UTF-8, with and without Polish letters.
    for lang in UTF8_LANGS:
        held = [t for _, t in split(lang)[1]]
        rnd.shuffle(held)
        for t in held[:40 if limit is None else 5]:
            for part in (t, piece(t, rnd, 300)):
                if not any(ord(c) > 127 for c in part):
                    continue
                row = "UTF-8 other languages, " + ("with" if letters_in(part) else "no") + \
                    " Polish letter"
                out.append((row, lang, "-utf8", part.encode()))
    # Central European in the three pages; West European in ISO 8859-1.
    for lang, stds in ONE_BYTE.items():
        held = [t for _, t in split(lang)[1]]
        rnd.shuffle(held)
        parts = []
        for t in held[:60 if limit is None else 5]:
            parts += [t] + [piece(t, rnd, 400) for _ in range(EXTRA_PIECES)]
            parts += [piece(t, apart, size) for size in EXTRA_SIZES for _ in range(2)]
        for std in stds:
            made = make_in(parts, std)
            for t, b in zip(parts, made):
                high = sum(1 for x in b if x >= 128)
                if std == "latin1":
                    out.append(("German, French, Spanish in ISO 8859-1", lang, "latin1", b))
                elif high >= 20:
                    out.append(("Czech, Slovak, Hungarian, 20+ bytes above 127",
                                "%s %s" % (lang, std), std, b))
    # ASCII, and random bytes.
    ascii_pages = [t for n, t in man_pages("man1") if part_of(n) == PART and t.isascii()]
    for t in ascii_pages[:150 if limit is None else 10]:
        out.append(("ASCII", "en", "-", t.encode()))
    for k in range(200):
        n = rnd.choice([16, 200, 4000])
        b = bytes(rnd.randrange(256) for _ in range(n))
        out.append(("random bytes", "%d" % n, "random", b))
    return out


# The pages with box-drawing characters, and the texts in a frame made in
# each.
BOX_PAGES = ["-latin2", "-mzv", "-fidomzv"]
FRAMED = 600
TITLES = ["SPIS TRESCI", "MENU GLOWNE", "UWAGA", "Spis treści", "POMOC", "Wstęp", "KONIEC",
          "Ustawienia", "Plik", "Rozdział 1"]


def framed(text, rnd):
    """A text with a frame, shades or blocks: a title in a double frame above
    it, the text itself in a double frame, a shaded or block bar above it, or
    a box of blocks around the title."""
    title = rnd.choice(TITLES)
    lines = [l for l in text.splitlines() if l.strip()] or [text.strip()]
    style = rnd.randrange(4)
    if style == 0:
        w = len(title) + 2 + rnd.randrange(8)
        head = "\u2554" + "\u2550" * w + "\u2557\n\u2551 " + title.ljust(w - 2) + " \u2551\n" + \
            "\u255a" + "\u2550" * w + "\u255d\n"
        return head + text
    if style == 1:
        w = max(len(l) for l in lines) + 2
        body = "".join("\u2551 " + l.ljust(w - 2) + " \u2551\n" for l in lines)
        return "\u2554" + "\u2550" * w + "\u2557\n" + body + "\u255a" + "\u2550" * w + "\u255d\n"
    if style == 2:
        n = 1 + rnd.randrange(4)
        bar = "\u2591" * n + "\u2592" * n + "\u2593" * n + "\u2588" * n
        return bar + " " + title + " " + bar[::-1] + "\n\n" + text
    w = len(title) + 4
    return "\u2588" * w + "\n\u2588 " + title + " \u2588\n" + "\u2588" * w + "\n" + \
        "\u2591" * w + "\n" + text


def right(guess, std, data):
    """Whether a guess converts the text as its true standard does."""
    if std == "random":
        return guess is not None
    if std == "-":
        return guess == "-"
    if std == "-utf8":
        return guess == "-utf8"
    if guess in (None, "-"):
        return False
    if guess == "-utf8":
        return False
    return decode(data, guess) == decode(data, std if std != "latin1" else "latin1")


# Names the peers give, as a page to decode by (Python's codecs, checked below).
PEER_CODEC = {"ISO-8859-2": "iso8859_2", "WINDOWS-1250": "cp1250", "CP1250": "cp1250",
              "IBM852": "cp852", "CP852": "cp852", "MAC-CENTRALEUROPE": "mac_latin2",
              "MACCE": "mac_latin2", "ISO-8859-1": "latin1", "WINDOWS-1252": "cp1252",
              "CP1252": "cp1252", "IBM437": "cp437", "CP437": "cp437", "UTF-8": "utf-8",
              "ASCII": "ascii", "LATIN1": "latin1"}


def peer_right(name, std, data):
    if name is None:
        return std == "random" and False
    name = name.split("/")[0].upper()
    if std == "random":
        return True
    if std == "-":
        return name == "ASCII"
    codec = PEER_CODEC.get(name)
    if codec is None:
        return False
    if std == "-utf8":
        return codec == "utf-8"
    try:
        got = data.decode(codec)
    except UnicodeDecodeError:
        return False
    return got == decode(data, std if std != "latin1" else "latin1")


PEER_NAMEABLE = {"-isolatin", "-win", "-latin2", "-mac", "-utf8", "latin1", "-", "random"}


def ok_one_letter(std, data):
    """(the word around it, the letter it is) for a text of a one-byte page
    whose only byte above 127 is a letter that another candidate reads as
    another letter; else None."""
    if std not in BYTE_PAGES:
        return None
    high = [i for i, x in enumerate(data) if x >= 128]
    if len(high) != 1:
        return None
    i = high[0]
    letter = PAGES[std][data[i] - 128]
    if letter not in LETTERS:
        return None
    if not any(PAGES[c][data[i] - 128] in LETTERS and PAGES[c][data[i] - 128] != letter
               for c in BYTE_PAGES):
        return None
    a = i
    while a > 0 and chr(data[a - 1]).isalpha():
        a -= 1
    e = i + 1
    while e < len(data) and chr(data[e]).isalpha():
        e += 1
    return data[a:e], letter


def run_batches(cmd, files):
    out = {}
    for i in range(0, len(files), 400):
        r = subprocess.run(cmd + files[i:i + 400], capture_output=True)
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            f, _, name = line.rpartition(": ")
            out[f] = name.strip()
    return out


ROWS = ["Polish, 1-4", "Polish, 5-19", "Polish, 20+", "UTF-8 Polish, 1-4", "UTF-8 Polish, 5-19",
        "UTF-8 Polish, 20+", "Polish, no letter, other bytes above 127",
        "Polish in a frame, under 200 bytes", "Polish in a frame, 200+ bytes"] + \
    ["UTF-8, Polish with " + m for m in MIX] + \
    ["UTF-8 other languages, with Polish letter", "UTF-8 other languages, no Polish letter",
     "Czech, Slovak, Hungarian, 20+ bytes above 127", "German, French, Spanish in ISO 8859-1",
     "ASCII", "random bytes"]


# The exit status of a run that cannot tell the standard: the report then
# names the readings too close to call, joined by spaces, and a conversion
# converts nothing.
UNSURE_STATUS = 6


def product_right(zebulo, std, name, data):
    """(the report's answer, whether `zebulo NAME /dev/stdout -auto -utf8` gives
    the UTF-8 of the text's true standard) for one text, judged on the program
    itself: the true standard converted by the program, ISO 8859-1 decoded by
    Python's codec (the same as iconv's), UTF-8 kept as it is. Where the
    program is unsure (the answer holds the close readings, joined by
    spaces), the conversion judged is the one from the first of them."""
    report = subprocess.run([zebulo, name, "-auto"], capture_output=True)
    guess = (report.stdout.decode(errors="replace").strip()
             if report.returncode in (0, UNSURE_STATUS) else
             "-" if report.returncode == 3 else None)
    got = subprocess.run([zebulo, name, "/dev/stdout", "-auto", "-utf8"], capture_output=True)
    if got.returncode == UNSURE_STATUS and guess and report.returncode == UNSURE_STATUS:
        got = subprocess.run([zebulo, name, "/dev/stdout", guess.split()[0], "-utf8"],
                             capture_output=True)
    if std == "random":
        return guess, report.returncode >= 0 and got.returncode >= 0
    if got.returncode != 0:
        return guess, False
    if std == "-":
        return guess, guess == "-" and got.stdout == data
    if std == "-utf8":
        return guess, got.stdout == data
    if std == "latin1":
        return guess, got.stdout == data.decode("latin-1").encode()
    true = subprocess.run([zebulo, name, "/dev/stdout", std, "-utf8"], capture_output=True)
    return guess, true.returncode == 0 and got.stdout == true.stdout


def run_product(zebulo, texts, files):
    from concurrent.futures import ThreadPoolExecutor
    jobs = int(os.environ.get("ZEBULO_CORPUS_JOBS", "4"))
    with ThreadPoolExecutor(jobs) as pool:
        got = list(pool.map(lambda t: product_right(zebulo, t[0][2], t[1], t[0][3]),
                            zip(texts, files), chunksize=64))
    return [g for g, _ in got], [ok for _, ok in got]


def measure(tool, limit=None, peers=True, product=False):
    cache = os.environ.get("ZEBULO_CORPUS_CACHE")
    if cache and os.path.exists(cache):
        import pickle
        with open(cache, "rb") as r:
            texts = pickle.load(r)
    else:
        texts = corpora(limit)
        if cache:
            import pickle
            with open(cache, "wb") as w:
                pickle.dump(texts, w)
    work = tempfile.mkdtemp(prefix="zebulo-corpus.")
    files = []
    for i, (_, _, _, b) in enumerate(texts):
        f = os.path.join(work, "t%d" % i)
        with open(f, "wb") as w:
            w.write(b)
        files.append(f)
    if product:
        ours, oks = run_product(tool, texts, files)
    else:
        r = subprocess.run([tool], input="\n".join(files).encode() + b"\n", capture_output=True)
        ours = r.stdout.decode().split("\n")
    got = {"uchardet": {}, "enca": {}}
    if peers:
        got["uchardet"] = run_batches(["uchardet"], files)
        got["enca"] = run_batches(["enca", "-L", "polish", "-e"], files)
    table = defaultdict(lambda: defaultdict(lambda: [0, 0]))
    wrong = Counter()
    by_page = defaultdict(lambda: [0, 0, 0, 0, 0])  # right, all, unsure, right and sure, sure
    some_right = defaultdict(lambda: [0, 0])
    one_letter = defaultdict(Counter)  # the word around a lone letter: {its reading: texts}
    one_letter_ours = [0, 0]
    for i, (row, sub, std, b) in enumerate(texts):
        if std not in ("random", "-") and all(x < 128 for x in b):
            row, std = "ASCII", "-"
        g = ours[i] if i < len(ours) else None
        # Unsure: the close readings, joined by spaces, the best first.
        unsure = g is not None and " " in g
        if unsure:
            g = g.split()[0]
        ok = oks[i] if product else right(g, std, b)
        if std == "latin1":
            # Counted only where some candidate reads the text right.
            if not any(right(c, std, b) for c in BYTE_PAGES):
                some_right[sub][1] += 1
                continue
        table[row]["zebulo"][0] += ok
        table[row]["zebulo"][1] += 1
        cell = by_page[(row, sub)]
        cell[0] += ok
        cell[1] += 1
        cell[2] += unsure
        cell[3] += ok and not unsure
        cell[4] += not unsure
        table[row]["unsure"][0] += unsure
        table[row]["unsure"][1] += 1
        table[row]["sure"][0] += not unsure
        table[row]["sure"][1] += 1
        if not unsure:
            table[row]["right among sure"][0] += ok
            table[row]["right among sure"][1] += 1
        if std in PEER_NAMEABLE:
            table[row]["zebulo, peer texts"][0] += ok
            table[row]["zebulo, peer texts"][1] += 1
        if not ok:
            wrong[(row, sub, g)] += 1
        if ok_one_letter(std, b) is not None:
            word, letter = ok_one_letter(std, b)
            one_letter[word][letter] += 1
            one_letter_ours[0] += ok
            one_letter_ours[1] += 1
        for p in ("uchardet", "enca"):
            if peers and std in PEER_NAMEABLE:
                c = table[row][p]
                c[0] += peer_right(got[p].get(files[i]), std, b)
                c[1] += 1
    subprocess.run(["rm", "-rf", work])
    print("| texts (%s) | zebulo -auto | sure | unsure | right among sure "
          "| zebulo, peer texts | uchardet | enca |" % ("held out" if PART == "held" else PART))
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for row in ROWS:
        if row not in table:
            continue
        cells = []
        for who in ("zebulo", "sure", "unsure", "right among sure", "zebulo, peer texts",
                    "uchardet", "enca"):
            c = table[row][who]
            cells.append("%.2f%% (%d/%d)" % (100.0 * c[0] / c[1], c[0], c[1]) if c[1] else "-")
        print("| %s | %s |" % (row, " | ".join(cells)))
    print()
    framed_rows = sorted((row, sub) for row, sub in by_page if row.startswith("Polish in a frame"))
    if framed_rows:
        print("| texts in a frame, by page | zebulo -auto | unsure | right among sure |")
        print("|---|---:|---:|---:|")
        for key in framed_rows:
            c = by_page[key]
            print("| %s, %s | %.2f%% (%d/%d) | %.2f%% (%d/%d) | %.2f%% (%d/%d) |" % (
                key[0][len("Polish in a frame, "):], key[1], 100.0 * c[0] / c[1], c[0], c[1],
                100.0 * c[2] / c[1], c[2], c[1], 100.0 * c[3] / max(c[4], 1), c[3], c[4]))
        print()
    print("\"zebulo -auto\" judges the best reading of every text (the first of the close")
    print("ones where -auto is unsure); \"sure\" and \"unsure\" share the texts between them;")
    print("\"right among sure\" judges the sure answers alone.")
    print()
    print("Peers are measured only on the texts of the pages they can name (ISO 8859-2,")
    print("CP1250, CP852, Macintosh Central European, UTF-8, ISO 8859-1, ASCII, random);")
    print("\"zebulo, peer texts\" is zebulo on those same texts.")
    print()
    best = sum(max(c.values()) for c in one_letter.values())
    alltexts = sum(sum(c.values()) for c in one_letter.values())
    if alltexts:
        print("Texts whose only byte above 127 is one letter that another candidate reads as")
        print("another letter: %d; zebulo right on %.2f%%; a guesser that knows the word"
              % (alltexts, 100.0 * one_letter_ours[0] / one_letter_ours[1]))
        print("around the byte and the whole held-out corpus (the ceiling) %.2f%%."
              % (100.0 * best / alltexts))
    print()
    for sub, c in sorted(some_right.items()):
        print("ISO 8859-1 %s texts that no candidate reads right: %d" % (sub, c[1]))
    print()
    print("Wrong guesses of zebulo (texts, kind, guess): count")
    for (row, sub, g), c in wrong.most_common(40):
        print("    %s / %s -> %s: %d" % (row, sub, g, c))


# --- training ---------------------------------------------------------------------


def product_page(std):
    """The code points of bytes 128 to 255 in data/pages/NAME.txt."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "pages",
                        std[1:] + ".txt")
    with open(path, encoding="utf-8") as f:
        return [int(line.split()[1][2:], 16) for line in f
                if line.strip() and not line.startswith("#")]


def train():
    """Writes the guesser's counts to data/frequencies/ (tools/make_data.py makes
    C++ of them): for each one-byte candidate and each language counted, how
    often the character of each byte above 127 occurs on the training text,
    and how often an ASCII letter follows it; and, in Polish, what stands
    around each letter."""
    seen, follow, sizes, chars, words = {}, {}, {}, {}, {}
    around, cases = defaultdict(Counter), defaultdict(Counter)

    def cls(d):
        if not d.isascii():
            return 27
        return ord(d.lower()) - 97 if d.isalpha() else 26

    def kind(d):
        return 0 if d in LETTERS else 1 if is_frame(d) else 2
    high_pairs = Counter()

    def case(d):
        return (1 if d.isupper() else 0) if d.isascii() and d.isalpha() else 2
    for lang in MODEL_LANGS:
        n, f = Counter(), Counter()
        texts = [t for _, t in split(lang)[0]]
        chars[lang] = [sum(len(t) for t in texts), sum(1 for t in texts for c in t if ord(c) < 128)]
        # The ASCII of the language: each pair of ASCII characters in a row,
        # an ASCII letter a to z (either case) or other ASCII (26), but for
        # two of the other ASCII.
        pairs = Counter()
        for t in texts:
            for a, b in zip(t, t[1:]):
                if a.isascii() and b.isascii():
                    x, y = cls(a), cls(b)
                    if x < 26 or y < 26:
                        pairs[x * 27 + y] += 1
        words[lang] = [pairs[k] for k in range(27 * 27)]
        for t in texts:
            for i, c in enumerate(t):
                if ord(c) < 128:
                    continue
                n[c] += 1
                after = t[i + 1] if i + 1 < len(t) else " "
                if after.isascii() and after.isalpha():
                    f[c] += 1
                if lang == "pl" and ord(after) > 127:
                    high_pairs[kind(c) * 3 + kind(after)] += 1
                if lang == "pl":
                    r = LETTERS.index(c) if c in LETTERS else 18
                    before = t[i - 1] if i else " "
                    around[r][cls(before) * 28 + cls(after)] += 1
                    cases[r][case(before) * 3 + case(after)] += 1
        seen[lang], follow[lang], sizes[lang] = n, f, len(texts)
    counted = "Counted by bench/accuracy.py train on the training files of %s." % ", ".join(
        "%s (%d)" % (l, sizes[l]) for l in MODEL_LANGS)
    for name in os.listdir(accuracy.FREQUENCIES):
        if name.endswith(".txt"):
            os.remove(os.path.join(accuracy.FREQUENCIES, name))
    accuracy.write_table("letters", [
        "What -auto weighs every reading by. " + counted,
        "chars: one line per language (%s): all its characters, and those"
        % " ".join(MODEL_LANGS),
        "below 128. In Polish, for each letter in position order (a, c, e, l, n, o, s,",
        "z-dot, z-acute, then the capitals) and then for the other characters above",
        "127, one line each: around: [class before * 28 + class after], a class being",
        "an ASCII letter a to z (either case), other ASCII (26), above 127 (27);",
        "cases: [case before * 3 + case after], 0 small, 1 capital, 2 no ASCII letter.",
        "ascii: one line per language, how often two ASCII characters stand in a row:",
        "[first * 27 + second], an ASCII letter a to z (either case) or other ASCII",
        "(26); two of the other ASCII are not counted.",
        "high_pairs: in Polish, two characters above 127 in a row: [kind of the first",
        "* 3 + kind of the second], a kind being a Polish letter (0), a box-drawing,",
        "block or shade character, U+2500 to U+259F (1), another character (2).",
    ], [("chars", chars[l]) for l in MODEL_LANGS] +
       [("high_pairs", [high_pairs[k] for k in range(9)])] +
       [("ascii", words[l]) for l in MODEL_LANGS] +
       [("around", [around[r][k] for k in range(28 * 28)]) for r in range(19)] +
       [("cases", [cases[r][k] for k in range(9)]) for r in range(19)])
    for std in BYTE_PAGES:
        page = PAGES[std]
        # The counts are by byte; the program reads each byte's character from
        # data/pages/, which must be the page counted here.
        assert product_page(std) == [ord(c) if c else b for b, c in enumerate(page, 128)], std
        accuracy.write_table(std[1:], [
            "How the characters of the page of %s occur. %s" % (std, counted),
            "One line per language (%s) for bytes 128 to 255: seen, how often" % " ".join(MODEL_LANGS),
            "each byte's character (in the page of data/pages/) occurs; before_letter,",
            "how often an ASCII letter follows it.",
        ], [("seen", [seen[l][c] if c else 0 for c in page]) for l in MODEL_LANGS] +
           [("before_letter", [follow[l][c] if c else 0 for c in page]) for l in MODEL_LANGS])

def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "run":
        limit = int(os.environ.get("ZEBULO_CORPUS_LIMIT", "0")) or None
        measure(sys.argv[2], limit, os.environ.get("ZEBULO_ACCURACY_PEERS") != "0")
    elif len(sys.argv) >= 3 and sys.argv[1] == "product":
        limit = int(os.environ.get("ZEBULO_CORPUS_LIMIT", "0")) or None
        measure(sys.argv[2], limit, os.environ.get("ZEBULO_ACCURACY_PEERS") != "0", True)
    elif len(sys.argv) == 2 and sys.argv[1] == "train":
        train()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
