// The import's pace in the footer: speed and time left over the last ten seconds, shown once
// meaningful, and the percentage in the window's title.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { emit, summary, usePages, waitFor } from './harness.mjs';

const MB = 1024 * 1024;
const FOLDERS = { source: '/media/ana/CARD', destination: '/Lib' };

const withPage = usePages();

describe('speed meter', () => {
  test('averages over the last ten seconds once three have passed', async () => {
    // Each case: samples as [seconds, MB done]; the speed expected after the last, in MB/s.
    const cases = [
      { name: 'one sample', samples: [[0, 0]], speed: null },
      { name: 'under three seconds of run', samples: [[0, 0], [1, 10], [2.9, 29]], speed: null },
      { name: 'steady 10 MB/s', samples: [[0, 0], [1, 10], [2, 20], [3, 30], [4, 40]], speed: 10 },
      { name: 'only the last ten seconds count', samples: [[0, 0], [6, 60], [16, 70]], speed: 1 },
      { name: 'a sample straddling the window counts in part', samples: [[0, 0], [10, 100], [14, 104]], speed: 6.4 },
      { name: 'a stall shows nothing', samples: [[0, 50], [5, 50], [15, 50]], speed: null },
      { name: 'bytes going back start afresh', samples: [[0, 0], [5, 50], [6, 1], [7, 2]], speed: null },
    ];
    await withPage({}, async (page) => {
      const shown = await page.evaluate(async (all) => {
        const { SpeedMeter } = await import('./progress.js');
        return all.map(({ samples }) => {
          const meter = new SpeedMeter();
          for (const [seconds, mb] of samples) meter.add(seconds * 1000, mb * 1024 * 1024);
          const speed = meter.speed();
          return speed === null ? null : Math.round((speed / (1024 * 1024)) * 1000) / 1000;
        });
      }, cases);
      cases.forEach(({ name, speed }, index) => assert.equal(shown[index], speed, name));
    });
  });

  test('durations read as a person says them, in both languages', async () => {
    const cases = [
      [0, '0 s'],
      [7.2, '8 s'],
      [12, '15 s'],
      [59, '60 s'],
      [60, '1 min'],
      [61, '1 min 01 s'],
      [599, '9 min 59 s'],
      [600, '10 min'],
      [601, '11 min'],
      [3599, '1 h'],
      [3660, '1 h 01 min'],
      [7320, '2 h 02 min'],
    ];
    await withPage({}, async (page) => {
      const shown = await page.evaluate(async (seconds) => {
        const { fmtDuration } = await import('./format.js');
        return seconds.map(fmtDuration);
      }, cases.map(([seconds]) => seconds));
      assert.deepEqual(shown, cases.map(([, text]) => text));
    });
  });
});

describe('footer and title', () => {
  const progress = (doneMb, totalMb = 100) => ({
    done_files: Math.floor(doneMb / 10),
    total_files: 10,
    done_bytes: doneMb * MB,
    total_bytes: totalMb * MB,
    current: '/media/ana/CARD/DCIM/IMG_0001.CR3',
  });
  const rate = (page) => page.evaluate(() => document.getElementById('rate').textContent);
  const title = (page) => page.evaluate(() => document.title);

  test('show speed and time left once meaningful, the percentage in the title, and clear both at the end', async () => {
    await withPage({ config: FOLDERS, clock: true }, async (page) => {
      await page.clock.pauseAt(new Date('2024-07-14T19:00:00'));
      assert.equal(await title(page), 'Pictavor');
      await page.click('#start');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      assert.equal(await title(page), '0 % — Pictavor');

      await emit(page, 'import-progress', progress(0));
      for (let second = 1; second <= 2; second += 1) {
        await page.clock.runFor(1000);
        await emit(page, 'import-progress', progress(second * 10));
      }
      // Two seconds in, a speed would mostly measure the start.
      assert.equal(await rate(page), '');
      assert.equal(await title(page), '20 % — Pictavor');
      assert.equal(await page.locator('#rate').isVisible(), false);

      await page.clock.runFor(1000);
      await emit(page, 'import-progress', progress(30));
      assert.equal(await rate(page), '10.0 Mo/s · encore 7 s environ');
      assert.equal(await page.locator('#rate').isVisible(), true);

      // The time left follows the last ten seconds: slower copying gives a later end.
      for (let second = 4; second <= 13; second += 1) {
        await page.clock.runFor(1000);
        await emit(page, 'import-progress', progress(30 + (second - 3) * 2));
      }
      assert.equal(await rate(page), '2.0 Mo/s · encore 25 s environ');
      assert.equal(await title(page), '50 % — Pictavor');

      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.documentElement.lang === 'en');
      assert.equal(await rate(page), '2.0 MB/s · about 25 s left');
      assert.equal(await title(page), '50 % — Pictavor');

      await emit(page, 'import-done', summary({ copied: 10 }));
      assert.equal(await rate(page), '');
      assert.equal(await title(page), 'Pictavor');
    });
  });

  test('a second import starts its pace afresh and a failed one gives the title back', async () => {
    await withPage({ config: FOLDERS, clock: true }, async (page) => {
      await page.clock.pauseAt(new Date('2024-07-14T19:00:00'));
      await page.click('#start');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      for (let second = 0; second <= 5; second += 1) {
        await emit(page, 'import-progress', progress(second * 10));
        await page.clock.runFor(1000);
      }
      assert.notEqual(await rate(page), '');
      await emit(page, 'import-failed', 'destination is inside source');
      assert.equal(await title(page), 'Pictavor');
      assert.equal(await rate(page), '');

      await page.click('#start');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      await emit(page, 'import-progress', progress(1));
      await page.clock.runFor(1000);
      await emit(page, 'import-progress', progress(2));
      assert.equal(await rate(page), '');
      assert.equal(await title(page), '2 % — Pictavor');
    });
  });
});
