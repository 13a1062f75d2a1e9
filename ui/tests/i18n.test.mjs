// Translation tables, the language at startup, the language switch and the help overlay.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import {
  UI_ROOT,
  calls,
  emit,
  isHidden,
  row,
  summary,
  text,
  usePages,
  waitFor,
} from './harness.mjs';

const LRM = '\u200E';
const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Lib' };

const withPage = usePages();

const readTable = async (lang) => JSON.parse(await fs.readFile(path.join(UI_ROOT, 'i18n', `${lang}.json`), 'utf8'));

describe('translation tables', () => {
  test('both languages have the same keys, all plain non-empty texts naming the same placeholders', async () => {
    const fr = await readTable('fr');
    const en = await readTable('en');
    assert.deepEqual(Object.keys(en).sort(), Object.keys(fr).sort());
    const placeholders = (value) => [...value.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
    for (const key of Object.keys(fr)) assert.deepEqual(placeholders(en[key]), placeholders(fr[key]), key);
    for (const [lang, table] of [['fr', fr], ['en', en]]) {
      for (const [key, value] of Object.entries(table)) {
        assert.equal(typeof value, 'string', `${lang} ${key}`);
        assert.ok(value.length > 0, `${lang} ${key} is empty`);
        assert.doesNotMatch(value, /[<>]|&\w+;|\u00a0|\u202f/, `${lang} ${key} holds markup or a special space`);
      }
    }
  });

  test('every key the page and its script use exists, and labelled elements carry no text of their own', async () => {
    const fr = await readTable('fr');
    const html = await fs.readFile(path.join(UI_ROOT, 'index.html'), 'utf8');
    const modules = (await fs.readdir(UI_ROOT)).filter((name) => name.endsWith('.js'));
    const script = (await Promise.all(modules.map((name) => fs.readFile(path.join(UI_ROOT, name), 'utf8')))).join('\n');
    const staticKeys = [...html.matchAll(/data-i18n(?:-placeholder|-title|-label)?="([^"]+)"/g)].map((match) => match[1]);
    const scriptKeys = [...script.matchAll(/\bt\('([^']+)'[,)]/g)].map((match) => match[1]);
    // The keys of the engine's failures stand in a table of the script.
    const failureKeys = [...script.matchAll(/'(fail\.\w+)'/g)].map((match) => match[1]);
    assert.ok(failureKeys.length > 0, 'the script names its failure keys');
    for (const key of failureKeys) {
      for (const [lang, table] of [['fr', fr], ['en', await readTable('en')]]) {
        const namesFolder = !key.endsWith('sourceMissing');
        assert.equal(table[key]?.includes('{path}'), namesFolder, `${lang} ${key}: {path} where a folder is named`);
      }
    }
    const built = ['mode.copy', 'mode.move', 'why.different_content', 'why.name_exists', 'why.same_import'];
    for (const state of ['new', 'in_library', 'renamed']) built.push(`state.${state}`);
    for (const badge of ['pair', 'sidecar', 'video']) built.push(`badge.${badge}`);
    for (const status of ['copied', 'renamed', 'overwritten', 'identical', 'existing', 'error', 'excluded', 'ignored']) {
      built.push(`st.${status}`);
    }
    // Every cause of the errors' wording table has its words.
    const causes = script.match(/export const CAUSES = \[([^\]]*)\]/)[1];
    const causeNames = [...causes.matchAll(/'(\w+)'/g)].map((match) => match[1]);
    assert.ok(causeNames.includes('destination_full') && causeNames.includes('other'), 'the script names its causes');
    for (const cause of causeNames) built.push(`cause.${cause}`);
    for (const key of ['pick.source', 'pick.destination', 'pick.backup', 'vol.photo', 'vol.videos', 'time.hMin']) {
      built.push(key);
    }
    // The grid names some of its keys in tables too.
    const gridKeys = [...script.matchAll(/'(grid\.\w+)'/g)].map((match) => match[1]);
    for (const key of [...staticKeys, ...scriptKeys, ...failureKeys, ...gridKeys, ...built]) assert.ok(Object.hasOwn(fr, key), `missing key ${key}`);
    for (const key of ['pal.folders', 'keywordsPlaceholder', 'remove']) assert.ok(staticKeys.includes(key), key);

    const withText = [...html.matchAll(/<(\w+)[^>]*\sdata-i18n="[^"]+"[^>]*>([^<]*)</g)].filter((match) => match[2].trim());
    assert.deepEqual(withText.map((match) => match[0]), []);
  });
});

describe('language at startup', () => {
  const cases = [
    { name: 'stored English', stored: 'en', locale: 'fr-FR', expected: 'en' },
    { name: 'stored French under an English system', stored: 'fr', locale: 'en-GB', expected: 'fr' },
    { name: 'nothing stored, de-DE preferred', stored: undefined, locale: 'de-DE', expected: 'fr' },
    { name: 'nothing stored, en-GB preferred', stored: undefined, locale: 'en-GB', expected: 'en' },
    { name: 'an unsupported stored language', stored: 'de', locale: 'en-US', expected: 'fr' },
  ];
  for (const { name, stored, locale, expected } of cases) {
    test(`${name} gives ${expected}`, async () => {
      await withPage({ config: { language: stored }, locale }, async (page) => {
        const state = await page.evaluate(() => ({
          lang: document.documentElement.lang,
          selector: document.getElementById('lang').value,
          start: document.getElementById('start').textContent,
        }));
        assert.deepEqual(state, {
          lang: expected,
          selector: expected,
          start: expected === 'en' ? 'Import' : 'Importer',
        });
        const [preview] = await calls(page, 'preview_path');
        assert.equal(preview.args.lang, expected);
      });
    });
  }
});

describe('language switch', () => {
  test('relabels static texts, placeholders, tooltips and path placeholders, then saves and refreshes the example', async () => {
    await withPage({ config: { source: '/Card', backup_destination: '/Backup' } }, async (page) => {
      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.documentElement.lang === 'en');
      const labels = await page.evaluate(() => ({
        panels: [...document.querySelectorAll('details.panel > summary')].map((summary) => summary.textContent),
        buttons: ['quit', 'cancel', 'start', 'help-btn'].map((id) => document.getElementById(id).textContent),
        choose: document.querySelector('[data-pick="source"]').textContent,
        duplicates: [...document.getElementById('duplicates').options].map((option) => option.textContent),
        placeholder: document.getElementById('keywords').placeholder,
        titles: ['clear-backup', 'help-close', 'report-close'].map((id) => document.getElementById(id).title),
        destination: document.getElementById('destination').textContent,
        source: document.getElementById('source').textContent,
        heads: [...document.querySelectorAll('#report th')].map((th) => th.textContent),
      }));
      assert.deepEqual(labels, {
        panels: ['Source and destination', 'Organization and names', 'Options', 'History'],
        buttons: ['Quit', 'Cancel', 'Import', 'Help'],
        choose: 'Choose…',
        duplicates: ['Compare content (skip if identical, else rename)', 'Always rename', 'Skip', 'Overwrite'],
        placeholder: 'Holiday, Places|France|Paris (comma-separated)',
        titles: ['Remove', 'Close', 'Close'],
        destination: 'No folder selected',
        source: `${LRM}/Card${LRM}`,
        heads: ['Action', 'Source', 'Destination'],
      });
      await waitFor(page, () => window.__calls.filter((call) => call.command === 'preview_path').length === 2);
      assert.equal((await calls(page, 'preview_path'))[1].args.lang, 'en');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
      assert.equal((await calls(page, 'save_config'))[0].args.config.language, 'en');

      await page.evaluate(() => {
        window.__responses.pick_folder = { value: null };
      });
      await page.click('#clear-backup');
      assert.equal(await text(page, '#backup_destination'), 'None (optional)');
    });
  });

  test('an invalid template error is shown in the new language', async () => {
    await withPage(
      { config: FOLDERS, responses: { preview_path: { reject: 'unknown variable {Foo}' } } },
      async (page) => {
        await page.selectOption('#lang', 'en');
        await waitFor(page, () => document.getElementById('preview').textContent.startsWith('Invalid'));
        assert.equal(await text(page, '#preview'), 'Invalid template : unknown variable {Foo}');
      },
    );
  });

  test('the busy status line follows a switch: scanning, then cancelling', async () => {
    await withPage({ config: FOLDERS, responses: { start_import: { hold: true } } }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      assert.equal(await text(page, '#status'), 'Analyse de la source…');
      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.documentElement.lang === 'en');
      assert.equal(await text(page, '#status'), 'Scanning source…');
      await page.click('#cancel');
      assert.equal(await text(page, '#status'), 'Cancelling…');
      await page.selectOption('#lang', 'fr');
      await waitFor(page, () => document.documentElement.lang === 'fr');
      assert.equal(await text(page, '#status'), 'Annulation…');
    });
  });

  test('the summary, the report, its chosen filter and the Eject button follow a switch at once', async () => {
    const rows = [row('copied', 'a.jpg', '2024/a.jpg'), row('error', 'b.jpg', '2024/b.jpg', { cause: 'destination_full', detail: 'No space left on device (os error 28)' })];
    await withPage(
      { config: FOLDERS, responses: { source_volume: { value: '/media/ana/CARD' } } },
      async (page) => {
        await page.click('#start');
        await emit(page, 'import-done', summary({ copied: 1, errors: ['b.jpg — No space left on device (os error 28)'], rows }));
        await waitFor(page, () => !document.getElementById('eject').hidden, undefined, 'the Eject button');
        await page.selectOption('#report-filter', 'error');
        await page.selectOption('#lang', 'en');
        await waitFor(page, () => document.documentElement.lang === 'en');
        const shown = () =>
          page.evaluate(() => ({
            line: document.querySelector('#status .status-line').textContent,
            errors: [...document.querySelectorAll('#status .errors li')].map((item) => item.textContent),
            filter: [...document.getElementById('report-filter').options].map((option) => option.textContent),
            chosen: document.getElementById('report-filter').value,
            filterLabel: document.getElementById('report-filter').getAttribute('aria-label'),
            rows: [...document.querySelectorAll('#report-rows tr')].map((tr) => [...tr.cells].map((cell) => cell.textContent)),
            eject: document.getElementById('eject').textContent,
          }));
        assert.deepEqual(await shown(), {
          line: 'Import finished with 1 error · 1 imported · Show details',
          errors: ['1 file: the library drive is full b.jpg'],
          filter: ['All (2)', 'Copied (1)', 'Error (1)'],
          chosen: 'error',
          filterLabel: 'Filter',
          rows: [['Error', 'b.jpg', '2024/b.jpgthe library drive is fullNo space left on device (os error 28)']],
          eject: 'Eject « CARD »',
        });
        await page.selectOption('#lang', 'fr');
        await waitFor(page, () => document.documentElement.lang === 'fr');
        assert.deepEqual(await shown(), {
          line: 'Import terminé avec 1 erreur · 1 importé(s) · Afficher le détail',
          errors: ['1 fichier : le disque de la photothèque est plein b.jpg'],
          filter: ['Tout (2)', 'Copié (1)', 'Erreur (1)'],
          chosen: 'error',
          filterLabel: 'Filtre',
          rows: [['Erreur', 'b.jpg', '2024/b.jpgle disque de la photothèque est pleinNo space left on device (os error 28)']],
          eject: 'Éjecter « CARD »',
        });
      },
    );
  });
});

describe('help overlay', () => {
  test('F1 opens the guide at its top with the focus on its text; Escape closes it', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      assert.equal(await isHidden(page, '#help'), true);
      await page.keyboard.press('F1');
      await waitFor(page, () => !document.getElementById('help').hidden);
      assert.equal(await text(page, '#help-content h2'), "Notice d'utilisation");
      assert.equal(await text(page, '#help-title'), 'Aide');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'help-content');

      await page.locator('#help-content').evaluate((content) => {
        content.scrollTop = 400;
      });
      assert.ok((await page.locator('#help-content').evaluate((content) => content.scrollTop)) > 0);
      await page.keyboard.press('F1');
      await waitFor(page, () => document.getElementById('help-content').scrollTop === 0, undefined, 'the guide at its top');

      await page.keyboard.press('Escape');
      assert.equal(await isHidden(page, '#help'), true);
    });
  });

  test('a click inside the panel keeps it; the dark layer and the close button close it', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#help-btn');
      await waitFor(page, () => !document.getElementById('help').hidden);
      await page.click('#help-content h2');
      assert.equal(await isHidden(page, '#help'), false);
      await page.mouse.click(5, 5);
      assert.equal(await isHidden(page, '#help'), true);

      await page.click('#help-btn');
      await waitFor(page, () => !document.getElementById('help').hidden);
      await page.click('#help-close');
      assert.equal(await isHidden(page, '#help'), true);
    });
  });

  test('changing the language while the guide is open reloads it in the new language', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#help-btn');
      await waitFor(page, () => !document.getElementById('help').hidden);
      await page.evaluate(() => {
        const select = document.getElementById('lang');
        select.value = 'en';
        select.dispatchEvent(new Event('change'));
      });
      await waitFor(page, () => document.querySelector('#help-content h2')?.textContent === 'User guide');
      assert.equal(await text(page, '#help-title'), 'Help');
    });
  });

  test('a guide that cannot be loaded shows a dash', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.route('**/help/*.html', (route) => route.fulfill({ status: 404, body: '' }));
      await page.keyboard.press('F1');
      await waitFor(page, () => !document.getElementById('help').hidden);
      assert.equal(await text(page, '#help-content'), '—');
    });
  });

  test('both guides have the same structure: a title, an introduction, ten numbered sections and About', async () => {
    const titles = {
      fr: [
        '1. Démarrage rapide',
        '2. Source, destination, sauvegarde',
        '3. Copier ou Déplacer',
        '4. Arborescence et noms',
        '5. Vidéos',
        '6. Mots-clés',
        '7. Options',
        '8. Fichiers associés',
        '9. Pendant et après l\'import',
        '10. Questions fréquentes',
        'À propos',
      ],
      en: [
        '1. Quick start',
        '2. Source, destination, backup',
        '3. Copy or Move',
        '4. Folder structure and names',
        '5. Videos',
        '6. Keywords',
        '7. Options',
        '8. Related files',
        '9. During and after import',
        '10. FAQ',
        'About',
      ],
    };
    await withPage({ config: FOLDERS }, async (page) => {
      const outlines = await page.evaluate(async () => {
        const outline = async (lang) => {
          const holder = document.createElement('div');
          holder.innerHTML = await (await fetch(`help/${lang}.html`)).text();
          return {
            tags: [...holder.children].map((child) => child.tagName).join(' '),
            h2: [...holder.querySelectorAll('h2')].map((h) => h.textContent),
            h3: [...holder.querySelectorAll('h3')].map((h) => h.textContent),
            first: holder.firstElementChild.nextElementSibling.tagName,
            variables: holder.querySelectorAll('table tr').length,
            about: holder.querySelector('.about') !== null,
            head: holder.querySelector('head, html, body') !== null,
          };
        };
        return { fr: await outline('fr'), en: await outline('en') };
      });
      assert.equal(outlines.fr.tags, outlines.en.tags);
      for (const lang of ['fr', 'en']) {
        const outline = outlines[lang];
        assert.deepEqual(outline.h2, [lang === 'fr' ? "Notice d'utilisation" : 'User guide']);
        assert.deepEqual(outline.h3, titles[lang]);
        assert.equal(outline.first, 'P');
        assert.equal(outline.variables, 8);
        assert.equal(outline.about, true);
        assert.equal(outline.head, false);
      }
    });
  });
});
