#!/usr/bin/env python3
"""Checks that the folders of src/ include only folders below them.

The order of the folders, from the bottom up, is the list of the README's
"Layout" section: one bullet per folder, starting with its name in
backquotes. A file may include its own folder's headers and those of folders
named before its own; an include of a folder named after it (upward), of a
folder the list does not name, a folder of src/ missing from the list and a
circle of includes among files all fail the check, each with a line that
names the file and the include.

Usage: check_layers.py [SOURCE_DIR]   (default: the checkout this file is in)
Exit codes: 0 when the layers hold, 1 when they do not, 2 on a usage error.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
BULLET = re.compile(r'^- `([a-z_]+)`')


def layer_order(readme):
    """The folders named by the bullets of the README's Layout section, bottom first."""
    order, inside = [], False
    for line in readme.read_text(encoding='utf-8').splitlines():
        if line.startswith('## '):
            inside = line.strip() == '## Layout'
            continue
        m = BULLET.match(line) if inside else None
        if m:
            order.append(m.group(1))
    return order


def includes(src):
    """Every file of src/ with the project headers it includes, as paths under src/."""
    out = {}
    for path in sorted(src.rglob('*')):
        if path.suffix in ('.h', '.cpp') and path.is_file():
            rel = path.relative_to(src).as_posix()
            text = path.read_text(encoding='utf-8', errors='replace')
            out[rel] = [i for i in INCLUDE.findall(text) if '/' in i]
    return out


def upward(files, order):
    """Problems of includes that go up, sideways to an unknown folder, or start in one."""
    rank = {folder: i for i, folder in enumerate(order)}
    problems = []
    folders = sorted({f.split('/')[0] for f in files if '/' in f})
    for folder in folders:
        if folder not in rank:
            problems.append(f'src/{folder}/: folder not named in the README\'s Layout section')
    for f, incs in files.items():
        if '/' not in f:
            continue  # main.cpp stands above every folder
        own = f.split('/')[0]
        for inc in incs:
            target = inc.split('/')[0]
            if target not in rank:
                problems.append(f'src/{f}: includes "{inc}" of a folder not in the layer order')
            elif own in rank and rank[target] > rank[own]:
                problems.append(f'src/{f}: includes "{inc}", a folder above {own}/')
    return problems


def cycles(files):
    """Problems of circles of includes among the files of src/, one per circle."""
    problems, state, stack = [], {}, []

    def visit(f):
        state[f] = 'open'
        stack.append(f)
        for inc in files.get(f, []):
            if inc not in files:
                continue
            if state.get(inc) == 'open':
                circle = stack[stack.index(inc):] + [inc]
                problems.append('include circle: ' + ' -> '.join(f'src/{c}' for c in circle))
            elif inc not in state:
                visit(inc)
        stack.pop()
        state[f] = 'done'

    for f in files:
        if f not in state:
            visit(f)
    return problems


def main(argv):
    if len(argv) > 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]) if len(argv) == 2 else pathlib.Path(__file__).resolve().parent.parent
    src, readme = root / 'src', root / 'README.md'
    if not src.is_dir() or not readme.is_file():
        print(f'{root}: no src/ or README.md', file=sys.stderr)
        return 2
    order = layer_order(readme)
    if not order:
        print('README.md: its Layout section names no folders', file=sys.stderr)
        return 1
    files = includes(src)
    missing = [f'README.md: names {f}, which is no folder of src/' for f in order if not (src / f).is_dir()]
    problems = missing + upward(files, order) + cycles(files)
    for p in problems:
        print(p)
    if not problems:
        print(f'layers hold: {" < ".join(order)}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
