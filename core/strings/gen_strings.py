#!/usr/bin/env python3
"""Turns the language files into the compiled-in string table.

Usage:
    gen_strings.py --ids core/str_ids.h --out str_table.cpp eng.txt fin.txt ...

The language code of a file is its name without ".txt" (three letters); the
first file must be English ("eng"). The table lists the languages in the order
given.

File format (UTF-8, one text per line):
    PERSISTENT_NAME = text
Lines that are empty or start with '#' are ignored. Spaces around the name and
around the text are ignored. In the text, "\\n" is a line break, "\\t" a tab and
"\\\\" a backslash; any other backslash sequence is an error.

Every file must have exactly one line for every id of core/str_ids.h. A
translation that is deliberately empty (the program then shows the English
text) is written as the name and '=' with nothing after it:
    TEST_DEVICE =
Leaving a line out is an error, so a text nobody translated never slips through
unnoticed. English texts are never empty.

The build fails, with file:line messages on standard error, when a file names
an unknown id, repeats one, leaves one out, or when a non-empty translation
drops or adds a placeholder ("[name]": each one the English text has, as many
times as it has it). The ids are numbered by core/str_ids.h, whose enumerator
for a persistent name is that name with '.' replaced by '_'.
"""

import argparse
import collections
import os
import re
import sys
import tempfile

NAME_RE = re.compile(r'^[A-Z][A-Z0-9_.]*$')
PLACEHOLDER_RE = re.compile(r'\[([A-Za-z_][A-Za-z0-9_]*)\]')
ENUM_RE = re.compile(r'^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(\d+)\s*,')
ESCAPES = {'n': '\n', 't': '\t', '\\': '\\'}


class Errors:
    def __init__(self):
        self.items = []

    def add(self, where, msg):
        self.items.append(f'{where}: error: {msg}')


def read_ids(path, errors):
    """Returns [(number, enumerator)] in number order, checked to be 0..n-1."""
    ids = []
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        errors.add(path, f'cannot read the id list: {e}')
        return []
    inside = False
    for lineno, line in enumerate(text.split('\n'), 1):
        if re.match(r'^\s*enum\s+Id\b', line):
            inside = True
            continue
        if inside:
            if line.strip().startswith('}'):
                break
            m = ENUM_RE.match(line)
            if m:
                ids.append((int(m.group(2)), m.group(1), lineno))
    if not ids:
        errors.add(path, 'no "enum Id" with numbered ids found')
        return []
    seen = set()
    for expected, (number, enum, lineno) in enumerate(ids):
        if number != expected:
            errors.add(f'{path}:{lineno}', f'id {enum} is {number}, expected {expected}')
        if enum in seen:
            errors.add(f'{path}:{lineno}', f'id {enum} appears twice')
        seen.add(enum)
    return [(n, e) for n, e, _ in ids]


def unescape(raw, where, errors):
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == '\\':
            nxt = raw[i + 1] if i + 1 < len(raw) else ''
            if nxt not in ESCAPES:
                errors.add(where, f'unknown escape "\\{nxt}" (use \\n, \\t or \\\\)')
                return None
            out.append(ESCAPES[nxt])
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def read_language(path, errors):
    """Returns {name: (text, where)} with the lines of one language file."""
    entries = {}
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().split('\n')
    except (OSError, UnicodeDecodeError) as e:
        errors.add(path, f'cannot read the file as UTF-8: {e}')
        return None
    for lineno, line in enumerate(lines, 1):
        where = f'{path}:{lineno}'
        line = line.rstrip('\r')
        stripped = line.strip()
        if not stripped or stripped.startswith('#'):
            continue
        if '=' not in line:
            errors.add(where, 'expected "NAME = text"')
            continue
        name, raw = line.split('=', 1)
        name = name.strip()
        if not NAME_RE.match(name):
            errors.add(where, f'"{name}" is not a persistent name')
            continue
        text = unescape(raw.strip(), where, errors)
        if text is None:
            continue
        if name in entries:
            errors.add(where, f'duplicate id {name} (first at line {entries[name][1].rsplit(":", 1)[1]})')
            continue
        entries[name] = (text, where)
    return entries


def placeholders(text):
    return collections.Counter(PLACEHOLDER_RE.findall(text))


def describe(counter):
    return ', '.join(f'[{k}]' + (f' x{v}' if v > 1 else '') for k, v in sorted(counter.items())) or 'none'


def check_language(code, path, entries, names, english, errors):
    known = set(names)
    for name, (_, where) in entries.items():
        if name not in known:
            errors.add(where, f'unknown id {name}')
    for name in names:
        if name not in entries:
            if code == 'eng':
                errors.add(path, f'missing text for id {name}')
            else:
                errors.add(path, f'missing line for id {name} (write "{name} =" for a deliberately empty translation)')
            continue
        text, where = entries[name]
        if code == 'eng':
            if not text:
                errors.add(where, f'English text of {name} is empty')
            continue
        if not text:
            continue
        want = placeholders(english[name])
        have = placeholders(text)
        dropped = want - have
        added = have - want
        if dropped:
            errors.add(where, f'{name}: placeholder dropped: {describe(dropped)} (English has {describe(want)})')
        if added:
            errors.add(where, f'{name}: placeholder added: {describe(added)} (English has {describe(want)})')


def cxx_literal(text):
    out = ['L"']
    for c in text:
        o = ord(c)
        if c == '\\':
            out.append('\\\\')
        elif c == '"':
            out.append('\\"')
        elif c == '\n':
            out.append('\\n')
        elif c == '\t':
            out.append('\\t')
        elif c == '?':
            out.append('\\?')  # never part of a trigraph or a confusing sequence
        elif 0x20 <= o < 0x7F:
            out.append(c)
        elif o < 0x20 or o == 0x7F:
            out.append('\\%03o' % o)
        elif o <= 0xFFFF:
            out.append('\\u%04X' % o)
        else:
            out.append('\\U%08X' % o)
    out.append('"')
    return ''.join(out)


def pack_code(code):
    return ord(code[0]) | (ord(code[1]) << 8) | (ord(code[2]) << 16)


def generate(names, languages):
    lines = [
        '// Generated from core/strings/*.txt by core/strings/gen_strings.py. Do not edit.',
        '#include "core/str_mgr_table.h"',
        '',
        'namespace korvalin {',
        'namespace strtable {',
        '',
        'const wchar_t* const g_persistentIds[numberOfStringIDs] = {',
    ]
    for i, name in enumerate(names):
        lines.append(f'    {cxx_literal(name)}, // {i}')
    lines.append('};')
    lines.append('')
    for code, texts in languages:
        lines.append(f'static const wchar_t* const s_{code}[numberOfStringIDs] = {{')
        for i, name in enumerate(names):
            lines.append(f'    {cxx_literal(texts[name])}, // {i} {name}')
        lines.append('};')
        lines.append('')
    lines.append('const Language g_languages[] = {')
    for code, _ in languages:
        lines.append(f'    {{0x{pack_code(code):06X}, s_{code}}}, // {code}')
    lines.append('    {0, nullptr},')
    lines.append('};')
    lines.append('')
    lines.append('} // namespace strtable')
    lines.append('} // namespace korvalin')
    lines.append('')
    return '\n'.join(lines)


def main(argv):
    ap = argparse.ArgumentParser(description='Builds the compiled-in string table.')
    ap.add_argument('--ids', required=True, help='the header with the numbered ids')
    ap.add_argument('--out', required=True, help='the C++ source to write')
    ap.add_argument('files', nargs='+', help='language files, English first')
    args = ap.parse_args(argv)

    errors = Errors()
    ids = read_ids(args.ids, errors)

    codes = []
    for path in args.files:
        code = os.path.basename(path)
        code = code[:-4] if code.endswith('.txt') else code
        if not re.match(r'^[a-z]{3}$', code):
            errors.add(path, f'language code "{code}" is not three lower-case letters')
        elif code in codes:
            errors.add(path, f'language {code} given twice')
        codes.append(code)
    if codes and codes[0] != 'eng':
        errors.add(args.files[0], 'the first language file must be English (eng.txt)')

    parsed = [read_language(p, errors) for p in args.files]

    names = []
    if ids and parsed and parsed[0] is not None:
        # The English file spells the persistent names; the header numbers them.
        by_enum = {}
        for name, (_, where) in parsed[0].items():
            enum = name.replace('.', '_')
            if enum in by_enum:
                errors.add(where, f'{name} and {by_enum[enum]} map to the same id {enum}')
            by_enum[enum] = name
        enum_set = {e for _, e in ids}
        for name, (_, where) in parsed[0].items():
            if name.replace('.', '_') not in enum_set:
                errors.add(where, f'unknown id {name} (not in {args.ids})')
        for _, enum in ids:
            if enum not in by_enum:
                errors.add(args.files[0], f'missing text for id {enum}')
                names.append(enum)
            else:
                names.append(by_enum[enum])

    if names and parsed[0] is not None:
        english = {n: parsed[0][n][0] for n in names if n in parsed[0]}
        for code, path, entries in zip(codes, args.files, parsed):
            if entries is not None:
                check_language(code, path, entries, names if code != 'eng' else [n for n in names if n in parsed[0]],
                               english, errors)

    if errors.items:
        for e in errors.items:
            print(e, file=sys.stderr)
        print(f'gen_strings: {len(errors.items)} error(s); string table not written', file=sys.stderr)
        try:
            os.remove(args.out)
        except FileNotFoundError:
            pass
        return 1

    languages = [(code, {n: entries[n][0] for n in names}) for code, entries in zip(codes, parsed)]
    text = generate(names, languages)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix='.str_table.')
    with os.fdopen(fd, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
