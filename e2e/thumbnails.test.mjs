// Thumbnails in the real window: every tile of a card with pictures shows the picture the
// shell makes over its own scheme, upright and never enlarged; the shell answers only for
// a plan and group it knows, never for a path.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { jpeg, NIKON, nikonCard, writeFile } from './card.mjs';
import { Driver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

const THUMBNAILS = `return [...document.querySelectorAll('#plan-folders .tile')].map((tile) => {
  const image = tile.querySelector('.thumb img');
  return {
    name: tile.dataset.leader.split('/').pop(),
    loaded: tile.classList.contains('has-thumb'),
    src: image.getAttribute('src'),
    width: image.naturalWidth,
    height: image.naturalHeight,
  };
});`;

test('every tile shows its picture, upright, made by the shell', { timeout: 90_000 }, async (t) => {
  const { work, launch } = scenario(t, 'thumbnails');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  // A RAW without a preview paired with its JPEG, a lone JPEG and a video, all 64x48.
  nikonCard(work, source);
  // A photo taken with the camera upright: stored lying on its side, with Orientation 6.
  const portrait = path.join(source, 'DCIM', '100NIKON', 'DSC_0004.JPG');
  writeFile(portrait, jpeg(work, { ...NIKON, taken: '2024:07:14 18:50:00' }, 'DSC_0004'));
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Orientation#=6', portrait]);

  const app = await launch(driver, { source, destination });
  const { session } = app;
  await waitFor('the grid', async () => (await session.execute(THUMBNAILS)).length === 4, { timeoutMs: 30_000 });
  await session.execute("document.getElementById('plan').scrollIntoView()");
  const shown = await waitFor('every thumbnail', async () => {
    const tiles = await session.execute(THUMBNAILS);
    return tiles.every((tile) => tile.loaded) ? tiles : undefined;
  }, { timeoutMs: 30_000 });
  await app.screenshot('thumbnails');

  const sizes = Object.fromEntries(shown.map((tile) => [tile.name, [tile.width, tile.height]]));
  assert.deepEqual(sizes, {
    'DSC_0001.NEF': [64, 48],
    'DSC_0002.JPG': [64, 48],
    'MVI_0003.MP4': [64, 48],
    'DSC_0004.JPG': [48, 64],
  });

  // Only a plan and group the shell knows, at a size it makes, give a picture.
  const [, planId] = shown[0].src.match(/^thumbnails\/(\d+)\/\d+\/\d+\.jpg$/);
  const answers = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const ask = (url) => fetch(url).then(async (response) => {
       if (!response.ok) return 'status ' + response.status;
       const bytes = new Uint8Array(await response.arrayBuffer());
       return bytes[0] === 0xff && bytes[1] === 0xd8 ? 'a JPEG' : 'other bytes';
     }, () => 'refused');
     Promise.all(arguments[0].map(ask)).then(done);`,
    [
      `thumbnails/${planId}/1/32.jpg`,
      `thumbnails/${planId}/4/256.jpg`,
      `thumbnails/${Number(planId) + 1000}/1/256.jpg`,
      `thumbnails/${planId}/1/0.jpg`,
      `thumbnails${portrait}`,
    ],
  );
  assert.deepEqual(answers, ['a JPEG', 'refused', 'refused', 'refused', 'refused']);
});
