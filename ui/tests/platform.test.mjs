// The desktop the page runs on: the file manager's name in the labels and the help's sections
// for that platform only.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, waitFor } from './harness.mjs';

const withPage = usePages();

const cases = [
  {
    name: 'Linux in French',
    info: { os: 'linux', file_manager: 'Files' },
    language: 'fr',
    label: 'Ouvrir le dossier dans Fichiers',
    shows: ['le gestionnaire de fichiers (Fichiers)', "La carte n'est pas proposée.", '/media'],
    hides: ['Finder', 'Explorateur', '/Volumes'],
  },
  {
    name: 'Linux in English',
    info: { os: 'linux', file_manager: 'Files' },
    language: 'en',
    label: 'Open the folder in Files',
    shows: ['the file manager (Files)', 'The card is not offered.', '/media'],
    hides: ['Finder', 'Explorer', '/Volumes'],
  },
  {
    name: 'macOS in French',
    info: { os: 'macos', file_manager: 'Finder' },
    language: 'fr',
    label: 'Ouvrir le dossier dans Finder',
    shows: ['le Finder', 'Le système bloque', '/Volumes'],
    hides: ['Fichiers)', "La carte n'est pas proposée", '/run/media'],
  },
  {
    name: 'macOS in English',
    info: { os: 'macos', file_manager: 'Finder' },
    language: 'en',
    label: 'Open the folder in Finder',
    shows: ['the Finder', 'The system blocks', '/Volumes'],
    hides: ['(Files)', 'The card is not offered', '/run/media'],
  },
];

test('the labels and the help name the platform file manager and describe only that platform', async () => {
  for (const { name, info, language, label, shows, hides } of cases) {
    await withPage({ config: { language }, responses: { platform_info: { value: info } } }, async (page) => {
      await waitFor(page, (expected) => document.querySelector('[data-i18n="openFolder"]').textContent === expected, label, `${name}: the label`);
      await page.keyboard.press('F1');
      await waitFor(page, () => document.querySelectorAll('#help-content h3').length > 0, undefined, `${name}: the help`);
      const help = await page.evaluate(() => ({
        text: document.getElementById('help-content').textContent,
        platformParts: document.querySelectorAll('#help-content [data-os]').length,
      }));
      for (const part of shows) assert.ok(help.text.includes(part), `${name}: shows ${part}`);
      for (const part of hides) assert.ok(!help.text.includes(part), `${name}: hides ${part}`);
      assert.ok(help.platformParts >= 3, `${name}: keeps its own parts`);
    });
  }
});

test('switching the language keeps the file manager of the platform in the label', async () => {
  await withPage({ config: { language: 'en' }, responses: { platform_info: { value: { os: 'linux', file_manager: 'Files' } } } }, async (page) => {
    await page.selectOption('#lang', 'fr');
    await waitFor(page, () => document.documentElement.lang === 'fr');
    assert.equal(await page.locator('[data-i18n="openFolder"]').textContent(), 'Ouvrir le dossier dans Fichiers');
  });
});
