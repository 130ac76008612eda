#!/usr/bin/env python3
"""Writes the DEP-5 copyright paragraphs of the FFmpeg and OpenCV code built into the lean
build's static libraries, from each Debian source package's own debian/copyright.

Usage: media-copyright.py OUTPUT NAME:SOURCE:BUILD...

A source file counts as built in when a compiler dependency file (*.d) of BUILD names it: the
sources compiled and every header and template they include. Each such file takes the last
Files paragraph of Debian's copyright that matches it, as DEP-5 says; the paragraphs are
written in their order, with only the patterns that matched, under NAME/, followed by the
standalone License paragraphs they refer to.
"""

import fnmatch
import os
import re
import sys


def paragraphs(path):
    """The DEP-5 paragraphs of `path`, each a list of (field, first line, continuation lines)."""
    result, current = [], []
    with open(path, encoding="utf-8") as text:
        for line in text:
            line = line.rstrip("\n")
            if not line.strip():
                if current:
                    result.append(current)
                current = []
            elif line[0] in " \t":
                if current:
                    current[-1][2].append(line)
            elif ":" in line:
                field, value = line.split(":", 1)
                current.append((field, value.strip(), []))
    if current:
        result.append(current)
    return result


def field(paragraph, name):
    for key, first, rest in paragraph:
        if key.lower() == name.lower():
            return first, rest
    return None


def license_names(expression):
    names = re.split(r"\s+(?:and|or)\s+|,|\(|\)|\s+with\s+\S+\s+exception", expression, flags=re.I)
    return [name.strip() for name in names if name.strip()]


def built_files(source, build):
    """The files of `source` named by the dependency files under `build`, relative to it."""
    source = os.path.realpath(source)
    found = set()
    for folder, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".d"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as text:
                content = text.read().replace("\\\n", " ")
            for rule in content.splitlines():
                if ":" not in rule:
                    continue
                for item in rule.split(":", 1)[1].split():
                    path = item if os.path.isabs(item) else os.path.join(build, item)
                    path = os.path.realpath(path)
                    if path.startswith(source + os.sep) and os.path.isfile(path):
                        found.add(os.path.relpath(path, source))
    return found


def main():
    output, packages = sys.argv[1], sys.argv[2:]
    files_out, licenses_out, texts = [], [], {}
    for package in packages:
        name, source, build = package.split(":")
        dep5 = paragraphs(os.path.join(source, "debian", "copyright"))
        files_paragraphs = [p for p in dep5 if field(p, "Files")]
        standalone = {}
        for p in dep5:
            if not field(p, "Files") and field(p, "License"):
                first, rest = field(p, "License")
                standalone[first.lower()] = (first, rest)
        used = sorted(built_files(source, build))
        if not used:
            sys.exit(f"no built files of {name} found under {build}")
        matched = [set() for _ in files_paragraphs]
        for path in used:
            if path.startswith("debian/"):
                continue
            winner = None
            for index, p in enumerate(files_paragraphs):
                first, rest = field(p, "Files")
                for pattern in (first + " " + " ".join(rest)).split():
                    if fnmatch.fnmatchcase(path, pattern):
                        winner = (index, pattern)
            if winner is None:
                sys.exit(f"{name}/{path}: no Files paragraph of debian/copyright matches")
            matched[winner[0]].add(winner[1])
        renamed = {}
        for p, patterns in zip(files_paragraphs, matched):
            if not patterns:
                continue
            expression, inline = field(p, "License")
            for short in license_names(expression):
                key = short.lower()
                if inline and len(license_names(expression)) == 1:
                    continue
                if key not in standalone:
                    sys.exit(f"{name}: no License paragraph for {short}")
                text = " ".join(" ".join(standalone[key][1]).split())
                if key in texts and texts[key] != text:
                    # The same name with other words in the other package's copyright.
                    renamed[short] = f"{short}~{name}"
                    key = renamed[short].lower()
                if key not in texts:
                    texts[key] = text
                    licenses_out.append([("License", renamed.get(short, short), standalone[short.lower()][1])])
            for old, new in renamed.items():
                expression = re.sub(rf"(?<![\w.+-]){re.escape(old)}(?![\w.+-])", new, expression)
            ordered = [pattern for pattern in (field(p, "Files")[0] + " " + " ".join(field(p, "Files")[1])).split() if pattern in patterns]
            out = [("Files", "", [f" {name}/{pattern}" for pattern in ordered])]
            for key, first, rest in p:
                if key.lower() == "files":
                    continue
                out.append((key, expression if key.lower() == "license" else first, rest))
            files_out.append(out)
    with open(output, "w", encoding="utf-8") as text:
        for paragraph in files_out + licenses_out:
            for key, first, rest in paragraph:
                text.write(f"{key}:{' ' + first if first else ''}\n")
                for line in rest:
                    text.write(line + "\n")
            text.write("\n")


if __name__ == "__main__":
    main()
