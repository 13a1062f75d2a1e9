// The window as it opens, in French, and the switch to English with the help overlay.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { scenario } from './app.mjs';
import { Driver, Keys, waitFor } from './webdriver.mjs';

const LRM = '\u200E';
let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

// Text content of each selector, in one round trip. Panel titles are upper-cased by the style
// sheet, so their rendered text is not their label; and WebDriver's visibility rule takes the
// clipped, right-to-left path displays for hidden, although they show on screen.
function texts(session, selectors) {
  return session.execute(
    'return arguments[0].map((s) => { const e = document.querySelector(s); return e ? e.textContent : null; });',
    selectors,
  );
}

async function checkLabels(session, expected) {
  const actual = await texts(session, Object.keys(expected));
  assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key, i) => [key, actual[i]])), expected);
}

test('opens in French on the saved folders with the example path and Import enabled', { timeout: 60_000 }, async (t) => {
  const { work, launch } = scenario(t, 'startup');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'library');
  fs.mkdirSync(source);
  const app = await launch(driver, { source, destination });
  const { session } = app;

  assert.equal(await session.request('GET', '/title'), 'Pictavor');
  assert.equal(await session.execute('return document.documentElement.lang'), 'fr');
  await checkLabels(session, {
    '#help-btn': 'Aide',
    '[data-i18n="pal.folders"]': 'Source et destination',
    '[data-i18n="pal.naming"]': 'Classement et noms',
    '[data-i18n="options"]': 'Options',
    '[data-i18n="backup"]': 'Sauvegarde',
    '[data-pick="source"]': 'Choisir…',
    'label[for="mode-copy"]': 'Copier',
    'label[for="mode-move"]': 'Déplacer',
    'label[for="folder_template"]': 'Arborescence',
    'label[for="filename_template"]': 'Nom des fichiers',
    'option[value="separate"]': 'Dans un sous-dossier du dossier des photos',
    'label[for="keywords"]': 'Mots-clés',
    '[data-i18n="preview"]': 'Exemple :',
    '#source': LRM + source + LRM,
    '#destination': LRM + destination + LRM,
    '#backup_destination': 'Aucune (optionnel)',
    '#quit': 'Quitter',
    '#start': 'Importer',
  });
  assert.equal(await (await session.find('#keywords')).attribute('placeholder'),
    'Vacances, Lieux|France|Paris (séparés par des virgules)');

  // What the user sees on screen.
  assert.equal(await session.text('#preview'), '2024/07/14/20240714_183205_001.NEF');
  assert.equal(await session.text('#start'), 'Importer');
  assert.equal(await (await session.find('#start')).enabled(), true);
  assert.equal(await (await session.find('#cancel')).displayed(), false);
  assert.equal(await (await session.find('#progress')).displayed(), false);
  await app.screenshot('idle-fr');
});

test('switching to English relabels the page; F1 opens the help and Escape closes it', { timeout: 60_000 }, async (t) => {
  const { work, launch } = scenario(t, 'english');
  const source = path.join(work, 'card');
  fs.mkdirSync(source);
  const app = await launch(driver, { source });
  const { session } = app;

  assert.deepEqual(await texts(session, ['#destination']), ['Aucun dossier choisi']);
  assert.equal(await (await session.find('#start')).enabled(), false, 'no destination: Import is disabled');

  await session.click('#lang option[value="en"]');
  await waitFor('the English labels', async () => (await session.text('#start')) === 'Import');
  assert.equal(await session.execute('return document.documentElement.lang'), 'en');
  await checkLabels(session, {
    '#help-btn': 'Help',
    '[data-i18n="pal.folders"]': 'Source and destination',
    '[data-i18n="pal.naming"]': 'Organization and names',
    '[data-i18n="backup"]': 'Backup',
    '[data-pick="source"]': 'Choose…',
    'label[for="mode-copy"]': 'Copy',
    'label[for="mode-move"]': 'Move',
    'label[for="folder_template"]': 'Folder structure',
    'label[for="filename_template"]': 'File names',
    'option[value="separate"]': 'In a subfolder of the photo folder',
    'label[for="keywords"]': 'Keywords',
    '[data-i18n="preview"]': 'Example:',
    '#source': LRM + source + LRM,
    '#destination': 'No folder selected',
    '#backup_destination': 'None (optional)',
    '#quit': 'Quit',
  });
  assert.equal(await (await session.find('#keywords')).attribute('placeholder'),
    'Holiday, Places|France|Paris (comma-separated)');
  assert.equal(await (await session.find('#clear-backup')).attribute('title'), 'Remove');
  assert.equal(await session.text('#preview'), '2024/07/14/20240714_183205_001.NEF');
  // The choice is saved for the next start.
  await waitFor('the language in the settings file', () => app.settings().language === 'en');
  await app.screenshot('idle-en');

  const help = await session.find('#help');
  assert.equal(await help.displayed(), false);
  await session.pressKey(Keys.F1);
  await waitFor('the help to open', () => help.displayed());
  assert.equal(await session.text('#help-content h2'), 'User guide');
  assert.equal(await session.execute("return document.getElementById('help-title').textContent"), 'Help');
  await app.screenshot('help-en');
  await session.pressKey(Keys.Escape);
  await waitFor('the help to close', async () => !(await help.displayed()));
});
