#!/usr/bin/python3
"""Every distinct checker report of one sanitize run, once.

    reports.py <repo> <log folder>

Reads the files the checkers wrote (report.<program>.<pid>), splits them into
reports (an address error, each leak of a leak report, an undefined-behaviour
finding, a thread-checker warning), and prints each kind of report once: the
first one in full (its stacks cut to the frames that say where), then how many
times and in which programs it came. Two reports are the same when they say the
same thing at the same places, whatever the addresses, threads and sizes.
Exit status 1 when there was any report.
"""

import collections
import os
import re
import sys

FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+ in (.*?)(?: (/\S+|\(\S+\)))?$")
FRAME_NO_FUNC = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+\s+\((\S+)\)$")
# The thread checker's: function, file (or <null>), (module+offset).
TSAN_FRAME = re.compile(r"^\s*#(\d+) (.*) (\S+) \(([^()]+?)\+0x[0-9a-f]+\)$")
ASAN_START = re.compile(r"^==(?:[^=\s]+==)?\d+==ERROR: AddressSanitizer: (\S+)")
LSAN_START = re.compile(r"^==(?:[^=\s]+==)?\d+==ERROR: LeakSanitizer")
LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
UBSAN = re.compile(r"^(\S+?):(\d+):(\d+): runtime error: (.*)$")
TSAN_START = re.compile(r"^WARNING: ThreadSanitizer: (.*?) \(pid=\d+\)")
TSAN_ORIGIN = re.compile(r"^\s+(Location is|Mutex M\d+ .*created at|Thread T\d+ .*created by|Mutex M\d+ is already destroyed)")
TSAN_END = re.compile(r"^SUMMARY: ThreadSanitizer: ")
# Frames of the checkers' own runtimes and of the allocator say nothing of where.
RUNTIME = re.compile(r"(__interceptor_|__asan_|__tsan_|__ubsan_|__lsan_|__sanitizer|operator new|operator delete|"
                     r"^malloc$|^calloc$|^realloc$|^free$|^posix_memalign|^aligned_alloc)")
GLIBC_SOURCE = re.compile(r"^(\.\./)*(nptl|sysdeps|csu|stdlib|libio|string|misc|elf|posix|malloc)/")
LIBRARY = re.compile(r"\((/\S+/)?(lib[^/\s]+?\.so[.\d]*)\)$")
KEEP_FRAMES = 8
MAX_LINES = 60


def frame_key(line, top):
    m = TSAN_FRAME.match(line)
    if m:
        func, where, module = m.group(2), m.group(3), m.group(4)
        if "libsanitizer" in where:
            return "__sanitizer " + func, where
        # A system library's frame is named by its library, whatever debug
        # information it carries.
        if where == "<null>" or re.match(r"^(/\S+/)?lib[^/]*\.so", module):
            where = "(" + module + ")"
        where = re.sub(r":(\d+):\d+$", r":\1", where.replace(top + "/", ""))
        return ("" if func == "<null>" else func), where
    m = FRAME.match(line)
    if m:
        func, where = m.group(2), m.group(3) or ""
        where = where.replace(top + "/", "")
        # The C library's own sources (a thread's start, its clone) are the C
        # library's frames, debug information or not; their relative paths
        # come after the function's name.
        glibc = re.match(r"^(\S+) (\S+)$", func)
        if glibc and not where and GLIBC_SOURCE.match(glibc.group(2)):
            func, where = glibc.group(1), "(libc.so.6)"
        # Column numbers move with formatting; lines are enough.
        where = re.sub(r":(\d+):\d+$", r":\1", where)
        where = re.sub(r"\+0x[0-9a-f]+\)$", ")", where)
        return func, where
    m = FRAME_NO_FUNC.match(line)
    if m:
        return "", "(" + re.sub(r"\+0x[0-9a-f]+$", "", m.group(2)) + ")"
    return None


def stack_keys(lines, top, limit=4):
    """The first frames of the first stack in lines that are not the runtime's."""
    keys = []
    for line in lines:
        k = frame_key(line, top)
        if k is None:
            if keys:
                break
            continue
        if RUNTIME.search(k[0]):
            continue
        keys.append(k[0] + " " + k[1])
        if len(keys) == limit:
            break
    return tuple(keys)


def all_stacks_keys(lines, top, limit=3):
    """The first frames of every stack (thread reports have several)."""
    stacks, current = [], []
    for line in lines + [""]:
        k = frame_key(line, top)
        if k is None:
            if current:
                stacks.append(tuple(current[:limit]))
                current = []
            continue
        if not RUNTIME.search(k[0]):
            current.append(k[0] + " " + k[1])
    return tuple(stacks)


def library_of(frame):
    """The shared library a frame key lies in, or None for our code."""
    m = LIBRARY.search(frame)
    return m.group(2) if m else None


def libraries_only(key):
    """The libraries a report lies wholly inside (every frame of its key, the
    first few of each stack, in one of the system's libraries), or None."""
    stacks = key if key and isinstance(key[0], tuple) else (key,)
    libs = []
    for stack in stacks:
        for frame in stack:
            lib = library_of(frame)
            if lib is None:
                return None
            libs.append(lib)
    return ", ".join(sorted(set(libs))) if libs else None


def shorten(lines, top):
    """The report with each stack cut to its first frames."""
    out, depth = [], 0
    for line in lines:
        m = FRAME.match(line) or FRAME_NO_FUNC.match(line) or TSAN_FRAME.match(line)
        if m:
            depth += 1
            if depth == KEEP_FRAMES + 1:
                out.append("    ...")
            if depth > KEEP_FRAMES:
                continue
        else:
            depth = 0
        out.append(line.replace(top + "/", ""))
    if len(out) > MAX_LINES:
        out = out[:MAX_LINES] + ["    ... (%d lines more)" % (len(out) - MAX_LINES)]
    return out


def split(text, top):
    """(kind, key, lines, bytes) of each report in one checker file."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = ASAN_START.match(line)
        if m:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("==") and "ABORTING" not in lines[j]:
                j += 1
            while j < len(lines) and "ABORTING" not in lines[j]:
                j += 1
            body = lines[i:j + 1]
            yield "AddressSanitizer: " + m.group(1), stack_keys(body, top), body, 0
            i = j + 1
            continue
        if LSAN_START.match(line):
            i += 1
            while i < len(lines) and not lines[i].startswith("SUMMARY:"):
                m = LEAK.match(lines[i])
                if not m:
                    i += 1
                    continue
                j = i + 1
                while j < len(lines) and lines[j].strip():
                    j += 1
                body = lines[i:j]
                yield ("LeakSanitizer: %s leak" % m.group(1).lower(), stack_keys(body, top, 6), body,
                       int(m.group(2)))
                i = j
            i += 1
            continue
        m = UBSAN.match(line)
        if m:
            j = i + 1
            while j < len(lines) and (FRAME.match(lines[j]) or FRAME_NO_FUNC.match(lines[j])
                                      or lines[j].startswith("SUMMARY: UndefinedBehaviorSanitizer")
                                      or lines[j].startswith("    ")):
                j += 1
            where = m.group(1).replace(top + "/", "") + ":" + m.group(2)
            what = re.sub(r"0x[0-9a-f]+", "ADDR", m.group(4))
            what = re.sub(r"-?\d+(\.\d+)?(e[+-]?\d+)?", "N", what)
            yield "UndefinedBehaviorSanitizer", (where, what), lines[i:j], 0
            i = j
            continue
        m = TSAN_START.match(line)
        if m:
            j = i + 1
            while j < len(lines) and not TSAN_END.match(lines[j]):
                j += 1
            body = lines[i:j + 1]
            # What the threads did, not where their memory or threads came from.
            accesses = []
            for b in body:
                if TSAN_ORIGIN.match(b):
                    break
                accesses.append(b)
            yield "ThreadSanitizer: " + m.group(1), all_stacks_keys(accesses, top), body, 0
            i = j + 1
            continue
        i += 1


def main():
    top, logs = sys.argv[1], sys.argv[2]
    seen = collections.OrderedDict()
    # Reports wholly inside a system library: said once per library and kind.
    libraries = collections.OrderedDict()
    unread = []
    for name in sorted(os.listdir(logs)):
        if not name.startswith("report."):
            continue
        program = name.split(".")[1]
        with open(os.path.join(logs, name), errors="replace") as f:
            text = f.read()
        found = False
        for kind, key, body, size in split(text, top):
            found = True
            lib = libraries_only(key) if kind != "UndefinedBehaviorSanitizer" else None
            if lib:
                entry = libraries.setdefault((kind, lib), {"count": 0, "bytes": 0})
                entry["count"] += 1
                entry["bytes"] += size
                continue
            entry = seen.setdefault((kind, key), {"body": body, "count": 0, "bytes": 0,
                                                  "programs": collections.Counter()})
            entry["count"] += 1
            entry["bytes"] += size
            entry["programs"][program] += 1
        if not found and text.strip():
            unread.append((name, text.strip().splitlines()[:10]))
    for (kind, lib), entry in libraries.items():
        extra = ", %d bytes" % entry["bytes"] if entry["bytes"] else ""
        print("inside %s only: %d %s reports%s (the library's own; not listed)" % (lib, entry["count"], kind, extra))
    for name, lines in unread:
        print("---- %s: not a report this script knows:" % name)
        for line in lines:
            print("    " + line)
    if not seen:
        print("no reports of our code")
        return 1 if unread else 0
    kinds = collections.Counter(kind for kind, _ in seen)
    print("%d distinct reports: %s" % (len(seen), ", ".join("%d %s" % (n, k) for k, n in kinds.items())))
    for n, ((kind, _), entry) in enumerate(seen.items(), 1):
        programs = ", ".join("%s (%d)" % p for p in entry["programs"].most_common())
        extra = ", %d bytes in all" % entry["bytes"] if entry["bytes"] else ""
        print()
        print("---- %d. %s: %d times%s, in %s" % (n, kind, entry["count"], extra, programs))
        for line in shorten(entry["body"], top):
            print(line)
    return 1


if __name__ == "__main__":
    sys.exit(main())
