#!/usr/bin/env python3
"""tools/check_layers.py on scratch trees: it passes layers that hold and
fails, naming the file, on an upward include, an include of an unknown
folder, a folder the README does not name and a circle of includes; then on
this checkout, whose layers must hold.

Usage: check_layers_test.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys
import tempfile

README = """# x

## Layout

- `base`: the bottom.
- `kit`: above base.
- `commands`: above kit.

## Next

- `other`: not a folder of the layers.
"""

# name, files of src/ (path: text), expected exit code, words the output must hold
CASES = [
    ('downward includes hold',
     {'base/a.h': '', 'kit/k.h': '#include "base/a.h"\n', 'commands/c.cpp': '#include "kit/k.h"\n#include "base/a.h"\n',
      'main.cpp': '#include "commands/c.h"\n'},
     0, ['layers hold: base < kit < commands']),
    ('an include of the folder itself holds',
     {'base/a.h': '', 'base/b.h': '#include "base/a.h"\n', 'kit/k.h': '', 'commands/c.h': ''},
     0, ['layers hold']),
    ('an upward include fails',
     {'base/a.h': '', 'kit/k.cpp': '#include "commands/c.h"\n', 'commands/c.h': ''},
     1, ['src/kit/k.cpp: includes "commands/c.h", a folder above kit/']),
    ('an upward include with spaces after the hash fails',
     {'base/a.h': '#  include "kit/k.h"\n', 'kit/k.h': '', 'commands/c.h': ''},
     1, ['src/base/a.h: includes "kit/k.h"']),
    ('an include of a folder not in the order fails',
     {'base/a.h': '', 'kit/k.h': '#include "other/o.h"\n', 'commands/c.h': ''},
     1, ['src/kit/k.h: includes "other/o.h" of a folder not in the layer order']),
    ('a folder not named in the README fails',
     {'base/a.h': '', 'kit/k.h': '', 'commands/c.h': '', 'extra/e.h': '#include "base/a.h"\n'},
     1, ["src/extra/: folder not named in the README's Layout section"]),
    ('a named folder that is missing fails',
     {'base/a.h': '', 'kit/k.h': ''},
     1, ['README.md: names commands, which is no folder of src/']),
    ('a circle inside one folder fails',
     {'base/a.h': '#include "base/b.h"\n', 'base/b.h': '#include "base/a.h"\n', 'kit/k.h': '', 'commands/c.h': ''},
     1, ['include circle: src/base/a.h -> src/base/b.h -> src/base/a.h']),
    ('an include in a comment line is no include',
     {'base/a.h': '// #include "kit/k.h"\n', 'kit/k.h': '', 'commands/c.h': ''},
     0, ['layers hold']),
]


def run(root):
    tool = pathlib.Path(__file__).resolve().parents[2] / 'tools' / 'check_layers.py'
    return subprocess.run([sys.executable, str(tool), str(root)], capture_output=True, text=True)


def main():
    failures = 0
    for name, files, code, words in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / 'README.md').write_text(README)
            for path, text in files.items():
                (root / 'src' / path).parent.mkdir(parents=True, exist_ok=True)
                (root / 'src' / path).write_text(text)
            got = run(root)
        missing = [w for w in words if w not in got.stdout]
        if got.returncode != code or missing:
            failures += 1
            print(f'FAIL {name}: exit {got.returncode} (want {code}), missing {missing}\n{got.stdout}{got.stderr}')
    here = run(pathlib.Path(sys.argv[1]))
    if here.returncode != 0:
        failures += 1
        print(f'FAIL this checkout:\n{here.stdout}{here.stderr}')
    print(f'{len(CASES) + 1 - failures} of {len(CASES) + 1} cases pass')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
