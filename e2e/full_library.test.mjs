// A library drive that fills up during an import in the real window: the files that no longer
// fit fail with a cause said in words, grouped into one line, under a headline that says errors
// happened; switching to French says all of it again in French, byte units included.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { bigCard, listFiles } from './card.mjs';
import { cannotMount, makeDrive } from './mounts.mjs';
import { Driver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

const MIB = 1024 * 1024;
const PHOTOS = 6;

const shown = (session) => session.execute(`const s = document.getElementById('status');
  return {
    lang: document.documentElement.lang,
    style: s.className,
    headline: s.querySelector('strong')?.textContent,
    groups: [...s.querySelectorAll('.errors-body > li')].map((item) => ({
      cause: item.dataset.cause,
      words: item.querySelector('.error-words').textContent,
    })),
    filter: [...document.getElementById('report-filter').options].map((option) => option.text),
    rows: [...document.querySelectorAll('#report-rows tr')].map((tr) => ({
      status: tr.dataset.status,
      cause: tr.querySelector('.cause')?.textContent ?? null,
      detail: tr.querySelector('.detail')?.textContent ?? null,
    })),
    planLine: document.getElementById('plan-line').textContent,
  };`);

test('a library drive that fills up: errors in words, grouped, in English and then in French', { timeout: 180_000, skip: cannotMount() ?? false }, async (t) => {
  const { work, launch } = scenario(t, 'full-library');
  const source = path.join(work, 'card');
  bigCard(source, PHOTOS, 3 * MIB);
  // Room for about three of the six photos.
  const drive = makeDrive(t, 'LIBRARY', 12);
  const destination = path.join(drive.home, 'library');
  drive.mount(destination);

  const app = await launch(driver, { source, destination, language: 'en' });
  const { session } = app;
  await session.click('#start');
  await app.waitForSummary(120_000);
  await app.waitForReport();

  const english = await shown(session);
  const failed = english.rows.filter((row) => row.status === 'error').length;
  const copied = english.rows.filter((row) => row.status === 'copied').length;
  assert.ok(failed >= 1 && copied >= 1, `some photos copied (${copied}) and some failed (${failed})`);
  assert.equal(failed + copied, PHOTOS);
  assert.equal(english.style, 'bad');
  assert.equal(english.headline, failed === 1 ? 'Import finished with 1 error' : `Import finished with ${failed} errors`);
  assert.deepEqual(english.groups, [
    { cause: 'destination_full', words: `${failed} file${failed === 1 ? '' : 's'}: the library drive is full` },
  ]);
  assert.deepEqual(english.filter, [`All (${PHOTOS})`, `Copied (${copied})`, `Error (${failed})`]);
  for (const row of english.rows.filter((item) => item.status === 'error')) {
    assert.equal(row.cause, 'the library drive is full');
    // The system's own text stays in the report, for support.
    assert.match(row.detail, /No space left on device/);
  }
  assert.doesNotMatch(await session.execute("return document.getElementById('status').textContent"), /os error/);
  // Only whole, verified copies are in the library: no partial file of the photos that failed.
  assert.equal(listFiles(destination).length, copied);
  // The grid, planned again, leaves out what is now in the library: Import again retries the
  // photos that failed.
  await waitFor('the plan after the import', async () => (await session.execute(
    "return document.getElementById('plan-line').textContent")).startsWith(`${failed} of ${PHOTOS} selected`), { timeoutMs: 30_000 });
  await app.screenshot('full-library-en');

  await session.execute("const s = document.getElementById('lang'); s.value = 'fr'; s.dispatchEvent(new Event('change'));");
  const french = await waitFor('the page in French', async () => {
    const now = await shown(session);
    return now.lang === 'fr' && now.planLine.startsWith(`${failed} sur ${PHOTOS}`) ? now : undefined;
  }, { timeoutMs: 20_000 });
  assert.equal(french.headline, failed === 1 ? 'Import terminé avec 1 erreur' : `Import terminé avec ${failed} erreurs`);
  assert.equal(french.style, 'bad');
  assert.deepEqual(french.groups, [
    { cause: 'destination_full', words: `${failed} fichier${failed === 1 ? '' : 's'} : le disque de la photothèque est plein` },
  ]);
  assert.deepEqual(french.filter, [`Tout (${PHOTOS})`, `Copié (${copied})`, `Erreur (${failed})`]);
  for (const row of french.rows.filter((item) => item.status === 'error')) {
    assert.equal(row.cause, 'le disque de la photothèque est plein');
  }
  // Sizes in French units.
  assert.match(french.planLine, /\d\.\d (Ko|Mo|Go)/);
  assert.doesNotMatch(french.planLine, /\b(KB|MB|GB)\b/);
  await app.screenshot('full-library-fr');
});
