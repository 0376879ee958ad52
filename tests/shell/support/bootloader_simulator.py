#!/usr/bin/python3
"""A bootloader watching its drive folder, for tests of the firmware updater.

Usage: bootloader_simulator.py DRIVE IMAGE flash|fail|take|silent

Once DRIVE/file.hex is as long as IMAGE, it is taken: with "flash" it is
compared with IMAGE, removed, and SUCCESS.TXT (same bytes) or FFAILED.TXT is
written; with "fail" it is removed and FFAILED.TXT written; with "take" it is
removed and no result written; with "silent" nothing happens. Prints "ready" once it watches and "taken" per image.
"""
import os
import sys
import time

drive, image_path, outcome = sys.argv[1], sys.argv[2], sys.argv[3]
with open(image_path, "rb") as f:
    image = f.read()
target = os.path.join(drive, "file.hex")


def write_result(name):
    path = os.path.join(drive, name)
    with open(path + ".part", "wb") as f:
        f.write(b"done\n")
    os.replace(path + ".part", path)


print("ready", flush=True)
while True:
    time.sleep(0.02)
    if outcome == "silent":
        continue
    try:
        if os.path.islink(target) or os.path.getsize(target) != len(image):
            continue
        with open(target, "rb") as f:
            content = f.read()
    except OSError:
        continue
    os.remove(target)
    if outcome != "take":
        ok = outcome == "flash" and content == image
        write_result("SUCCESS.TXT" if ok else "FFAILED.TXT")
    print("taken", flush=True)
