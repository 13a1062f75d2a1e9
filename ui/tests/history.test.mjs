// The import history in the page: the Duplicates check box that keeps deleted photos out, the
// grid's "imported before" tiles that start unchosen, the summary's count and warnings, and the
// History panel with its "Open folder".

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, summary, text, usePages, waitFor } from './harness.mjs';

const CARD = '/Volumes/CARD/DCIM/100CANON';
const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Lib' };

function group(name, state, extra = {}) {
  return {
    name: name.replace(/\..*$/, ''),
    kind: 'Photo',
    leader: `${CARD}/${name}`,
    taken_at: '2024-07-14T10:00:00',
    make: null,
    model: null,
    lens: null,
    folder: '2024/07/14',
    new_stem: 'x',
    members: [{ path: `${CARD}/${name}`, suffix: '.JPG', size: 1000 }],
    state,
    copy_bytes: state === 'new' ? 1000 : 0,
    ...extra,
  };
}

const PLAN = {
  groups: [
    group('IMG_0001.JPG', 'new'),
    group('IMG_0002.JPG', 'imported_before'),
    group('IMG_0003.JPG', 'in_library', { existing: '2024/07/14/x.JPG' }),
  ],
  ignored: [],
  excluded: [],
  unreadable: [],
  total_files: 3,
  total_bytes: 3000,
  space: { destination: { needed: 1000, free: 1e12 }, backup: null },
  plan_id: 1,
};

const PAST = [
  {
    id: 2, started_at: Date.UTC(2026, 11, 12, 18, 30) / 1000, source: '/media/ana/EOS_DIGITAL', volume: 'uuid:1234',
    library: '/home/ana/Photos', backup: null, job: 'Mariage Dupont', mode: 'copy', finished: true, cancelled: false,
    copied: 120, identical: 3, skipped_imported: 2, removed: 0, errors: 1,
  },
  {
    id: 1, started_at: Date.UTC(2026, 11, 10, 9, 5) / 1000, source: '/media/ana/CARD2', volume: '',
    library: '/home/ana/Archive', backup: '/mnt/backup', job: null, mode: 'move', finished: false, cancelled: false,
    copied: 40, identical: 0, skipped_imported: 0, removed: 38, errors: 0,
  },
];

const withPage = usePages();

describe('import history', () => {
  test('the Duplicates check box keeps deleted photos out by default, and unchecking it plans again', async () => {
    await withPage({ config: FOLDERS, responses: { plan_preview: { value: PLAN } } }, async (page) => {
      assert.equal(await page.isChecked('#skip_imported'), true);
      assert.equal(await text(page, 'label:has(#skip_imported)'), 'Ne pas réimporter ce qui a été supprimé de la photothèque');
      await waitFor(page, () => document.querySelectorAll('.tile').length === 3);
      const plansBefore = (await calls(page, 'plan_preview')).length;
      await page.click('details.panel:has(#skip_imported) > summary');
      await page.uncheck('#skip_imported');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
      const saved = await calls(page, 'save_config');
      assert.equal(saved.at(-1).args.config.skip_imported, false);
      await waitFor(page, (n) => window.__calls.filter((call) => call.command === 'plan_preview').length > n, plansBefore);
      assert.equal((await calls(page, 'plan_preview')).at(-1).args.config.skip_imported, false);
    });
  });

  test('a group imported before starts unchosen and says so; Import leaves it out', async () => {
    await withPage({ config: FOLDERS, responses: { plan_preview: { value: PLAN } } }, async (page) => {
      await waitFor(page, () => document.querySelectorAll('.tile').length === 3);
      const tiles = await page.evaluate(() =>
        [...document.querySelectorAll('.tile')].map((tile) => [
          tile.dataset.leader.split('/').pop(),
          tile.getAttribute('aria-selected'),
          tile.querySelector('.state')?.textContent,
        ]),
      );
      assert.deepEqual(tiles, [
        ['IMG_0001.JPG', 'true', 'Nouveau'],
        ['IMG_0002.JPG', 'false', 'Déjà importé'],
        ['IMG_0003.JPG', 'false', 'Déjà dans la photothèque'],
      ]);
      await page.click('#start');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      const [start] = await calls(page, 'start_import');
      assert.deepEqual(start.args.only, [`${CARD}/IMG_0001.JPG`]);
    });
  });

  test('the summary counts what was left out as imported before and shows the history warning', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      const warning =
        'import history: file is not a database; it was moved aside to history.sqlite3.broken-20261213-081500 and a new one was started';
      await emit(page, 'import-done', summary({ copied: 1, skipped_imported: 2, warnings: [warning] }));
      await waitFor(page, () => document.getElementById('status').textContent.includes('déjà importé'));
      const status = await text(page, '#status');
      assert.match(status, /2 déjà importé\(s\), supprimé\(s\) depuis/);
      assert.match(status, /moved aside to history\.sqlite3\.broken-20261213-081500/);
    });
  });

  test('the History panel lists past imports newest first and opens their library folder', async () => {
    await withPage({ responses: { import_history: { value: PAST }, reveal_folder: { value: null } } }, async (page) => {
      assert.equal((await calls(page, 'import_history')).length, 0);
      await page.click('#history-panel > summary');
      await waitFor(page, () => document.querySelectorAll('.history-item').length === 2);
      const items = await page.evaluate(() =>
        [...document.querySelectorAll('.history-item')].map((item) => ({
          source: item.querySelector('.history-source').textContent,
          title: item.querySelector('.history-source').title,
          job: item.querySelector('.history-job')?.textContent ?? null,
          counts: item.querySelector('.history-counts').textContent,
          library: item.querySelector('.history-library').textContent,
          date: item.querySelector('.history-date').textContent,
        })),
      );
      assert.equal(items[0].source, 'EOS_DIGITAL');
      assert.equal(items[0].title, '/media/ana/EOS_DIGITAL');
      assert.equal(items[0].job, 'Mariage Dupont');
      assert.equal(items[0].counts, '120 importé(s) · 3 déjà présent(s) · 2 déjà importé(s) · 1 erreur(s)');
      assert.equal(items[0].library, 'dans /home/ana/Photos');
      assert.match(items[0].date, /2026/);
      assert.equal(items[1].job, null);
      assert.equal(items[1].counts, '40 importé(s) · 38 original(aux) supprimé(s) · interrompue');

      await page.locator('.history-item').nth(1).locator('.history-open').click();
      await waitFor(page, () => window.__calls.some((call) => call.command === 'reveal_folder'));
      assert.deepEqual((await calls(page, 'reveal_folder')).map((call) => call.args), [{ folder: '/home/ana/Archive' }]);

      // An import that ends asks for the list again.
      const asked = (await calls(page, 'import_history')).length;
      await emit(page, 'import-done', summary({ copied: 1 }));
      await waitFor(page, (n) => window.__calls.filter((call) => call.command === 'import_history').length > n, asked);
    });
  });

  test('an empty or unreadable history says so', async () => {
    for (const [answer, expected] of [
      [{ value: [] }, "Aucune importation pour l'instant"],
      [{ reject: 'import history: no home folder' }, "Impossible de lire l'historique : import history: no home folder"],
    ]) {
      await withPage({ responses: { import_history: answer } }, async (page) => {
        await page.click('#history-panel > summary');
        await waitFor(page, () => !document.getElementById('history-note').hidden);
        assert.equal(await text(page, '#history-note'), expected);
        assert.equal(await page.locator('.history-item').count(), 0);
      });
    }
  });
});
