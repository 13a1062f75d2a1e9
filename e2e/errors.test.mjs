// A library where no file can go: every file fails, the status line groups the errors and the
// report keeps the system's reason, and in move mode no original leaves the card. A library or backup folder
// that is not there: the import is refused before anything is copied, in the page's words.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { nikonCard, snapshot } from './card.mjs';
import { Driver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

test('an unwritable destination groups the errors in the status line, keeps each reason in the report and deletes no original', { timeout: 60_000 }, async (t) => {
  const { work, launch } = scenario(t, 'errors');
  const source = path.join(work, 'card');
  // The library is there, but every photo's folder would have to be made below a regular
  // file, which nobody can do, not even root.
  const destination = path.join(work, 'library');
  const blocker = path.join(destination, 'imported');
  fs.mkdirSync(destination);
  fs.writeFileSync(blocker, 'a plain file\n');
  nikonCard(work, source);
  const card = snapshot(source);
  const app = await launch(driver, { source, destination, mode: 'move', folder_template: 'imported' });
  const { session } = app;

  await session.click('#start');
  await app.answerMoveDialog('confirm');
  await app.waitForSummary();

  const members = ['DSC_0001.NEF', 'DSC_0001.JPG', 'DSC_0001.dop', 'DSC_0001.xmp', 'DSC_0002.JPG', 'MVI_0003.MP4'];
  const reason = 'Not a directory (os error 20)';
  const status = await session.execute(`const s = document.getElementById('status');
    return {
      style: s.className,
      line: s.querySelector('.status-line').textContent,
      title: s.querySelector('details.errors > summary')?.textContent,
      open: s.querySelector('details.errors')?.open,
      errors: [...s.querySelectorAll('.errors-body > li')].map((line) => line.textContent),
    };`);
  // One line for the one cause, with the first names; the system's text is left to the report.
  assert.deepEqual(status, {
    style: 'bad',
    line: "Échec de l'import · 0 importé(s) · 1 non pris en charge · Afficher le détail",
    title: '6 erreur(s)',
    open: true,
    errors: ['6 fichiers : autre erreur (voir le détail) DSC_0001.NEF, DSC_0001.JPG, DSC_0001.dop et 3 autres'],
  });

  await app.waitForReport();
  assert.deepEqual(await app.reportRows(), [
    ...members.map((name) => ({ status: 'error', cells: ['Erreur', `DCIM/100NIKON/${name}`, reason] })),
    { status: 'ignored', cells: ['Non pris en charge', 'MISC/notes.txt', ''] },
  ]);
  await app.screenshot('errors-fr');

  assert.deepEqual(snapshot(source), card, 'every original is still on the card');
  assert.equal(fs.readFileSync(blocker, 'utf8'), 'a plain file\n');
});

// The library path names a file and the backup drive is unplugged (its mount point is gone):
// the import is refused at once, the status line says why in the page's language, and
// nothing is copied, created or deleted.
test('a library path that is a file, with the backup drive unplugged, is refused before any copy', { timeout: 60_000 }, async (t) => {
  const { work, launch } = scenario(t, 'roots');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'Photos.library');
  fs.writeFileSync(destination, 'a plain file\n');
  const backup = path.join(work, 'media', 'BACKUP', 'Photos');
  nikonCard(work, source);
  const card = snapshot(source);
  const app = await launch(driver, { source, destination, backup_destination: backup, mode: 'move' });
  const { session } = app;

  await session.click('#start');
  await app.answerMoveDialog('confirm');
  const status = await waitFor('the refusal in the status line', async () => {
    const shown = await session.execute(`const s = document.getElementById('status');
      return { style: s.className, text: s.textContent, busy: document.getElementById('form').inert };`);
    return shown.style === 'bad' && !shown.busy ? shown : undefined;
  });
  assert.deepEqual(status, {
    style: 'bad',
    text: `Échec de l'import : La destination n'est pas un dossier : ${destination}`,
    busy: false,
  });
  await app.screenshot('roots-refused-fr');

  assert.deepEqual(snapshot(source), card, 'every original is still on the card');
  assert.equal(fs.readFileSync(destination, 'utf8'), 'a plain file\n');
  assert.equal(fs.existsSync(path.join(work, 'media')), false, 'the unplugged drive\'s mount point is not made');
});
