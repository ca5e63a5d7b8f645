#!/usr/bin/python3
"""Fails when a ThreadSanitizer suppression could hide a race in our own code.

Reads every suppression entry: those of the files given (the test stage's
cmake/tsan.supp) and those compiled into the tests (the string literals that
a __tsan_default_suppressions() function of our sources returns). An entry
is ours, and the check fails, when its pattern, matched as ThreadSanitizer
matches it (a glob: '*' any text, '^' and '$' anchors, else anywhere in the
name), matches

  - a function defined in our binaries (korhost, our libraries and plug-ins:
    the demangled text symbols `nm -C --defined-only` lists), such as a Qt
    header template instantiated, and instrumented, inside one of them;
  - the path of one of our binaries (a library or program of ours); or
  - the path of one of our source files.

Usage:
  check_suppressions.py --source-dir DIR --binary-dir DIR [--supp FILE]...
  check_suppressions.py --self-test --source-dir DIR --binary-dir DIR
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.cpp', '.cc', '.c', '.h', '.hpp', '.ui')
SKIPPED_FOLDERS = {'build', '.git', 'node_modules'}


def entries_of_file(path):
    """(type, pattern, where) of each entry in a suppression file."""
    found = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            kind, _, pattern = line.partition(':')
            found.append((kind, pattern, '%s:%d' % (path, number)))
    return found


LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def entries_of_source(path):
    """The entries that a __tsan_default_suppressions() in path returns."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    found = []
    for m in re.finditer(r'__tsan_default_suppressions\s*\(\s*\)\s*\{', text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {'{': 1, '}': -1}.get(text[i], 0)
            i += 1
        body = text[m.end():i]
        joined = ''.join(LITERAL.findall(body))
        joined = joined.encode('utf-8').decode('unicode_escape')
        for line in joined.split('\n'):
            line = line.strip()
            if line and not line.startswith('#'):
                kind, _, pattern = line.partition(':')
                found.append((kind, pattern, '%s (compiled in)' % path))
    return found


def our_sources(source_dir):
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith('build')]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, name)


def our_binaries(binary_dir):
    found = []
    korhost = os.path.join(binary_dir, 'bin', 'korhost')
    if os.path.exists(korhost):
        found.append(korhost)
    for folder in ('lib', 'plugins'):
        top = os.path.join(binary_dir, folder)
        if not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            if '.so' in name and os.path.isfile(os.path.join(top, name)):
                found.append(os.path.join(top, name))
    return found


def defined_functions(binaries):
    names = set()
    for path in binaries:
        out = subprocess.run(['nm', '-C', '--defined-only', path], check=True, capture_output=True,
                             text=True, errors='replace').stdout
        for line in out.splitlines():
            parts = line.split(' ', 2)
            if len(parts) == 3 and parts[1] in 'TtWwiu':
                names.add(parts[2])
    return names


def glob_regex(pattern):
    """ThreadSanitizer's TemplateMatch as a regular expression over lines."""
    start = pattern.startswith('^')
    end = pattern.endswith('$') and len(pattern) > 1
    core = pattern[1 if start else 0:len(pattern) - (1 if end else 0)]
    body = '[^\n]*'.join(re.escape(part) for part in core.split('*'))
    return re.compile(('^' if start else '') + body + ('$' if end else ''), re.M)


def offences(entries, functions, binaries, sources):
    """The entries that name code of ours, each with what it matches."""
    function_text = '\n'.join(sorted(functions))
    binary_text = '\n'.join(binaries)
    source_text = '\n'.join(sources)
    bad = []
    for kind, pattern, where in entries:
        if not pattern:
            bad.append((kind, pattern, where, 'an empty pattern matches everything'))
            continue
        rx = glob_regex(pattern)
        for what, text in (('a function defined in our binaries', function_text),
                           ('one of our binaries', binary_text),
                           ('one of our source files', source_text)):
            m = rx.search(text)
            if m:
                line_start = text.rfind('\n', 0, m.start()) + 1
                line_end = text.find('\n', m.end())
                bad.append((kind, pattern, where, '%s: %s' % (what, text[line_start:None if line_end < 0 else line_end])))
                break
    return bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--binary-dir', required=True)
    parser.add_argument('--supp', action='append', default=[])
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()

    sources = sorted(our_sources(args.source_dir))
    binaries = our_binaries(args.binary_dir)
    if not binaries:
        print('no binaries of ours in %s' % args.binary_dir)
        return 1
    functions = defined_functions(binaries)

    if args.self_test:
        # Entries that name code of ours, each of which must be caught, and
        # entries of the kind the stage may keep, none of which may be.
        planted = ['race_top:updateservercomm.cpp', 'race_top:QtPrivate::QMetaTypeForType<*>::getCopyCtr',
                   'race:libuikit.so', 'called_from_lib:libkorximport.so', 'race_top:^davrel::*',
                   'race_top:AudioRecorder::handleReadyRead', 'race_top:korxfastread', 'race:*']
        allowed = ['race_top:libQt6Core.so.6', 'called_from_lib:libavcodec.so', 'race_top:libpulsecommon',
                   'race_top:QEventDispatcherUNIX::wakeUp']
        failed = 0
        for line in planted + allowed:
            kind, _, pattern = line.partition(':')
            caught = offences([(kind, pattern, 'self-test')], functions, binaries, sources)
            if bool(caught) != (line in planted):
                print('self-test: %s was %s' % (line, 'caught' if caught else 'not caught'))
                failed = 1
            else:
                print('self-test: %s %s' % (line, caught[0][3] if caught else 'passes'))
        return failed

    entries = []
    for path in args.supp:
        entries += entries_of_file(path)
    lists = 0
    for path in sources:
        if path.endswith(('.cpp', '.cc', '.c')):
            found = entries_of_source(path)
            if found:
                lists += 1
            entries += found
    bad = offences(entries, functions, binaries, sources)
    for kind, pattern, where, why in bad:
        print('%s: %s:%s names %s' % (where, kind, pattern, why))
    print('%d entries (%d files, %d compiled-in lists) against %d functions of %d binaries and %d sources: %d name our code'
          % (len(entries), len(args.supp), lists, len(functions), len(binaries), len(sources), len(bad)))
    return 1 if bad or not entries else 0


if __name__ == '__main__':
    sys.exit(main())
