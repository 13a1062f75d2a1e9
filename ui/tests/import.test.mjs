// What the page shows during and after an import: progress, failure, the summary line with its
// error list, the filterable report, the after-import actions and the Eject button.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  calls,
  emit,
  isHidden,
  row,
  settle,
  summary,
  text,
  usePages,
  waitFor,
} from './harness.mjs';

const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Lib' };

const openWithPage = usePages();
const withPage = (options, body) => openWithPage({ config: FOLDERS, ...options }, body);

// Starts an import and waits until the page is busy.
async function startImport(page) {
  await page.click('#start');
  await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
}

async function finishImport(page, payload) {
  await startImport(page);
  await emit(page, 'import-done', payload);
}

const statusClass = (page) => page.locator('#status').evaluate((element) => element.className);
const commandsOf = async (page, command) => (await calls(page, command)).map((call) => call.args);

test('fmtBytes uses the units of the language, one decimal above the byte', async () => {
  await withPage({}, async (page) => {
    const cases = [
      [0, '0 o', '0 B'],
      [1023, '1023 o', '1023 B'],
      [1024, '1.0 Ko', '1.0 KB'],
      [1536, '1.5 Ko', '1.5 KB'],
      [1048575, '1024.0 Ko', '1024.0 KB'],
      [1048576, '1.0 Mo', '1.0 MB'],
      [5 * 1024 ** 3, '5.0 Go', '5.0 GB'],
      [1024 ** 4, '1.0 To', '1.0 TB'],
      [2048 * 1024 ** 4, '2048.0 To', '2048.0 TB'],
    ];
    const shown = await page.evaluate(
      async (bytes) => {
        const { fmtBytes } = await import('./format.js');
        return bytes.map((count) => [fmtBytes(count, 'fr'), fmtBytes(count, 'en')]);
      },
      cases.map(([bytes]) => bytes),
    );
    assert.deepEqual(shown, cases.map(([, fr, en]) => [fr, en]));
  });
});

test('esc escapes only what markup needs and empties null', async () => {
  await withPage({}, async (page) => {
    const shown = await page.evaluate(async () => {
      const { esc } = await import('./main.js');
      return [null, undefined, 'a&b<c>"d"', 42, '&lt;'].map(esc);
    });
    assert.deepEqual(shown, ['', '', 'a&amp;b&lt;c>"d"', '42', '&amp;lt;']);
  });
});

describe('progress', () => {
  test('fills the bar by bytes and shows files, bytes and the current file name', async () => {
    await withPage({}, async (page) => {
      await startImport(page);
      const cases = [
        {
          payload: { done_files: 3, total_files: 10, done_bytes: 1536, total_bytes: 6144, current: '/Volumes/CARD/DCIM/IMG_0003.CR3' },
          status: '3 / 10 · 1.5 Ko / 6.0 Ko · IMG_0003.CR3',
          value: 0.25,
        },
        {
          payload: { done_files: 1, total_files: 4, done_bytes: 0, total_bytes: 0, current: 'C:\\DCIM\\100\\IMG_1.JPG' },
          status: '1 / 4 · 0 o / 0 o · IMG_1.JPG',
          value: 0,
        },
      ];
      for (const { payload, status, value } of cases) {
        await emit(page, 'import-progress', payload);
        assert.equal(await text(page, '#status'), status);
        assert.equal(await page.locator('#progress').evaluate((bar) => bar.value), value);
      }
    });
  });

  test('a failed import leaves the busy state and shows the message, with no summary or ejection', async () => {
    await withPage({ responses: { source_volume: { value: '/Volumes/CARD' } } }, async (page) => {
      await startImport(page);
      await emit(page, 'import-failed', 'destination is inside source');
      assert.equal(await text(page, '#status'), "Échec de l'import : destination is inside source");
      assert.equal(await text(page, '#status strong'), "Échec de l'import");
      assert.equal(await statusClass(page), 'bad');
      assert.equal(await page.evaluate(() => document.getElementById('form').inert), false);
      assert.equal(await isHidden(page, '#progress'), true);
      assert.equal(await isHidden(page, '#eject'), true);
      assert.equal(await isHidden(page, '#report'), true);
      assert.deepEqual(await calls(page, 'source_volume'), []);
    });
  });

  test("the engine's refusals are said in the page's language, keeping the folder they name", async () => {
    const cases = [
      {
        message: 'destination is not a folder: /Volumes/Photos/Library',
        fr: "Échec de l'import : La destination n'est pas un dossier : /Volumes/Photos/Library",
        en: 'Import failed : The destination is not a folder: /Volumes/Photos/Library',
      },
      {
        message: 'destination folder does not exist: /Volumes/Photos',
        fr: "Échec de l'import : Le dossier de destination n'existe pas : /Volumes/Photos",
        en: 'Import failed : The destination folder does not exist: /Volumes/Photos',
      },
      {
        message: 'destination folder cannot be written: /Lib',
        fr: "Échec de l'import : Impossible d'écrire dans le dossier de destination : /Lib",
        en: 'Import failed : The destination folder cannot be written to: /Lib',
      },
      {
        message: 'backup folder does not exist: /Volumes/Backup',
        fr: "Échec de l'import : Le dossier de sauvegarde n'existe pas (le disque est-il branché ?) : /Volumes/Backup",
        en: 'Import failed : The backup folder does not exist (is the drive connected?): /Volumes/Backup',
      },
      {
        message: 'backup is not a folder: /Volumes/Backup',
        fr: "Échec de l'import : La sauvegarde n'est pas un dossier : /Volumes/Backup",
        en: 'Import failed : The backup is not a folder: /Volumes/Backup',
      },
      {
        message: 'backup folder cannot be written: /Volumes/Backup',
        fr: "Échec de l'import : Impossible d'écrire dans le dossier de sauvegarde : /Volumes/Backup",
        en: 'Import failed : The backup folder cannot be written to: /Volumes/Backup',
      },
      {
        message: 'backup folder is the destination folder: /Lib',
        fr: "Échec de l'import : Le dossier de sauvegarde est le dossier de destination : /Lib",
        en: 'Import failed : The backup folder is the destination folder: /Lib',
      },
      {
        message: 'backup folder is inside the destination folder: /Lib/Backup',
        fr: "Échec de l'import : Le dossier de sauvegarde est dans le dossier de destination : /Lib/Backup",
        en: 'Import failed : The backup folder is inside the destination folder: /Lib/Backup',
      },
      {
        message: 'backup folder contains the destination folder: /Volumes',
        fr: "Échec de l'import : Le dossier de sauvegarde contient le dossier de destination : /Volumes",
        en: 'Import failed : The backup folder contains the destination folder: /Volumes',
      },
      {
        message: 'the source folder does not exist',
        fr: "Échec de l'import : Le dossier source n'existe pas",
        en: 'Import failed : The source folder does not exist',
      },
      {
        // A folder name holding the text of a placeholder or of a pattern stays as it is.
        message: 'backup folder does not exist: /Volumes/{path} $& Backup',
        fr: "Échec de l'import : Le dossier de sauvegarde n'existe pas (le disque est-il branché ?) : /Volumes/{path} $& Backup",
        en: 'Import failed : The backup folder does not exist (is the drive connected?): /Volumes/{path} $& Backup',
      },
      {
        // Only the fixed texts are translated: anything else is shown as the engine wrote it.
        message: 'destination folder does not exist',
        fr: "Échec de l'import : destination folder does not exist",
        en: 'Import failed : destination folder does not exist',
      },
      {
        message: 'no source',
        fr: "Échec de l'import : no source",
        en: 'Import failed : no source',
      },
    ];
    for (const language of ['fr', 'en']) {
      await withPage({ config: { ...FOLDERS, language } }, async (page) => {
        for (const { message, [language]: expected } of cases) {
          await startImport(page);
          await emit(page, 'import-failed', message);
          assert.equal(await text(page, '#status'), expected, `${language}: ${message}`);
          assert.equal(await statusClass(page), 'bad');
        }
      });
    }
  });
});

describe('summary', () => {
  test('an import that copied nothing shows only the done text and 0 imported', async () => {
    await withPage({}, async (page) => {
      await finishImport(page, summary());
      assert.equal(await text(page, '#status'), 'Import terminé · 0 importé(s)');
      assert.equal(await text(page, '#status strong'), 'Import terminé');
      assert.equal(await statusClass(page), 'good');
      assert.equal(await page.locator('#status button.link').count(), 0);
      assert.equal(await isHidden(page, '#report'), true);
    });
  });

  test('lists the counts that are not 0 in their order; overwritten files count as imported', async () => {
    const payload = summary({
      copied: 5,
      renamed: 2,
      overwritten: 1,
      skipped_identical: 3,
      skipped_existing: 4,
      removed: 6,
      excluded: 7,
      ignored: 8,
      keywords_written: 9,
      keywords_updated: 10,
      keywords_skipped: 11,
      cancelled: true,
    });
    await withPage({}, async (page) => {
      await finishImport(page, payload);
      assert.equal(
        await text(page, '#status'),
        'Import annulé · 8 importé(s) · 2 renommé(s) · 3 déjà présent(s) · 4 ignoré(s) (nom existant) · ' +
          '6 original(aux) supprimé(s) · 7 laissé(s) sur la source (selon vos choix) · 8 non pris en charge · ' +
          '9 XMP de mots-clés créé(s) · 10 XMP existant(s) complété(s) · 11 sans mots-clés (XMP illisible)',
      );
      assert.equal(await text(page, '#status strong'), 'Import annulé');
      const weight = await page.locator('#status strong').evaluate((element) => getComputedStyle(element).fontWeight);
      assert.equal(weight, '600');
    });
  });

  test('errors known only by their texts are listed by file name under "another error", never as markup', async () => {
    const errors = [
      '/Volumes/CARD/DCIM/IMG_1.CR2 — checksum mismatch',
      '/Volumes/CARD/<i>x.JPG — No space left on device (os error 28)',
      '/Volumes/CARD/a&amp;b.JPG — remove source: Permission denied (os error 13)',
      '/Volumes/CARD/IMG_4.JPG — Input/output error (os error 5)',
    ];
    await withPage({}, async (page) => {
      await finishImport(page, summary({ copied: 1, errors }));
      assert.equal(await statusClass(page), 'bad');
      const list = await page.evaluate(() => {
        const block = document.querySelector('#status details');
        return {
          open: block.open,
          title: block.querySelector('summary').textContent,
          lines: [...block.querySelectorAll('.errors-body > li')].map((line) => line.textContent),
          markup: block.querySelectorAll('.errors-body i').length,
          maxHeight: getComputedStyle(block.querySelector('.errors-body')).maxHeight,
        };
      });
      assert.deepEqual(list, {
        open: true,
        title: '4 erreur(s)',
        lines: ['4 fichiers : autre erreur (voir le détail) IMG_1.CR2, <i>x.JPG, a&amp;b.JPG et 1 autre'],
        markup: 0,
        maxHeight: '90px',
      });
      assert.equal(
        await page.locator('#status > .status-line').first().textContent(),
        'Import terminé avec 4 erreurs · 1 importé(s)',
      );
    });
  });
});

describe('report', () => {
  const rows = [
    row('copied', 'DCIM/IMG_1.CR3', '2024/07/14/20240714_183205_001.CR3', { removed: true }),
    row('renamed', 'DCIM/IMG_2.CR3', '2024/07/14/x_1.CR3', { reason: 'different_content', wanted: '2024/07/14/x.CR3' }),
    row('error', 'DCIM/a&b<i>c</i>.JPG', '2024/07/14/y.JPG', { detail: 'checksum mismatch' }),
    row('copied', 'DCIM/IMG_3.CR3', '2024/07/14/z.CR3'),
    row('xmp_created', '', '2024/07/14/z.xmp'),
    row('future_status', 'DCIM/odd.bin'),
    row('ignored', 'DCIM/notes.txt'),
  ];

  const tableRows = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('#report-rows tr')].map((tr) => [...tr.cells].map((cell) => cell.textContent)),
    );

  test('opens with the summary, one filter option per status in order of appearance', async () => {
    await withPage({}, async (page) => {
      await finishImport(page, summary({ copied: 2, renamed: 1, ignored: 1, keywords_written: 1, rows }));
      assert.equal(await isHidden(page, '#report'), false);
      const options = await page.evaluate(() =>
        [...document.getElementById('report-filter').options].map((option) => [option.value, option.textContent]),
      );
      assert.deepEqual(options, [
        ['all', 'Tout (7)'],
        ['copied', 'Copié (2)'],
        ['renamed', 'Renommé (1)'],
        ['error', 'Erreur (1)'],
        ['xmp_created', 'XMP créé (1)'],
        ['future_status', 'st.future_status (1)'],
        ['ignored', 'Non pris en charge (1)'],
      ]);
      assert.deepEqual(await tableRows(page), [
        ['Copié original supprimé', 'DCIM/IMG_1.CR3', '2024/07/14/20240714_183205_001.CR3'],
        ['Renommé', 'DCIM/IMG_2.CR3', '2024/07/14/x_1.CR3Un fichier différent porte déjà ce nom : 2024/07/14/x.CR3'],
        ['Erreur', 'DCIM/a&b<i>c</i>.JPG', '2024/07/14/y.JPGchecksum mismatch'],
        ['Copié', 'DCIM/IMG_3.CR3', '2024/07/14/z.CR3'],
        ['XMP créé', '', '2024/07/14/z.xmp'],
        ['st.future_status', 'DCIM/odd.bin', ''],
        ['Non pris en charge', 'DCIM/notes.txt', ''],
      ]);
      assert.equal(await page.locator('#report-rows i').count(), 0);
      assert.equal(await text(page, '#report-rows .tag'), 'original supprimé');
      assert.equal(await text(page, '#report-rows .detail'), 'checksum mismatch');
      assert.equal(await text(page, '#report-rows .why'), 'Un fichier différent porte déjà ce nom : 2024/07/14/x.CR3');

      const colours = await page.evaluate(() =>
        [...document.querySelectorAll('#report-rows tr')].map((tr) => getComputedStyle(tr.cells[0]).color),
      );
      assert.deepEqual(colours, [
        'rgb(92, 194, 138)',
        'rgb(233, 180, 76)',
        'rgb(239, 100, 97)',
        'rgb(92, 194, 138)',
        'rgb(92, 194, 138)',
        'rgb(214, 217, 221)',
        'rgb(147, 154, 162)',
      ]);
      assert.equal(
        await page.locator('#status .status-line').first().textContent(),
        'Import terminé avec 1 erreur · 3 importé(s) · 1 renommé(s) · 1 non pris en charge · 1 XMP de mots-clés créé(s) · Afficher le détail',
      );
    });
  });

  test('filters by status, closes, and reopens through the summary link with the filter reset', async () => {
    await withPage({}, async (page) => {
      await finishImport(page, summary({ copied: 2, rows }));
      await page.selectOption('#report-filter', 'error');
      assert.deepEqual(await tableRows(page), [['Erreur', 'DCIM/a&b<i>c</i>.JPG', '2024/07/14/y.JPGchecksum mismatch']]);
      await page.selectOption('#report-filter', 'copied');
      assert.equal((await tableRows(page)).length, 2);

      await page.click('#report-close');
      assert.equal(await isHidden(page, '#report'), true);
      await page.click('#status button.link');
      assert.equal(await isHidden(page, '#report'), false);
      assert.equal(await page.inputValue('#report-filter'), 'all');
      assert.equal((await tableRows(page)).length, rows.length);
    });
  });

  test('the next import hides the report', async () => {
    await withPage({ responses: { start_import: { hold: true } } }, async (page) => {
      await finishImport(page, summary({ copied: 1, rows: rows.slice(0, 1) }));
      assert.equal(await isHidden(page, '#report'), false);
      await settle(page, 'start_import', { value: null });
      await startImport(page);
      assert.equal(await isHidden(page, '#report'), true);
    });
  });
});

describe('saving the report', () => {
  const rows = [row('copied', 'DCIM/IMG_1.CR3', '2024/a.CR3')];
  const cases = [
    {
      name: 'saved',
      language: 'fr',
      answer: { value: '/home/ana/Documents/pictavor-report-2024-07-14-1900.csv' },
      title: "Enregistrer le rapport d'import",
      said: 'Rapport enregistré : /home/ana/Documents/pictavor-report-2024-07-14-1900.csv',
    },
    {
      name: 'saved, in English',
      language: 'en',
      answer: { value: '/home/ana/report.csv' },
      title: 'Save the import report',
      said: 'Report saved: /home/ana/report.csv',
    },
    { name: 'cancelled', language: 'fr', answer: { value: null }, title: "Enregistrer le rapport d'import", said: '' },
    {
      name: 'refused',
      language: 'en',
      answer: { reject: 'Permission denied (os error 13)' },
      title: 'Save the import report',
      said: 'Could not save the report : Permission denied (os error 13)',
    },
  ];
  test('asks the shell with a translated title and says where it went, or why not', async () => {
    for (const { name, language, answer, title, said } of cases) {
      await withPage({ config: { ...FOLDERS, language }, responses: { save_report: answer } }, async (page) => {
        await finishImport(page, summary({ copied: 1, rows }));
        assert.equal(await text(page, '#save-report'), language === 'fr' ? 'Enregistrer le rapport…' : 'Save report…', name);
        await page.click('#save-report');
        await waitFor(page, () => window.__calls.some((call) => call.command === 'save_report'));
        assert.deepEqual(await commandsOf(page, 'save_report'), [{ title }], name);
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
        assert.equal(await text(page, '#report-saved'), said, name);
        assert.equal(await page.locator('#report-saved').getAttribute('role'), 'status', name);
      });
    }
  });
});

describe('after the import', () => {
  const bothOn = { ...FOLDERS, open_photolab: true, open_folder: true };

  test('opens the folder in PhotoLab and the file manager and offers to eject the card', async () => {
    await withPage(
      { config: bothOn, responses: { source_volume: { value: '/Volumes/CARD' } } },
      async (page) => {
        await finishImport(page, summary({ copied: 1, folder: '/Lib/2024/07/14' }));
        await waitFor(page, () => !document.getElementById('eject').hidden, undefined, 'the Eject button');
        assert.deepEqual(await commandsOf(page, 'open_photolab'), [{ folder: '/Lib/2024/07/14' }]);
        assert.deepEqual(await commandsOf(page, 'reveal_folder'), [{ folder: '/Lib/2024/07/14' }]);
        assert.deepEqual(await commandsOf(page, 'source_volume'), [{ path: '/Volumes/CARD/DCIM' }]);
        assert.equal(await text(page, '#eject'), 'Éjecter « CARD »');
      },
    );
  });

  test('failures to open are added as lines under the summary, which stays', async () => {
    await withPage(
      {
        config: bothOn,
        responses: {
          open_photolab: { reject: 'DxO PhotoLab not found' },
          reveal_folder: { reject: 'No such file or directory (os error 2)' },
        },
      },
      async (page) => {
        await finishImport(page, summary({ copied: 1 }));
        await waitFor(page, () => document.querySelectorAll('#status .status-line').length === 3);
        const lines = await page.evaluate(() =>
          [...document.querySelectorAll('#status .status-line')].map((line) => line.textContent),
        );
        assert.equal(lines[0], 'Import terminé · 1 importé(s)');
        assert.deepEqual(lines.slice(1).sort(), [
          'No such file or directory (os error 2)',
          'PhotoLab : DxO PhotoLab not found',
        ]);
      },
    );
  });

  test('a cancelled import opens nothing but still offers ejection', async () => {
    await withPage(
      { config: bothOn, responses: { source_volume: { value: '/Volumes/CARD' } } },
      async (page) => {
        await finishImport(page, summary({ cancelled: true }));
        await waitFor(page, () => !document.getElementById('eject').hidden, undefined, 'the Eject button');
        assert.deepEqual(await calls(page, 'open_photolab'), []);
        assert.deepEqual(await calls(page, 'reveal_folder'), []);
      },
    );
  });

  test('a source that is not on a volume offers no ejection', async () => {
    await withPage({ responses: { source_volume: { value: null } } }, async (page) => {
      await finishImport(page, summary());
      await waitFor(page, () => window.__calls.some((call) => call.command === 'source_volume'));
      assert.equal(await isHidden(page, '#eject'), true);
    });
  });

  test('ejecting disables the button meanwhile, then hides it and says so', async () => {
    await withPage(
      { responses: { source_volume: { value: '/Volumes/CARD' }, eject_volume: { hold: true } } },
      async (page) => {
        await finishImport(page, summary({ copied: 1 }));
        await waitFor(page, () => !document.getElementById('eject').hidden);
        await page.click('#eject');
        assert.equal(await page.isDisabled('#eject'), true);
        assert.deepEqual(await commandsOf(page, 'eject_volume'), [{ volume: '/Volumes/CARD' }]);
        await settle(page, 'eject_volume', { value: null });
        await waitFor(page, () => document.getElementById('eject').hidden);
        assert.equal(await page.locator('#status .status-line').last().textContent(), 'Carte éjectée, vous pouvez la retirer.');
      },
    );
  });

  test('a failed ejection keeps the button enabled for another try and shows the tool message', async () => {
    await withPage(
      {
        responses: {
          source_volume: { value: '/Volumes/CARD' },
          eject_volume: { reject: 'Volume CARD on disk4s1 failed to eject' },
        },
      },
      async (page) => {
        await finishImport(page, summary({ copied: 1 }));
        await waitFor(page, () => !document.getElementById('eject').hidden);
        await page.click('#eject');
        await waitFor(page, () => document.querySelectorAll('#status .status-line').length === 2);
        assert.equal(
          await page.locator('#status .status-line').last().textContent(),
          'Éjection impossible : Volume CARD on disk4s1 failed to eject',
        );
        assert.equal(await isHidden(page, '#eject'), false);
        assert.equal(await page.isEnabled('#eject'), true);

        // The next import hides the button again.
        await startImport(page);
        assert.equal(await isHidden(page, '#eject'), true);
      },
    );
  });
});
