// Whole imports through the window: a copy of a real card, a move with its confirmation, and
// keywords typed in the form. Every check of the library reads the files on disk.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { NIKON, jpeg, listFiles, nikonCard, raw, snapshot, writeFile, xmpWithKeywords } from './card.mjs';
import { Driver } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

// The library folder is there, as the user chose it; what goes below it is made by the import.
function setUp(t, name) {
  const { work, launch } = scenario(t, name);
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  return { work, launch, source: path.join(work, 'card'), destination };
}

// Where each file of the Nikon card belongs in the library, in the order the report lists
// them: capture order, the RAW before its JPEG, then the group's sidecars.
const NIKON_PLACES = [
  ['DCIM/100NIKON/DSC_0001.NEF', '2024/07/14/20240714_183205_001.NEF'],
  ['DCIM/100NIKON/DSC_0001.JPG', '2024/07/14/20240714_183205_001.JPG'],
  ['DCIM/100NIKON/DSC_0001.dop', '2024/07/14/20240714_183205_001.dop'],
  ['DCIM/100NIKON/DSC_0001.xmp', '2024/07/14/20240714_183205_001.xmp'],
  ['DCIM/100NIKON/DSC_0002.JPG', '2024/07/14/20240714_184000_002.JPG'],
  ['DCIM/100NIKON/MVI_0003.MP4', '2024/07/14/Videos/20240714_190000_001.MP4'],
];

function assertLibraryHolds(destination, card, places) {
  assert.deepEqual(listFiles(destination), places.map(([, dst]) => dst).sort());
  for (const [src, dst] of places) {
    assert.ok(fs.readFileSync(path.join(destination, dst)).equals(card.get(src)), `${dst} differs from ${src}`);
  }
}

test('a full import copies the card into the library under its new names and reports every file', { timeout: 60_000 }, async (t) => {
  const { work, launch, source, destination } = setUp(t, 'import');
  nikonCard(work, source);
  const card = snapshot(source);
  const app = await launch(driver, { source, destination });
  const { session } = app;

  await session.click('#start');
  const summary = await app.waitForSummary();
  assert.equal(summary, 'Import terminé · 6 importé(s) · 1 non pris en charge · Afficher le détail');
  assert.equal(await session.execute("return document.getElementById('status').className"), 'good');
  assert.equal(await (await session.find('#start')).enabled(), true, 'idle again');
  assert.equal(await (await session.find('#cancel')).displayed(), false);

  await app.waitForReport();
  assert.deepEqual(await app.reportRows(), [
    ...NIKON_PLACES.map(([src, dst]) => ({ status: 'copied', cells: ['Copié', src, dst] })),
    { status: 'ignored', cells: ['Non pris en charge', 'MISC/notes.txt', ''] },
  ]);
  assert.deepEqual(
    await session.execute("return [...document.getElementById('report-filter').options].map((o) => o.text)"),
    ['Tout (7)', 'Copié (6)', 'Non pris en charge (1)'],
  );
  await app.screenshot('summary-fr');

  assertLibraryHolds(destination, card, NIKON_PLACES);
  assert.deepEqual(snapshot(source), card, 'copy mode leaves the card as it was');
});

test('move mode asks first in the page: Escape changes nothing, Enter moves the files and deletes the originals', { timeout: 60_000 }, async (t) => {
  const { work, launch, source, destination } = setUp(t, 'move');
  nikonCard(work, source);
  const card = snapshot(source);
  const app = await launch(driver, { source, destination, mode: 'move' });
  const { session } = app;
  const confirmText =
    'Mode Déplacer : les originaux seront supprimés de la source après vérification de chaque copie. Continuer ?';

  await session.click('#start');
  assert.equal(await app.answerMoveDialog('cancel'), confirmText);
  assert.equal(await session.execute('return document.activeElement.id'), 'start', 'the focus is back on Import');
  // The page is still idle, and nothing was started.
  assert.equal(await session.execute("return document.getElementById('status').textContent"), '');
  assert.equal(await (await session.find('#cancel')).displayed(), false);
  assert.equal(await (await session.find('#start')).enabled(), true);
  assert.doesNotMatch(app.log(), /call start_import/);
  assert.deepEqual(fs.readdirSync(destination), []);
  assert.deepEqual(snapshot(source), card);

  await session.click('#start');
  assert.equal(await app.answerMoveDialog('confirm'), confirmText);
  const summary = await app.waitForSummary();
  assert.equal(
    summary,
    'Import terminé · 6 importé(s) · 6 original(aux) supprimé(s) · 1 non pris en charge · Afficher le détail',
  );
  await app.waitForReport();
  assert.deepEqual(
    (await app.reportRows()).map((row) => row.cells[0]),
    [...NIKON_PLACES.map(() => 'Copié original supprimé'), 'Non pris en charge'],
  );

  assertLibraryHolds(destination, card, NIKON_PLACES);
  // Only the unsupported file stays on the card.
  assert.deepEqual(listFiles(source), ['MISC/notes.txt']);
});

// The values of one property's bag in an XMP text.
function bag(text, property) {
  const region = text.match(new RegExp(`<${property}>([\\s\\S]*?)</${property}>`));
  return region ? [...region[1].matchAll(/<rdf:li>([^<]*)<\/rdf:li>/g)].map((match) => match[1]) : null;
}

test('keywords typed in the form go into the XMP sidecars of the imported photos', { timeout: 60_000 }, async (t) => {
  const { work, launch, source, destination } = setUp(t, 'keywords');
  const folder = path.join(source, 'DCIM', '100NIKON');
  const first = { ...NIKON, taken: '2024:07:14 18:32:05' };
  writeFile(path.join(folder, 'DSC_0001.NEF'), raw(first, 'sensor data of DSC_0001'));
  writeFile(path.join(folder, 'DSC_0001.xmp'), xmpWithKeywords(['Family']));
  writeFile(path.join(folder, 'DSC_0002.JPG'), jpeg(work, { ...NIKON, taken: '2024:07:14 18:40:00' }, 'DSC_0002'));
  const card = snapshot(source);
  const app = await launch(driver, { source, destination, language: 'en' });
  const { session } = app;

  const keywords = await session.find('#keywords');
  await keywords.click();
  await keywords.type('Holiday, Places|France|Paris');
  await session.click('#start');
  const summary = await app.waitForSummary();
  assert.equal(summary, 'Import complete · 3 imported · 1 keyword XMP created · 1 existing XMP updated · Show details');
  await app.waitForReport();
  assert.deepEqual(await app.reportRows(), [
    { status: 'copied', cells: ['Copied', 'DCIM/100NIKON/DSC_0001.NEF', '2024/07/14/20240714_183205_001.NEF'] },
    { status: 'copied', cells: ['Copied', 'DCIM/100NIKON/DSC_0001.xmp', '2024/07/14/20240714_183205_001.xmp'] },
    { status: 'copied', cells: ['Copied', 'DCIM/100NIKON/DSC_0002.JPG', '2024/07/14/20240714_184000_002.JPG'] },
    { status: 'xmp_updated', cells: ['XMP updated', '', '2024/07/14/20240714_183205_001.xmp'] },
    { status: 'xmp_created', cells: ['XMP created', '', '2024/07/14/20240714_184000_002.xmp'] },
  ]);
  await app.screenshot('summary-en');

  // The copied sidecar keeps its keyword and gains the new ones.
  const updated = fs.readFileSync(path.join(destination, '2024/07/14/20240714_183205_001.xmp'), 'utf8');
  assert.deepEqual(bag(updated, 'dc:subject'), ['Family', 'Holiday', 'Paris']);
  assert.deepEqual(bag(updated, 'lr:hierarchicalSubject'), ['Places|France|Paris']);
  // The photo without a sidecar gets a new one.
  const created = fs.readFileSync(path.join(destination, '2024/07/14/20240714_184000_002.xmp'), 'utf8');
  assert.deepEqual(bag(created, 'dc:subject'), ['Holiday', 'Paris']);
  assert.deepEqual(bag(created, 'lr:hierarchicalSubject'), ['Places|France|Paris']);
  assert.match(created, /xmlns:dc="http:\/\/purl\.org\/dc\/elements\/1\.1\/"/);
  assert.match(created, /xmlns:lr="http:\/\/ns\.adobe\.com\/lightroom\/1\.0\/"/);
  // The photos themselves are untouched copies, and the card's sidecar is not modified.
  assert.ok(fs.readFileSync(path.join(destination, '2024/07/14/20240714_183205_001.NEF'))
    .equals(card.get('DCIM/100NIKON/DSC_0001.NEF')));
  assert.deepEqual(snapshot(source), card);
  assert.deepEqual(listFiles(destination), [
    '2024/07/14/20240714_183205_001.NEF',
    '2024/07/14/20240714_183205_001.xmp',
    '2024/07/14/20240714_184000_002.JPG',
    '2024/07/14/20240714_184000_002.xmp',
  ]);
});
