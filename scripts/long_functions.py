#!/usr/bin/env python3
"""Lists the functions of C++ files longer than N lines.

Usage: scripts/long_functions.py N FILE...

A function is a brace block opened at namespace or class level by a line
that is not a namespace, class, struct, union or enum; braces in strings,
characters and line comments are ignored."""
import re, sys
N = int(sys.argv[1]); files = sys.argv[2:]
for f in files:
    lines = open(f, encoding='utf-8', errors='replace').read().split('\n')
    depth = 0; start = None; ns = 0; head = ''
    for i, ln in enumerate(lines):
        code = re.sub(r'//.*', '', re.sub(r'"(\\.|[^"\\])*"', '""', re.sub(r"'(\\.|[^'\\])'", "''", ln)))
        for ch in code:
            if ch == '{':
                if depth == ns and start is None:
                    if re.match(r'\s*(namespace\b|extern "C")', ln) or re.match(r'^\s*(inline\s+)?namespace', ln):
                        ns += 1
                    elif re.search(r'^\s*(struct|class|union|enum)\b', ln) and not re.search(r'\)\s*(const)?\s*(override)?\s*\{', ln):
                        ns += 1
                    else:
                        start = i; head = ln.strip()
                depth += 1
            elif ch == '}':
                depth -= 1
                if start is not None and depth == ns:
                    n = i - start + 1
                    if n > N: print(f"{f}:{start+1}: {n} lines: {head[:90]}")
                    start = None
                elif depth < ns:
                    ns = depth
