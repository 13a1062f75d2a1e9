// Errors in words: each cause the engine gives said in both languages, grouped by cause with a
// count and the first names, the headline that says how the import ended, and a failed import
// that carries a cause.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, row, summary, text, usePages, waitFor } from './harness.mjs';

const FOLDERS = { source: '/media/ana/CARD', destination: '/Lib' };

const openWithPage = usePages();
const withPage = (options, body) => openWithPage({ config: FOLDERS, ...options }, body);

async function finishImport(page, payload) {
  await page.click('#start');
  await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
  await emit(page, 'import-done', payload);
}

const errorLines = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#status .errors-body > li')].map((item) => ({
      cause: item.dataset.cause,
      words: item.querySelector('.error-words').textContent,
      names: item.querySelector('.error-names')?.textContent ?? null,
    })),
  );

const WORDING = [
  {
    cause: 'destination_full',
    en: 'the library drive is full',
    fr: 'le disque de la photothèque est plein',
  },
  { cause: 'backup_full', en: 'the backup drive is full', fr: 'le disque de sauvegarde est plein' },
  {
    cause: 'destination_read_only',
    en: 'the library drive is read-only',
    fr: 'le disque de la photothèque est en lecture seule',
  },
  {
    cause: 'backup_read_only',
    en: 'the backup drive is read-only',
    fr: 'le disque de sauvegarde est en lecture seule',
  },
  { cause: 'permission_denied', en: 'permission denied', fr: 'permission refusée' },
  {
    cause: 'source_unreadable',
    en: 'the card was removed or cannot be read',
    fr: 'la carte a été retirée ou ne peut pas être lue',
  },
  { cause: 'name_too_long', en: 'the name is too long for the drive', fr: 'le nom est trop long pour le disque' },
  {
    cause: 'verify_failed',
    en: 'the copy did not read back identical (the drive may be failing)',
    fr: "la copie relue n'est pas identique (le disque est peut-être défaillant)",
  },
  { cause: 'other', en: 'another error (see the details)', fr: 'autre erreur (voir le détail)' },
  // A cause this page does not know yet reads as another error.
  { cause: 'quota_exceeded', shownAs: 'other', en: 'another error (see the details)', fr: 'autre erreur (voir le détail)' },
];

describe('errors in words', () => {
  for (const language of ['en', 'fr']) {
    test(`every cause has its words in ${language}, in the list and on its report row, the system text kept`, async () => {
      const rows = WORDING.map(({ cause }, index) =>
        row('error', `DCIM/IMG_${index}.CR3`, `2024/IMG_${index}.CR3`, { cause, detail: `system text ${index}` }),
      );
      await withPage({ config: { ...FOLDERS, language } }, async (page) => {
        await finishImport(page, summary({ copied: 2, rows }));
        // The unknown cause joins "other", the last line, which therefore counts two files.
        const files = (count) => (language === 'en' ? `${count} file${count > 1 ? 's' : ''}: ` : `${count} fichier${count > 1 ? 's' : ''} : `);
        assert.deepEqual(
          await errorLines(page),
          WORDING.slice(0, -1).map(({ cause, [language]: words }, index) => ({
            cause,
            words: `${files(index === WORDING.length - 2 ? 2 : 1)}${words}`,
            names: index === WORDING.length - 2 ? `IMG_${index}.CR3, IMG_${index + 1}.CR3` : `IMG_${index}.CR3`,
          })),
        );
        // On the report rows a known cause stands above the system's text; another error shows
        // that text alone.
        const report = await page.evaluate(() =>
          [...document.querySelectorAll('#report-rows tr')].map((tr) => ({
            cause: tr.querySelector('.cause')?.textContent ?? null,
            detail: tr.querySelector('.detail').textContent,
          })),
        );
        assert.deepEqual(
          report,
          WORDING.map(({ shownAs, cause, [language]: words }, index) => ({
            cause: (shownAs ?? cause) === 'other' ? null : words,
            detail: `system text ${index}`,
          })),
        );
      });
    });
  }

  test('groups by cause in order of first appearance, each once, with its count and the first three names', async () => {
    const full = (name) => row('error', `DCIM/100CANON/${name}`, null, { cause: 'destination_full', detail: 'No space left on device (os error 28)' });
    const rows = [
      row('copied', 'DCIM/100CANON/IMG_0001.CR3', '2024/a.CR3'),
      full('IMG_0002.CR3'),
      row('error', 'DCIM/100CANON/IMG_0003.CR3', null, { cause: 'verify_failed', detail: 'checksum mismatch' }),
      full('IMG_0004.CR3'),
      full('IMG_0005.CR3'),
      full('IMG_0006.CR3'),
      // A row without a file name of its source (a sidecar) is named by its destination.
      row('error', '', '2024/IMG_0007.xmp', { cause: 'destination_full', detail: 'No space left on device (os error 28)' }),
    ];
    const cases = [
      {
        language: 'en',
        title: '6 error(s)',
        lines: [
          {
            cause: 'destination_full',
            words: '5 files: the library drive is full',
            names: 'IMG_0002.CR3, IMG_0004.CR3, IMG_0005.CR3 and 2 more',
          },
          {
            cause: 'verify_failed',
            words: '1 file: the copy did not read back identical (the drive may be failing)',
            names: 'IMG_0003.CR3',
          },
        ],
      },
      {
        language: 'fr',
        title: '6 erreur(s)',
        lines: [
          {
            cause: 'destination_full',
            words: '5 fichiers : le disque de la photothèque est plein',
            names: 'IMG_0002.CR3, IMG_0004.CR3, IMG_0005.CR3 et 2 autres',
          },
          {
            cause: 'verify_failed',
            words: "1 fichier : la copie relue n'est pas identique (le disque est peut-être défaillant)",
            names: 'IMG_0003.CR3',
          },
        ],
      },
    ];
    for (const { language, title, lines } of cases) {
      await withPage({ config: { ...FOLDERS, language } }, async (page) => {
        await finishImport(page, summary({ copied: 1, errors: rows.slice(1).map((r) => `${r.src} \u2014 ${r.detail}`), rows }));
        assert.deepEqual(await errorLines(page), lines, language);
        assert.equal(await text(page, '#status .errors > summary'), title, language);
        // The system's text is nowhere in the list: it stays in the report.
        assert.doesNotMatch(await text(page, '#status'), /os error|checksum/, language);
      });
    }
  });
});

describe('headline', () => {
  const copied = row('copied', 'DCIM/a.JPG', '2024/a.JPG');
  const failed = (name) => row('error', `DCIM/${name}`, null, { cause: 'destination_full', detail: 'No space left on device (os error 28)' });
  const cases = [
    {
      name: 'nothing failed',
      summary: summary({ copied: 1, rows: [copied] }),
      en: 'Import complete',
      fr: 'Import terminé',
      style: 'good',
    },
    {
      name: 'one file failed',
      summary: summary({ copied: 1, rows: [copied, failed('b.JPG')] }),
      en: 'Import finished with 1 error',
      fr: 'Import terminé avec 1 erreur',
      style: 'bad',
    },
    {
      name: 'some files failed',
      summary: summary({ copied: 1, rows: [copied, failed('b.JPG'), failed('c.JPG')] }),
      en: 'Import finished with 2 errors',
      fr: 'Import terminé avec 2 erreurs',
      style: 'bad',
    },
    {
      name: 'files already present and one failure',
      summary: summary({ skipped_identical: 1, rows: [row('identical', 'DCIM/a.JPG', '2024/a.JPG'), failed('b.JPG')] }),
      en: 'Import finished with 1 error',
      fr: 'Import terminé avec 1 erreur',
      style: 'bad',
    },
    {
      name: 'photos imported before and one failure',
      summary: summary({ skipped_imported: 2, rows: [failed('b.JPG')] }),
      en: 'Import finished with 1 error',
      fr: 'Import terminé avec 1 erreur',
      style: 'bad',
    },
    {
      name: 'every file failed',
      summary: summary({ rows: [failed('a.JPG'), failed('b.JPG')] }),
      en: 'Import failed',
      fr: "Échec de l'import",
      style: 'bad',
    },
    {
      name: 'cancelled after a failure',
      summary: summary({ copied: 1, cancelled: true, rows: [copied, failed('b.JPG')] }),
      en: 'Import cancelled',
      fr: 'Import annulé',
      style: 'bad',
    },
  ];
  for (const language of ['en', 'fr']) {
    test(`says how the import ended, in ${language}, and tells the desktop the same`, async () => {
      await withPage({ config: { ...FOLDERS, language } }, async (page) => {
        for (const [index, { name, summary: payload, [language]: expected, style }] of cases.entries()) {
          await finishImport(page, payload);
          assert.equal(await text(page, '#status strong'), expected, name);
          assert.equal(await page.locator('#status').evaluate((element) => element.className), style, name);
          const colour = await page.locator('#status strong').evaluate((element) => getComputedStyle(element).color);
          assert.equal(colour, style === 'bad' ? 'rgb(239, 100, 97)' : 'rgb(92, 194, 138)', name);
          await waitFor(page, (count) => window.__calls.filter((call) => call.command === 'notify_done').length === count, index + 1);
          const notice = (await calls(page, 'notify_done')).at(-1).args;
          assert.equal(notice.title, expected, name);
        }
      });
    });
  }

  test('a failed import with a cause says it in words, keeps the system text under it and notifies', async () => {
    const cases = [
      {
        language: 'en',
        payload: { message: 'No space left on device (os error 28)', cause: 'destination_full' },
        line: 'Import failed : the library drive is full',
        detail: 'No space left on device (os error 28)',
      },
      {
        language: 'fr',
        payload: { message: 'Input/output error (os error 5)', cause: 'source_unreadable' },
        line: "Échec de l'import : la carte a été retirée ou ne peut pas être lue",
        detail: 'Input/output error (os error 5)',
      },
      {
        // Without a cause the message is said as before: in words where the page knows it.
        language: 'fr',
        payload: { message: 'the source folder does not exist' },
        line: "Échec de l'import : Le dossier source n'existe pas",
        detail: null,
      },
    ];
    for (const { language, payload, line, detail } of cases) {
      await withPage({ config: { ...FOLDERS, language } }, async (page) => {
        await page.click('#start');
        await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
        await emit(page, 'import-failed', payload);
        const shown = await page.evaluate(() => ({
          line: document.querySelector('#status .status-line').textContent,
          detail: document.querySelector('#status .detail')?.textContent ?? null,
          title: document.title,
        }));
        assert.deepEqual(shown, { line, detail, title: 'Pictavor' }, line);
        await waitFor(page, () => window.__calls.some((call) => call.command === 'notify_done'));
        const [notice] = await calls(page, 'notify_done');
        assert.deepEqual(notice.args, { title: line.split(' : ')[0], body: line.slice(line.indexOf(' : ') + 3) });
      });
    }
  });
});
