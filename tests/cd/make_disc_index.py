#!/usr/bin/env python3
"""Writes an installed-disc index ("zarn-disc.index") for an ISO 9660 image
and the folder its files were extracted into.

usage: make_disc_index.py IMAGE EXTRACTED_FOLDER OUTPUT

The file list and LBNs come from `xorriso -indev IMAGE -find / -exec
report_lba`; the leading sector image holds every sector before the first
file's data (volume descriptors, path tables, directory extents)."""
import os
import subprocess
import sys

SECTOR = 2048


def list_files(image):
    out = subprocess.run(["xorriso", "-indev", image, "-find", "/", "-exec", "report_lba"],
                         check=True, capture_output=True, text=True).stdout
    files = []
    for line in out.splitlines():
        if not line.startswith("File data lba:"):
            continue
        fields = line.split(":", 1)[1].split(",", 4)
        lba, size = int(fields[1]), int(fields[3])
        path = fields[4].strip().strip("'").lstrip("/")
        files.append((lba, size, path))
    return files


def main():
    image, extracted, output = sys.argv[1:4]
    total = os.path.getsize(image) // SECTOR
    # Empty files have no sectors of their own: not listed.
    files = sorted(f for f in list_files(image) if f[1] > 0)
    header = files[0][0]
    with open(output, "wb") as out:
        out.write(b"VANTORRA-DISC-1\n")
        out.write(b"%d %d %d\n" % (total, header, len(files)))
        for lba, size, path in files:
            if not os.path.isfile(os.path.join(extracted, path)):
                sys.exit("missing extracted file: " + path)
            out.write(b"%d %d %s\n" % (lba, size, path.encode()))
        with open(image, "rb") as img:
            out.write(img.read(header * SECTOR))


if __name__ == "__main__":
    main()
