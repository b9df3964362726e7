#!/usr/bin/python3
"""Mixed texts under -auto, on the held-out texts of bench/corpus.py.

    bench/parts.py same ZEBULO ZEBULO_OFF   # every held-out text in one standard:
                                            # the report and `-auto -utf8` of a
                                            # build against the same build made
                                            # with -DZEBULO_PARTS=OFF
    bench/parts.py mixed ZEBULO             # the goals: UTF-8 texts with lines of
                                            # one page pasted in or appended, and
                                            # texts of two standards by paragraphs

The held-out Polish pages are those of bench/corpus.py's split; each is made
into each standard by corpus.py (its pages and iconv), and the expected
output of a mixed text is made here the same way: each part written in UTF-8
where it came from UTF-8 and made into the destination's page otherwise,
never by the program. ZEBULO_CORPUS_CACHE (a file) keeps the texts of
`same` between runs; ZEBULO_PARTS_JOBS sets the parallel runs (default 4).
"""

import os
import random
import subprocess
import sys
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

JOBS = int(os.environ.get("ZEBULO_PARTS_JOBS", "4"))


def run(cmd):
    r = subprocess.run(cmd, capture_output=True)
    return r.returncode, r.stdout


def texts():
    cache = os.environ.get("ZEBULO_CORPUS_CACHE")
    if cache and os.path.exists(cache):
        import pickle
        with open(cache, "rb") as r:
            return pickle.load(r)
    got = corpus.corpora()
    if cache:
        import pickle
        with open(cache, "wb") as w:
            pickle.dump(got, w)
    return got


def same(on, off):
    """Counts the single-standard texts on which both builds agree."""
    work = tempfile.mkdtemp(prefix="zebulo-parts.")
    jobs = []
    for i, (row, sub, std, data) in enumerate(texts()):
        if std == "random":
            continue  # no standard at all
        f = os.path.join(work, "t%d" % i)
        with open(f, "wb") as w:
            w.write(data)
        jobs.append((row, f))

    def one(job):
        row, f = job
        a = [run([z, f, "-auto"]) for z in (on, off)]
        b = [run([z, f, "/dev/stdout", "-auto", "-utf8"]) for z in (on, off)]
        c = [run([z, f, "/dev/stdout", "-auto", "-win"]) for z in (on, off)]
        return row, f, a[0] == a[1], b[0] == b[1] and c[0] == c[1]
    with ThreadPoolExecutor(JOBS) as pool:
        got = list(pool.map(one, jobs, chunksize=32))
    rows = Counter()
    differ = []
    for row, f, report, output in got:
        rows[row] += 1
        if not (report and output):
            differ.append((row, f, report, output))
    print("single-standard texts: %d; the same report and output (-auto -utf8, -auto -win): %d"
          % (len(got), len(got) - len(differ)))
    for row, f, report, output in differ[:40]:
        print("    differs: %s %s (report %s, output %s)" % (row, f, report, output))
    if not differ:
        subprocess.run(["rm", "-rf", work])


# --- mixed texts -----------------------------------------------------------------

def held_pages():
    _, pl = corpus.split("pl")
    return [t for _, t in pl]


def letters_in(text):
    return corpus.letters_in(text)


def encode(text, std):
    return text.encode() if std == "-utf8" else corpus.make_in([text], std)[0]


def expected_utf8(parts):
    """The UTF-8 of parts [(text, std)]: each part's bytes read through its own
    page (UTF-8 parts as they are)."""
    return "".join(corpus.decode(encode(t, s), s) for t, s in parts).encode()


def expected_named(zebulo, parts, dest, work):
    """Into a byte standard: each part converted by the program from its true
    standard, named (so that only the splitting is judged)."""
    out = b""
    for t, s in parts:
        with tempfile.NamedTemporaryFile(dir=work) as f:
            f.write(encode(t, s))
            f.flush()
            status, got = run([zebulo, f.name, "/dev/stdout", s, dest])
            if status not in (0, 4):
                return None
            out += got
    return out


def lines_of(text):
    return text.splitlines(keepends=True)


def pasted_cases(rnd, pages, n):
    """UTF-8 pages with 1 to 20 lines of one page pasted in or appended, the
    pasted lines holding 5 letters or more in all."""
    cases = []
    stds = corpus.BYTE_PAGES
    while len(cases) < n:
        page = rnd.choice(pages)
        lines = lines_of(page)
        donor = [l for l in lines_of(rnd.choice(pages)) if l.strip()]
        k = rnd.randint(1, 20)
        if len(donor) < k or len(lines) < 5:
            continue
        start = rnd.randrange(len(donor) - k + 1)
        pasted = donor[start:start + k]
        if letters_in("".join(pasted)) < 5:
            continue
        std = rnd.choice(stds)
        at = len(lines) if rnd.random() < 0.5 else rnd.randrange(len(lines))
        parts = [("".join(lines[:at]), "-utf8")] + [(l, std) for l in pasted] + \
            [("".join(lines[at:]), "-utf8")]
        cases.append(("pasted %s" % std, parts))
    return cases


def paragraph_cases(rnd, pages, n, most=None):
    """Texts of two or three standards by paragraphs of 20 letters or more (and
    fewer than `most`)."""
    cases = []
    stds = corpus.CANDIDATES
    paras = [p for page in pages for p in corpus.paragraphs(page)
             if 20 <= letters_in(p) and (most is None or letters_in(p) < most)]
    while len(cases) < n:
        chosen = rnd.sample(stds, rnd.choice([2, 3]))
        if len(cases) % 2 == 0:  # every other text: UTF-8 and one one-byte standard
            chosen = ["-utf8", rnd.choice(corpus.BYTE_PAGES)]
        parts = []
        for k in range(rnd.randint(len(chosen), 8)):
            std = chosen[k % len(chosen)] if k < len(chosen) else rnd.choice(chosen)
            parts.append((rnd.choice(paras) + "\n", std))
        cases.append(("paragraphs %s" % "+".join(sorted(chosen, key=lambda s: s != "-utf8")),
                      parts))
    return cases


def mixed(zebulo):
    rnd = random.Random(28)
    pages = held_pages()
    n = int(os.environ.get("ZEBULO_PARTS_CASES", "500"))
    work = tempfile.mkdtemp(prefix="zebulo-mixed.")
    groups = [("UTF-8 with lines of one page pasted in or appended", pasted_cases(rnd, pages, n)),
              ("two or three standards by paragraphs of 20 letters or more",
               paragraph_cases(rnd, pages, n)),
              ("two or three standards by paragraphs of 20 to 39 letters",
               paragraph_cases(rnd, pages, n, 40))]
    for title, cases in groups:
        def one(job):
            i, (kind, parts) = job
            f = os.path.join(work, "%s%d" % (title[:3], i))
            with open(f, "wb") as w:
                w.write(b"".join(encode(t, s) for t, s in parts))
            out = {}
            for dest in ("-utf8", "-win"):
                status, got = run([zebulo, f, "/dev/stdout", "-auto", dest])
                want = expected_utf8(parts) if dest == "-utf8" else \
                    expected_named(zebulo, parts, dest, work)
                out[dest] = status in (0, 4) and got == want
            return kind, out
        with ThreadPoolExecutor(JOBS) as pool:
            got = list(pool.map(one, enumerate(cases), chunksize=16))
        print("%s: %d texts" % (title, len(got)))
        for dest in ("-utf8", "-win"):
            right = sum(1 for _, o in got if o[dest])
            print("    -auto %s: byte-exact %d (%.2f%%)" % (dest, right, 100.0 * right / len(got)))
        with_utf8 = [(k, o) for k, o in got if k.split()[-1].split("+")[0] == "-utf8"
                     and k.count("+") == 1]
        if title.startswith("two") and with_utf8:
            right = sum(1 for _, o in with_utf8 if o["-utf8"])
            print("    of them UTF-8 with one one-byte standard: %d, into -utf8 byte-exact %d"
                  " (%.2f%%)" % (len(with_utf8), right, 100.0 * right / len(with_utf8)))
        wrong = Counter(k for k, o in got if not o["-utf8"])
        for k, c in wrong.most_common(12):
            print("    wrong into -utf8: %s: %d" % (k, c))
    subprocess.run(["rm", "-rf", work])


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "same":
        same(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "mixed":
        mixed(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
