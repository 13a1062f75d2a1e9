// Test harness for the page: serves ui/ over HTTP, drives Debian's Chromium and installs a fake
// native bridge that records every command, answers from a table and emits events on demand.

import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_ROOT = path.resolve(here, '..');
export const SCREENSHOT_DIR = path.resolve(here, '../../build/ui-screenshots');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
};

// The settings record as the native side returns it by default.
export const DEFAULT_CONFIG = Object.freeze({
  language: 'fr',
  source: null,
  destination: null,
  backup_destination: null,
  mode: 'copy',
  folder_template: '{YYYY}/{MM}/{DD}',
  filename_template: '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}',
  video_mode: 'separate',
  video_template: 'Videos',
  duplicates: 'hash_compare',
  date_fallback: 'created_then_modified',
  pair_mode: 'both',
  open_photolab: false,
  open_folder: false,
  keywords: [],
});

export const SAMPLE_PREVIEW = '2024/07/14/20240714_183205_001.NEF';

// Serves the page's own files (never anything outside ui/, never the tests) on a random port.
async function startServer() {
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const relative = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(UI_ROOT, relative);
    if (!file.startsWith(UI_ROOT + path.sep) || file.startsWith(path.join(UI_ROOT, 'tests') + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts: the stand-in for the shell's bridge.
// Its answers come from the test's table, fetched once per page load through an exposed
// function. A response is {value}, {reject: text} or {hold: true} (settled later by the test).
function installFakeBridge() {
  const listeners = {};
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  window.__calls = [];
  window.__responses = {};
  window.__held = [];
  const ready = window.__fakeBridgeTable().then((table) => {
    window.__responses = table;
  });
  window.__PICTAVOR__ = {
    invoke(command, args) {
      window.__calls.push({ command, args: clone(args) });
      return ready.then(() => {
        const answer = window.__responses[command];
        if (answer && answer.hold) {
          return new Promise((resolve, reject) => window.__held.push({ command, resolve, reject }));
        }
        if (answer && 'reject' in answer) return Promise.reject(answer.reject);
        return answer ? clone(answer.value) : null;
      });
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
  window.__emit = (event, payload) => {
    for (const handler of listeners[event] ?? []) handler({ event, payload });
  };
  window.__listened = () => Object.keys(listeners);
  window.__settle = (command, outcome) => {
    const index = window.__held.findIndex((held) => held.command === command);
    if (index < 0) throw new Error(`no held call to ${command}`);
    const [held] = window.__held.splice(index, 1);
    if ('reject' in outcome) held.reject(outcome.reject);
    else held.resolve(outcome.value ?? null);
  };
}

// Polls a page function from the test side, so that it also works under Playwright's fake clock.
export async function waitFor(page, predicate, arg, what = String(predicate)) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

const DEFAULT_LOCALE = 'fr-FR';

async function newBridgedPage(browser, locale, scale = 1) {
  const context = await browser.newContext({ locale, viewport: { width: 760, height: 680 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.exposeFunction('__fakeBridgeTable', () => page.table);
  await page.addInitScript(installFakeBridge);
  return page;
}

/**
 * Registers the file's server and browser and returns `withPage(options, body)`, which loads the
 * page afresh for `body`. Options: `config` overrides fields of the stored settings,
 * `responses` overrides answers per command, `locale` sets the browser's language, `scale` the
 * screen's device pixels per CSS pixel and `clock` installs Playwright's fake clock. Pages with
 * none of them share one tab, reloaded for each test, because opening a tab is the slowest step.
 */
export function usePages() {
  let server;
  let browser;
  let baseUrl;
  let shared = null;

  before(async () => {
    ({ server, url: baseUrl } = await startServer());
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    server?.close();
  });

  async function open({ config = {}, responses = {}, locale = DEFAULT_LOCALE, scale = 1, clock = false }) {
    const own = clock || locale !== DEFAULT_LOCALE || scale !== 1;
    const page = own ? await newBridgedPage(browser, locale, scale) : (shared ??= await newBridgedPage(browser, locale));
    page.table = {
      load_config: { value: { ...DEFAULT_CONFIG, ...config } },
      photolab_installed: { value: true },
      preview_path: { value: SAMPLE_PREVIEW },
      source_volume: { value: null },
      ...responses,
    };
    page.errors = [];
    if (clock) await page.clock.install({ time: new Date('2024-07-14T18:00:00') });
    await page.goto(baseUrl);
    await waitFor(
      page,
      () => ['import-progress', 'import-done', 'import-failed', 'volumes-changed'].every((event) => window.__listened().includes(event)),
      undefined,
      'the page to subscribe to its events',
    );
    await waitFor(page, () => document.getElementById('preview').textContent !== '', undefined, 'the preview');
    return { page, own };
  }

  return async function withPage(options, body) {
    const { page, own } = await open(options);
    try {
      await body(page);
    } finally {
      const errors = page.errors;
      if (own) {
        await page.context().close();
      } else {
        await page.unrouteAll();
        await page.goto('about:blank');
      }
      if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);
    }
  };
}

export const calls = (page, command) =>
  page.evaluate((name) => window.__calls.filter((call) => !name || call.command === name), command);

export const commandNames = async (page) => (await calls(page)).map((call) => call.command);

export const emit = (page, event, payload) =>
  page.evaluate(([name, data]) => window.__emit(name, data), [event, payload]);

export const setResponse = (page, command, answer) =>
  page.evaluate(([name, value]) => {
    window.__responses[name] = value;
  }, [command, answer]);

export const settle = (page, command, outcome) =>
  page.evaluate(([name, value]) => window.__settle(name, value), [command, outcome]);

export const text = (page, selector) => page.locator(selector).evaluate((element) => element.textContent);

export const isHidden = (page, selector) => page.locator(selector).evaluate((element) => element.hidden);

// A summary as the native side sends it, every count 0 unless given.
export function summary(fields = {}) {
  return {
    copied: 0,
    renamed: 0,
    overwritten: 0,
    skipped_identical: 0,
    skipped_existing: 0,
    removed: 0,
    ignored: 0,
    excluded: 0,
    keywords_written: 0,
    keywords_updated: 0,
    keywords_skipped: 0,
    cancelled: false,
    errors: [],
    folder: '/Lib/2024/07/14',
    rows: [],
    ...fields,
  };
}

export function row(status, src, dst = null, extra = {}) {
  return { status, src, dst, removed: false, detail: null, reason: null, wanted: null, ...extra };
}
