// A memory card put in while the window is open: a real file system mounted under /media is
// offered at the top of the page, one click makes it the source (saved and planned), and when it
// is taken out the page says so.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { nikonCard } from './card.mjs';
import { cannotMount, makeDrive } from './mounts.mjs';
import { Driver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

const skip = cannotMount() ?? false;

test('a card mounted under /media while the window is open is offered, chosen in one click, and its removal is said', { timeout: 120_000, skip }, async (t) => {
  const { work, launch } = scenario(t, 'card-mount');
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  const drive = makeDrive(t, 'CARD', 16);
  // The photos go onto the card before it is put in.
  const staging = path.join(work, 'staging');
  drive.mount(staging);
  nikonCard(work, staging);
  drive.unmount();

  const media = fs.mkdtempSync('/media/pictavor-e2e-');
  const mountPoint = path.join(media, 'CARD');
  t.after(() => {
    // Only empty folders go: should the card still be mounted, its files stay untouched.
    for (const dir of [mountPoint, media]) {
      try {
        fs.rmdirSync(dir);
      } catch {
        // Not there or not empty.
      }
    }
  });

  const app = await launch(driver, { destination });
  const { session } = app;
  const offered = (where) => session.execute(
    'const b = document.querySelector(`[data-volume="${arguments[0]}"]`);' +
      "return b && { parts: [...b.children].map((c) => c.textContent), pressed: b.getAttribute('aria-pressed') };",
    where,
  );
  assert.equal(await offered(mountPoint), null, 'nothing is offered before the card is in');

  drive.mount(mountPoint);
  const offer = await waitFor('the card to be offered', () => offered(mountPoint), { timeoutMs: 20_000 });
  assert.equal(offer.parts[0], 'CARD');
  assert.match(offer.parts[1], /^\d+ photos? · \d+ vidéos? · \d+(\.\d)? (o|Ko|Mo|Go)$/);
  assert.equal(offer.pressed, 'false');
  await app.screenshot('card-offered-fr');

  await session.click(`[data-volume="${mountPoint}"]`);
  await waitFor('the card as the source', async () => (await offered(mountPoint))?.pressed === 'true');
  assert.equal(await session.execute("return document.getElementById('source').textContent"), `\u200E${mountPoint}\u200E`);
  await waitFor('the source to be saved', () => app.settings().source === mountPoint);
  // The grid plans the card: the pair, the lone JPEG and the video.
  await waitFor('the plan of the card', async () => (await session.execute(
    "return document.querySelectorAll('.tile').length")) === 3, { timeoutMs: 20_000 });
  assert.equal(await session.execute("return document.getElementById('start').disabled"), false);

  drive.unmount();
  await waitFor('the card to leave the offer', async () => (await offered(mountPoint)) === null, { timeoutMs: 20_000 });
  const note = await waitFor('the note about the card', async () => (await session.execute(
    "return document.getElementById('volume-note').textContent")) || undefined);
  assert.equal(note, '« CARD », la source, a été retirée.');
  await app.screenshot('card-removed-fr');
  // The setting stays, for when the card comes back.
  assert.equal(app.settings().source, mountPoint);
});
