// The preview grid of a large card in the real window: how long the grid takes to fill,
// how smoothly it scrolls from the first tile to the last with thumbnails loading, and how
// much memory the window's processes hold at the end. Run through grid_window_bench.sh.
// Prints the figures; asserts only that the grid and its thumbnails appeared.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { App } from '../e2e/app.mjs';
import { Driver, waitFor } from '../e2e/webdriver.mjs';

const groups = Number(process.env.GRID_GROUPS ?? 5000);
const work = fs.mkdtempSync(path.join(process.env.BENCH_DIR ?? os.tmpdir(), 'pictavor-grid-bench-'));

// A card of `groups` photos: one 1024x768 camera JPEG without an EXIF thumbnail (each tile
// is then a scaled decode, the costliest of the cheap sources) under as many names, hard
// links of one file so the card takes the room of one picture.
function makeCard(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const photo = path.join(work, 'photo.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1024x768', '-frames:v', '1',
    '-q:v', '3', photo]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=NIKON CORPORATION', '-Model=NIKON Z 6_2',
    '-DateTimeOriginal=2024:07:14 08:00:00', photo]);
  for (let i = 1; i <= groups; ++i) fs.linkSync(photo, path.join(folder, `DSC_${String(i).padStart(5, '0')}.JPG`));
}

// Resident memory of the program and everything it started (web processes, workers).
function residentKiB(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const perProcess = [];
  const visit = (pid) => {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = status.match(/^Name:\s+(.*)$/m)[1];
      const field = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
      // Pss shares each page among the processes that map it, so that the sum counts the
      // shared libraries once.
      let pss = 0;
      try {
        pss = Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      } catch {
        // not readable: counted as nothing
      }
      perProcess.push({ pid, name, rss: field('VmRSS'), anon: field('RssAnon'), pss });
    } catch {
      return;
    }
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return perProcess;
}

// Scrolls the grid one step a frame for up to four seconds (a script may not run long),
// and gives the time between frames.
const SCROLL = `const done = arguments[arguments.length - 1];
const box = document.getElementById('plan-folders');
const step = arguments[0];
const gaps = [];
const until = performance.now() + 4000;
let last = performance.now();
function frame(now) {
  gaps.push(now - last);
  last = now;
  const end = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
  if (end || now > until) {
    done({ gaps, end, height: box.scrollHeight });
    return;
  }
  box.scrollTop += step;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);`;

const VISIBLE = `const box = document.getElementById('plan-folders').getBoundingClientRect();
const tiles = [...document.querySelectorAll('#plan-folders .tile')].filter((tile) => {
  const r = tile.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom;
});
return { visible: tiles.length, shown: tiles.filter((tile) => tile.classList.contains('has-thumb')).length,
         loaded: document.querySelectorAll('#plan-folders img[src]').length };`;

const driver = await Driver.start();
let app;
let status = 0;
try {
  const source = path.join(work, 'card', 'DCIM', '100NIKON');
  makeCard(source);
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  const started = Date.now();
  app = await App.launch(driver, work, { language: 'en', source: path.join(work, 'card'), destination });
  const { session } = app;
  await waitFor('every tile', async () =>
    (await session.execute("return document.querySelectorAll('#plan-folders .tile').length")) === groups,
  { timeoutMs: 300_000, intervalMs: 250 });
  const filled = (Date.now() - started) / 1000;
  await session.execute("document.getElementById('plan').scrollIntoView()");
  await waitFor('the first thumbnails', async () => {
    const seen = await session.execute(VISIBLE);
    return seen.visible > 0 && seen.shown === seen.visible;
  }, { timeoutMs: 60_000 });
  const beforeScroll = residentKiB(app.pid());
  if (process.env.GRID_SCROLL === '0') {
    for (const p of beforeScroll) console.log(`  ${p.name}: ${(p.rss / 1024).toFixed(0)} MB, own ${(p.anon / 1024).toFixed(0)} MB`);
    throw new Error('stopped before scrolling, as asked');
  }
  await session.execute("document.getElementById('plan-folders').scrollTop = 0");
  const gaps = [];
  let height = 0;
  for (;;) {
    const part = await session.executeAsync(SCROLL, 120);
    gaps.push(...part.gaps.slice(1));
    height = part.height;
    if (part.end) break;
  }
  gaps.sort((a, b) => b - a);
  const scrolled = { height, frames: gaps.length, worst: gaps.slice(0, 5), over50: gaps.filter((gap) => gap > 50).length,
    median: gaps[Math.floor(gaps.length / 2)] ?? 0 };
  await waitFor('the last thumbnails', async () => {
    const seen = await session.execute(VISIBLE);
    return seen.visible > 0 && seen.shown === seen.visible;
  }, { timeoutMs: 60_000 });
  const seen = await session.execute(VISIBLE);
  const processes = residentKiB(app.pid());
  const total = processes.reduce((sum, p) => sum + p.rss, 0);
  console.log(`grid of ${groups} tiles filled ${filled.toFixed(1)} s after the start`);
  console.log(`scrolled ${scrolled.height} px in ${scrolled.frames} frames; longest frames ` +
    `${scrolled.worst.map((gap) => gap.toFixed(0)).join(', ')} ms; ${scrolled.over50} frames over 50 ms; median ${scrolled.median.toFixed(0)} ms`);
  const ownBefore = beforeScroll.reduce((sum, p) => sum + p.anon, 0);
  console.log(`before scrolling: the processes' own memory ${(ownBefore / 1024).toFixed(0)} MB`);
  console.log(`at the end: ${seen.visible} tiles in view, ${seen.loaded} images held in the page`);
  const mb = (kib) => (kib / 1024).toFixed(0);
  for (const p of processes) console.log(`  ${p.name} (${p.pid}): ${mb(p.rss)} MB resident, ${mb(p.anon)} MB of it its own`);
  const own = processes.reduce((sum, p) => sum + p.anon, 0);
  // Shared libraries are counted in every process that maps them; the memory of the
  // window's own is the anonymous part.
  const shared = processes.reduce((sum, p) => sum + p.pss, 0);
  console.log(`window total: ${mb(total)} MB resident, ${mb(own)} MB of it the processes' own; ` +
    `${mb(shared)} MB with each shared page counted once (Pss)`);
} catch (error) {
  console.error(`grid_window: ${error.stack ?? error}`);
  if (app) console.error(app.log());
  status = 1;
} finally {
  await app?.close();
  driver.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
