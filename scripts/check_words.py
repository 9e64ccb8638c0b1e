#!/usr/bin/env python3
"""Fails when a sentence the program shows speaks of another system's desktop.

Usage: scripts/check_words.py ROOT    scan the tree at ROOT
       scripts/check_words.py --self-test

Scanned: the string literals of every C and C++ source (adjacent literals
joined, as the compiler joins them; comments skipped), and the whole text of
the resources the program installs and serves (resources/). Reverse-DNS
identifiers of other programs ("com.apple.finder") are not sentences and are
left out. Build folders (build* at the top) are skipped, and no other files
(fixtures' data, scripts) are read.
Prints FILE:LINE: TEXT for each sentence found; status 1 when any."""
import os
import re
import sys
import tempfile

WORDS = re.compile(r"\bMac(?:s|'s|\u2019s)?\b|\bmacOS\b|\bMac ?OS\b|\bOS X\b|\bFinder\b|\bCmd\b|"
                   r"\bSystem (?:Settings|Preferences)\b")
# com.apple.finder, com.microsoft.Powerpoint: names, not words.
IDENTIFIER = re.compile(r"\b[a-z][a-z0-9-]*(?:\.[A-Za-z0-9_-]+){2,}\b")
SOURCES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".mm")
RESOURCES = (".json", ".html", ".htm", ".js", ".css", ".xml", ".in", ".desktop", ".svg", ".txt")
SKIP_DIRS = {".git", "node_modules"}
PREFIXES = ("u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR")


def literals(text):
    """(line, contents) of each run of adjacent string literals."""
    out, run, start = [], [], 0
    i, n, line = 0, len(text), 1

    def flush():
        if run:
            out.append((start, "".join(run)))
            run.clear()

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c.isspace():
            i += 1
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
            continue
        if c == "#" and re.match(r"#\s*include\b", text[i:i + 30]):
            flush()
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        raw = False
        if c.isalnum() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if j < n and text[j] == '"' and word in PREFIXES:
                raw = word.endswith("R")
                i = j
            else:
                # A word; a quote right after a digit is a separator (1'000).
                flush()
                i = j
                if j < n and text[j] == "'" and word[-1].isdigit():
                    i += 1
                continue
        if c == "'":
            flush()
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if text[i] != '"':
            flush()
            i += 1
            continue
        if not run:
            start = line
        i += 1
        if raw:
            k = text.find("(", i)
            delim = ")" + text[i:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j
            run.append(text[k + 1:j])
            line += text.count("\n", i, j)
            i = j + len(delim)
            continue
        j, buf = i, []
        while j < n and text[j] != '"' and text[j] != "\n":
            if text[j] == "\\" and j + 1 < n:
                nxt = text[j + 1]
                buf.append(nxt if nxt in "\"'\\?" else " ")
                j += 2
            else:
                buf.append(text[j])
                j += 1
        run.append("".join(buf))
        i = j + 1
    flush()
    return out


def found(text):
    return WORDS.search(IDENTIFIER.sub(" ", text)) is not None


def scan(root):
    bad = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        top = rel.split(os.sep)[0]
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not (rel == "." and d.startswith("build")))
        for name in sorted(files):
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            if name.endswith(SOURCES):
                text = open(path, encoding="utf-8", errors="replace").read()
                for line, s in literals(text):
                    if found(s):
                        bad.append(f"{shown}:{line}: {s}")
            elif top == "resources" and name.endswith(RESOURCES):
                for k, s in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    if found(s):
                        bad.append(f"{shown}:{k}: {s.strip()}")
    return bad


# Each planted source line and whether the check must report it.
CASES = [
    ('const char* A = "No microphone was found on this Mac.";', True),
    ('const char* B = "Shift- or Cmd-click to open several";', True),
    ('const char* C = "Allow it in System Settings > Privacy";', True),
    ('const char* D = "Not needed on this macOS.";', True),
    ('const char* E = "Show it in the Finder";', True),
    ('const char* F = "split over " "this " "Mac" " literals";', True),
    ('const char* G = "joined over\\n"\n    "a line: this Mac";', True),
    ('const char* H = R"(raw: this Mac)";', True),
    ('const char* I = u8"wide: the Mac\'s disk";', True),
    ('auto J = std::string("escaped \\"Cmd\\"+S");', True),
    ('// A comment about the Mac, macOS, the Finder and Cmd.', False),
    ('/* macOS and the Finder,\n   System Settings */ int x = 1;', False),
    ('const char* K = "com.apple.finder";', False),
    ('const char* L = "Save (Ctrl+S) on this computer";', False),
    ('const char* M = "cmdSave"; char c = \'"\'; int big = 1\'000;', False),
    ('const char* N = "machine, macro, Machine";', False),
    ('#include "platform/core/Finder.h"', False),
]


def self_test():
    with tempfile.TemporaryDirectory(prefix="zq-words-") as root:
        os.makedirs(os.path.join(root, "src"))
        os.makedirs(os.path.join(root, "resources"))
        os.makedirs(os.path.join(root, "build", "debug"))
        expected = []
        for k, (code, bad) in enumerate(CASES):
            name = os.path.join("src", f"case{k:02d}.cpp")
            with open(os.path.join(root, name), "w") as f:
                f.write("\n" + code + "\n")
            if bad:
                expected.append(name)
        with open(os.path.join(root, "resources", "page.html"), "w") as f:
            f.write("<p>Open the sound settings.</p>\n<p>Open System Settings.</p>\n")
        expected.append(os.path.join("resources", "page.html"))
        with open(os.path.join(root, "build", "debug", "made.cpp"), "w") as f:
            f.write('const char* Z = "this Mac";\n')
        got = sorted({b.split(":")[0] for b in scan(root)})
        if got != sorted(expected):
            print("self-test: reported", got, "expected", sorted(expected))
            return 1
    print(f"self-test: {len(CASES) + 2} planted files, the {len(expected)} expected reported")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    bad = scan(argv[1])
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} sentence(s) speak of the Mac: say this computer, Ctrl, and what a Linux user does instead.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
