// The page-side bridge script, run in a fresh JavaScript context with a fake WebKit message
// channel and fake native dialogs: invoke, listen, alert and confirm as the page uses them.
// Usage: node bridge_script_test.mjs app/src/bridge_script.cpp
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.argv[2], 'utf8');
const script = source.slice(source.indexOf('R"js(') + 5, source.indexOf(')js"'));

// A page: its window, the message channel and the web view's own dialogs, which record what
// they were asked. The native side answers a call later by running the script that
// `answer(message)` returns (as answer_script would build it); `answer` may throw, as a
// channel that refuses the message does.
function page(answer = (message) => `window.__PICTAVOR__.__answer(${message.id}, {"ok":null});`) {
  const posted = [];
  const dialogs = [];
  let context;
  const window = {
    webkit: {
      messageHandlers: {
        pictavor: {
          postMessage(message) {
            posted.push(message);
            const script = answer(message);
            setTimeout(() => vm.runInContext(script, context), 0);
          },
        },
      },
    },
    alert: (text) => dialogs.push(['alert', text]),
    confirm: (text) => (dialogs.push(['confirm', text]), window.answerToConfirm),
    answerToConfirm: true,
  };
  context = vm.createContext({ window, setTimeout, console, JSON, Promise, Object, Map, Set, String });
  vm.runInContext(script, context);
  return { window, posted, dialogs, run: (code) => vm.runInContext(code, context) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
const tests = [];
const test = (name, body) => tests.push([name, body]);

test('installs one frozen bridge object', () => {
  const { window, run } = page();
  const bridge = window.__PICTAVOR__;
  assert.equal(typeof bridge.invoke, 'function');
  assert.equal(typeof bridge.listen, 'function');
  run(script);
  assert.equal(window.__PICTAVOR__, bridge, 'a second run keeps the first bridge');
  assert.ok(Object.isFrozen(bridge));
});

test('invoke sends the command with its arguments as JSON text and a fresh id', async () => {
  const { window, posted } = page();
  await window.__PICTAVOR__.invoke('preview_path', { folder: '{YYYY}', filename: 'x', lang: 'fr' });
  await window.__PICTAVOR__.invoke('pick_folder');
  assert.deepEqual(JSON.parse(JSON.stringify(posted)), [
    { id: 1, command: 'preview_path', args: '{"folder":"{YYYY}","filename":"x","lang":"fr"}' },
    { id: 2, command: 'pick_folder', args: '{}' },
  ]);
});

test('invoke resolves with the result and rejects with the error text itself', async () => {
  const replies = {
    load_config: '{"ok":{"language":"en","keywords":["a"]}}',
    photolab_installed: '{"ok":false}',
    source_volume: '{"ok":null}',
    start_import: '{"error":"busy"}',
    save_config: '{"error":"Permission denied (os error 13)"}',
  };
  const { window } = page((message) => `window.__PICTAVOR__.__answer(${message.id}, ${replies[message.command]});`);
  const bridge = window.__PICTAVOR__;
  assert.deepEqual(JSON.parse(JSON.stringify(await bridge.invoke('load_config'))), { language: 'en', keywords: ['a'] });
  assert.equal(await bridge.invoke('photolab_installed'), false);
  assert.equal(await bridge.invoke('source_volume', { path: '/x' }), null);
  await assert.rejects(bridge.invoke('start_import', { config: {} }), (error) => error === 'busy');
  await assert.rejects(bridge.invoke('save_config', { config: {} }), (error) => error === 'Permission denied (os error 13)');
});

test('answers settle their own call whatever their order, and only once', async () => {
  const { window, run } = page(() => '0');  // the test answers by hand
  const first = window.__PICTAVOR__.invoke('pick_folder');
  const second = window.__PICTAVOR__.invoke('load_config');
  run('window.__PICTAVOR__.__answer(2, {"ok":"second"});');
  run('window.__PICTAVOR__.__answer(1, {"ok":"/Users/me"});');
  run('window.__PICTAVOR__.__answer(1, {"error":"too late"});');
  run('window.__PICTAVOR__.__answer(99, {"ok":"nobody asked"});');
  assert.equal(await second, 'second');
  assert.equal(await first, '/Users/me');
});

test('a channel that refuses the message, or unserialisable arguments, reject with a text', async () => {
  const { window } = page(() => {
    throw new Error('the channel is gone');
  });
  await assert.rejects(window.__PICTAVOR__.invoke('load_config'), (error) => error === 'the channel is gone');
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(page().window.__PICTAVOR__.invoke('save_config', { config: cyclic }), (error) => typeof error === 'string');
});

test('listen hands each event of its name to the handler as {payload}', async () => {
  const { window, run } = page();
  const seen = [];
  const stop = await window.__PICTAVOR__.listen('import-progress', (event) => seen.push(['progress', event.payload]));
  await window.__PICTAVOR__.listen('import-progress', () => {
    throw new Error('a failing handler does not stop the others');
  });
  await window.__PICTAVOR__.listen('import-done', (event) => seen.push(['done', event.payload]));
  const quiet = console.error;
  console.error = () => {};
  try {
    run('window.__PICTAVOR__.__deliver("import-progress", {"done_files":1,"current":"/Card/\u00e9.JPG"});');
    run('window.__PICTAVOR__.__deliver("import-scanning", null);');
    run('window.__PICTAVOR__.__deliver("import-done", {"copied":2});');
    stop();
    run('window.__PICTAVOR__.__deliver("import-progress", {"done_files":2});');
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [
    ['progress', { done_files: 1, current: '/Card/é.JPG' }],
    ['done', { copied: 2 }],
  ]);
});

test('confirm answers through a promise with the dialog\'s answer', async () => {
  const { window, dialogs } = page();
  for (const answer of [true, false]) {
    window.answerToConfirm = answer;
    const pending = window.confirm('Move mode: continue?');
    assert.ok(pending instanceof Promise || typeof pending.then === 'function', 'confirm returns a promise');
    assert.equal(await pending, answer);
  }
  assert.deepEqual(dialogs, [['confirm', 'Move mode: continue?'], ['confirm', 'Move mode: continue?']]);
});

test('alert returns at once and the dialog shows the text afterwards', async () => {
  const { window, dialogs } = page();
  assert.equal(window.alert('Import failed'), undefined);
  assert.deepEqual(dialogs, [], 'nothing shown while the page script runs');
  await settle();
  assert.deepEqual(dialogs, [['alert', 'Import failed']]);
});

let failures = 0;
for (const [name, body] of tests) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL - ${name}\n${error.stack}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
