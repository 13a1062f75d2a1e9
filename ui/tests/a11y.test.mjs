// Accessibility of the page: axe-core's WCAG 2.1 A/AA rules in every state the page reaches, in
// both languages, and keyboard-only use of the help, the report, the variable buttons and the
// focus that follows the import.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { emit, row, summary, usePages, waitFor } from './harness.mjs';
import { axeViolations, describe as describeViolations } from './axe.mjs';

const CARD = '/Volumes/CARD/DCIM/100CANON';
const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Lib' };

function group(name, state, extra = {}) {
  return {
    name: name.replace(/\..*$/, ''), kind: 'Photo', leader: `${CARD}/${name}`, taken_at: '2024-07-14T10:00:00',
    make: null, model: null, lens: null, folder: '2024/07/14', new_stem: 'x',
    members: [{ path: `${CARD}/${name}`, suffix: '.JPG', size: 1000 }],
    state, copy_bytes: state === 'new' ? 1000 : 0, ...extra,
  };
}

const PLAN = {
  groups: [group('IMG_0001.JPG', 'new'), group('IMG_0002.JPG', 'in_library', { existing: '2024/07/14/x.JPG' })],
  ignored: [], excluded: [], unreadable: [], total_files: 2, total_bytes: 2000,
  space: { destination: { needed: 1000, free: 1e12 }, backup: null }, plan_id: 1,
};

const PAST = [{
  id: 1, started_at: Date.UTC(2026, 11, 12, 18, 30) / 1000, source: '/media/ana/EOS_DIGITAL', volume: 'uuid:1',
  library: '/home/ana/Photos', backup: null, job: 'Mariage', mode: 'copy', finished: true, cancelled: false,
  copied: 120, identical: 3, skipped_imported: 2, removed: 0, errors: 1,
}];

const ROWS = [
  row('copied', `${CARD}/IMG_0001.JPG`, '/Lib/2024/07/14/a.JPG'),
  row('error', `${CARD}/IMG_0002.JPG`, null, { detail: 'Permission denied' }),
  ...Array.from({ length: 200 }, (_, index) => row('skipped_identical', `${CARD}/IMG_${1000 + index}.JPG`, `/Lib/x/${index}.JPG`)),
];
const DONE = summary({ copied: 1, errors: [`${CARD}/IMG_0002.JPG \u2014 Permission denied`], rows: ROWS });

const withPage = usePages();

async function startImport(page) {
  await page.click('#start');
  await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
}

async function assertNoViolations(page, what) {
  const violations = await axeViolations(page);
  assert.equal(describeViolations(violations), '', `WCAG 2.1 A/AA violations ${what}`);
}

const tab = async (page, times = 1, shift = false) => {
  for (let i = 0; i < times; i += 1) await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
};
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

// Each state as the user reaches it; every one is checked in both languages.
const STATES = [
  { name: 'at startup, nothing chosen', options: {}, reach: async () => {} },
  { name: 'with folders chosen, the grid and the history shown',
    options: { config: FOLDERS, responses: { plan_preview: { value: PLAN }, import_history: { value: PAST } } },
    reach: async (page) => {
      await waitFor(page, () => document.querySelectorAll('#plan-folders [role="option"], #plan-folders .tile').length > 0, undefined, 'tiles');
      await page.click('#history-panel > summary');
      await waitFor(page, () => document.querySelectorAll('#history-list li').length > 0, undefined, 'history');
      await page.click('details.panel:not([open]) > summary');
    } },
  { name: 'with cards offered', options: { responses: { list_volumes: { value: [
    { path: '/media/ana/EOS_DIGITAL', name: 'EOS_DIGITAL', photos: 412, videos: 1, bytes: 31_914_983_424 },
    { path: '/run/media/ana/NIKON Z6', name: 'NIKON Z6', photos: 1, videos: 3, bytes: 128 * 1024 ** 3 },
  ] } } }, reach: async (page) => {
    await waitFor(page, () => document.querySelectorAll('#volume-list button').length === 2, undefined, 'the cards offered');
  } },
  { name: 'with the move confirmation open', options: { config: { ...FOLDERS, mode: 'move' } }, reach: async (page) => {
    await page.click('#start');
    await waitFor(page, () => document.getElementById('dialog') !== null, undefined, 'the dialog');
  } },
  { name: 'without PhotoLab', options: { config: FOLDERS, responses: { photolab_installed: { value: false } } }, reach: async () => {} },
  { name: 'with the help open', options: {}, reach: async (page) => {
    await page.click('#help-btn');
    await waitFor(page, () => document.getElementById('help-content').textContent.length > 100, undefined, 'the help');
  } },
  { name: 'during an import', options: { config: FOLDERS }, reach: async (page) => {
    await startImport(page);
    await emit(page, 'import-progress', { done_files: 3, total_files: 10, done_bytes: 1536, total_bytes: 6144, current: `${CARD}/IMG_0003.JPG` });
  } },
  { name: 'after an import with errors, the report open', options: { config: FOLDERS, responses: { source_volume: { value: '/Volumes/A VERY LONG CARD NAME FROM A CAMERA' } } },
    reach: async (page) => {
      await startImport(page);
      await emit(page, 'import-done', DONE);
      await waitFor(page, () => !document.getElementById('report').hidden && !document.getElementById('eject').hidden, undefined, 'report');
    } },
  { name: 'after a failed import', options: { config: FOLDERS }, reach: async (page) => {
    await startImport(page);
    await emit(page, 'import-failed', 'destination folder does not exist: /Lib');
  } },
];

describe('axe-core finds no WCAG 2.1 A/AA violation', () => {
  for (const state of STATES) {
    for (const language of ['fr', 'en']) {
      test(`${state.name} (${language})`, async () => {
        const options = { ...state.options, config: { ...state.options.config, language } };
        await withPage(options, async (page) => {
          await state.reach(page);
          await assertNoViolations(page, `${state.name} (${language})`);
        });
      });
    }
  }
});

describe('keyboard only', () => {
  const activeInside = (page, selector) => page.evaluate((within) => document.querySelector(within).contains(document.activeElement), selector);

  test('the help scrolls with Page Down, keeps Tab inside and gives the focus back on Escape', async () => {
    const openers = [
      { name: 'the Help button', focus: '#help-btn', open: (page) => page.keyboard.press('Enter'), back: 'help-btn' },
      { name: 'F1 from the job field', focus: '#job', open: (page) => page.keyboard.press('F1'), back: 'job' },
    ];
    await withPage({ config: FOLDERS }, async (page) => {
      for (const opener of openers) {
        await page.focus(opener.focus);
        await opener.open(page);
        await waitFor(page, () => document.getElementById('help-content').scrollHeight > document.getElementById('help-content').clientHeight + 200, undefined, 'the help text');
        assert.equal(await focusedId(page), 'help-content', opener.name);
        await page.keyboard.press('PageDown');
        await waitFor(page, () => document.getElementById('help-content').scrollTop > 100, undefined, `${opener.name}: Page Down scrolling the help`);
        for (const shift of [false, true]) {
          for (let i = 0; i < 6; i += 1) {
            await tab(page, 1, shift);
            assert.ok(await activeInside(page, '#help-panel'), `${opener.name}: ${shift ? 'Shift+Tab' : 'Tab'} ${i + 1} left the help`);
          }
        }
        // Behind the help nothing takes the focus or is read out.
        assert.equal(await page.evaluate(() => ['main', 'form'].every((id) => document.getElementById(id).closest('[inert]') !== null)), true);
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.getElementById('help').hidden), true, opener.name);
        assert.equal(await focusedId(page), opener.back, opener.name);
        assert.equal(await page.evaluate(() => document.getElementById('main').inert), false, opener.name);
      }
    });
  });

  test('the report opened from the summary takes the focus, scrolls with Page Down and gives it back', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.focus('#start');
      await page.keyboard.press('Enter');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      await emit(page, 'import-done', DONE);
      await waitFor(page, () => document.getElementById('show-report') !== null, undefined, 'the summary');
      await page.focus('#report-close');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.getElementById('report').hidden), true);

      await page.focus('#show-report');
      await page.keyboard.press('Enter');
      assert.equal(await focusedId(page), 'report-body');
      await page.keyboard.press('PageDown');
      await waitFor(page, () => document.getElementById('report-body').scrollTop > 100, undefined, 'Page Down scrolling the report');
      await tab(page, 1, true);
      assert.equal(await focusedId(page), 'report-close');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.getElementById('report').hidden), true);
      assert.equal(await focusedId(page), 'show-report');
    });
  });

  test('the error list takes the focus and scrolls with the keys', async () => {
    const causes = ['destination_full', 'permission_denied', 'source_unreadable', 'name_too_long', 'verify_failed', 'backup_full', 'other'];
    const rows = causes.map((cause, index) => row('error', `${CARD}/IMG_${index}.JPG`, null, { cause, detail: 'x' }));
    await withPage({ config: FOLDERS }, async (page) => {
      await startImport(page);
      await emit(page, 'import-done', summary({ errors: rows.map((r) => `${r.src} \u2014 x`), rows }));
      const list = page.locator('#status .errors-body');
      assert.ok(await list.evaluate((element) => element.scrollHeight > element.clientHeight), 'the fixture makes the list scroll');
      await list.focus();
      await page.keyboard.press('End');
      await waitFor(page, () => document.querySelector('#status .errors-body').scrollTop > 0, undefined, 'End scrolling the list');
      assert.match(await list.getAttribute('aria-label'), /7/);
    });
  });

  test('a variable button reached by Tab inserts at the caret of the field chosen last, not of one tabbed through', async () => {
    const cases = [
      // Typed at the end of the file names, then Tab past the video subfolder to {YYYY}.
      { field: 'filename_template', keys: ['End', '_'], expect: '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}_{YYYY}', label: { fr: 'Nom des fichiers', en: 'File names' } },
      // Typed at the start of the folder structure: the variable follows what was typed.
      { field: 'folder_template', keys: ['Home', 'A', '/'], expect: 'A/{YYYY}{YYYY}/{MM}/{DD}', label: { fr: 'Arborescence', en: 'Folder structure' } },
      // Put in the file names without typing (a click, the mouse), then Tab past the video subfolder.
      { field: 'filename_template', keys: [], expect: '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}{YYYY}', label: { fr: 'Nom des fichiers', en: 'File names' } },
    ];
    for (const language of ['fr', 'en']) {
      for (const each of cases) {
        await withPage({ config: { ...FOLDERS, language } }, async (page) => {
          await page.focus(`#${each.field}`);
          for (const key of each.keys) await page.keyboard.press(key);
          const untouched = await page.evaluate(() => ['folder_template', 'filename_template', 'video_template'].map((id) => [id, document.getElementById(id).value]));
          assert.equal(await page.evaluate(() => document.getElementById('vars-target').textContent.trim()), `${language === 'fr' ? 'Insérer dans :' : 'Insert into:'} ${each.label[language]}`);
          let steps = 0;
          while ((await page.evaluate(() => document.activeElement?.textContent)) !== '{YYYY}') {
            await tab(page);
            steps += 1;
            assert.ok(steps < 20, 'the {YYYY} button is reachable by Tab');
          }
          await page.keyboard.press('Enter');
          const values = Object.fromEntries(await page.evaluate(() => ['folder_template', 'filename_template', 'video_template'].map((id) => [id, document.getElementById(id).value])));
          for (const [id, before] of untouched) {
            assert.equal(values[id], id === each.field ? each.expect : before, `${language} ${each.field}: ${id}`);
          }
          // The group of buttons is named after the field it writes into.
          assert.equal(
            await page.evaluate(() => document.getElementById(document.getElementById('vars').getAttribute('aria-labelledby')).textContent.trim()),
            `${language === 'fr' ? 'Insérer dans :' : 'Insert into:'} ${each.label[language]}`,
          );
        });
      }
    }
  });

  test('the focus goes to Cancel when Import is pressed and to the outcome when the import ends', async () => {
    const endings = [
      { name: 'done', emit: (page) => emit(page, 'import-done', summary({ copied: 2 })), said: /^Import terminé · 2 / },
      { name: 'failed', emit: (page) => emit(page, 'import-failed', 'destination folder does not exist: /Lib'), said: /Échec de l'import : Le dossier de destination/ },
    ];
    for (const ending of endings) {
      await withPage({ config: FOLDERS }, async (page) => {
        await page.focus('#start');
        await page.keyboard.press('Enter');
        await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
        assert.equal(await focusedId(page), 'cancel', ending.name);
        await ending.emit(page);
        await waitFor(page, () => document.activeElement?.id === 'outcome-title', undefined, `${ending.name}: the focus on the outcome`);
        assert.match(await page.evaluate(() => document.getElementById('announce').textContent), ending.said, ending.name);
      });
    }
  });
});

describe('screen readers', () => {
  test('hear the start, each quarter and the end with its counts, never every tick nor the error list', async () => {
    const announced = (page) => page.evaluate(() => document.getElementById('announce').textContent);
    const tick = (page, done) =>
      emit(page, 'import-progress', { done_files: done, total_files: 100, done_bytes: done * 10, total_bytes: 1000, current: `${CARD}/IMG_${done}.JPG` });
    await withPage({ config: { ...FOLDERS, language: 'en' } }, async (page) => {
      // The status line shows the ticks but is no live region; the only one is the announcer.
      const live = await page.evaluate(() => [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]')].map((element) => element.id));
      assert.ok(!live.includes('status'), `live regions: ${live}`);
      await startImport(page);
      assert.equal(await announced(page), 'Import started.');
      const steps = [
        [10, 'Import started.'],
        [24, 'Import started.'],
        [25, '25 % imported, 25 of 100 files.'],
        [40, '25 % imported, 25 of 100 files.'],
        [77, '75 % imported, 77 of 100 files.'],
        [80, '75 % imported, 77 of 100 files.'],
        [100, '75 % imported, 77 of 100 files.'],
      ];
      for (const [done, said] of steps) {
        await tick(page, done);
        assert.equal(await announced(page), said, `after ${done} of 100`);
        assert.match(await page.evaluate(() => document.getElementById('status').textContent), new RegExp(`^${done} / 100`));
      }
      await emit(page, 'import-done', DONE);
      await waitFor(page, () => document.querySelector('#status .errors-body') !== null, undefined, 'the error list');
      const end = await announced(page);
      assert.match(end, /1 error/);
      assert.match(end, /1 imported/);
      assert.doesNotMatch(end, /Permission denied|IMG_0002/);
      assert.equal(await page.evaluate(() => document.querySelector('#status .errors-body').closest('[aria-live]')), null);
    });
  });

  test('the disabled Import button and PhotoLab option say why, in words on the page', async () => {
    const cases = [
      { name: 'no source', config: {}, why: 'Choose a card or folder to import.' },
      { name: 'no library folder', config: { source: '/Volumes/CARD/DCIM' }, why: 'Choose the library folder.' },
      { name: 'template error', config: FOLDERS, responses: { preview_path: { reject: 'unknown variable {Foo}' } }, why: 'Correct the naming template.' },
      { name: 'ready', config: FOLDERS, why: '' },
    ];
    for (const each of cases) {
      await withPage({ config: { ...each.config, language: 'en' }, responses: { photolab_installed: { value: false }, ...each.responses } }, async (page) => {
        const said = await page.evaluate(() => {
          const note = (element) => (element.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)).filter((n) => n && !n.hidden && n.getClientRects().length > 0).map((n) => n.textContent).join(' ');
          return { start: note(document.getElementById('start')), disabled: document.getElementById('start').disabled, photolab: note(document.getElementById('open_photolab')) };
        });
        assert.equal(said.start, each.why, each.name);
        assert.equal(said.disabled, each.why !== '', each.name);
        assert.equal(said.photolab, 'DxO PhotoLab was not found on this computer.', each.name);
      });
    }
  });
});

describe('layout at the smallest window', () => {
  test('a long drive name on Eject leaves the summary and its link whole; a long file name ends in an ellipsis', async () => {
    const drive = '/Volumes/THE VERY LONG NAME OF A MEMORY CARD FROM A CAMERA';
    await withPage({ config: { ...FOLDERS, language: 'en' }, responses: { source_volume: { value: drive } } }, async (page) => {
      await page.setViewportSize({ width: 640, height: 600 });
      await startImport(page);
      await emit(page, 'import-progress', {
        done_files: 1, total_files: 2, done_bytes: 1, total_bytes: 2, current: `${CARD}/${'A_VERY_LONG_FILE_NAME_'.repeat(8)}.JPG`,
      });
      const progress = await page.locator('#status .progress-line').evaluate((line) => {
        const style = getComputedStyle(line);
        return { clipped: line.scrollWidth > line.clientWidth, overflow: style.textOverflow, wrap: style.whiteSpace };
      });
      assert.deepEqual(progress, { clipped: true, overflow: 'ellipsis', wrap: 'nowrap' });

      await emit(page, 'import-done', summary({ copied: 2, rows: [row('copied', `${CARD}/a.JPG`, '/Lib/a.JPG')] }));
      await waitFor(page, () => !document.getElementById('eject').hidden, undefined, 'the Eject button');
      const layout = await page.evaluate(() => {
        const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
        const footer = document.querySelector('footer').getBoundingClientRect();
        const status = document.getElementById('status').getBoundingClientRect();
        const link = document.getElementById('show-report').getBoundingClientRect();
        const eject = document.getElementById('eject');
        return {
          linkShown: within(link, status) && within(link, footer) && link.width > 0,
          statusWidth: status.width >= 200,
          ejectInFooter: within(eject.getBoundingClientRect(), footer),
          ejectTitle: eject.title,
        };
      });
      assert.deepEqual(layout, {
        linkShown: true,
        statusWidth: true,
        ejectInFooter: true,
        ejectTitle: 'Eject « THE VERY LONG NAME OF A MEMORY CARD FROM A CAMERA »',
      });
    });
  });

  test('a long path is readable whole: in its tooltip and, focused, wrapped in its box', async () => {
    const source = `/media/ana/${'a-long-folder-name/'.repeat(8)}DCIM`;
    await withPage({ config: { ...FOLDERS, source, language: 'en' } }, async (page) => {
      await page.setViewportSize({ width: 640, height: 600 });
      const box = page.locator('#source');
      assert.equal(await box.getAttribute('title'), source);
      assert.ok(await box.evaluate((element) => element.scrollWidth > element.clientWidth), 'clipped when not focused');
      await box.focus();
      const focused = await box.evaluate((element) => ({ whole: element.scrollWidth <= element.clientWidth && element.scrollHeight <= element.clientHeight + 1, lines: element.clientHeight > 30 }));
      assert.deepEqual(focused, { whole: true, lines: true });
    });
  });
});

test('every control reached by Tab shows a focus ring of 3:1 against the control and what is around it', async () => {
  await withPage({ config: { ...FOLDERS, backup_destination: '/Backup' } }, async (page) => {
    // Every panel open, so that Tab reaches every control of the form.
    await page.evaluate(() => document.querySelectorAll('details').forEach((details) => { details.open = true; }));
    await page.focus('#help-btn');
    const seen = [];
    for (let i = 0; i < 80; i += 1) {
      const ring = await page.evaluate(() => {
        const luminance = (color) => {
          const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255)
            .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const contrast = (a, b) => {
          const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
          return (x + 0.05) / (y + 0.05);
        };
        const opaque = (color) => !/rgba\(.*,\s*0\)$/.test(color) && color !== 'transparent';
        const backgroundOf = (element) => {
          for (let at = element; at; at = at.parentElement) {
            const color = getComputedStyle(at).backgroundColor;
            if (opaque(color)) return color;
          }
          return 'rgb(255, 255, 255)';
        };
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        // A hidden radio button shows its focus on its label.
        const shown = element.matches('.switch input') ? element.nextElementSibling : element;
        const style = getComputedStyle(shown);
        return {
          what: element.id || element.textContent.trim().slice(0, 20) || element.tagName,
          width: parseFloat(style.outlineWidth),
          style: style.outlineStyle,
          againstControl: contrast(style.outlineColor, backgroundOf(shown)),
          againstAround: contrast(style.outlineColor, backgroundOf(shown.parentElement)),
        };
      });
      if (!ring || seen.some((each) => each.what === ring.what)) break;
      seen.push(ring);
      await page.keyboard.press('Tab');
    }
    assert.ok(seen.some((each) => each.what === 'start') && seen.some((each) => each.what === 'mode-copy'), `reached: ${seen.map((each) => each.what)}`);
    const weak = seen.filter((each) => each.style === 'none' || each.width < 2 || each.againstControl < 3 || each.againstAround < 3);
    assert.deepEqual(weak, []);
  });
});
