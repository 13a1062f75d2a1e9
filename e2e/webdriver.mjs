// A minimal W3C WebDriver client over fetch, for WebKitWebDriver driving the application's own
// window: sessions, elements, keys, user prompts and screenshots. Every wait has a deadline.

import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const REQUEST_TIMEOUT_MS = 30_000;

export const Keys = { Escape: '\uE00C', F1: '\uE031' };

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? ''}`.trim());
    this.error = value?.error;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it returns a value other than undefined/false/null, or fails with
// `what` (a text, or a function giving one) and the last value seen once `timeoutMs` have
// passed. Errors of the probe count as
// "not yet" (the page may be between two states).
export async function waitFor(what, probe, { timeoutMs = 10_000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const description = typeof what === 'function' ? what() : what;
      throw new Error(`timed out waiting for ${description}; last: ${last?.message ?? JSON.stringify(last)}`);
    }
    await sleep(intervalMs);
  }
}

// One WebKitWebDriver process on a free local port.
export class Driver {
  static async start() {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] });
    let output = '';
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`, () => output);
    await waitFor('WebKitWebDriver to listen', async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${output}`);
      return (await fetch(`${driver.url}/status`)).ok;
    });
    return driver;
  }

  constructor(child, url, output) {
    this.child = child;
    this.url = url;
    this.output = output;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text).value;
    } catch {
      value = { error: 'bad reply', message: text };
    }
    if (!response.ok) throw new WebDriverError(method, path, response.status, value);
    return value;
  }

  // Starts the program `binary` (with `args`) and returns a session on its web view.
  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          // Prompts are answered by the tests themselves, never behind their back.
          unhandledPromptBehavior: 'ignore',
          'webkitgtk:browserOptions': { binary, args },
        },
      },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  request(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  async find(css) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: css });
    return new Element(this, value[ELEMENT]);
  }

  // Runs a script in the page and returns its (JSON) result.
  execute(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Runs a script that calls its last argument with the result, and returns that result.
  executeAsync(script, ...args) {
    return this.request('POST', '/execute/async', { script, args });
  }

  // The element's rendered text, as the user sees it ('' when hidden).
  async text(css) {
    return (await this.find(css)).text();
  }

  async click(css) {
    return (await this.find(css)).click();
  }

  async pressKey(key) {
    await this.request('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
    await this.request('DELETE', '/actions');
  }

  alertText() {
    return this.request('GET', '/alert/text');
  }

  acceptAlert() {
    return this.request('POST', '/alert/accept', {});
  }

  dismissAlert() {
    return this.request('POST', '/alert/dismiss', {});
  }

  // Waits until a user prompt is open and returns its text.
  waitForAlert(timeoutMs = 10_000) {
    return waitFor('a confirmation dialog', () => this.alertText(), { timeoutMs });
  }

  async screenshot() {
    return Buffer.from(await this.request('GET', '/screenshot'), 'base64');
  }

  async close() {
    await this.request('DELETE', '');
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  request(method, path, body) {
    return this.session.request(method, `/element/${this.id}${path}`, body);
  }

  text() {
    return this.request('GET', '/text');
  }

  click() {
    return this.request('POST', '/click', {});
  }

  type(text) {
    return this.request('POST', '/value', { text });
  }

  enabled() {
    return this.request('GET', '/enabled');
  }

  displayed() {
    return this.request('GET', '/displayed');
  }

  attribute(name) {
    return this.request('GET', `/attribute/${name}`);
  }
}
