// A long import shown in progress, relabelled in English while it runs, then cancelled: it
// stops after the photo in hand, and every file it handled is complete in the library.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { bigCard, listFiles } from './card.mjs';
import { Driver, waitFor } from './webdriver.mjs';

const FILES = 40;
const FILE_SIZE = 40 * 1024 * 1024;
let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

test('Cancel during a long import stops it cleanly, with every handled file complete', { timeout: 120_000 }, async (t) => {
  const { work, launch } = scenario(t, 'cancel');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  bigCard(source, FILES, FILE_SIZE);
  const cardFiles = listFiles(source);
  const app = await launch(driver, { source, destination });
  const { session } = app;

  await session.click('#start');
  // 40 files of 40 Mo make 1.6 Go.
  const progress = /^(\d+) \/ 40 · \d+(\.\d)? [KMG]?o \/ 1\.6 Go · DSC_1\d{3}\.NEF$/;
  let status;
  await waitFor(() => `the progress line (status: ${status})`, async () => {
    status = await app.statusText();
    return progress.test(status);
  }, { timeoutMs: 20_000 });
  assert.equal(await (await session.find('#progress')).displayed(), true);
  assert.equal(await (await session.find('#cancel')).displayed(), true);
  assert.equal(await (await session.find('#start')).enabled(), false);
  assert.equal(await (await session.find('#quit')).enabled(), false);
  await app.screenshot('progress-fr');

  // The header stays usable during an import.
  await session.click('#lang option[value="en"]');
  await waitFor('the English labels', async () => (await session.text('#cancel')) === 'Cancel');
  await app.screenshot('progress-en');

  await session.click('#cancel');
  const summary = await app.waitForSummary(60_000);
  const imported = Number(summary.match(/^Import cancelled · (\d+) imported · Show details$/)?.[1]);
  assert.ok(imported > 0 && imported < FILES, `a cancelled import handles some of the files: ${summary}`);
  await app.waitForReport();
  await app.screenshot('cancelled-en');

  const rows = await app.reportRows();
  assert.equal(rows.length, imported);
  assert.ok(rows.every((row) => row.status === 'copied'), JSON.stringify(rows));
  // The library holds exactly the reported files (no temporary file is left), and each is a
  // complete copy of its original.
  assert.deepEqual(listFiles(destination), rows.map((row) => row.cells[2]).sort());
  for (const { cells: [, src, dst] } of rows) {
    const copy = fs.readFileSync(path.join(destination, dst));
    assert.equal(copy.length, FILE_SIZE, dst);
    assert.ok(copy.equals(fs.readFileSync(path.join(source, src))), `${dst} differs from ${src}`);
  }
  // Copy mode: the card is whole.
  assert.deepEqual(listFiles(source), cardFiles);
});
