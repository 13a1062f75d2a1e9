// The preview grid in the real window: the card's plan shown as tiles, a RAW+JPEG pair left
// out of a move-mode import, and that pair found whole on the card afterwards while the
// chosen photos moved into the library.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { listFiles, nikonCard, snapshot } from './card.mjs';
import { Driver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

// The tiles as the page shows them: leader, choice, badges and state texts.
const TILES = `return [...document.querySelectorAll('#plan-folders .tile')].map((tile) => ({
  leader: tile.dataset.leader,
  selected: tile.getAttribute('aria-selected'),
  chips: [...tile.querySelectorAll('.badges > span')].map((chip) => chip.textContent),
}));`;

test('a RAW+JPEG pair left unchosen in move mode stays on the card, whole', { timeout: 90_000 }, async (t) => {
  const { work, launch } = scenario(t, 'grid');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  nikonCard(work, source);
  const card = snapshot(source);
  const app = await launch(driver, { source, destination, mode: 'move' });
  const { session } = app;
  const folder = path.join(source, 'DCIM', '100NIKON');
  const pair = path.join(folder, 'DSC_0001.NEF');

  // The plan of the saved settings is shown without anything asked of the user.
  const tiles = await waitFor('the grid of the card', async () => {
    const shown = await session.execute(TILES);
    return shown.length === 3 ? shown : undefined;
  }, { timeoutMs: 30_000 });
  assert.deepEqual(tiles, [
    { leader: pair, selected: 'true', chips: ['RAW+JPEG', 'Sidecar', 'Nouveau'] },
    { leader: path.join(folder, 'DSC_0002.JPG'), selected: 'true', chips: ['Nouveau'] },
    { leader: path.join(folder, 'MVI_0003.MP4'), selected: 'true', chips: ['Vidéo', 'Nouveau'] },
  ]);
  assert.match(
    await session.execute("return document.getElementById('plan-line').textContent"),
    /^3 sur 3 sélectionné\(s\) · .* à copier · .* libres sur le disque de la photothèque$/,
  );
  await session.execute("document.getElementById('plan').scrollIntoView()");
  // The photo and the video show a real picture made by the window from the card, never larger
  // than asked. This card's RAW holds no preview of its own: its tile shows either a picture
  // from its JPEG or the placeholder naming its type.
  const TILE_PICTURES = `return [...document.querySelectorAll('#plan-folders .tile')].map((tile) => {
    const image = tile.querySelector('img');
    if (tile.classList.contains('has-thumb') && !image.hidden) return [image.naturalWidth, image.naturalHeight];
    const type = tile.querySelector('.thumb-type');
    return image.getAttribute('src') === null && getComputedStyle(type).display !== 'none' ? type.textContent : null;
  });`;
  const pictures = await waitFor('the thumbnails', async () => {
    const shown = await session.execute(TILE_PICTURES);
    return Array.isArray(shown[1]) && Array.isArray(shown[2]) && shown[0] !== null ? shown : undefined;
  }, { timeoutMs: 30_000 });
  assert.ok(Array.isArray(pictures[0]) || pictures[0] === 'NEF', JSON.stringify(pictures[0]));
  for (const picture of pictures.filter(Array.isArray)) {
    const [width, height] = picture;
    assert.ok(width > 0 && height > 0 && Math.max(width, height) <= 256, `${width}×${height}`);
  }
  await app.screenshot('grid-fr');

  await session.click(`.tile[data-leader="${pair}"]`);
  assert.equal(
    await session.execute(`return document.querySelector('.tile[data-leader="${pair}"]').getAttribute('aria-selected')`),
    'false',
  );
  assert.match(await session.execute("return document.getElementById('plan-line').textContent"), /^2 sur 3 sélectionné\(s\)/);

  await session.click('#start');
  await app.answerMoveDialog('confirm');
  const summary = await app.waitForSummary();
  assert.equal(summary, 'Import terminé · 2 importé(s) · 2 original(aux) supprimé(s) · 1 non pris en charge · Afficher le détail');
  await app.waitForReport();
  const rows = await app.reportRows();
  assert.deepEqual(rows.filter((row) => row.cells[1].includes('DSC_0001')), [], 'the pair is not in the report');

  // The pair and its sidecars are on the card as they were; the chosen photos left it.
  const members = ['DSC_0001.NEF', 'DSC_0001.JPG', 'DSC_0001.dop', 'DSC_0001.xmp'].map((name) => `DCIM/100NIKON/${name}`);
  assert.deepEqual(listFiles(source), [...members, 'MISC/notes.txt'].sort());
  for (const member of members) assert.ok(fs.readFileSync(path.join(source, member)).equals(card.get(member)), member);
  // The library holds the two chosen groups' bytes and nothing of the pair.
  const library = listFiles(destination).map((file) => fs.readFileSync(path.join(destination, file)));
  assert.equal(library.length, 2);
  for (const moved of ['DCIM/100NIKON/DSC_0002.JPG', 'DCIM/100NIKON/MVI_0003.MP4']) {
    assert.ok(library.some((bytes) => bytes.equals(card.get(moved))), `${moved} is in the library`);
  }

  // The grid then shows what is left on the card: the pair, still not chosen.
  await waitFor('the grid after the import', async () => {
    const shown = await session.execute(TILES);
    return shown.length === 1 && shown[0].leader === pair && shown[0].selected === 'false';
  }, { timeoutMs: 30_000 });
  await app.screenshot('grid-after-move-fr');
});
