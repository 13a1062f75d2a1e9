#!/usr/bin/env python3
"""Writes a synthetic memory card for the plan benchmark: GROUPS groups of a TIFF-based RAW
file (.NEF), its JPEG (EXIF in APP1) and an .xmp sidecar, 1,000 groups per DCIM folder.
Each file is a copy of one template whose date bytes are patched, so generating is quick.

usage: plan_fixtures.py CARD_FOLDER GROUPS
"""
import datetime
import os
import struct
import sys

TEMPLATE_DATE = b"2024:07:14 08:00:00"


def tiff(ifd0, exif, base=0):
    """Little-endian TIFF bytes: IFD0 at 8, the EXIF IFD after it, then the values.
    `base` is added to every offset (0 in a file, 0 too inside an EXIF APP1: offsets there
    count from the TIFF header)."""
    ifd0 = ifd0 + [(34665, 4, None)]
    ifd0_at = 8
    exif_at = ifd0_at + 2 + 12 * len(ifd0) + 4
    data_at = exif_at + 2 + 12 * len(exif) + 4
    data = bytearray()

    def ifd(entries):
        out = struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            if value is None:
                out += struct.pack("<HHII", tag, 4, 1, base + exif_at)
                continue
            raw = value.encode() + b"\0"
            if len(raw) <= 4:
                out += struct.pack("<HHI", tag, kind, len(raw)) + raw.ljust(4, b"\0")
            else:
                out += struct.pack("<HHII", tag, kind, len(raw), base + data_at + len(data))
                data.extend(raw)
        return out + b"\0\0\0\0"

    body = ifd(ifd0) + ifd(exif)
    return b"II*\0" + struct.pack("<I", ifd0_at) + body + bytes(data)


def camera_tags():
    date = TEMPLATE_DATE.decode()
    ifd0 = [(271, 2, "NIKON CORPORATION"), (272, 2, "NIKON Z 6_2"), (306, 2, date)]
    exif = [(36867, 2, date), (37521, 2, "00"), (42036, 2, "NIKKOR Z 24-70mm f/4 S")]
    return ifd0, exif


def raw_template():
    ifd0, exif = camera_tags()
    # Some bytes after the tags, as image data would follow them in a real file.
    return tiff(ifd0, exif) + bytes(4096)


def jpeg_template():
    ifd0, exif = camera_tags()
    payload = b"Exif\0\0" + tiff(ifd0, exif)
    app1 = b"\xFF\xE1" + struct.pack(">H", len(payload) + 2) + payload
    # A baseline 8x8 grey image: one quantisation table, one-code Huffman tables, one block.
    image = b"\xFF\xDB\x00\x43\x00" + b"\x01" * 64
    image += b"\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00"
    for table_class in (b"\x00", b"\x10"):
        image += b"\xFF\xC4\x00\x14" + table_class + b"\x01" + b"\x00" * 15 + b"\x00"
    image += b"\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00" + b"\x3F\xFF\xD9"
    return b"\xFF\xD8" + app1 + image


XMP = b"""<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/>
</rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>
"""


def patched(template, positions, date):
    out = bytearray(template)
    for at in positions:
        out[at:at + len(date)] = date
    return bytes(out)


def positions(template):
    found, at = [], template.find(TEMPLATE_DATE)
    while at >= 0:
        found.append(at)
        at = template.find(TEMPLATE_DATE, at + 1)
    assert found, "template without date"
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    card, groups = sys.argv[1], int(sys.argv[2])
    raw, jpeg = raw_template(), jpeg_template()
    raw_at, jpeg_at = positions(raw), positions(jpeg)
    start = datetime.datetime(2024, 7, 14, 8, 0, 0)
    for i in range(groups):
        folder = os.path.join(card, "DCIM", "%03dNIKON" % (100 + i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        date = (start + datetime.timedelta(seconds=7 * i)).strftime("%Y:%m:%d %H:%M:%S").encode()
        stem = os.path.join(folder, "DSC_%05d" % i)
        with open(stem + ".NEF", "wb") as f:
            f.write(patched(raw, raw_at, date))
        with open(stem + ".JPG", "wb") as f:
            f.write(patched(jpeg, jpeg_at, date))
        with open(stem + ".xmp", "wb") as f:
            f.write(XMP)


if __name__ == "__main__":
    main()
