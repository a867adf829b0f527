#!/usr/bin/env python3
"""Builds the included abbreviation sets (data/sets/*.kvo) from the lists in data/sets/src/.

Each list is plain tab-separated text, one entry a line: abbreviation, replacement, and
optionally a description and options ("c=0 t=3 r=1": case mode, trigger mode, within a
word). Lines starting with "#" and empty lines are skipped. Every set is one library file
whose root folder carries the set's name. The output is reproducible byte for byte.

Usage: make_sets.py [REPO_DIR]
"""

import pathlib
import sys

# Files of the same set should keep their time stamps between runs: a fixed date.
STAMP = "010f07e9090000"
CASE_SENSITIVE = 0
CASE_ADAPT = 2
TRIGGER_WORD_END = 5

SETS = [
    # name, source list, description for an entry that has none, case mode for an entry
    # that sets none
    ("Typo AutoCorrections", "typos.tsv", lambda abbr, repl: f"Typo fix: {repl}", CASE_ADAPT),
    # Medical abbreviations are often written as capitals on purpose ("CBC", "MRI"): only
    # the lower-case form expands, so typing the capitals keeps them.
    ("Medical Transcription", "medical.tsv", lambda abbr, repl: repl[:1].upper() + repl[1:],
     CASE_SENSITIVE),
    ("TidBITSAutoCorrect", "tidbits.tsv", lambda abbr, repl: repl, CASE_ADAPT),
]


def escape(text):
    """The library file's escaping of attribute text."""
    for old, new in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ("\r\n", "&#10;"),
                     ("\n", "&#10;"), ("\r", "&#10;"), ("\t", "&#9;"), ('"', "&quot;"),
                     ("\x1b", "&#33;")):
        text = text.replace(old, new)
    return text


def read_list(path, describe, case_mode):
    entries = []
    seen = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        cols = line.split("\t")
        where = f"{path.name}:{number}"
        if len(cols) < 2 or len(cols) > 4 or not cols[0] or not cols[1]:
            sys.exit(f"{where}: expected abbreviation, replacement[, description[, options]]")
        abbr, repl = cols[0], cols[1]
        desc = cols[2] if len(cols) > 2 and cols[2] else describe(abbr, repl)
        opts = {"c": case_mode, "t": TRIGGER_WORD_END, "r": 0}
        for opt in (cols[3].split() if len(cols) > 3 else []):
            key, _, value = opt.partition("=")
            if key not in opts or not value.isdigit():
                sys.exit(f"{where}: unknown option {opt!r}")
            opts[key] = int(value)
        if abbr == repl:
            sys.exit(f"{where}: {abbr!r} replaces itself")
        # An entry that ignores case matches whatever case is typed: compare it folded.
        for other_abbr, other_case, other_where in seen:
            both_exact = opts["c"] == 0 and other_case == 0
            same = abbr == other_abbr if both_exact else abbr.lower() == other_abbr.lower()
            if same:
                sys.exit(f"{where}: {abbr!r} repeats the entry of {other_where}")
        seen.append((abbr, opts["c"], where))
        entries.append((abbr, repl, desc, opts))
    return entries


def write_set(name, entries, out):
    parts = [f'<Quillo n="{escape(name)}" t="0" d="0" w="0" m="1">']
    # The reader puts each abbreviation in front of those before it: write the list
    # backwards so that it loads in the order of the source.
    for abbr, repl, desc, opts in reversed(entries):
        parts.append(
            f'<a a="{escape(abbr.replace("|", "||"))}" d="{escape(desc)}" e="{escape(repl)}" '
            f'c="{opts["c"]}" t="{opts["t"]}" r="{opts["r"]}" x="{STAMP}" y="{STAMP}"/>')
    parts.append("</Quillo>")
    out.write_text("".join(parts), encoding="utf-8")


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    sets_dir = repo / "data" / "sets"
    for name, source, describe, case_mode in SETS:
        entries = read_list(sets_dir / "src" / source, describe, case_mode)
        write_set(name, entries, sets_dir / f"{name}.kvo")
        print(f"{name}: {len(entries)} entries")


if __name__ == "__main__":
    main()
