#!/usr/bin/python3
"""cmake --install of the build into temporary prefixes, then a look at what
arrived: the program with its Resources/, the link on the PATH, the desktop
entry (valid, its Exec naming the installed program), the icon in the
hicolor theme and the dongle's udev rule. The installed program then runs
from its link, as a second start refusing an over-long path: it needs no
display for that, and exits at once."""

import argparse
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def desktop_entry(path):
    values = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif "=" in line and group == "[Desktop Entry]":
                key, value = line.split("=", 1)
                values[key] = value
    return values


def exec_program(value):
    """The arguments of an Exec value: the format's value escapes first, then
    its quoting (inside double quotes a backslash takes '"', '`', '$' and
    itself literally), then "%%" for "%"."""
    text = value.replace("\\\\", "\\")
    words, word, quoted, i = [], None, False, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
            word += text[i + 1]
            i += 1
        elif c == '"':
            quoted = not quoted
            word = word or ""
        elif c == " " and not quoted:
            if word is not None:
                words.append(word)
            word = None
        else:
            word = (word or "") + c
        i += 1
    if word is not None:
        words.append(word)
    return [w.replace("%%", "%") for w in words]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class InstallTest(unittest.TestCase):
    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        if destdir:
            env["DESTDIR"] = destdir
        else:
            env.pop("DESTDIR", None)
        run = subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout)
        return (destdir or "") + prefix

    def check_tree(self, prefix, root):
        program = os.path.join(root, "lib/vez-urezora/vez-urezora")
        self.assertTrue(os.access(program, os.X_OK), program)
        self.assertTrue(os.path.isfile(os.path.join(root, "lib/vez-urezora/Resources/LICENSE.txt")))
        link = os.path.join(root, "bin/vez-urezora")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.isabs(os.readlink(link)), "the link survives a moved staging folder")
        self.assertEqual(os.path.realpath(link), os.path.realpath(program))

        for size in (48, 128, 256):
            icon = os.path.join(root, "share/icons/hicolor/%dx%d/apps/vez-urezora.png" % (size, size))
            self.assertEqual(png_size(icon), (size, size))

        rule = os.path.join(root, "lib/udev/rules.d/70-vez-urezora-dongle.rules")
        with open(rule) as f:
            self.assertIn('ATTRS{idVendor}=="2458"', f.read())

        entry_path = os.path.join(root, "share/applications/vez-urezora.desktop")
        validate = subprocess.run([ARGS.validate, entry_path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True)
        self.assertEqual((validate.returncode, validate.stdout), (0, ""))
        entry = desktop_entry(entry_path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Vez Urezora")
        self.assertEqual(entry["Icon"], "vez-urezora")
        # The installed path, never the staging folder: the same command
        # the program writes into its start-at-login entry.
        self.assertEqual(exec_program(entry["Exec"]), [os.path.join(prefix, "lib/vez-urezora/vez-urezora")])
        return link

    def test_into_a_prefix_with_awkward_characters(self):
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "pre fix$%`")
            link = self.check_tree(prefix, self.install(prefix))

            runtime = os.path.join(tmp, "runtime")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=tmp)
            env.pop("DISPLAY", None)
            with open(os.path.join(runtime, "VezUrezoraMutex.lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)  # a running instance
                second = subprocess.run([link, "/" + "x" * 299 + ".vav"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, timeout=30)
            self.assertEqual(second.returncode, 1)
            self.assertIn("at most 259 fit", second.stderr)

    def test_staged_for_a_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            stage = os.path.join(tmp, "stage")
            self.check_tree("/usr", self.install("/usr", destdir=stage))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--validate", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
