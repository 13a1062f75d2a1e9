// The settings form: startup, the Import button rule, delayed saving, variable buttons, path
// displays, the move confirmation, the busy state and quitting.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SAMPLE_PREVIEW,
  calls,
  commandNames,
  emit,
  isHidden,
  setResponse,
  settle,
  summary,
  text,
  usePages,
  waitFor,
} from './harness.mjs';

const LRM = '\u200E';
const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Users/ana/Pictures/Library' };

const withPage = usePages();

const savedConfigs = async (page) => (await calls(page, 'save_config')).map((call) => call.args.config);

describe('startup', () => {
  test('loads the settings, asks for PhotoLab, then renders the example, and saves nothing', async () => {
    const config = {
      ...FOLDERS,
      mode: 'move',
      video_mode: 'include',
      duplicates: 'skip',
      pair_mode: 'raw_only',
      date_fallback: 'modified',
      open_folder: true,
      folder_template: '{YYYY}-{MM}',
      keywords: ['Holiday', 'Places|France'],
    };
    await withPage({ config: { ...config, job: 'Mariage' } }, async (page) => {
      assert.deepEqual((await commandNames(page)).slice(0, 4), [
        'load_config',
        'photolab_installed',
        'platform_info',
        'preview_path',
      ]);
      const [preview] = await calls(page, 'preview_path');
      assert.deepEqual(preview.args, {
        folder: '{YYYY}-{MM}',
        filename: '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}',
        lang: 'fr',
        job: 'Mariage',
      });
      assert.equal(await text(page, '#preview'), SAMPLE_PREVIEW);

      const form = await page.evaluate(() => ({
        move: document.getElementById('mode-move').checked,
        folder: document.getElementById('folder_template').value,
        videoTemplate: document.getElementById('video_template').value,
        selects: ['video_mode', 'duplicates', 'pair_mode', 'date_fallback'].map((id) => document.getElementById(id).value),
        checks: ['open_photolab', 'open_folder'].map((id) => document.getElementById(id).checked),
        keywords: document.getElementById('keywords').value,
        job: document.getElementById('job').value,
        vars: document.getElementById('vars').textContent,
        videoRowHidden: document.getElementById('video-folder-row').hidden,
      }));
      assert.deepEqual(form, {
        move: true,
        folder: '{YYYY}-{MM}',
        videoTemplate: 'Videos',
        selects: ['include', 'skip', 'raw_only', 'modified'],
        checks: [false, true],
        keywords: '',
        job: 'Mariage',
        vars: '{YYYY} {YY} {MM} {MMMM} {DD} {hh} {mm} {ss} {Make} {Model} {Lens} {Job} {Name} {Ext} {seq} {seq:4}',
        videoRowHidden: true,
      });

      await page.waitForTimeout(400);
      assert.deepEqual(await calls(page, 'save_config'), []);

      // Keywords of the previous run never reach the next import.
      await page.click('#start');
      await page.click('#dialog-confirm');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      const [start] = await calls(page, 'start_import');
      assert.deepEqual(start.args.config.keywords, []);
    });
  });

  test('without DxO PhotoLab its option is unchecked, disabled and saved unchecked with the next change', async () => {
    await withPage(
      { config: { ...FOLDERS, open_photolab: true }, responses: { photolab_installed: { value: false } } },
      async (page) => {
        const box = await page.evaluate(() => {
          const input = document.getElementById('open_photolab');
          return { checked: input.checked, disabled: input.disabled, title: input.closest('label').title };
        });
        assert.deepEqual(box, { checked: false, disabled: true, title: 'DxO PhotoLab ?' });
        await page.click('summary[data-i18n="options"]');
        await page.selectOption('#duplicates', 'rename');
        await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
        const [saved] = await savedConfigs(page);
        assert.equal(saved.open_photolab, false);
        assert.equal(saved.duplicates, 'rename');
      },
    );
  });
});

describe('Import button', () => {
  const cases = [
    { name: 'no source', config: { destination: '/Lib' }, enabled: false },
    { name: 'no destination', config: { source: '/Card' }, enabled: false },
    { name: 'source and destination', config: { source: '/Card', destination: '/Lib' }, enabled: true },
    {
      name: 'invalid template',
      config: { source: '/Card', destination: '/Lib', folder_template: '{YYYY' },
      responses: { preview_path: { reject: "missing '}'" } },
      enabled: false,
    },
  ];
  for (const { name, config, responses, enabled } of cases) {
    test(`is ${enabled ? 'enabled' : 'disabled'} with ${name}`, async () => {
      await withPage({ config, responses }, async (page) => {
        assert.equal(await page.isEnabled('#start'), enabled);
      });
    });
  }

  test('an invalid template shows the error, and fixing it enables Import again', async () => {
    await withPage(
      { config: { source: '/Card', destination: '/Lib' }, responses: { preview_path: { reject: "missing '}'" } } },
      async (page) => {
        assert.equal(await text(page, '#preview'), "Modèle invalide : missing '}'");
        const colour = await page.locator('#preview').evaluate((element) => getComputedStyle(element).color);
        assert.equal(colour, 'rgb(239, 100, 97)');
        await setResponse(page, 'preview_path', { value: '2024/07/14/x.NEF' });
        await page.fill('#folder_template', '{YYYY}');
        await waitFor(page, () => document.getElementById('preview').textContent === '2024/07/14/x.NEF');
        assert.equal(await page.isEnabled('#start'), true);
        assert.equal(
          await page.locator('#preview').evaluate((element) => getComputedStyle(element).color),
          'rgb(45, 156, 240)',
        );
      },
    );
  });

  test('choosing the missing destination enables Import; a cancelled picker changes nothing', async () => {
    await withPage(
      { config: { source: '/Card' }, responses: { pick_folder: { value: null } } },
      async (page) => {
        await page.click('[data-pick="destination"]');
        await waitFor(page, () => window.__calls.some((call) => call.command === 'pick_folder'));
        assert.equal(await text(page, '#destination'), 'Aucun dossier choisi');
        assert.equal(await page.isEnabled('#start'), false);

        await setResponse(page, 'pick_folder', { value: '/Users/ana/Pictures' });
        await page.click('[data-pick="destination"]');
        await waitFor(page, () => !document.getElementById('start').disabled, undefined, 'Import to be enabled');
        assert.equal(await text(page, '#destination'), `${LRM}/Users/ana/Pictures${LRM}`);
        await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
        const saved = await savedConfigs(page);
        assert.equal(saved.length, 1);
        assert.equal(saved[0].destination, '/Users/ana/Pictures');
        assert.equal(saved[0].source, '/Card');
      },
    );
  });
});

describe('delayed save', () => {
  test('a burst of edits is saved once, 300 ms after the last one', async () => {
    await withPage({ config: FOLDERS, clock: true }, async (page) => {
      await page.clock.pauseAt(new Date('2024-07-14T19:00:00'));
      await page.focus('#filename_template');
      await page.keyboard.press('End');
      for (const key of ['_', 'a', 'b']) {
        await page.keyboard.type(key);
        await page.clock.runFor(100);
      }
      await page.clock.runFor(199);
      assert.deepEqual(await calls(page, 'save_config'), []);
      await page.clock.runFor(1);
      const saved = await savedConfigs(page);
      assert.equal(saved.length, 1);
      assert.equal(saved[0].filename_template, '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}_ab');
      await page.clock.runFor(1000);
      assert.equal((await savedConfigs(page)).length, 1);
    });
  });

  test('keywords are split at commas and trimmed, and typing them saves nothing', async () => {
    await withPage({ config: FOLDERS, clock: true }, async (page) => {
      await page.clock.pauseAt(new Date('2024-07-14T19:00:00'));
      await page.fill('#keywords', ' Vacances ,, Lieux|France|Paris ,  ');
      await page.clock.runFor(1000);
      assert.deepEqual(await calls(page, 'save_config'), []);
      await page.click('#start');
      const [start] = await calls(page, 'start_import');
      assert.deepEqual(start.args.config.keywords, ['Vacances', 'Lieux|France|Paris']);
    });
  });
});

describe('variable buttons', () => {
  test('before any template field had the focus, a variable goes to the end of the folder template', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#vars button:text-is("{seq}")');
      const state = await page.evaluate(() => {
        const field = document.getElementById('folder_template');
        return { value: field.value, caret: field.selectionStart, focused: document.activeElement === field };
      });
      assert.deepEqual(state, { value: '{YYYY}/{MM}/{DD}{seq}', caret: 21, focused: true });
      await waitFor(page, () => window.__calls.filter((call) => call.command === 'preview_path').length === 2);
      const previews = await calls(page, 'preview_path');
      assert.equal(previews[1].args.folder, '{YYYY}/{MM}/{DD}{seq}');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
      assert.equal((await savedConfigs(page))[0].folder_template, '{YYYY}/{MM}/{DD}{seq}');
    });
  });

  test('a variable replaces the selection of the file-name template and updates the example', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#filename_template');
      await page.keyboard.press('Home');
      for (let i = 0; i < 6; i += 1) await page.keyboard.press('Shift+ArrowRight');
      await page.click('#vars button:text-is("{Make}")');
      const state = await page.evaluate(() => {
        const field = document.getElementById('filename_template');
        return { value: field.value, caret: field.selectionStart };
      });
      assert.deepEqual(state, { value: '{Make}{MM}{DD}_{hh}{mm}{ss}_{seq}', caret: 6 });
      await waitFor(page, () => window.__calls.filter((call) => call.command === 'preview_path').length === 2);
      assert.equal((await calls(page, 'preview_path'))[1].args.filename, '{Make}{MM}{DD}_{hh}{mm}{ss}_{seq}');
      assert.equal(await page.inputValue('#folder_template'), '{YYYY}/{MM}/{DD}');
    });
  });

  test('a variable goes to the caret of the video template once it was used last', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#video_template');
      await page.keyboard.press('Home');
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowRight');
      await page.click('#vars button:text-is("{seq:4}")');
      assert.equal(await page.inputValue('#video_template'), 'Vid{seq:4}eos');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
      assert.equal((await savedConfigs(page))[0].video_template, 'Vid{seq:4}eos');
    });
  });

  test('a click on the line between the buttons inserts nothing', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.locator('#vars').dispatchEvent('click');
      assert.equal(await page.inputValue('#folder_template'), '{YYYY}/{MM}/{DD}');
    });
  });
});

test('the Job is saved like any setting, sent with the example and the plan, and {Job} is a variable', async () => {
  await withPage({ config: FOLDERS }, async (page) => {
    assert.equal(await page.locator('label[for="job"]').textContent(), 'Travail');
    await page.fill('#job', 'Mariage Martin');
    await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'), undefined, 'the save');
    const [saved] = await savedConfigs(page);
    assert.equal(saved.job, 'Mariage Martin');
    const previews = await calls(page, 'preview_path');
    assert.equal(previews.at(-1).args.job, 'Mariage Martin');

    await page.click('#filename_template');
    await page.locator('#filename_template').press('End');
    await page.click('#vars button.var >> text="{Job}"');
    assert.equal(await page.inputValue('#filename_template'), '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}{Job}');
    await waitFor(page, () => window.__calls.some((call) => call.command === 'plan_preview' && call.args.config.job === 'Mariage Martin' && call.args.config.filename_template.endsWith('{Job}')), undefined, 'a plan with the job');

    await page.click('#start');
    await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
    const [start] = await calls(page, 'start_import');
    assert.equal(start.args.config.job, 'Mariage Martin');
  });
});

test('the video subfolder row shows only for videos in a subfolder', async () => {
  await withPage({ config: FOLDERS }, async (page) => {
    for (const [mode, visible] of [['include', false], ['exclude', false], ['separate', true]]) {
      await page.selectOption('#video_mode', mode);
      assert.equal(await page.isVisible('#video-folder-row'), visible, mode);
      const box = await page.locator('#video-folder-row').boundingBox();
      assert.equal(box === null, !visible, `${mode} takes no space when hidden`);
    }
    // On a slow machine each choice may be saved on its own; the last save holds the last one.
    await waitFor(
      page,
      () => window.__calls.filter((call) => call.command === 'save_config').at(-1)?.args.config.video_mode === 'separate',
      undefined,
      'the last choice to be saved',
    );
  });
});

describe('path displays', () => {
  test('a long path keeps its end visible and is cut at its beginning', async () => {
    const source = `/Volumes/CARD/${'very-long-folder-name/'.repeat(8)}DCIM/100CANON`;
    await withPage({ config: { ...FOLDERS, source } }, async (page) => {
      const layout = await page.locator('#source').evaluate((display) => {
        const node = display.firstChild;
        const box = display.getBoundingClientRect();
        const rectOf = (offset) => {
          const range = document.createRange();
          range.setStart(node, offset);
          range.setEnd(node, offset + 1);
          return range.getBoundingClientRect();
        };
        const first = rectOf(1);
        const last = rectOf(node.length - 2);
        const style = getComputedStyle(display);
        return {
          overflows: display.scrollWidth > display.clientWidth,
          firstCut: first.left < box.left,
          lastInside: last.right <= box.right && last.left >= box.left,
          ellipsis: style.textOverflow,
          italic: style.fontStyle,
        };
      });
      assert.deepEqual(layout, { overflows: true, firstCut: true, lastInside: true, ellipsis: 'ellipsis', italic: 'normal' });
      assert.equal(await text(page, '#source'), `${LRM}${source}${LRM}`);
    });
  });

  test('a path is shown as text, never as markup', async () => {
    await withPage({ config: { ...FOLDERS, destination: '/Lib/<b>bold</b> & co' } }, async (page) => {
      assert.equal(await text(page, '#destination'), `${LRM}/Lib/<b>bold</b> & co${LRM}`);
      assert.equal(await page.locator('#destination b').count(), 0);
    });
  });

  test('clearing the backup shows the optional placeholder in italics and hides the clear button', async () => {
    await withPage({ config: { ...FOLDERS, backup_destination: '/Volumes/Backup' } }, async (page) => {
      assert.equal(await isHidden(page, '#clear-backup'), false);
      assert.equal(await page.getAttribute('#clear-backup', 'title'), 'Retirer');
      await page.click('#clear-backup');
      assert.equal(await text(page, '#backup_destination'), 'Aucune (optionnel)');
      const style = await page
        .locator('#backup_destination')
        .evaluate((element) => [getComputedStyle(element).fontStyle, getComputedStyle(element).color]);
      assert.deepEqual(style, ['italic', 'rgb(147, 154, 162)']);
      assert.equal(await isHidden(page, '#clear-backup'), true);
      await waitFor(page, () => window.__calls.some((call) => call.command === 'save_config'));
      assert.equal((await savedConfigs(page))[0].backup_destination, null);
    });
  });

  test('unset source and destination show the not-set placeholder', async () => {
    await withPage({}, async (page) => {
      assert.equal(await text(page, '#source'), 'Aucun dossier choisi');
      assert.equal(await text(page, '#destination'), 'Aucun dossier choisi');
      assert.equal(await isHidden(page, '#clear-backup'), true);
    });
  });
});

describe('starting an import', () => {
  test('in copy mode no question is asked', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      assert.equal(await page.locator('#dialog').count(), 0);
    });
  });

  const dialogState = (page) =>
    page.evaluate(() => {
      const dialog = document.querySelector('[role="dialog"][aria-modal="true"]:not(#help-panel)');
      if (!dialog) return null;
      const label = document.getElementById(dialog.getAttribute('aria-labelledby'));
      const description = document.getElementById(dialog.getAttribute('aria-describedby'));
      return {
        label: label?.textContent,
        description: description?.textContent,
        buttons: [...dialog.querySelectorAll('button')].map((button) => button.textContent),
        focused: document.activeElement?.textContent,
        behindInert: ['form', 'status'].map((id) => document.getElementById(id).closest('[inert]') !== null),
      };
    });
  const focusedId = (page) => page.evaluate(() => document.activeElement?.id);

  test('in move mode an in-page dialog asks first: Escape, Cancel and Enter on Cancel start nothing', async () => {
    await withPage({ config: { ...FOLDERS, mode: 'move' } }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => document.getElementById('dialog') !== null, undefined, 'the dialog');
      assert.deepEqual(await dialogState(page), {
        label: 'Déplacer les photos ?',
        description:
          'Mode Déplacer : les originaux seront supprimés de la source après vérification de chaque copie. Continuer ?',
        buttons: ['Annuler', 'Déplacer'],
        focused: 'Déplacer',
        behindInert: [true, true],
      });

      // Tab and Shift+Tab go round the two buttons and never leave the dialog.
      const order = [];
      for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        order.push(await focusedId(page));
      }
      assert.deepEqual(order, ['dialog-cancel', 'dialog-confirm', 'dialog-cancel', 'dialog-confirm', 'dialog-cancel']);

      const ways = [
        { name: 'Escape', act: () => page.keyboard.press('Escape') },
        { name: 'the Cancel button', act: () => page.click('#dialog-cancel') },
        { name: 'Enter on the focused Cancel button', act: () => page.keyboard.press('Shift+Tab').then(() => page.keyboard.press('Enter')) },
      ];
      for (const [index, way] of ways.entries()) {
        if (index > 0) {
          await page.click('#start');
          await waitFor(page, () => document.getElementById('dialog') !== null, undefined, 'the dialog');
        }
        await way.act();
        assert.equal(await dialogState(page), null, way.name);
        assert.equal(await focusedId(page), 'start', `${way.name}: the focus returns to Import`);
        assert.equal(await page.evaluate(() => document.getElementById('form').inert), false, way.name);
        assert.equal(await isHidden(page, '#cancel'), true, way.name);
      }
      // The help's Escape never saw the key: nothing else closed or opened.
      assert.equal(await isHidden(page, '#help'), true);
      await page.waitForTimeout(50);
      assert.deepEqual(await calls(page, 'start_import'), []);
    });
  });

  test('Enter confirms the move, in the page language, and the import starts once', async () => {
    await withPage({ config: { ...FOLDERS, mode: 'move', language: 'en' } }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => document.getElementById('dialog') !== null, undefined, 'the dialog');
      const state = await dialogState(page);
      assert.equal(state.label, 'Move the photos?');
      assert.deepEqual(state.buttons, ['Cancel', 'Move']);
      assert.match(state.description, /^Move mode: originals will be deleted/);
      await page.keyboard.press('Enter');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      assert.equal(await dialogState(page), null);
      const starts = await calls(page, 'start_import');
      assert.equal(starts.length, 1);
      assert.equal(starts[0].args.config.mode, 'move');
      assert.equal(starts[0].args.config.source, FOLDERS.source);
    });
  });

  test('while busy the form is inert, Cancel shows, Quit is disabled and the header stays usable', async () => {
    await withPage({ config: FOLDERS, responses: { start_import: { hold: true } } }, async (page) => {
      await page.click('#start');
      const state = await page.evaluate(() => ({
        inert: document.getElementById('form').inert,
        cancel: document.getElementById('cancel').hidden,
        quit: document.getElementById('quit').disabled,
        start: document.getElementById('start').disabled,
        progress: document.getElementById('progress').hidden,
        value: document.getElementById('progress').value,
        status: document.getElementById('status').textContent,
      }));
      assert.deepEqual(state, {
        inert: true,
        cancel: false,
        quit: true,
        start: true,
        progress: false,
        value: 0,
        status: 'Analyse de la source…',
      });

      // Nothing in the form takes the focus or a click.
      const focused = await page.evaluate(() => {
        const field = document.getElementById('folder_template');
        field.focus();
        return document.activeElement === field;
      });
      assert.equal(focused, false);
      const move = await page.locator('label[for="mode-move"]').boundingBox();
      await page.mouse.click(move.x + move.width / 2, move.y + move.height / 2);
      assert.equal(await page.isChecked('#mode-copy'), true);

      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.getElementById('cancel').textContent === 'Cancel');
      await page.click('#help-btn');
      await waitFor(page, () => !document.getElementById('help').hidden);
      await page.keyboard.press('Escape');
      assert.equal(await isHidden(page, '#help'), true);

      await page.click('#cancel');
      assert.deepEqual(await commandNames(page).then((names) => names.filter((name) => name === 'cancel_import')), [
        'cancel_import',
      ]);
      assert.equal(await text(page, '#status'), 'Cancelling…');

      await settle(page, 'start_import', { value: null });
      await emit(page, 'import-done', summary({ cancelled: true }));
      const idle = await page.evaluate(() => ({
        inert: document.getElementById('form').inert,
        cancel: document.getElementById('cancel').hidden,
        quit: document.getElementById('quit').disabled,
        start: document.getElementById('start').disabled,
        progress: document.getElementById('progress').hidden,
      }));
      assert.deepEqual(idle, { inert: false, cancel: true, quit: false, start: false, progress: true });
    });
  });

  test('a refused start returns to idle with the message as the status line', async () => {
    await withPage({ config: FOLDERS, responses: { start_import: { reject: 'busy' } } }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => document.getElementById('status').textContent === 'busy', undefined, 'the status "busy"');
      const state = await page.evaluate(() => ({
        inert: document.getElementById('form').inert,
        cancel: document.getElementById('cancel').hidden,
        quit: document.getElementById('quit').disabled,
        start: document.getElementById('start').disabled,
      }));
      assert.deepEqual(state, { inert: false, cancel: true, quit: false, start: false });
    });
  });

  test('Enter in a text field does not submit the form', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      await page.focus('#keywords');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => window.__stillHere === true), true);
    });
  });
});

describe('quitting', () => {
  test('saves at once instead of the pending save, then quits', async () => {
    await withPage({ config: FOLDERS }, async (page) => {
      await page.fill('#video_template', 'Clips');
      await page.click('#quit');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'quit_app'));
      const names = (await commandNames(page)).filter((name) => name === 'save_config' || name === 'quit_app');
      assert.deepEqual(names, ['save_config', 'quit_app']);
      assert.equal((await savedConfigs(page))[0].video_template, 'Clips');
      await page.waitForTimeout(400);
      assert.equal((await savedConfigs(page)).length, 1);
    });
  });

  test('a failed save does not prevent quitting', async () => {
    await withPage({ config: FOLDERS, responses: { save_config: { reject: 'Permission denied (os error 13)' } } }, async (page) => {
      await page.click('#quit');
      await waitFor(page, () => window.__calls.some((call) => call.command === 'quit_app'));
      assert.deepEqual(
        (await commandNames(page)).filter((name) => name === 'save_config' || name === 'quit_app'),
        ['save_config', 'quit_app'],
      );
    });
  });
});
