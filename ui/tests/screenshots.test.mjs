// Screenshots of the page in both languages, at the window's starting size, for a human to
// look at: the idle form with a card offered, an import in progress, the summary with the report
// open, the help and the move confirmation.

import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { SCREENSHOT_DIR, emit, row, summary, usePages, waitFor } from './harness.mjs';

const CONFIG = {
  source: '/Volumes/EOS_DIGITAL/DCIM/100CANON',
  destination: '/Users/ana/Pictures/Photothèque/Archives des reportages/2024',
  backup_destination: '/Volumes/Backup SSD/Photothèque',
  open_folder: true,
};

const RESULT = summary({
  copied: 5,
  renamed: 1,
  skipped_identical: 2,
  removed: 0,
  ignored: 1,
  keywords_written: 6,
  errors: ['/Volumes/EOS_DIGITAL/DCIM/100CANON/IMG_0107.CR3 — checksum mismatch'],
  folder: '/Users/ana/Pictures/Photothèque/2024/07/14',
  rows: [
    row('copied', 'DCIM/100CANON/IMG_0101.CR3', '2024/07/14/20240714_183205_001.CR3'),
    row('copied', 'DCIM/100CANON/IMG_0101.JPG', '2024/07/14/20240714_183205_001.JPG'),
    row('renamed', 'DCIM/100CANON/IMG_0102.CR3', '2024/07/14/20240714_183207_002_1.CR3', {
      reason: 'different_content',
      wanted: '2024/07/14/20240714_183207_002.CR3',
    }),
    row('identical', 'DCIM/100CANON/IMG_0103.CR3', '2024/07/14/20240714_183210_003.CR3'),
    row('identical', 'DCIM/100CANON/IMG_0104.CR3', '2024/07/14/20240714_183212_004.CR3'),
    row('copied', 'DCIM/100CANON/MVI_0105.MP4', '2024/07/14/Videos/20240714_183300_005.MP4'),
    row('copied', 'DCIM/100CANON/IMG_0106.CR3', '2024/07/14/20240714_183315_006.CR3'),
    row('error', 'DCIM/100CANON/IMG_0107.CR3', '2024/07/14/20240714_183320_007.CR3', {
      cause: 'verify_failed',
      detail: 'checksum mismatch',
    }),
    row('xmp_created', '', '2024/07/14/20240714_183205_001.xmp'),
    row('ignored', 'DCIM/100CANON/notes.txt'),
  ],
});

// The card's plan for the grid: a pair with its sidecar, a photo already in the library, one to
// be renamed and a video, on two days.
const CARD = '/Volumes/EOS_DIGITAL/DCIM/100CANON';
const member = (name, size) => ({ path: `${CARD}/${name}`, suffix: name.slice(name.indexOf('.')), size });
const planned = (names, fields) => ({
  name: names[0].replace(/\..*$/, ''),
  kind: 'Photo',
  leader: `${CARD}/${names[0]}`,
  taken_at: '2024-07-14T18:32:05',
  folder: '2024/07/14',
  members: names.map((name) => member(name, 24_000_000)),
  state: 'new',
  copy_bytes: names.length * 24_000_000,
  ...fields,
});
const PLAN = {
  groups: [
    planned(['IMG_0101.CR3', 'IMG_0101.JPG', 'IMG_0101.xmp']),
    planned(['IMG_0102.CR3'], { taken_at: '2024-07-14T18:32:07', state: 'renamed', reason: 'different_content', stem: '20240714_183207_002_1' }),
    planned(['IMG_0103.CR3'], { taken_at: '2024-07-14T18:32:10', state: 'in_library', existing: '2024/07/14/20240714_183210_003.CR3', copy_bytes: 0 }),
    planned(['MVI_0105.MP4'], { kind: 'Video', folder: '2024/07/14/Videos', taken_at: '2024-07-14T18:33:00' }),
    planned(['IMG_0201.CR3'], { folder: '2024/07/15', taken_at: '2024-07-15T09:12:44' }),
  ],
  ignored: [],
  excluded: [],
  unreadable: [],
  total_files: 7,
  total_bytes: 168_000_000,
  space: { destination: { needed: 144_000_000, free: 120_000_000_000 }, backup: { needed: 168_000_000, free: 100_000_000 } },
  plan_id: 1,
};

const withPage = usePages();

before(() => fs.mkdir(SCREENSHOT_DIR, { recursive: true }));

async function shoot(page, name) {
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  const { size } = await fs.stat(file);
  assert.ok(size > 10_000, `${name}.png looks empty`);
}

for (const language of ['fr', 'en']) {
  test(`screenshots in ${language}`, async () => {
    const options = {
      config: { ...CONFIG, language },
      responses: {
        source_volume: { value: '/Volumes/EOS_DIGITAL' },
        plan_preview: { value: PLAN },
        list_volumes: { value: [{ path: '/Volumes/EOS_DIGITAL', name: 'EOS_DIGITAL', photos: 128, videos: 3, bytes: 63_864_569_856 }] },
      },
    };
    await withPage(options, async (page) => {
      await waitFor(page, () => document.querySelectorAll('.tile').length === 5, undefined, 'the grid');
      await page.locator('#plan').scrollIntoViewIfNeeded();
      await page.locator('.tile').nth(1).click();
      await shoot(page, `${language}-grid`);
      await page.locator('#form').evaluate((form) => {
        form.scrollTop = 0;
      });

      await page.locator('#keywords').fill('Vacances, Lieux|France|Paris');
      await page.locator('#folder_template').focus();
      await shoot(page, `${language}-idle`);

      await page.click('#start');
      await emit(page, 'import-progress', {
        done_files: 42,
        total_files: 128,
        done_bytes: 1_288_490_189,
        total_bytes: 3_865_470_566,
        current: '/Volumes/EOS_DIGITAL/DCIM/100CANON/IMG_0142.CR3',
      });
      await shoot(page, `${language}-importing`);

      await emit(page, 'import-done', RESULT);
      await waitFor(page, () => !document.getElementById('eject').hidden, undefined, 'the Eject button');
      // Let the smooth scroll to the report end.
      await waitFor(page, async () => {
        const top = () => document.getElementById('report').getBoundingClientRect().top;
        const before = top();
        await new Promise((resolve) => setTimeout(resolve, 100));
        return Math.abs(top() - before) < 1;
      });
      await shoot(page, `${language}-summary`);

      await page.keyboard.press('F1');
      await waitFor(page, () => !document.getElementById('help').hidden);
      await shoot(page, `${language}-help`);
      await page.keyboard.press('Escape');

      await page.click('label[for="mode-move"]');
      await page.click('#start');
      await waitFor(page, () => document.getElementById('dialog') !== null, undefined, 'the move confirmation');
      await shoot(page, `${language}-confirm-move`);
      await page.keyboard.press('Escape');
    });
  });
}
