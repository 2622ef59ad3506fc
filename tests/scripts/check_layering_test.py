#!/usr/bin/env python3
"""The layering check: it passes on a sound tree and names each wrong include."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout


class LayeringCheck(unittest.TestCase):
    def tree(self, extra):
        """low/ is linked first, then mid/ with its sub-library mid/sub/ before
        mid/ itself, then top/ (a program without a library), then tests/."""
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root]))
        write(root, "CMakeLists.txt",
              "add_subdirectory(low)\nadd_subdirectory(mid)\nadd_subdirectory(top)\n"
              "if(T)\n  add_subdirectory(tests)\nendif()\n")
        write(root, "low/CMakeLists.txt", "korvalin_library(k_low DEPS x)\n")
        write(root, "mid/CMakeLists.txt", "add_subdirectory(sub)\nkorvalin_library(k_mid DEPS k_low)\n")
        write(root, "mid/sub/CMakeLists.txt", "korvalin_library(k_sub DEPS k_low)\n")
        write(root, "top/CMakeLists.txt", "add_executable(prog main.cpp)\n")
        write(root, "tests/CMakeLists.txt", "add_executable(t t.cpp)\n")
        write(root, "low/a.h", "#include <vector>\n#include \"b.h\"\n")
        write(root, "low/b.h", "\n")
        write(root, "mid/sub/s.h", "#include \"low/a.h\"\n")
        write(root, "mid/m.cpp", "#include \"mid/sub/s.h\"\n#include \"low/b.h\"\n")
        write(root, "top/main.cpp", "#include \"mid/m.h\"\n")
        write(root, "tests/t.cpp", "#include \"top/anything.h\"\n")
        for rel, text in extra.items():
            write(root, rel, text)
        return root

    def test_sound_tree_passes(self):
        self.assertEqual(run(self.tree({})), (0, ""))

    def test_each_wrong_include_is_named(self):
        cases = [
            ("low/c.cpp", '#include "mid/m.h"\n', 'low/c.cpp:1: includes "mid/m.h": mid/ is linked after low/'),
            ("mid/sub/t.h", '\n#include "mid/m.h"\n', 'mid/sub/t.h:2: includes "mid/m.h": mid/ is linked after mid/sub/'),
            ("mid/n.h", '#include "top/x.h"\n', 'mid/n.h:1: includes "top/x.h": top/ is linked after mid/'),
            ("low/d.h", '  #  include "tests/fake.h"\n', 'low/d.h:1: includes "tests/fake.h": test, benchmark or fuzz code'),
        ]
        for rel, text, said in cases:
            with self.subTest(rel=rel):
                rc, out = run(self.tree({rel: text}))
                self.assertEqual(rc, 1)
                self.assertEqual(out.strip(), said)


if __name__ == "__main__":
    unittest.main()
