// Small but real memory cards for the end-to-end tests: a TIFF-structured RAW, JPEGs with
// EXIF dates, XMP sidecars, a video made by ffmpeg, and big files for long imports. Every
// byte is made here.

import { execFileSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const TAG_MAKE = 0x010f;
const TAG_MODEL = 0x0110;
const TAG_EXIF_IFD = 0x8769;
const TAG_DATE_TIME_ORIGINAL = 0x9003;
const TYPE_ASCII = 2;
const TYPE_LONG = 4;

export const NIKON = { make: 'NIKON CORPORATION', model: 'NIKON Z 6_2' };

// A little-endian TIFF structure: IFD0 with Make, Model and the EXIF IFD pointer, and an EXIF
// IFD with DateTimeOriginal ("YYYY:MM:DD hh:mm:ss"). Offsets are relative to the first byte,
// as inside a TIFF file or an EXIF block.
export function tiffWithExif({ make, model, taken }) {
  const ascii = (text) => Buffer.from(`${text}\0`, 'latin1');
  const ifd0 = [
    [TAG_MAKE, TYPE_ASCII, ascii(make)],
    [TAG_MODEL, TYPE_ASCII, ascii(model)],
    [TAG_EXIF_IFD, TYPE_LONG, null],
  ];
  const exif = [[TAG_DATE_TIME_ORIGINAL, TYPE_ASCII, ascii(taken)]];
  const ifdSize = (entries) => 2 + 12 * entries.length + 4;
  const ifd0Offset = 8;
  const exifOffset = ifd0Offset + ifdSize(ifd0);
  let dataOffset = exifOffset + ifdSize(exif);
  const out = Buffer.alloc(4096);
  out.write('II', 0, 'latin1');
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(ifd0Offset, 4);
  const data = [];
  const writeIfd = (offset, entries) => {
    out.writeUInt16LE(entries.length, offset);
    entries.forEach(([tag, type, value], index) => {
      const at = offset + 2 + 12 * index;
      out.writeUInt16LE(tag, at);
      out.writeUInt16LE(type, at + 2);
      if (value === null) {
        out.writeUInt32LE(1, at + 4);
        out.writeUInt32LE(exifOffset, at + 8);
      } else {
        out.writeUInt32LE(value.length, at + 4);
        if (value.length <= 4) {
          value.copy(out, at + 8);
        } else {
          out.writeUInt32LE(dataOffset, at + 8);
          data.push([dataOffset, value]);
          dataOffset += value.length + (value.length % 2);
        }
      }
    });
    out.writeUInt32LE(0, offset + ifdSize(entries) - 4);
  };
  writeIfd(ifd0Offset, ifd0);
  writeIfd(exifOffset, exif);
  for (const [offset, value] of data) value.copy(out, offset);
  return out.subarray(0, dataOffset);
}

// A RAW file as cameras write them: a TIFF structure, then image data (here a few bytes that
// make each file's content its own).
export function raw(meta, filler) {
  return Buffer.concat([tiffWithExif(meta), Buffer.from(filler, 'utf8')]);
}

let baseJpeg = null;

// A real 64×48 JPEG from ffmpeg, made once per test process.
function ffmpegJpeg(work) {
  if (baseJpeg) return baseJpeg;
  const file = path.join(work, 'base.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=1',
    '-frames:v', '1', file]);
  baseJpeg = fs.readFileSync(file);
  return baseJpeg;
}

// A JPEG carrying an EXIF block (APP1) with the capture date, make and model; `filler` goes
// into a comment segment so that two photos never share their content.
export function jpeg(work, meta, filler) {
  const image = ffmpegJpeg(work);
  const exif = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiffWithExif(meta)]);
  const segment = (marker, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt16BE(marker, 0);
    head.writeUInt16BE(body.length + 2, 2);
    return Buffer.concat([head, body]);
  };
  return Buffer.concat([
    image.subarray(0, 2),
    segment(0xffe1, exif),
    segment(0xfffe, Buffer.from(filler, 'utf8')),
    image.subarray(2),
  ]);
}

// A one-second MP4 whose container says when it was recorded (an instant in UTC).
export function video(work, file, createdUtc) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5',
    '-t', '1', '-c:v', 'mpeg4', '-metadata', `creation_time=${createdUtc}`, file]);
}

// An XMP sidecar that already holds keywords, as another program would have written it.
export function xmpWithKeywords(keywords) {
  const items = keywords.map((keyword) => `     <rdf:li>${keyword}</rdf:li>\n`).join('');
  return (
    '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>\n' +
    '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n' +
    ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n' +
    '  <rdf:Description rdf:about=""\n' +
    '    xmlns:dc="http://purl.org/dc/elements/1.1/">\n' +
    '   <dc:subject>\n' +
    '    <rdf:Bag>\n' +
    `${items}` +
    '    </rdf:Bag>\n' +
    '   </dc:subject>\n' +
    '  </rdf:Description>\n' +
    ' </rdf:RDF>\n' +
    '</x:xmpmeta>\n' +
    '<?xpacket end="w"?>\n'
  );
}

export function writeFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// Big photos for long imports: `count` TIFF-structured RAW files of `size` bytes, one second
// apart, each its own group. Between a head and a tail of their own they hold a hole, so the
// card takes little room while every copy still writes and reads back all of its bytes.
export function bigCard(root, count, size) {
  const files = [];
  const tail = Buffer.alloc(64 * 1024);
  for (let index = 0; index < count; index += 1) {
    const second = String(index % 60).padStart(2, '0');
    const minute = String(10 + Math.floor(index / 60)).padStart(2, '0');
    const head = tiffWithExif({ ...NIKON, taken: `2024:07:14 19:${minute}:${second}` });
    const file = path.join(root, 'DCIM', '100NIKON', `DSC_${String(1000 + index)}.NEF`);
    writeFile(file, head);
    const descriptor = fs.openSync(file, 'r+');
    try {
      fs.writeSync(descriptor, randomFillSync(tail), 0, tail.length, size - tail.length);
    } finally {
      fs.closeSync(descriptor);
    }
    files.push(file);
  }
  return files;
}

// Every regular file below `root`, as sorted paths relative to it with "/" separators.
export function listFiles(root) {
  if (!fs.existsSync(root)) return [];
  return fs
    .readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(root, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/'))
    .sort();
}

// The contents of every file below `root`, by relative path.
export function snapshot(root) {
  return new Map(listFiles(root).map((file) => [file, fs.readFileSync(path.join(root, file))]));
}

// A Nikon card: a RAW+JPEG pair with a .dop and an .xmp carrying a keyword, a lone JPEG
// eight minutes later, a video half an hour later and a file of no supported type.
export function nikonCard(work, root) {
  const folder = path.join(root, 'DCIM', '100NIKON');
  const first = { ...NIKON, taken: '2024:07:14 18:32:05' };
  writeFile(path.join(folder, 'DSC_0001.NEF'), raw(first, 'sensor data of DSC_0001'));
  writeFile(path.join(folder, 'DSC_0001.JPG'), jpeg(work, first, 'DSC_0001'));
  writeFile(path.join(folder, 'DSC_0001.dop'), 'DOP settings of DSC_0001\n');
  writeFile(path.join(folder, 'DSC_0001.xmp'), xmpWithKeywords(['Famille']));
  writeFile(path.join(folder, 'DSC_0002.JPG'), jpeg(work, { ...NIKON, taken: '2024:07:14 18:40:00' }, 'DSC_0002'));
  video(work, path.join(folder, 'MVI_0003.MP4'), '2024-07-14T19:00:00Z');
  writeFile(path.join(root, 'MISC', 'notes.txt'), 'not a photo\n');
}
