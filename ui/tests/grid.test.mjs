// The preview grid: tiles grouped by destination folder, choosing groups (click, Space, Shift
// ranges, folder headers, All / None / Only new), the line with the room needed, re-planning
// on setting changes with stale plans ignored, lazy thumbnails, and the import's `only`.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, setResponse, text, usePages, waitFor } from './harness.mjs';

const M = 1024 * 1024;
const G = 1024 * M;
const CARD = '/Volumes/CARD/DCIM/100CANON';
const FOLDERS = { source: '/Volumes/CARD/DCIM', destination: '/Lib' };

function group(name, { folder = '2024/07/14', state = 'new', kind = 'Photo', members, size = 10 * M, ...extra } = {}) {
  const leader = `${CARD}/${name}`;
  const files = members ?? [[name, size]];
  return {
    name: name.replace(/\..*$/, ''),
    kind,
    leader,
    taken_at: '2024-07-14T10:00:00',
    make: null,
    model: null,
    lens: null,
    folder,
    new_stem: 'x',
    members: files.map(([file, bytes]) => ({
      path: `${CARD}/${file}`,
      suffix: file.slice(file.indexOf('.')),
      size: bytes,
    })),
    state,
    copy_bytes: state === 'in_library' ? 0 : files.reduce((sum, [, bytes]) => sum + bytes, 0),
    ...extra,
  };
}

// Plan order is capture order: the video sits between photos of the same day, so the shown
// order (folder by folder) differs from the plan's.
const GROUPS = [
  group('IMG_0001.CR3', {
    members: [['IMG_0001.CR3', 20 * M], ['IMG_0001.JPG', 9 * M], ['IMG_0001.xmp', M]],
    taken_at: '2024-07-14T10:00:01.25',
  }),
  group('MVI_0004.MP4', { folder: '2024/07/14/Videos', kind: 'Video', size: 100 * M }),
  group('IMG_0002.JPG', { state: 'in_library', existing: '2024/07/14/20240714_100002_002.JPG' }),
  group('IMG_0003.JPG', { state: 'renamed', reason: 'different_content', stem: '20240714_100003_003_1' }),
  group('IMG_0005.JPG', { folder: '2024/07/15' }),
  group('IMG_0006.JPG', { folder: '2024/07/15' }),
];
// Leaders in the order the tiles are shown.
const SHOWN = ['IMG_0001.CR3', 'IMG_0002.JPG', 'IMG_0003.JPG', 'MVI_0004.MP4', 'IMG_0005.JPG', 'IMG_0006.JPG'];

function plan({ groups = GROUPS, planId = 7, free = 500 * G, backup = null } = {}) {
  return {
    groups,
    ignored: [],
    excluded: [],
    unreadable: [],
    total_files: groups.reduce((sum, each) => sum + each.members.length, 0),
    total_bytes: 0,
    space: { destination: { needed: 160 * M, free }, backup },
    plan_id: planId,
  };
}

const openWithPage = usePages();
const withGrid = (options, body) =>
  openWithPage(
    {
      ...options,
      config: { ...FOLDERS, ...options.config },
      responses: { plan_preview: { value: plan(options.plan) }, ...options.responses },
    },
    async (page) => {
      if (!options.responses?.plan_preview) await waitForTiles(page, (options.plan?.groups ?? GROUPS).length);
      await body(page);
    },
  );

const waitForTiles = (page, count = SHOWN.length) =>
  waitFor(page, (n) => document.querySelectorAll('.tile').length === n, count, `${count} tiles`);

// The shown tiles as "name:selected" pairs, in order.
const tileStates = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.tile')].map(
      (tile) => `${tile.dataset.leader.split('/').pop()}:${tile.getAttribute('aria-selected')}`,
    ),
  );

const tile = (page, name) => page.locator(`.tile[data-leader="${CARD}/${name}"]`);

async function importedLeaders(page) {
  await page.click('#start');
  await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
  const [start] = await calls(page, 'start_import');
  return start.args.only === undefined ? undefined : start.args.only.map((leader) => leader.split('/').pop());
}

const expected = (selected) => SHOWN.map((name) => `${name}:${selected.includes(name)}`);

describe('grid', () => {
  test('groups tiles under their folder, with leaders, states, badges and reasons as the plan gives them', async () => {
    await withGrid({}, async (page) => {
      const shown = await page.evaluate(() =>
        [...document.querySelectorAll('.plan-folder')].map((folder) => ({
          header: folder.querySelector('.folder-toggle').textContent,
          pressed: folder.querySelector('.folder-toggle').getAttribute('aria-pressed'),
          role: folder.querySelector('.tiles').getAttribute('role'),
          // The list is named by its header, for a screen reader.
          label: document.getElementById(folder.querySelector('.tiles').getAttribute('aria-labelledby'))?.textContent,
          tiles: [...folder.querySelectorAll('.tile')].map((tile) => ({
            leader: tile.dataset.leader,
            role: tile.getAttribute('role'),
            name: tile.querySelector('.tile-name').textContent,
            time: tile.querySelector('.tile-time').textContent,
            type: tile.querySelector('.thumb-type').textContent,
            badges: [...tile.querySelectorAll('.badges > span')].map((chip) => chip.textContent),
            hover: tile.querySelector('.state').title,
          })),
        })),
      );
      const photo = (name, badges, hover = '') => ({
        leader: `${CARD}/${name}`,
        role: 'option',
        name,
        time: name === 'IMG_0001.CR3' ? '2024-07-14 10:00:01' : '2024-07-14 10:00:00',
        type: name.split('.').pop(),
        badges,
        hover,
      });
      assert.deepEqual(shown, [
        {
          header: '2024/07/14 2 / 3',
          pressed: 'mixed',
          role: 'listbox',
          label: '2024/07/14 2 / 3',
          tiles: [
            photo('IMG_0001.CR3', ['RAW+JPEG', 'Sidecar', 'Nouveau']),
            photo('IMG_0002.JPG', ['Déjà dans la photothèque'], 'Dans la photothèque sous 2024/07/14/20240714_100002_002.JPG'),
            photo('IMG_0003.JPG', ['Sera renommé'], 'Un fichier différent porte déjà ce nom : 20240714_100003_003_1'),
          ],
        },
        {
          header: '2024/07/14/Videos 1 / 1',
          pressed: 'true',
          role: 'listbox',
          label: '2024/07/14/Videos 1 / 1',
          tiles: [photo('MVI_0004.MP4', ['Vidéo', 'Nouveau'])],
        },
        {
          header: '2024/07/15 2 / 2',
          pressed: 'true',
          role: 'listbox',
          label: '2024/07/15 2 / 2',
          tiles: [photo('IMG_0005.JPG', ['Nouveau']), photo('IMG_0006.JPG', ['Nouveau'])],
        },
      ]);
      // Only the group already in the library starts unchosen.
      assert.deepEqual(await tileStates(page), expected(SHOWN.filter((name) => name !== 'IMG_0002.JPG')));
      const [request] = await calls(page, 'plan_preview');
      assert.equal(request.args.config.source, FOLDERS.source);
    });
  });

  // Each case acts on the grid as shown, then imports: the import gets exactly the chosen leaders.
  const cases = [
    { name: 'a click toggles one tile', act: (page) => tile(page, 'IMG_0005.JPG').click(), selected: ['IMG_0001.CR3', 'IMG_0003.JPG', 'MVI_0004.MP4', 'IMG_0006.JPG'] },
    {
      name: 'Space toggles the focused tile and arrows move the focus',
      act: async (page) => {
        await tile(page, 'IMG_0001.CR3').click();
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Space');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Space');
      },
      selected: ['IMG_0002.JPG', 'MVI_0004.MP4', 'IMG_0005.JPG', 'IMG_0006.JPG'],
    },
    {
      // The first folder shows its three tiles on one row: Down leaves it for the next one.
      name: 'Down moves one row, End to the last tile, Shift+Space takes the range',
      act: async (page) => {
        await tile(page, 'IMG_0001.CR3').click();
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Space');
        await page.keyboard.press('End');
        await page.keyboard.press('Shift+Space');
      },
      selected: ['IMG_0003.JPG'],
    },
    {
      name: 'Shift+click gives the range the anchor tile state, in shown order',
      act: async (page) => {
        await tile(page, 'IMG_0001.CR3').click();
        await tile(page, 'IMG_0003.JPG').click({ modifiers: ['Shift'] });
      },
      // The video lies between them in the plan but not on screen: it keeps its choice.
      selected: ['MVI_0004.MP4', 'IMG_0005.JPG', 'IMG_0006.JPG'],
    },
    {
      name: 'Shift+click backwards across folders selects',
      act: async (page) => {
        await tile(page, 'IMG_0006.JPG').click();
        await tile(page, 'IMG_0006.JPG').click();
        await tile(page, 'IMG_0002.JPG').click({ modifiers: ['Shift'] });
      },
      selected: SHOWN,
    },
    {
      name: 'a folder header chooses its whole folder, then none of it',
      act: async (page) => {
        await page.click('.folder-toggle[data-folder="2024/07/14"]');
        assert.deepEqual(await tileStates(page), expected(SHOWN));
        await page.click('.folder-toggle[data-folder="2024/07/14"]');
      },
      selected: ['MVI_0004.MP4', 'IMG_0005.JPG', 'IMG_0006.JPG'],
    },
    { name: 'All', act: (page) => page.click('#plan-all'), selected: SHOWN },
    {
      name: 'Only new after All leaves out what is in the library or renamed',
      act: async (page) => {
        await page.click('#plan-all');
        await page.click('#plan-only-new');
      },
      selected: ['IMG_0001.CR3', 'MVI_0004.MP4', 'IMG_0005.JPG', 'IMG_0006.JPG'],
    },
  ];
  for (const { name, act, selected } of cases) {
    test(`choosing: ${name}`, async () => {
      await withGrid({}, async (page) => {
        await act(page);
        assert.deepEqual(await tileStates(page), expected(selected));
        assert.match(await text(page, '#plan-line'), new RegExp(`^${selected.length} sur 6 sélectionné`));
        const planOrder = GROUPS.map((each) => each.leader.split('/').pop()).filter((leader) => selected.includes(leader));
        assert.deepEqual(await importedLeaders(page), planOrder);
      });
    });
  }

  test('None leaves nothing to import: Import is disabled until a tile is chosen', async () => {
    await withGrid({}, async (page) => {
      await page.click('#plan-none');
      assert.deepEqual(await tileStates(page), expected([]));
      assert.equal(await page.isEnabled('#start'), false);
      await tile(page, 'IMG_0002.JPG').click();
      assert.equal(await page.isEnabled('#start'), true);
      assert.deepEqual(await importedLeaders(page), ['IMG_0002.JPG']);
    });
  });

  test('without a plan the import is not limited', async () => {
    await openWithPage({ config: FOLDERS, responses: { plan_preview: { reject: 'destination is inside source' } } }, async (page) => {
      await waitFor(page, () => !document.getElementById('plan-note').hidden);
      assert.equal(await text(page, '#plan-note'), 'Aperçu impossible : destination is inside source');
      assert.equal(await page.locator('.tile').count(), 0);
      assert.equal(await importedLeaders(page), undefined);
    });
  });
});

describe('room on the drives', () => {
  const line = (page) =>
    page.evaluate(() => {
      const element = document.getElementById('plan-line');
      return { text: [...element.children].map((child) => child.textContent), bad: element.classList.contains('bad') };
    });
  const cases = [
    {
      name: 'fits',
      plan: { free: 500 * G },
      lines: ['5 sur 6 sélectionné(s) · 160.0 Mo à copier · 500.0 Go libres sur le disque de la photothèque'],
      bad: false,
    },
    {
      name: 'library too small by a byte',
      plan: { free: 160 * M - 1 },
      lines: [
        '5 sur 6 sélectionné(s) · 160.0 Mo à copier · 160.0 Mo libres sur le disque de la photothèque',
        'Pas assez de place sur le disque de la photothèque pour les photos choisies.',
      ],
      bad: true,
    },
    {
      // The backup also takes what the library holds already, so its need can pass the copy's.
      name: 'backup too small for the chosen groups, library just fits, in English',
      locale: 'en-GB',
      config: { language: 'en' },
      plan: { free: 160 * M, backup: { needed: 170 * M, free: 155 * M } },
      lines: [
        '5 of 6 selected · 160.0 MB to copy · 160.0 MB free on the library drive · 155.0 MB free on the backup drive',
        'Not enough room on the backup drive for the selected photos.',
      ],
      bad: true,
    },
    {
      // The library already holds the pair's JPEG: only the RAW and its sidecar are copied.
      name: 'a group partly in the library counts only what it copies',
      plan: { groups: GROUPS.map((each, index) => (index === 0 ? { ...each, copy_bytes: 21 * M } : each)), free: 151 * M },
      lines: ['5 sur 6 sélectionné(s) · 151.0 Mo à copier · 151.0 Mo libres sur le disque de la photothèque'],
      bad: false,
    },
    {
      name: 'a library drive that cannot be asked',
      plan: { free: null },
      lines: ['5 sur 6 sélectionné(s) · 160.0 Mo à copier'],
      bad: false,
    },
    {
      name: 'a backup that holds most already',
      plan: { backup: { needed: 20 * M, free: 50 * M } },
      lines: [
        '5 sur 6 sélectionné(s) · 160.0 Mo à copier · 500.0 Go libres sur le disque de la photothèque · 50.0 Mo libres sur le disque de sauvegarde',
      ],
      bad: false,
    },
  ];
  for (const { name, plan: planOptions, lines, bad, locale, config } of cases) {
    test(name, async () => {
      await withGrid({ plan: planOptions, locale, config }, async (page) => {
        assert.deepEqual(await line(page), { text: lines, bad });
      });
    });
  }

  test('leaving out the video brings the copy within the room, and back', async () => {
    await withGrid({ plan: { free: 100 * M } }, async (page) => {
      assert.equal((await line(page)).bad, true);
      await tile(page, 'MVI_0004.MP4').click();
      assert.deepEqual(await line(page), {
        text: ['4 sur 6 sélectionné(s) · 60.0 Mo à copier · 100.0 Mo libres sur le disque de la photothèque'],
        bad: false,
      });
      // A group already in the library adds nothing to copy.
      await tile(page, 'IMG_0002.JPG').click();
      assert.match((await line(page)).text[0], /^5 sur 6 sélectionné\(s\) · 60\.0 Mo à copier/);
      await tile(page, 'MVI_0004.MP4').click();
      assert.equal((await line(page)).bad, true);
    });
  });
});

describe('re-planning', () => {
  // Settles the held plan_preview call number `index` (in call order) with `value`.
  const settlePlan = (page, index, value) =>
    page.evaluate(
      ([position, answer]) => {
        const held = window.__held.filter((each) => each.command === 'plan_preview')[position];
        window.__held.splice(window.__held.indexOf(held), 1);
        held.resolve(answer);
      },
      [index, value],
    );
  const heldPlans = (page) => page.evaluate(() => window.__held.filter((each) => each.command === 'plan_preview').length);

  test('a burst of edits asks once, the form stays usable meanwhile, and a stale answer is ignored', async () => {
    await withGrid({ responses: { plan_preview: { hold: true } } }, async (page) => {
      await waitFor(page, () => window.__held.length === 1, undefined, 'the startup plan');
      assert.equal(await page.evaluate(() => document.getElementById('plan').getAttribute('aria-busy')), 'true');
      assert.equal(await text(page, '#plan-note'), "Préparation de l'aperçu…");

      await page.locator('#folder_template').fill('{YYYY}');
      await page.locator('#folder_template').press('End');
      await page.keyboard.type('-{MM}', { delay: 20 });
      await waitFor(page, () => window.__held.length === 2, undefined, 'the plan after the edits');
      await page.waitForTimeout(400);
      const requests = await calls(page, 'plan_preview');
      assert.deepEqual(requests.map((call) => call.args.config.folder_template), ['{YYYY}/{MM}/{DD}', '{YYYY}-{MM}']);
      assert.equal(await heldPlans(page), 2);
      assert.equal(await page.isEnabled('#start'), true, 'Import stays usable while the plan loads');

      // The newer plan arrives first; the older one, arriving later, must not replace it.
      const newer = plan({ groups: GROUPS.slice(4).map((each) => ({ ...each, folder: '2024-07' })), planId: 9 });
      await settlePlan(page, 1, newer);
      await waitForTiles(page, 2);
      await settlePlan(page, 0, plan({ planId: 8 }));
      await page.waitForTimeout(100);
      assert.deepEqual(await tileStates(page), ['IMG_0005.JPG:true', 'IMG_0006.JPG:true']);
      assert.equal(await page.locator('.folder-toggle').textContent(), '2024-07 2 / 2');
      assert.equal(await page.evaluate(() => document.getElementById('plan').getAttribute('aria-busy')), 'false');
    });
  });

  test('choices survive a new plan while a group keeps its state; another card empties the grid at once', async () => {
    await withGrid({ responses: { pick_folder: { value: '/Volumes/OTHER' } } }, async (page) => {
      await tile(page, 'IMG_0005.JPG').click();
      await tile(page, 'IMG_0002.JPG').click();
      // After the template edit, IMG_0002 is no longer in the library and IMG_0003 now is.
      const moved = GROUPS.map((each) => {
        if (each.leader.endsWith('IMG_0002.JPG')) return { ...each, state: 'new', existing: undefined };
        if (each.leader.endsWith('IMG_0003.JPG')) return { ...each, state: 'in_library', existing: 'x.JPG' };
        return each;
      });
      await setResponse(page, 'plan_preview', { value: plan({ groups: moved, planId: 11 }) });
      await page.locator('#filename_template').fill('{Name}');
      await waitFor(page, () => window.__calls.filter((call) => call.command === 'plan_preview').length === 2);
      await waitFor(page, () => document.querySelector('.state.in_library')?.closest('.tile').dataset.leader.endsWith('IMG_0003.JPG'));
      assert.deepEqual(await tileStates(page), [
        'IMG_0001.CR3:true',
        'IMG_0002.JPG:true',
        'IMG_0003.JPG:false',
        'MVI_0004.MP4:true',
        'IMG_0005.JPG:false',
        'IMG_0006.JPG:true',
      ]);

      await setResponse(page, 'plan_preview', { hold: true });
      await page.click('button[data-pick="source"]');
      await waitFor(page, () => document.querySelectorAll('.tile').length === 0, undefined, 'an empty grid');
      await page.waitForTimeout(400);
      const last = (await calls(page, 'plan_preview')).at(-1);
      assert.equal(last.args.config.source, '/Volumes/OTHER');

      // Nothing chosen from the old card can reach the import of the new one: the import
      // takes the new card's plan, with its own defaults.
      await page.click('#start');
      await page.waitForTimeout(100);
      assert.deepEqual(await calls(page, 'start_import'), []);
      const other = [
        { ...group('IMG_0100.JPG'), leader: '/Volumes/OTHER/IMG_0100.JPG' },
        { ...group('IMG_0101.JPG', { state: 'in_library', existing: 'z.JPG' }), leader: '/Volumes/OTHER/IMG_0101.JPG' },
      ];
      await page.evaluate((answer) => window.__settle('plan_preview', { value: answer }), plan({ groups: other, planId: 12 }));
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      const [start] = await calls(page, 'start_import');
      assert.deepEqual(start.args.only, ['/Volumes/OTHER/IMG_0100.JPG']);
    });
  });

  test('Import right after an edit waits for its plan and imports the choice made on it', async () => {
    await withGrid({ responses: { plan_preview: { hold: true } } }, async (page) => {
      await waitFor(page, () => window.__held.length === 1, undefined, 'the startup plan');
      await settlePlan(page, 0, plan());
      await waitForTiles(page);
      await tile(page, 'IMG_0005.JPG').click();

      // The new template puts IMG_0003 on a library file; IMG_0006 is no longer on the card.
      await page.locator('#filename_template').fill('{Name}');
      await page.click('#start');
      await waitFor(page, () => window.__held.length === 1, undefined, 'the plan asked at once');
      assert.equal((await calls(page, 'plan_preview')).at(-1).args.config.filename_template, '{Name}');
      await page.waitForTimeout(100);
      assert.deepEqual(await calls(page, 'start_import'), []);
      assert.equal(await text(page, '#status'), 'Analyse de la source…');

      const changed = GROUPS.filter((each) => !each.leader.endsWith('IMG_0006.JPG')).map((each) =>
        each.leader.endsWith('IMG_0003.JPG') ? { ...each, state: 'in_library', existing: 'y.JPG', copy_bytes: 0 } : each,
      );
      await settlePlan(page, 0, plan({ groups: changed, planId: 12 }));
      await waitFor(page, () => window.__calls.some((call) => call.command === 'start_import'));
      const [start] = await calls(page, 'start_import');
      assert.deepEqual(start.args.only, [`${CARD}/IMG_0001.CR3`, `${CARD}/MVI_0004.MP4`]);
      assert.equal(start.args.config.filename_template, '{Name}');
    });
  });

  test('Cancel while Import waits for the plan starts nothing', async () => {
    await withGrid({ responses: { plan_preview: { hold: true } } }, async (page) => {
      await page.click('#start');
      await waitFor(page, () => document.getElementById('form').inert, undefined, 'the busy state');
      await page.click('#cancel');
      await waitFor(page, () => !document.getElementById('form').inert, undefined, 'the idle state');
      assert.equal(await text(page, '#status'), '');
      await settlePlan(page, 0, plan());
      await waitForTiles(page);
      await page.waitForTimeout(100);
      assert.deepEqual(await calls(page, 'start_import'), []);
      assert.deepEqual(await calls(page, 'cancel_import'), []);
    });
  });

  test('the language switch relabels the grid', async () => {
    await withGrid({}, async (page) => {
      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.querySelector('.state.new')?.textContent === 'New');
      assert.match(await text(page, '#plan-line'), /^5 of 6 selected · 160\.0 MB to copy/);
      assert.equal(await text(page, '#plan-only-new'), 'Only new');
    });
  });
});

describe('thumbnails', () => {
  // A 1×1 picture; the browser decodes it whatever the type says.
  const PIXEL = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  const many = Array.from({ length: 120 }, (_, index) =>
    group(`IMG_${String(index).padStart(4, '0')}.${index % 2 ? 'CR3' : 'JPG'}`, { folder: `2024/07/${10 + Math.floor(index / 40)}` }),
  );

  test('are asked by plan and index near the view only, show the file type when missing, and are released out of view', async () => {
    await withGrid({ plan: { groups: many, planId: 42 } }, async (page) => {
      await waitForTiles(page, many.length);
      const asked = [];
      await page.route('**/thumbnails/**', (route) => {
        const url = new URL(route.request().url());
        asked.push(url.pathname);
        const index = Number(url.pathname.split('/')[3]);
        if (index % 2) route.fulfill({ status: 404, body: '' });
        else route.fulfill({ status: 200, contentType: 'image/jpeg', body: PIXEL });
      });
      // The routes apply to requests made from now: a new plan makes the grid ask again.
      await setResponse(page, 'plan_preview', { value: plan({ groups: many, planId: 43 }) });
      await page.locator('#filename_template').fill('{Name}');
      await waitFor(page, () => document.querySelectorAll('.tile.has-thumb').length > 0, undefined, 'the first thumbnails');
      await page.waitForTimeout(200);

      const first = [...asked];
      assert.ok(first.length >= 2, 'the tiles in view are asked for');
      assert.ok(first.length < many.length / 2, `only tiles near the view are asked for (${first.length})`);
      // A plain screen: the box's 160 CSS px.
      for (const url of first) assert.match(url, /^\/thumbnails\/43\/\d+\/160\.jpg$/);
      assert.ok(first.includes('/thumbnails/43/0/160.jpg'));

      // A tile far from the view is an empty shell.
      const state = (index) =>
        page.evaluate((i) => {
          const tile = document.querySelectorAll('.tile')[i];
          if (tile.childElementCount === 0) return 'shell';
          const image = tile.querySelector('img');
          return {
            type: getComputedStyle(tile.querySelector('.thumb-type')).display !== 'none' ? tile.querySelector('.thumb-type').textContent : null,
            shown: !image.hidden && image.getAttribute('src') !== null,
          };
        }, index);
      assert.deepEqual(await state(0), { type: null, shown: true });
      await waitFor(page, () => !document.querySelectorAll('.tile')[1].querySelector('img').getAttribute('src'));
      assert.deepEqual(await state(1), { type: 'CR3', shown: false });

      await page.evaluate(() => {
        const grid = document.getElementById('plan-folders');
        grid.scrollTop = grid.scrollHeight;
      });
      await waitFor(page, (n) => document.querySelectorAll('.tile')[n - 2].classList.contains('has-thumb'), many.length, 'the last thumbnails');
      assert.ok(asked.includes(`/thumbnails/43/${many.length - 2}/160.jpg`));
      // The first tiles, far above the view now, hold no picture nor anything else.
      assert.equal(await state(0), 'shell');

      // Back at the top the released picture shows again; the one that failed is not asked again.
      await page.evaluate(() => {
        document.getElementById('plan-folders').scrollTop = 0;
      });
      await waitFor(page, () => document.querySelectorAll('.tile')[0].classList.contains('has-thumb'), undefined, 'the first thumbnail again');
      await page.waitForTimeout(200);
      assert.deepEqual(await state(0), { type: null, shown: true });
      assert.equal(asked.filter((url) => url === '/thumbnails/43/1/160.jpg').length, 1);
      assert.deepEqual(await state(1), { type: 'CR3', shown: false });
    });
  });

  // The box shows pictures at most 160 CSS px long: the grid asks for that many device
  // pixels, in steps of 32, at most 512.
  test('are asked at the size the screen shows them', async () => {
    await openWithPage({}, async (page) => {
      const sizes = await page.evaluate(async () => {
        const { thumbSizeFor } = await import('./grid.js');
        return [1, 1.25, 1.5, 2, 3, 4].map((ratio) => thumbSizeFor(ratio));
      });
      assert.deepEqual(sizes, [160, 224, 256, 320, 480, 512]);
    });
  });

  for (const { scale, size } of [{ scale: 1, size: 160 }, { scale: 2, size: 320 }]) {
    test(`on a screen of ${scale} device pixel(s) per CSS pixel the tiles ask ${size} px`, async () => {
      await withGrid({ scale, plan: { planId: 8 } }, async (page) => {
        // Every fetch the page made, answered or not.
        const asked = await waitFor(page, () => {
          const paths = performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname);
          const thumbnails = paths.filter((path) => path.startsWith('/thumbnails/'));
          return thumbnails.length === 6 ? thumbnails.sort() : null;
        }, undefined, 'the six thumbnails asked');
        assert.deepEqual(asked, [0, 1, 2, 3, 4, 5].map((index) => `/thumbnails/8/${index}/${size}.jpg`));
      });
    });
  }
});

describe('a large plan', () => {
  const COUNT = 3000;
  const big = Array.from({ length: COUNT }, (_, index) => group(`IMG_${String(index).padStart(4, '0')}.JPG`));

  // Which tiles have content, and where the box's view and each such tile lie.
  const content = (page) =>
    page.evaluate(() => {
      const box = document.getElementById('plan-folders');
      const view = box.getBoundingClientRect();
      const tiles = [...document.querySelectorAll('.tile')];
      const filled = tiles.flatMap((tile, index) => (tile.childElementCount > 0 ? [index] : []));
      const visible = tiles.flatMap((tile, index) => {
        const r = tile.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom ? [index] : [];
      });
      // How far from the view the filled tile farthest from it lies.
      const farthest = Math.max(...filled.map((index) => {
        const r = tiles[index].getBoundingClientRect();
        return Math.max(0, view.top - r.bottom, r.top - view.bottom);
      }));
      return { filled, visible, farthest, height: box.scrollHeight };
    });

  test('only tiles near the view have content; scrolling to the end fills the last and empties the first', async () => {
    await withGrid({ plan: { groups: big } }, async (page) => {
      const start = await content(page);
      assert.ok(start.visible.length > 0);
      assert.ok(start.visible.every((index) => start.filled.includes(index)), 'every tile in view is filled');
      assert.ok(start.filled.length < 200, `${start.filled.length} tiles filled`);
      assert.ok(start.farthest <= 600, `a filled tile ${start.farthest} px from the view`);
      // A shell is named for a screen reader as its content would show it.
      const shell = tile(page, 'IMG_2000.JPG');
      assert.equal(await shell.evaluate((element) => element.childElementCount), 0);
      assert.equal(await shell.getAttribute('aria-label'), 'IMG_2000.JPG, 2024-07-14 10:00:00, Nouveau');

      await page.evaluate(() => {
        const box = document.getElementById('plan-folders');
        box.scrollTop = box.scrollHeight;
      });
      await waitFor(page, (n) => document.querySelectorAll('.tile')[n - 1].childElementCount > 0, COUNT, 'the last tile filled');
      const end = await content(page);
      assert.ok(end.visible.includes(COUNT - 1));
      assert.ok(end.visible.every((index) => end.filled.includes(index)), 'every tile in view is filled');
      assert.ok(end.filled.length < 200, `${end.filled.length} tiles filled`);
      assert.ok(end.farthest <= 600, `a filled tile ${end.farthest} px from the view`);
      assert.ok(!end.filled.includes(0), 'the first tile is empty again');
      // Filling and emptying moved nothing.
      assert.equal(end.height, start.height);
      assert.equal(await tile(page, 'IMG_2999.JPG').locator('.tile-name').textContent(), 'IMG_2999.JPG');

      await page.selectOption('#lang', 'en');
      await waitFor(page, () => document.querySelector('.state.new')?.textContent === 'New');
      assert.equal(await shell.getAttribute('aria-label'), 'IMG_2000.JPG, 2024-07-14 10:00:00, New');
    });
  });

  // The columns of the first row, the row step, and whether every tile of the plan (one
  // folder) stands where its place in the list puts it: rows full but the last, none split.
  const rows = (page) =>
    page.evaluate(() => {
      const boxes = [...document.querySelectorAll('.tile')].map((tile) => tile.getBoundingClientRect());
      const columns = boxes.filter((box) => box.top === boxes[0].top).length;
      const step = boxes[columns].top - boxes[0].top;
      const misplaced = boxes.findIndex((box, index) =>
        Math.abs(box.top - (boxes[0].top + Math.floor(index / columns) * step)) > 0.5 ||
        Math.abs(box.left - boxes[index % columns].left) > 0.5);
      return { columns, step, misplaced };
    });

  test('a window of another width regroups the rows: order, choice and focus stay, Down steps one row', async () => {
    await withGrid({ plan: { groups: big } }, async (page) => {
      const first = await rows(page);
      assert.equal(first.misplaced, -1);
      await tile(page, 'IMG_0005.JPG').click();
      const before = await tileStates(page);
      // Wider, then back: the columns change both ways.
      const resized = async (width) => {
        const old = await rows(page);
        await page.setViewportSize({ width, height: 680 });
        await waitFor(page, (columns) => {
          const [top, ...others] = [...document.querySelectorAll('.tile')].map((each) => each.getBoundingClientRect().top);
          return others.findIndex((each) => each !== top) + 1 !== columns;
        }, old.columns, 'other columns');
        // The grid's own reaction to the new size has had its frames.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const now = await rows(page);
        assert.equal(now.misplaced, -1, `every tile in its row at ${now.columns} columns (${old.columns} before)`);
        assert.deepEqual(await tileStates(page), before);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.leader?.split('/').pop()), 'IMG_0005.JPG');
        return now;
      };
      try {
        const wide = await resized(1100);
        assert.ok(wide.columns > first.columns, `${wide.columns} columns, ${first.columns} before`);
        // The next row's tile in the same column, across the regrouped rows.
        await page.keyboard.press('ArrowDown');
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.leader?.split('/').pop()),
          `IMG_${String(5 + wide.columns).padStart(4, '0')}.JPG`);
        await page.keyboard.press('ArrowUp');
        assert.equal((await resized(760)).columns, first.columns);

        // Far down the folder the tiles in view are filled, where the regrouped rows put them.
        await page.evaluate(() => {
          const box = document.getElementById('plan-folders');
          box.scrollTop = box.scrollHeight / 2;
        });
        await waitFor(page, () => {
          const view = document.getElementById('plan-folders').getBoundingClientRect();
          const shown = [...document.querySelectorAll('.tile')].filter((each) => {
            const r = each.getBoundingClientRect();
            return r.bottom > view.top && r.top < view.bottom;
          });
          return shown.length > 0 && shown.every((each) => each.childElementCount > 0);
        }, undefined, 'the tiles in view filled');
      } finally {
        await page.setViewportSize({ width: 760, height: 680 });
      }
    });
  });

  test('Shift+click across shells and All count every tile', async () => {
    await withGrid({ plan: { groups: big } }, async (page) => {
      await tile(page, 'IMG_0002.JPG').click();
      await tile(page, 'IMG_2990.JPG').click({ modifiers: ['Shift'] });
      // Tiles 2 to 2990 take the anchor's state: 0, 1 and 2991 to 2999 stay chosen.
      assert.match(await text(page, '#plan-line'), /^11 sur 3000 sélectionné/);
      const chosen = await page.evaluate(() =>
        [...document.querySelectorAll('.tile[aria-selected="true"]')].map((each) => each.dataset.leader.split('/').pop()),
      );
      assert.deepEqual(chosen, ['IMG_0000.JPG', 'IMG_0001.JPG', ...Array.from({ length: 9 }, (_, i) => `IMG_${2991 + i}.JPG`)]);
      assert.equal(await text(page, '.folder-toggle .folder-count'), '11 / 3000');
      assert.equal((await importedLeaders(page)).length, 11);
    });
    await withGrid({ plan: { groups: big } }, async (page) => {
      await page.click('#plan-none');
      await page.click('#plan-all');
      assert.match(await text(page, '#plan-line'), /^3000 sur 3000 sélectionné/);
      assert.equal(await page.locator('.tile[aria-selected="true"]').count(), COUNT);
    });
  });
});
