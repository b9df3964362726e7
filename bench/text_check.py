#!/usr/bin/python3
"""Whether -auto tells text from binaries: false alarms on real texts, and the
binaries it refuses, both counted on what this machine has installed.

    bench/text_check.py ZEBULO TEXT_CHECK OUTDIR

ZEBULO is the built program, TEXT_CHECK the bench tool of that name
(bench/text_check.cpp, built with -DZEBULO_BENCHMARKS=ON). OUTDIR gets the
lists the counts are made on (binaries.list, scripts.list, pages.list,
catalogues.list) and every false alarm and every binary let through
(alarms.tsv, let_through.tsv); a Markdown summary goes to standard output.

Texts, each whole:
  - the manual pages of every language under /usr/share/man (all of them but
    the thousands made from one template, gcloud*, of which 200), in three
    forms: the troff source as it is, rendered by man with overstrike (BS),
    rendered by groff with ESC sequences (GROFF_SGR=1);
  - the message catalogues of /usr/share/locale as .po text (msgunfmt of each
    .mo) and any .po file installed;
  - each of those made in every standard (UTF-8, ISO 8859-2, CP1250, CP852,
    Mazovia, FIDO Mazovia, Macintosh, AmigaPL, Kurier, ASCII), as
    bench/corpus.py makes texts in a page: the characters the page holds
    kept, the rest transliterated;
  - the same with FidoNet kludge lines, FF page breaks, ESC printer codes,
    overstrike, CR LF line ends and Ctrl-Z (inside and at the end) put in;
  - the shell, Python and other scripts (#!) under /usr/bin and /usr/share, as
    they are and with those controls put in.
These go through TEXT_CHECK (the check the program runs, in the same pieces);
the scripts, and one in 25 of the other texts written to files, also through
`ZEBULO FILE -auto` (a refusal is exit status 5).

Binaries: the ELF files under /usr/bin and /usr/lib, and the .gz, .png, .mo
and font files (.ttf .otf .ttc .pfb .pcf .pcf.gz .woff .woff2) under /usr;
each through `ZEBULO FILE -auto` and through TEXT_CHECK.
"""

import gzip
import hashlib
import multiprocessing
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accuracy  # noqa: E402  (the troff stripper)
import corpus  # noqa: E402  (the pages of the standards and how texts are made in them)

STANDARDS = ["-utf8"] + corpus.BYTE_PAGES + ["-bez"]
ZEBULO = TEXT_CHECK = OUTDIR = None


# --- texts -------------------------------------------------------------------

_tables = {}


def table_for(std, chars):
    """str.translate table into the page's bytes (as latin-1 characters)."""
    rev, charset = corpus.encoder(std) if std != "-bez" else ({}, "ASCII")
    t = _tables.setdefault(std, {})
    todo = sorted(c for c in chars if ord(c) not in t)
    if todo:
        missing = [c for c in todo if c not in rev]
        tr = corpus.translit(missing, charset) if missing else {}
        rest = sorted({d for v in tr.values() for d in v if ord(d) > 127 and d not in rev})
        ascii_of = corpus.translit(rest, "ASCII") if rest else {}
        for c in todo:
            if c in rev:
                t[ord(c)] = chr(rev[c])
                continue
            out = ""
            for d in tr.get(c, "?"):
                if ord(d) < 128:
                    out += d
                elif d in rev:
                    out += chr(rev[d])
                else:
                    out += "".join(x if ord(x) < 128 else "?" for x in ascii_of.get(d, "?"))
            t[ord(c)] = out
    return t


def made_in(text, std):
    if std == "-utf8":
        return text.encode("utf-8")
    chars = {c for c in text if ord(c) > 127}
    return text.translate(table_for(std, chars)).encode("latin-1", "replace")


def put_in(text, seed):
    """The text with what old texts hold: kludge lines, printer codes, page
    breaks, overstrike, CR LF and Ctrl-Z."""
    rnd = random.Random(seed)
    lines = text.split("\n")
    out = ["\x01MSGID: 2:480/%d %08x" % (rnd.randrange(1000), rnd.getrandbits(32)),
           "\x01PID: GoldED+ 1.1.5", "\x01CHRS: LATIN-2 2", "\x1bE\x1b(s3B" + (lines[0] if lines else "")]
    for i, line in enumerate(lines[1:], 1):
        words = line.split(" ")
        if words and words[0] and rnd.random() < 0.2:  # bold and underlined by overstrike
            w = words[0]
            words[0] = "".join(c + "\b" + c for c in w) if rnd.random() < 0.5 else \
                "".join("_\b" + c for c in w)
        line = " ".join(words)
        if rnd.random() < 0.05:
            line = "\x1b(s3B" + line + "\x1b(s0B"
        if i % 60 == 0:
            line = "\f" + line
        if rnd.random() < 0.01:
            line += "\x1a"
        out.append(line)
    out.append("\x01Via 2:480/100 @20270102.120000")
    return "\r\n".join(out) + "\r\n\x1a"


# The files of the other converters (the peers whose times are compared) are
# left out of every list: nothing of theirs is read.
PEERS = ("dos2unix", "unix2dos", "mac2unix", "unix2mac", "enca", "enconv", "uchardet")


def foreign(p):
    return any(name in os.path.basename(p) for name in PEERS)


def man_page_paths():
    paths = []
    gcloud = []
    for d, _, files in sorted(os.walk("/usr/share/man")):
        for f in sorted(files):
            p = os.path.join(d, f)
            if not f.endswith(".gz") or os.path.islink(p) or foreign(p):
                continue
            (gcloud if f.startswith("gcloud") else paths).append(p)
    gcloud.sort(key=lambda p: hashlib.sha1(p.encode()).digest())
    return paths + gcloud[:200]


def render(path, sgr):
    env = dict(os.environ, MAN_KEEP_FORMATTING="1", MANWIDTH="80", LC_ALL="C.UTF-8")
    if sgr:
        env["GROFF_SGR"] = "1"
    r = subprocess.run(["man", "-l", "-P", "cat", path], capture_output=True, env=env,
                       timeout=120)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def page_forms(path):
    """(form, text) of one manual page."""
    src = gzip.open(path).read().decode("utf-8", "replace")
    if src.lstrip().startswith(".so "):
        return []
    forms = [("troff", src)]
    for name, sgr in (("rendered, BS", False), ("rendered, ESC", True)):
        t = render(path, sgr)
        if t and t.strip():
            forms.append((name, t))
    plain = accuracy.strip_troff(src)
    forms.append(("controls put in", put_in(plain, path)))
    return forms


def catalogue_forms(path):
    if path.endswith(".po"):
        text = open(path, "rb").read().decode("utf-8", "replace")
    else:
        r = subprocess.run(["msgunfmt", path], capture_output=True, timeout=60)
        if r.returncode != 0:
            return []
        text = r.stdout.decode("utf-8", "replace")
    return [("catalogue", text), ("catalogue, controls put in", put_in(text, path))]


def check_records(records):
    """TEXT_CHECK's line for each byte string."""
    blob = b"".join(struct.pack("<Q", len(r)) + r for r in records)
    r = subprocess.run([TEXT_CHECK, "records"], input=blob, capture_output=True, check=True)
    return r.stdout.decode().splitlines()


def one_source(job):
    """Every form of one source in every standard through the check; a few
    written to files for the program. Gives (kind, form, std, result line,
    sample file or None) per text."""
    kind, path, sample_dir = job
    try:
        forms = page_forms(path) if kind == "page" else catalogue_forms(path)
    except Exception as e:  # a page that does not decode or render
        return [(kind, "skipped", "-", "error " + str(e), path)]
    texts, keys = [], []
    for form, text in forms:
        for std in STANDARDS:
            texts.append(made_in(text, std))
            keys.append((form, std))
    out = []
    lines = check_records(texts)
    for k, ((form, std), data, line) in enumerate(zip(keys, texts, lines)):
        sample = None
        h = hashlib.sha1((path + form + std).encode()).digest()
        if h[0] % 25 == 0:
            sample = os.path.join(sample_dir, h.hex()[:16] + ".txt")
            with open(sample, "wb") as f:
                f.write(data)
        out.append((kind, form, std, line, path, sample, len(data)))
    return out


def scripts():
    found = []
    for root in ("/usr/bin", "/usr/share"):
        for d, _, files in os.walk(root):
            for f in files:
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p) or foreign(p):
                    continue
                try:
                    with open(p, "rb") as r:
                        if r.read(2) != b"#!":
                            continue
                    if os.path.getsize(p) > 64 << 20:
                        continue
                except OSError:
                    continue
                found.append(p)
    return sorted(found)


# --- binaries ----------------------------------------------------------------

FONT = (".ttf", ".otf", ".ttc", ".pfb", ".pcf", ".pcf.gz", ".woff", ".woff2")


def binaries():
    kinds = defaultdict(list)
    for root in ("/usr/bin", "/usr/lib"):
        for d, _, files in os.walk(root):
            for f in files:
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p) or foreign(p):
                    continue
                try:
                    with open(p, "rb") as r:
                        if r.read(4) == b"\x7fELF":
                            kinds["ELF"].append(p)
                except OSError:
                    pass
    for d, _, files in os.walk("/usr"):
        for f in files:
            p = os.path.join(d, f)
            if os.path.islink(p) or not os.path.isfile(p) or foreign(p):
                continue
            low = f.lower()
            if low.endswith(FONT):
                kinds["font"].append(p)
            elif low.endswith(".gz"):
                kinds[".gz"].append(p)
            elif low.endswith(".png"):
                kinds[".png"].append(p)
            elif low.endswith(".mo"):
                kinds[".mo"].append(p)
    # An empty file is no binary (nor text): left out, and counted.
    empty = Counter()
    for k, v in kinds.items():
        empty[k] = sum(os.path.getsize(p) == 0 for p in set(v))
    return {k: sorted(p for p in set(v) if os.path.getsize(p) > 0) for k, v in kinds.items()}, empty


def program_statuses(paths):
    """ZEBULO FILE -auto's exit status for each file, in parallel."""
    script = 'for f; do "$0" "$f" -auto >/dev/null 2>&1; printf "%s\\t%s\\0" $? "$f"; done'
    r = subprocess.run(["xargs", "-0", "-n", "64", "-P", "6", "bash", "-c", script, ZEBULO],
                       input=b"".join(p.encode() + b"\0" for p in paths), capture_output=True)
    got = {}
    for rec in r.stdout.split(b"\0"):
        if rec:
            status, name = rec.split(b"\t", 1)
            got[name.decode()] = int(status)
    return got


def tool_lines(paths):
    r = subprocess.run([TEXT_CHECK, "files"], input=b"".join(p.encode() + b"\0" for p in paths),
                       capture_output=True, check=True)
    got = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        fields = line.split("\t", 4)
        if len(fields) == 5:
            got[fields[4]] = fields
    return got


def write_list(name, paths):
    with open(os.path.join(OUTDIR, name), "w") as f:
        f.writelines(p + "\n" for p in paths)


def main():
    global ZEBULO, TEXT_CHECK, OUTDIR
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ZEBULO, TEXT_CHECK, OUTDIR = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(OUTDIR, exist_ok=True)
    alarms = open(os.path.join(OUTDIR, "alarms.tsv"), "w")

    # Binaries.
    kinds, empty = binaries()
    every = sorted({p for v in kinds.values() for p in v})
    write_list("binaries.list", every)
    statuses = program_statuses(every)
    checked = tool_lines(every)
    print("## Binaries refused\n")
    print("| kind | files | refused by `zebulo FILE -auto` (status 5) | by the check alone | "
          "decided by a NUL | by strays |")
    print("|---|---:|---:|---:|---:|---:|")
    through = open(os.path.join(OUTDIR, "let_through.tsv"), "w")
    total = Counter()
    for kind in ("ELF", ".gz", ".png", ".mo", "font"):
        paths = kinds.get(kind, [])
        n = len(paths)
        prog = sum(statuses.get(p) == 5 for p in paths)
        tool = sum(checked.get(p, ["?"])[0] == "not" for p in paths)
        nul = sum(checked.get(p, ["?"])[0] == "not" and checked.get(p, ["?"] * 3)[2] == "00" for p in paths)
        for p in paths:
            if statuses.get(p) != 5:
                through.write("%s\t%s\t%s\t%d\n" % (kind, statuses.get(p), p,
                                                    os.path.getsize(p)))
        print("| %s | %d | %d (%.2f%%) | %d | %d | %d |" % (kind, n, prog, 100.0 * prog / max(n, 1),
                                                       tool, nul, tool - nul))
        total.update(files=n, prog=prog, tool=tool)
    print("| all (each file once) | %d | %d (%.2f%%) | %d | | |" % (
        len(every), sum(statuses.get(p) == 5 for p in every),
        100.0 * sum(statuses.get(p) == 5 for p in every) / max(len(every), 1),
        sum(checked.get(p, ["?"])[0] == "not" for p in every)))
    # The stray controls alone: the same files with every NUL taken out (their
    # first 4 MiB), through the check.
    print("\nThe same with every NUL taken out (the first 4 MiB of each), through the check:\n")
    print("| kind | files | refused (by strays) |")
    print("|---|---:|---:|")
    for kind in ("ELF", ".gz", ".png", ".mo", "font"):
        paths = kinds.get(kind, [])
        refused = 0
        for at in range(0, len(paths), 256):
            batch = []
            for p in paths[at:at + 256]:
                with open(p, "rb") as f:
                    batch.append(f.read(4 << 20).replace(b"\0", b""))
            refused += sum(not line.startswith("text") for line in check_records(batch))
        print("| %s | %d | %d (%.2f%%) |" % (kind, len(paths), refused,
                                             100.0 * refused / max(len(paths), 1)))
    print("\nLeft out, empty: %s.\n" % (", ".join("%d %s" % (n, k) for k, n in sorted(empty.items())
                                                if n) or "none"))
    through.close()

    # Scripts, as they are and with the controls put in.
    script_paths = scripts()
    write_list("scripts.list", script_paths)
    statuses = program_statuses(script_paths)
    checked = tool_lines(script_paths)
    prog_alarms = [p for p in script_paths if statuses.get(p) == 5]
    tool_alarms = [p for p in script_paths if checked.get(p, ["?"])[0] == "not"]
    for p in tool_alarms:
        alarms.write("script\tas is\t-\t%s\t%s\n" % ("\t".join(checked[p][:4]), p))
    put = []
    for p in script_paths:
        with open(p, "rb") as f:
            put.append(put_in(f.read().decode("latin-1"), p).encode("latin-1"))
    put_lines = check_records(put)
    put_alarms = [p for p, line in zip(script_paths, put_lines) if not line.startswith("text")]
    for p, line in zip(script_paths, put_lines):
        if not line.startswith("text"):
            alarms.write("script\tcontrols put in\t-\t%s\t%s\n" % (line, p))

    # Manual pages and catalogues, in every form and standard.
    pages = man_page_paths()
    write_list("pages.list", pages)
    cats = sorted(os.path.join(d, f) for d, _, fs in os.walk("/usr/share/locale") for f in fs
                  if f.endswith(".mo") and not foreign(f))
    cats += sorted(os.path.join(d, f) for root in ("/usr/share", "/usr/lib")
                   for d, _, fs in os.walk(root) for f in fs if f.endswith(".po") and not foreign(f))
    write_list("catalogues.list", cats)
    sample_dir = tempfile.mkdtemp(prefix="text_check.", dir=OUTDIR)
    jobs = [("page", p, sample_dir) for p in pages] + [("catalogue", p, sample_dir) for p in cats]
    results = []
    with multiprocessing.Pool(8) as pool:
        for r in pool.imap_unordered(one_source, jobs, chunksize=4):
            results.extend(r)
    by_form = defaultdict(Counter)
    samples = []
    skipped = 0
    for kind, form, std, line, path, *rest in results:
        if form == "skipped":
            skipped += 1
            continue
        sample, size = rest
        by_form[(kind, form)].update(texts=1, bytes=size, alarms=not line.startswith("text"))
        by_form[(kind, "every standard: " + std)].update(texts=1, bytes=size,
                                                          alarms=not line.startswith("text"))
        if not line.startswith("text"):
            alarms.write("%s\t%s\t%s\t%s\t%s\n" % (kind, form, std, line, path))
        if sample:
            samples.append(sample)
    sample_statuses = program_statuses(samples)
    sample_alarms = sum(s == 5 for s in sample_statuses.values())
    for s in samples:
        os.unlink(s)
    os.rmdir(sample_dir)
    alarms.close()

    print("## False alarms on texts\n")
    print("| texts | count | MB | not text (false alarms) |")
    print("|---|---:|---:|---:|")
    for key in sorted(by_form, key=lambda k: (k[0], k[1].startswith("every"), k[1])):
        c = by_form[key]
        what = key[1] + (" (all forms)" if key[1].startswith("every") else
                         " (in the %d standards)" % len(STANDARDS))
        print("| %s: %s | %d | %.1f | %d |" % (key[0] + "s", what, c["texts"], c["bytes"] / 1e6,
                                              c["alarms"]))
    print("| scripts as they are (check) | %d | | %d |" % (len(script_paths), len(tool_alarms)))
    print("| scripts as they are (`zebulo FILE -auto`) | %d | | %d |" % (len(script_paths),
                                                                         len(prog_alarms)))
    print("| scripts, controls put in | %d | | %d |" % (len(script_paths), len(put_alarms)))
    print("| sample of the texts above, written out (`zebulo FILE -auto`) | %d | | %d |" % (
        len(samples), sample_alarms))
    print("\n%d pages, %d catalogues; %d sources skipped (did not read or render)." % (
        len(pages), len(cats), skipped))


if __name__ == "__main__":
    main()
