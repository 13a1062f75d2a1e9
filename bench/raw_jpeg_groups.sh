# Sourced by the card benchmarks: make_raw_jpeg_groups FOLDER GROUPS writes GROUPS RAW+JPEG
# pairs into FOLDER as a camera would: each RAW 24 MB as the card sees it (TIFF-structured,
# the sensor data a hole in the file so the card image stays small) with a 1620x1080 JPEG
# preview and its date, each JPEG 4000x3000 with a 160x120 EXIF thumbnail. Uses $work for
# its pictures; needs ffmpeg, exiftool and python3.
make_raw_jpeg_groups() {
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=1620x1080 -vf noise=alls=12:allf=t -frames:v 1 -q:v 3 "$work/preview.jpg"
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=4000x3000 -vf noise=alls=10:allf=t -frames:v 1 -q:v 3 "$work/photo.jpg"
  ffmpeg -loglevel error -i "$work/photo.jpg" -vf scale=160:120 -q:v 4 "$work/thumb.jpg"
  exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb.jpg" -DateTimeOriginal='2024:07:14 08:00:00' \
    "$work/photo.jpg"
  [ -n "$(exiftool -s3 -ThumbnailLength "$work/photo.jpg")" ] || { echo "the JPEG got no EXIF thumbnail" >&2; return 1; }
  mkdir -p "$1"
  python3 - "$1" "$2" "$work/preview.jpg" "$work/photo.jpg" <<'PY'
import os, shutil, struct, sys
folder, groups, preview_path, photo_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
preview = open(preview_path, "rb").read()
raw_bytes = 24 * 1000 * 1000

def raw(date):
    # IFD0: the sensor data (a strip at the end, left a hole) and the date; IFD1: the JPEG
    # preview, as TIFF-based RAW files carry it.
    date = date.encode() + b"\0"
    ifd0 = [(0x00FE, 4, 0), (0x0100, 4, 6016), (0x0101, 4, 4016), (0x0102, 3, 16), (0x0103, 3, 1),
            (0x0106, 3, 32803), (0x0111, 4, None), (0x0112, 3, 1), (0x0115, 3, 1), (0x0117, 4, None),
            (0x0132, 2, None)]
    ifd1 = [(0x0103, 3, 6), (0x0201, 4, None), (0x0202, 4, len(preview))]
    ifd0_at = 8
    ifd1_at = ifd0_at + 2 + 12 * len(ifd0) + 4
    date_at = ifd1_at + 2 + 12 * len(ifd1) + 4
    preview_at = date_at + len(date) + (len(date) % 2)
    strip_at = preview_at + len(preview) + 4096
    strip_bytes = raw_bytes - strip_at
    values = {0x0111: strip_at, 0x0117: strip_bytes, 0x0201: preview_at}
    out = bytearray(b"II*\0" + struct.pack("<I", ifd0_at))
    for entries, next_ifd in ((ifd0, ifd1_at), (ifd1, 0)):
        out += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            if tag == 0x0132:
                out += struct.pack("<HHII", tag, 2, len(date), date_at)
            elif kind == 3:
                out += struct.pack("<HHIHH", tag, 3, 1, value, 0)
            else:
                out += struct.pack("<HHII", tag, 4, 1, values.get(tag, value))
        out += struct.pack("<I", next_ifd)
    out += date + b"\0" * (len(date) % 2) + preview
    return bytes(out), strip_at

for i in range(1, groups + 1):
    stem = os.path.join(folder, "DSC_%04d" % i)
    minute, second = divmod(i, 60)
    head, strip_at = raw("2024:07:14 %02d:%02d:%02d" % (8 + minute // 60, minute % 60, second))
    with open(stem + ".NEF", "wb") as f:
        f.write(head)
        f.truncate(raw_bytes)  # the sensor data: a hole, read by nobody in this benchmark
    shutil.copyfile(photo_path, stem + ".JPG")
PY
}
