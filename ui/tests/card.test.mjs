// The cards offered at the top of the page and the folder pickers: the offer follows the shell's
// list of volumes, one click makes a card the source, the page says when the source's card goes,
// and each picker opens with its translated title at the right folder.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, settle, usePages, waitFor } from './harness.mjs';

const LRM = '\u200E';
const CARD = { path: '/media/ana/EOS_DIGITAL', name: 'EOS_DIGITAL', photos: 412, videos: 1, bytes: 31_914_983_424 };
const PHONE = { path: '/run/media/ana/NIKON Z6', name: 'NIKON Z6', photos: 1, videos: 3, bytes: 128 * 1024 ** 3 };

const withPage = usePages();

const offers = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#volume-list button[data-volume]')].map((button) => ({
      volume: button.dataset.volume,
      text: [...button.children].map((part) => part.textContent),
      pressed: button.getAttribute('aria-pressed'),
    })),
  );
const note = (page) => page.evaluate(() => document.getElementById('volume-note').textContent);
const savedSources = async (page) => (await calls(page, 'save_config')).map((call) => call.args.config.source);

describe('card offer', () => {
  test('shows each volume with its name, counts and size in the page language', async () => {
    const cases = [
      {
        language: 'fr',
        offers: [
          ['EOS_DIGITAL', '412 photos · 1 vidéo · 29.7 Go', "Importer d'ici"],
          ['NIKON Z6', '1 photo · 3 vidéos · 128.0 Go', "Importer d'ici"],
        ],
      },
      {
        language: 'en',
        offers: [
          ['EOS_DIGITAL', '412 photos · 1 video · 29.7 GB', 'Import from here'],
          ['NIKON Z6', '1 photo · 3 videos · 128.0 GB', 'Import from here'],
        ],
      },
    ];
    for (const { language, offers: expected } of cases) {
      await withPage({ config: { language }, responses: { list_volumes: { value: [CARD, PHONE] } } }, async (page) => {
        await waitFor(page, () => document.querySelectorAll('#volume-list button').length === 2, undefined, 'the offer');
        assert.deepEqual(
          await offers(page),
          [CARD, PHONE].map((volume, index) => ({ volume: volume.path, text: expected[index], pressed: 'false' })),
          language,
        );
        assert.equal(await page.evaluate(() => document.getElementById('volumes').getAttribute('aria-label')), language === 'fr' ? 'Cartes et disques' : 'Cards and drives');
      });
    }
  });

  test('one click makes the card the source, saves it and replans from it', async () => {
    await withPage({ config: { destination: '/Lib' }, responses: { list_volumes: { value: [CARD, PHONE] } } }, async (page) => {
      await waitFor(page, () => document.querySelectorAll('#volume-list button').length === 2, undefined, 'the offer');
      await page.click(`[data-volume="${PHONE.path}"]`);
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'), undefined, 'the save');
      assert.deepEqual(await savedSources(page), [PHONE.path]);
      assert.equal(await page.locator('#source').textContent(), `${LRM}${PHONE.path}${LRM}`);
      assert.deepEqual((await offers(page)).map((offer) => [offer.volume, offer.pressed, offer.text[2]]), [
        [CARD.path, 'false', "Importer d'ici"],
        [PHONE.path, 'true', 'Choisie comme source'],
      ]);
      await waitFor(page, (path) => window.__calls.some((call) => call.command === 'plan_preview' && call.args.config.source === path), PHONE.path, 'a plan of the card');
      assert.equal(await page.isEnabled('#start'), true);
    });
  });

  test('a volume mounted later appears; when the source card goes the page says so, until it returns', async () => {
    await withPage({ config: { source: `${CARD.path}/DCIM`, destination: '/Lib' }, responses: { list_volumes: { value: [] } } }, async (page) => {
      await waitFor(page, () => window.__calls.some((call) => call.command === 'list_volumes'));
      assert.deepEqual(await offers(page), []);
      assert.equal(await page.evaluate(() => document.getElementById('volume-list').hidden), true);

      await emit(page, 'volumes-changed', [PHONE, CARD]);
      // A source below the card's mount point counts as the card.
      assert.deepEqual((await offers(page)).map((offer) => [offer.volume, offer.pressed]), [
        [PHONE.path, 'false'],
        [CARD.path, 'true'],
      ]);
      assert.equal(await note(page), '');

      // Another volume going says nothing.
      await emit(page, 'volumes-changed', [CARD]);
      assert.equal(await note(page), '');

      await emit(page, 'volumes-changed', []);
      assert.deepEqual(await offers(page), []);
      assert.equal(await note(page), '« EOS_DIGITAL », la source, a été retirée.');
      assert.equal(await page.evaluate(() => document.getElementById('volume-note').getAttribute('role')), 'status');
      // The setting stays: the card may come back.
      assert.equal(await page.locator('#source').textContent(), `${LRM}${CARD.path}/DCIM${LRM}`);

      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.getElementById('volume-note').textContent.startsWith('“'));
      assert.equal(await note(page), '“EOS_DIGITAL”, the source, was removed.');

      await emit(page, 'volumes-changed', [CARD]);
      assert.equal(await note(page), '');
      assert.equal((await offers(page))[0].pressed, 'true');
      // The language switch saved the settings with the source as it was.
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'), undefined, 'the save');
      assert.deepEqual(await savedSources(page), [`${CARD.path}/DCIM`]);
    });
  });

  test('a change reported while the first list is on its way wins over that list', async () => {
    await withPage({ responses: { list_volumes: { hold: true } } }, async (page) => {
      await waitFor(page, () => window.__held.some((held) => held.command === 'list_volumes'));
      await emit(page, 'volumes-changed', [PHONE]);
      await settle(page, 'list_volumes', { value: [CARD] });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
      assert.deepEqual((await offers(page)).map((offer) => offer.volume), [PHONE.path]);
    });
  });

  test('a shell without volume watching leaves the offer empty and the page working', async () => {
    await withPage({ config: { source: '/Card', destination: '/Lib' }, responses: { list_volumes: { reject: 'unknown command list_volumes' } } }, async (page) => {
      await waitFor(page, () => window.__calls.some((call) => call.command === 'list_volumes'));
      assert.deepEqual(await offers(page), []);
      assert.equal(await page.isEnabled('#start'), true);
    });
  });
});

describe('folder pickers', () => {
  const cases = [
    {
      name: 'source with a value opens at it',
      config: { source: '/media/ana/CARD/DCIM', destination: '/Lib' },
      volumes: [CARD],
      pick: 'source',
      fr: { title: 'Choisir la carte ou le dossier à importer', folder: '/media/ana/CARD/DCIM' },
      en: { title: 'Choose the card or folder to import', folder: '/media/ana/CARD/DCIM' },
    },
    {
      name: 'source without a value opens at the first card offered',
      config: {},
      volumes: [CARD, PHONE],
      pick: 'source',
      fr: { title: 'Choisir la carte ou le dossier à importer', folder: CARD.path },
      en: { title: 'Choose the card or folder to import', folder: CARD.path },
    },
    {
      name: 'source without a value or a card lets the shell choose the media folder',
      config: {},
      volumes: [],
      pick: 'source',
      fr: { title: 'Choisir la carte ou le dossier à importer', folder: null },
      en: { title: 'Choose the card or folder to import', folder: null },
    },
    {
      name: 'library with a value opens at it',
      config: { destination: '/home/ana/Photos' },
      volumes: [CARD],
      pick: 'destination',
      fr: { title: 'Choisir le dossier de la photothèque', folder: '/home/ana/Photos' },
      en: { title: 'Choose the library folder', folder: '/home/ana/Photos' },
    },
    {
      name: 'library without a value never opens on a card',
      config: {},
      volumes: [CARD],
      pick: 'destination',
      fr: { title: 'Choisir le dossier de la photothèque', folder: null },
      en: { title: 'Choose the library folder', folder: null },
    },
    {
      name: 'backup without a value',
      config: { destination: '/Lib' },
      volumes: [],
      pick: 'backup_destination',
      fr: { title: 'Choisir le dossier de sauvegarde', folder: null },
      en: { title: 'Choose the backup folder', folder: null },
    },
    {
      name: 'backup with a value',
      config: { destination: '/Lib', backup_destination: '/mnt/backup' },
      volumes: [],
      pick: 'backup_destination',
      fr: { title: 'Choisir le dossier de sauvegarde', folder: '/mnt/backup' },
      en: { title: 'Choose the backup folder', folder: '/mnt/backup' },
    },
  ];
  for (const language of ['fr', 'en']) {
    test(`open with their ${language} title at the current folder, the card or the shell's choice`, async () => {
      for (const { name, config, volumes, pick, [language]: expected } of cases) {
        await withPage({ config: { ...config, language }, responses: { list_volumes: { value: volumes } } }, async (page) => {
          await waitFor(page, (count) => document.querySelectorAll('#volume-list button').length === count, volumes.length, 'the offer');
          await page.click(`[data-pick="${pick}"]`);
          await waitFor(page, () => window.__calls.some((call) => call.command === 'pick_folder'));
          assert.deepEqual((await calls(page, 'pick_folder')).map((call) => call.args), [expected], name);
        });
      }
    });
  }

  test('a source picked by hand replaces the note about a removed card', async () => {
    await withPage({ config: { source: CARD.path }, responses: { list_volumes: { value: [CARD] }, pick_folder: { value: '/home/ana/Scans' } } }, async (page) => {
      await waitFor(page, () => document.querySelectorAll('#volume-list button').length === 1, undefined, 'the offer');
      await emit(page, 'volumes-changed', []);
      assert.notEqual(await note(page), '');
      await page.click('[data-pick="source"]');
      await waitFor(page, () => document.getElementById('volume-note').textContent === '', undefined, 'the note to go');
      assert.equal(await page.locator('#source').textContent(), `${LRM}/home/ana/Scans${LRM}`);
    });
  });
});
