// Starts the real application for one scenario: a fresh home and configuration folder with
// the scenario's settings file, the program started by WebKitWebDriver through a small
// launcher (which gives it that home and records its process id), and a WebDriver session on
// its window. `close` ends the session and the program, whatever state they are in.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { waitFor } from './webdriver.mjs';

const BINARY = process.env.PICTAVOR_BINARY;
const SCREENSHOTS = process.env.PICTAVOR_SCREENSHOTS;
if (!BINARY || !SCREENSHOTS) throw new Error('run the end-to-end tests through e2e/run BUILD_DIR');

export const APP_ID = 'com.pictavor.app';

export const DEFAULT_CONFIG = {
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
};

// A fresh folder for one scenario. When the test ends, the programs it launched are ended,
// then the folder is removed.
export function scenario(t, name) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `pictavor-e2e-${name}-`));
  const apps = [];
  t.after(async () => {
    for (const app of apps) await app.close();
    fs.rmSync(work, { recursive: true, force: true });
  });
  return {
    work,
    async launch(driver, config) {
      const app = await App.launch(driver, work, config);
      apps.push(app);
      return app;
    },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export class App {
  // `work` is the scenario's folder; `config` overrides fields of the default settings.
  static async launch(driver, work, config = {}) {
    const home = path.join(work, 'home');
    const configHome = path.join(home, '.config');
    const configDir = path.join(configHome, APP_ID);
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, 'config.json'), JSON.stringify({ ...DEFAULT_CONFIG, ...config }, null, 2));

    const app = new App(driver, work, configDir);
    const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
    // WebKitWebDriver starts this launcher (adding --automation); it becomes the program.
    fs.writeFileSync(
      app.launcher,
      '#!/bin/sh\n' +
        `echo $$ > ${quote(app.pidFile)}\n` +
        `export HOME=${quote(home)} XDG_CONFIG_HOME=${quote(configHome)} TZ=UTC PICTAVOR_TRACE_BRIDGE=1\n` +
        `exec ${quote(BINARY)} "$@" 2>>${quote(app.logFile)}\n`,
      { mode: 0o755 },
    );
    try {
      app.session = await driver.newSession(app.launcher);
      await app.waitForPage();
    } catch (error) {
      await app.close();
      throw new Error(`${error.message}\n--- application output\n${app.log()}`);
    }
    return app;
  }

  constructor(driver, work, configDir) {
    this.driver = driver;
    this.work = work;
    this.configDir = configDir;
    this.launcher = path.join(work, 'launch.sh');
    this.pidFile = path.join(work, 'app.pid');
    this.logFile = path.join(work, 'app.log');
  }

  // The page has finished its startup once the example path is shown: by then the settings
  // are loaded, the form is filled and the handlers and event listeners are attached.
  async waitForPage() {
    await waitFor('the page to start', async () => (await this.session.execute(
      "return document.getElementById('preview').textContent !== '' && !!window.__PICTAVOR__")), { timeoutMs: 20_000 });
  }

  pid() {
    try {
      return Number(fs.readFileSync(this.pidFile, 'utf8'));
    } catch {
      return null;
    }
  }

  log() {
    try {
      return fs.readFileSync(this.logFile, 'utf8');
    } catch {
      return '';
    }
  }

  settings() {
    return JSON.parse(fs.readFileSync(path.join(this.configDir, 'config.json'), 'utf8'));
  }

  // Saves a screenshot of the window's page under the build folder. The page first goes
  // through two rendering updates: without them WebKit may hand back the frame it painted
  // before the latest changes (right after startup, an unlabelled form).
  async screenshot(name) {
    await this.session.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const png = await this.session.screenshot();
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    fs.writeFileSync(path.join(SCREENSHOTS, `${name}.png`), png);
    return png;
  }

  // The status line's text. (WebDriver's own element text is not used here: its visibility
  // rule takes the clipped status line for hidden while the page shows it.)
  statusText() {
    return this.session.execute("return document.getElementById('status').textContent");
  }

  // Waits for the end-of-import summary in the status line and returns the line's text.
  async waitForSummary(timeoutMs = 30_000) {
    return waitFor('the import summary', async () => {
      const [done, text] = await this.session.execute(
        "const s = document.getElementById('status'); return [!!s.querySelector('strong'), s.textContent];");
      return done ? text : undefined;
    }, { timeoutMs });
  }

  // Waits for the page's move confirmation and answers it from the keyboard, as a user would:
  // Enter confirms, Escape cancels. Returns the question asked.
  async answerMoveDialog(answer) {
    const question = await waitFor('the move confirmation', () => this.session.execute(
      "const d = document.getElementById('dialog'); return d && document.activeElement && d.contains(document.activeElement) ? document.getElementById('dialog-message').textContent : null;"));
    await this.session.pressKey(answer === 'confirm' ? '\uE007' : '\uE00C');
    await waitFor('the move confirmation to close', async () => (await this.session.execute(
      "return document.getElementById('dialog') === null")) || undefined);
    return question;
  }

  // The rows of the report table as the user reads them.
  reportRows() {
    return this.session.execute(`return [...document.querySelectorAll('#report-rows tr')].map((tr) => ({
      status: tr.dataset.status,
      cells: [...tr.cells].map((td) => td.textContent),
    }));`);
  }

  // Waits until the report is shown and its smooth scroll into view has come to rest.
  async waitForReport() {
    let previous = null;
    await waitFor('the report to come into view', async () => {
      const position = await this.session.execute(
        "const r = document.getElementById('report'); return r.hidden ? null : r.getBoundingClientRect().top;");
      const settled = position !== null && position === previous;
      previous = position;
      return settled;
    }, { intervalMs: 150 });
  }

  async close() {
    if (this.session) {
      // The session may already be gone with the program; the kill below ends it anyway.
      await this.session.close().catch(() => {});
      this.session = null;
    }
    const pid = this.pid();
    if (pid && alive(pid)) {
      process.kill(pid, 'SIGTERM');
      for (let i = 0; i < 40 && alive(pid); i += 1) await sleep(50);
      if (alive(pid)) process.kill(pid, 'SIGKILL');
    }
  }
}
