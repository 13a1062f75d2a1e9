// The real window without a mouse and under axe-core: WCAG 2.1 A/AA at startup, with the help
// open and after an import; the help scrolled with Page Down, keeping Tab inside and giving the
// focus back on Escape; a variable button reached by Tab writing into the file names only.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { AXE_SOURCE, WCAG_TAGS, describe as describeViolations } from '../ui/tests/axe.mjs';
import { scenario } from './app.mjs';
import { nikonCard } from './card.mjs';
import { Driver, waitFor } from './webdriver.mjs';

const KEY = { Tab: '\uE004', Shift: '\uE008', Enter: '\uE007', Escape: '\uE00C', PageDown: '\uE00F' };

let driver;

before(async () => {
  driver = await Driver.start();
});
after(() => driver?.stop());

// Presses the keys together (a modifier first), then lets them go in reverse order.
async function press(session, ...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await session.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  await session.request('DELETE', '/actions');
}

const focusedId = (session) => session.execute('return document.activeElement ? document.activeElement.id : null');

async function axeViolations(session) {
  if (!(await session.execute("return typeof window.axe === 'object'"))) {
    await session.execute(`${AXE_SOURCE}\n;return typeof window.axe;`);
  }
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { runOnly: { type: 'tag', values: arguments[0] }, resultTypes: ['violations'] })
       .then((r) => done(r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })) }))),
             (e) => done([{ id: 'axe failed: ' + e, nodes: [{ target: [], failureSummary: '' }] }]));`,
    WCAG_TAGS,
  );
}

async function assertAccessible(session, what) {
  const violations = await axeViolations(session);
  assert.equal(describeViolations(violations), '', `WCAG 2.1 A/AA violations ${what}`);
}

test('the window passes axe-core, and the help works from the keyboard alone', { timeout: 120_000 }, async (t) => {
  const { work, launch } = scenario(t, 'a11y');
  const source = path.join(work, 'card');
  const destination = path.join(work, 'library');
  fs.mkdirSync(destination);
  nikonCard(work, source);
  const app = await launch(driver, { source, destination });
  const { session } = app;
  await waitFor('the example path', async () => (await session.text('#preview')) !== '');

  await assertAccessible(session, 'at startup');

  await session.execute("document.getElementById('help-btn').focus()");
  await press(session, KEY.Enter);
  const help = await session.find('#help');
  await waitFor('the help to open', () => help.displayed());
  await waitFor('the help text', () => session.execute(
    "const c = document.getElementById('help-content'); return c.scrollHeight > c.clientHeight + 200;"));
  assert.equal(await focusedId(session), 'help-content');
  await assertAccessible(session, 'with the help open');

  const scrollTop = () => session.execute("return document.getElementById('help-content').scrollTop");
  assert.equal(await scrollTop(), 0);
  await press(session, KEY.PageDown);
  await waitFor('Page Down to scroll the help', async () => (await scrollTop()) > 100);
  await app.screenshot('a11y-help-scrolled');

  const insideHelp = () => session.execute("return document.getElementById('help-panel').contains(document.activeElement)");
  for (const keys of [[KEY.Tab], [KEY.Shift, KEY.Tab]]) {
    for (let i = 0; i < 5; i += 1) {
      await press(session, ...keys);
      assert.equal(await insideHelp(), true, `${keys.length > 1 ? 'Shift+Tab' : 'Tab'} ${i + 1} left the help (focus on #${await focusedId(session)})`);
    }
  }

  await press(session, KEY.Escape);
  await waitFor('the help to close', async () => !(await help.displayed()));
  assert.equal(await focusedId(session), 'help-btn');

  // A variable button reached by Tab from the file names writes there, not into the video subfolder.
  const values = () => session.execute(
    "return ['folder_template', 'filename_template', 'video_template'].map((id) => document.getElementById(id).value)");
  const before = await values();
  await session.click('#filename_template');
  let steps = 0;
  while ((await session.execute('return document.activeElement.textContent')) !== '{YYYY}') {
    await press(session, KEY.Tab);
    steps += 1;
    assert.ok(steps < 20, 'the {YYYY} button is reachable by Tab');
  }
  await press(session, KEY.Enter);
  await waitFor('the variable in the file names', async () => (await values())[1] !== before[1]);
  const afterInsert = await values();
  assert.equal(afterInsert[0], before[0]);
  // Where the click put the caret: the file names are what they were with {YYYY} at one place.
  const grown = afterInsert[1];
  assert.ok(
    [...grown].some((_, at) => grown.startsWith('{YYYY}', at) && grown.slice(0, at) + grown.slice(at + 6) === before[1]),
    `${before[1]} became ${grown}`,
  );
  assert.equal(afterInsert[2], before[2]);
  // Back as it was, for the import below.
  await session.execute(
    "const f = document.getElementById('filename_template'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));",
    before[1]);

  await session.execute("document.getElementById('start').focus()");
  await press(session, KEY.Enter);
  await app.waitForSummary();
  await waitFor('the focus on the outcome', async () => (await focusedId(session)) === 'outcome-title');
  await assertAccessible(session, 'after an import');
  await app.screenshot('a11y-after-import');

  // The same in English, the summary and then the help.
  await session.click('#lang option[value="en"]');
  await waitFor('the English labels', async () => (await session.text('#start')) === 'Import');
  await assertAccessible(session, 'after an import, in English');
  await session.execute("document.getElementById('help-btn').focus()");
  await press(session, KEY.Enter);
  await waitFor('the help to open', () => help.displayed());
  await waitFor('the English help', async () => (await session.text('#help-content h2')) === 'User guide');
  await assertAccessible(session, 'with the help open, in English');
  await press(session, KEY.Escape);
  await waitFor('the help to close', async () => !(await help.displayed()));
  assert.equal(await focusedId(session), 'help-btn');
});
