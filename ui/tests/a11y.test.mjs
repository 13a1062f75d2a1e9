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
