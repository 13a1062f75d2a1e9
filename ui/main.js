// The page script: the settings form, the import's progress, summary and report, and the help
// overlay. It talks to the native side only through the shell's invoke/listen bridge.

import { ask } from './dialog.js';
import { causeOf, causeText, errorBlock, headline } from './errors.js';
import { fmtBytes } from './format.js';
import { initHistory, refreshHistory, renderHistory } from './history.js';
import { initGrid, nothingSelected, planSettled, relabelGrid, schedulePlan, selectedLeaders } from './grid.js';
import { detectLanguage, setLanguage, setShared, t } from './i18n.js';
import { APP_TITLE, SpeedMeter, progressTitle, rateText } from './progress.js';
import { initVolumes, offeredVolumes, render as renderVolumes, setVolumes, sourceChanged } from './volumes.js';

export { fmtBytes };

const VARS = ['YYYY', 'YY', 'MM', 'MMMM', 'DD', 'hh', 'mm', 'ss', 'Make', 'Model', 'Lens', 'Job', 'Name', 'Ext', 'seq', 'seq:4'];
const TEXT_FIELDS = ['folder_template', 'filename_template', 'video_template'];
const SELECTS = ['video_mode', 'duplicates', 'pair_mode', 'date_fallback'];
const CHECKS = ['open_photolab', 'open_folder', 'skip_imported'];
const PATHS = ['source', 'destination', 'backup_destination'];
const SAVE_DELAY_MS = 300;
const SEP = ' · ';
const LRM = '\u200E';

// Summary counts after the imported total, shown only when not 0.
const SUMMARY_COUNTS = [
  ['renamed', 'sum.renamed'],
  ['skipped_identical', 'sum.identical'],
  ['skipped_existing', 'sum.existing'],
  ['skipped_imported', 'sum.importedBefore'],
  ['removed', 'sum.removed'],
  ['excluded', 'sum.excluded'],
  ['ignored', 'sum.ignored'],
  ['keywords_written', 'sum.kwWritten'],
  ['keywords_updated', 'sum.kwUpdated'],
  ['keywords_skipped', 'sum.kwSkipped'],
];

let config = null;
let busy = false;
// The template field the variable buttons write into: the one typed in last (tabbing through a
// field on the way to the buttons does not make it the target), and where its caret was then.
let lastInput = 'folder_template';
let lastCaret = null;
// True while Tab is held: a field that takes the focus then is only passed through.
let tabbing = false;
let saveTimer = null;
let volume = null;
let lastSummary = null;
// Ends the wait of a started import for the newest plan, when Cancel is pressed meanwhile.
let stopStart = null;
// Only the answer to the latest preview request is shown.
let previewRequest = 0;
// How the last import ended ({summary} or {failure}), and the lines added under it since, each a
// function giving its text: all redrawn in the new language after a switch.
let outcome = null;
let extraLines = [];
// The words of the page on the status line while busy (scanning, cancelling), as a function.
let statusSaid = null;
const meter = new SpeedMeter();
let lastProgress = null;
// The quarters of the import said so far (0 to 3): screen readers hear milestones, not ticks.
let quartersSaid = 0;
// Where the focus goes back to when the report or the help closes.
let reportOpener = null;
let helpOpener = null;
// What the help made inert behind it, given back when it closes.
let behindHelp = [];
// "linux" or "macos": names the file manager in the labels and picks the help's sections.
let platform = /Mac/.test(navigator.platform) ? 'macos' : 'linux';

const $ = (id) => document.getElementById(id);
const invoke = (command, args) => window.__PICTAVOR__.invoke(command, args);
const listen = (event, handler) => window.__PICTAVOR__.listen(event, handler);

// The bridge rejects with the error text; anything else is shown as well as it can be.
function messageOf(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// The text after the last "/" or "\" (a Windows path too).
function fileName(path) {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// The last component of a folder path, whether or not it ends with a separator.
function lastComponent(path) {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

// ---- Formatting -------------------------------------------------------------------------

// Makes a value safe inside element content: null becomes empty, & and < are escaped.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replaceAll('&', '&amp;').replaceAll('<', '&lt;');
}

// ---- Settings form ----------------------------------------------------------------------

function save() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    invoke('save_config', { config }).catch((error) => console.error('save_config failed:', messageOf(error)));
  }, SAVE_DELAY_MS);
}

function renderPaths() {
  for (const key of PATHS) {
    const display = $(key);
    const path = config[key];
    display.classList.toggle('empty', !path);
    display.textContent = path ? LRM + path + LRM : t(key === 'backup_destination' ? 'none' : 'notSet');
    // The box shows the end of a long path; the whole of it on hover and when focused.
    if (path) display.title = path;
    else display.removeAttribute('title');
  }
  $('clear-backup').hidden = !config.backup_destination;
}

function updateVideoRow() {
  $('video-folder-row').hidden = $('video_mode').value !== 'separate';
}

function fillForm() {
  renderPaths();
  const mode = $(`mode-${config.mode}`);
  if (mode) mode.checked = true;
  for (const id of TEXT_FIELDS) $(id).value = config[id] ?? '';
  for (const id of SELECTS) $(id).value = config[id];
  for (const id of CHECKS) $(id).checked = Boolean(config[id]);
  $('job').value = config.job ?? '';
  updateVideoRow();
  const vars = $('vars');
  vars.replaceChildren();
  VARS.forEach((name, index) => {
    if (index > 0) vars.append(' ');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'var';
    button.textContent = `{${name}}`;
    vars.append(button);
  });
  labelVarsTarget();
}

async function updatePreview() {
  const request = ++previewRequest;
  const preview = $('preview');
  let text;
  let failed = false;
  try {
    text = await invoke('preview_path', {
      folder: config.folder_template,
      filename: config.filename_template,
      lang: config.language,
      job: config.job ?? '',
    });
  } catch (error) {
    failed = true;
    text = `${t('templateError')} : ${messageOf(error)}`;
  }
  if (request !== previewRequest) return;
  preview.textContent = text ?? '';
  preview.classList.toggle('error', failed);
  validate();
}

function validate() {
  const previewFailed = $('preview').classList.contains('error');
  $('start').disabled = busy || !config.source || !config.destination || previewFailed || nothingSelected();
  // Why Import cannot be pressed, next to it and read with it.
  let why = '';
  if (!busy) {
    if (!config.source) why = 'startWhy.source';
    else if (!config.destination) why = 'startWhy.destination';
    else if (previewFailed) why = 'startWhy.template';
    else if (nothingSelected()) why = 'startWhy.nothing';
  }
  $('start-note').textContent = why ? t(why) : '';
}

// The plan shown in the grid follows every setting it depends on; not while an import runs,
// which ends with a fresh plan anyway.
function replan(options) {
  if (!busy) schedulePlan(config, options);
}

// Inserts a variable into the template field typed in last, at its caret then, as if the user
// had typed it there.
function insertVariable(text) {
  const field = $(lastInput);
  const length = field.value.length;
  const start = Math.min(lastCaret?.start ?? length, length);
  const end = Math.min(lastCaret?.end ?? length, length);
  field.setRangeText(text, start, end, 'end');
  field.focus();
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function rememberCaret(id) {
  const field = $(id);
  lastInput = id;
  lastCaret = { start: field.selectionStart, end: field.selectionEnd };
  labelVarsTarget();
}

// Says above the variable buttons which field they write into.
function labelVarsTarget() {
  const target = $('vars-target');
  const name = document.createElement('strong');
  name.textContent = t(TEMPLATE_LABELS[lastInput]);
  target.replaceChildren(`${t('vars.into')} `, name);
}

const TEMPLATE_LABELS = { folder_template: 'folderTemplate', filename_template: 'filenameTemplate', video_template: 'videoTemplate' };
// Keys that move the caret inside a field without typing.
const CARET_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

const PICK_TITLES = { source: 'pick.source', destination: 'pick.destination', backup_destination: 'pick.backup' };

// Opens the native picker at the current folder; for a source not yet chosen, at the first card
// offered, else where the shell finds removable media.
async function pickFolder(target) {
  const folder = config[target] || (target === 'source' ? (offeredVolumes()[0]?.path ?? null) : null);
  const path = await invoke('pick_folder', { title: t(PICK_TITLES[target]), folder });
  if (path === null || path === undefined) return;
  setFolder(target, path);
}

function setFolder(target, path) {
  config[target] = path;
  save();
  renderPaths();
  validate();
  if (target === 'source') sourceChanged();
  replan({ sourceChanged: target === 'source' });
}

async function changeLanguage() {
  config.language = await setLanguage($('lang').value);
  $('lang').value = config.language;
  if (!$('help').hidden) openHelp();
  save();
  renderPaths();
  relabelGrid();
  renderHistory();
  renderVolumes();
  labelVarsTarget();
  renderOutcome();
  if (statusSaid) $('status').replaceChildren(statusSaid());
  labelEject();
  if (!$('report').hidden) fillReportFilter($('report-filter').value);
  if (busy && lastProgress) showProgress(lastProgress);
  updatePreview();
  replan();
}

// ---- Import -----------------------------------------------------------------------------

// Sets the status line; `text` is a function when it is words of the page, said again after a
// language switch.
function setStatus(text, style = '') {
  outcome = null;
  extraLines = [];
  statusSaid = typeof text === 'function' ? text : null;
  const status = $('status');
  status.className = style;
  status.replaceChildren(statusSaid ? statusSaid() : text);
}

// Says `text` to screen readers, politely, once; the status line itself is not a live region, so
// that neither progress ticks nor the error list are read out.
function announce(text) {
  $('announce').textContent = text;
}

// Moves the focus to `element` when the focus was lost, on the page's body or on something
// just hidden (Cancel at the end of an import); never away from where the user is.
function focusIfLost(element) {
  const active = document.activeElement;
  const lost = !active || active === document.body || active.closest('[hidden]') !== null || active === $('cancel');
  if (lost && element && !element.disabled) element.focus();
}

function statusLine(text) {
  const line = document.createElement('div');
  line.className = 'status-line';
  line.textContent = text;
  return line;
}

// Adds one line of plain text under the status line; `text` is a function when the line has
// words of the page, so that a language switch can say it again.
function appendStatus(text) {
  const say = typeof text === 'function' ? text : () => text;
  if (outcome) extraLines.push(say);
  $('status').append(statusLine(say()));
  announce(say());
}

function setBusy(on) {
  busy = on;
  $('form').inert = on;
  if (on) {
    $('eject').hidden = true;
    $('report').hidden = true;
  }
  $('cancel').hidden = !on;
  $('quit').disabled = on;
  $('progress').hidden = !on;
  meter.reset();
  lastProgress = null;
  quartersSaid = 0;
  $('rate').textContent = '';
  document.title = on ? progressTitle(0, 0) : APP_TITLE;
  validate();
}

async function start() {
  if (config.mode === 'move') {
    const confirmed = await ask({
      title: t('confirmMove.title'),
      message: t('confirmMove'),
      confirm: t('confirmMove.yes'),
      cancel: t('cancel'),
      returnFocus: $('start'),
    });
    if (!confirmed) return;
  }
  setStatus(() => t('scanning'));
  $('progress').value = 0;
  setBusy(true);
  announce(t('say.started'));
  $('cancel').focus();
  // Settings changed a moment ago may change the groups: the choice applies to their plan.
  const stopped = new Promise((resolve) => {
    stopStart = resolve;
  });
  const planned = await Promise.race([planSettled().then(() => true), stopped.then(() => false)]);
  stopStart = null;
  if (!planned || nothingSelected()) {
    setBusy(false);
    setStatus('');
    announce(t('say.stopped'));
    focusIfLost($('start'));
    return;
  }
  // The groups chosen in the grid; without a plan shown, every group, as the import's default.
  const only = selectedLeaders();
  try {
    await invoke('start_import', only === null ? { config } : { config, only });
  } catch (error) {
    setBusy(false);
    setStatus(messageOf(error));
    announce(messageOf(error));
    focusIfLost($('start'));
  }
}

async function quit() {
  clearTimeout(saveTimer);
  saveTimer = null;
  try {
    await invoke('save_config', { config });
  } catch (error) {
    console.error('save_config failed:', messageOf(error));
  }
  await invoke('quit_app');
}

function onProgress({ payload }) {
  meter.add(performance.now(), payload.done_bytes);
  lastProgress = payload;
  showProgress(payload);
  const { done_bytes, total_bytes, done_files, total_files } = payload;
  const quarter = total_bytes > 0 ? Math.floor((4 * done_bytes) / total_bytes) : 0;
  if (quarter > quartersSaid && quarter < 4) {
    quartersSaid = quarter;
    announce(t('say.progress', { pct: quarter * 25, done: done_files, total: total_files }));
  }
}

function showProgress(payload) {
  const { done_files, total_files, done_bytes, total_bytes, current } = payload;
  $('progress').value = total_bytes > 0 ? done_bytes / total_bytes : 0;
  // One line, the file name cut with an ellipsis when it does not fit.
  const line = statusLine(
    `${done_files} / ${total_files}${SEP}${fmtBytes(done_bytes)} / ${fmtBytes(total_bytes)}${SEP}` +
      fileName(current ?? ''),
  );
  line.classList.add('progress-line');
  setStatus(line);
  $('rate').textContent = rateText(meter, done_bytes, total_bytes);
  document.title = progressTitle(done_bytes, total_bytes);
}

// The engine's fixed failure texts that the page says in its own language, each with the
// key of its translation. A text that names a folder ends in ": " and the folder, which the
// translation keeps as it stands in place of {path}. Any other text is shown as the engine
// wrote it.
const FAILURES = [
  ['the source folder does not exist', 'fail.sourceMissing'],
];
const FOLDER_FAILURES = [
  ['destination folder does not exist', 'fail.destinationMissing'],
  ['destination is not a folder', 'fail.destinationNotFolder'],
  ['destination folder cannot be written', 'fail.destinationNotWritable'],
  ['backup folder does not exist', 'fail.backupMissing'],
  ['backup is not a folder', 'fail.backupNotFolder'],
  ['backup folder cannot be written', 'fail.backupNotWritable'],
  ['backup folder is the destination folder', 'fail.backupIsDestination'],
  ['backup folder is inside the destination folder', 'fail.backupInsideDestination'],
  ['backup folder contains the destination folder', 'fail.backupContainsDestination'],
];

export function failureText(message) {
  for (const [fixed, key] of FAILURES) {
    if (message === fixed) return t(key);
  }
  for (const [fixed, key] of FOLDER_FAILURES) {
    const prefix = `${fixed}: `;
    if (message.startsWith(prefix)) return t(key).replace('{path}', () => message.slice(prefix.length));
  }
  return message;
}

// The failure of a whole import: the engine's message, and since the cause was added, an object
// {message, cause}. A cause is said in words; otherwise the message, in words where it is known.
function failureOf(payload) {
  if (payload && typeof payload === 'object' && !(payload instanceof Error) && 'message' in payload) {
    return { message: messageOf(payload.message), cause: payload.cause ?? null };
  }
  return { message: messageOf(payload), cause: null };
}

function failureWords({ message, cause }) {
  return cause ? causeText(cause) : failureText(message);
}

function onFailed({ payload }) {
  setBusy(false);
  const failure = failureOf(payload);
  setStatus('');
  outcome = { failure };
  renderOutcome();
  announce(`${t('sum.failed')} : ${failureWords(failure)}`);
  focusIfLost($('outcome-title'));
  notifyDone(t('sum.failed'), failureWords(failure));
}

function onDone({ payload }) {
  setBusy(false);
  showSummary(payload);
  announce(`${headline(payload)}${SEP}${countsText(payload)}`);
  focusIfLost($('outcome-title'));
  afterImport(payload);
  notifyDone(headline(payload), countsText(payload));
  // What was imported is now in the library: the grid says so and leaves it unchosen.
  replan({ immediate: true });
  refreshHistory();
}

// Says how the import ended on the desktop; the shell shows it only when the window is behind.
function notifyDone(title, body) {
  invoke('notify_done', { title, body }).catch((error) => console.error('notify_done failed:', messageOf(error)));
}

function countsText(summary) {
  const counts = [`${summary.copied + summary.renamed + summary.overwritten} ${t('sum.imported')}`];
  for (const [field, key] of SUMMARY_COUNTS) {
    if (summary[field]) counts.push(`${summary[field]} ${t(key)}`);
  }
  return counts.join(SEP);
}

function showSummary(summary) {
  lastSummary = summary;
  setStatus('');
  outcome = { summary };
  renderOutcome();
  if ((summary.rows ?? []).length > 0) openReport();
}

// Draws how the last import ended, and the lines added under it, in the current language.
function renderOutcome() {
  if (!outcome) return;
  const status = $('status');
  const line = document.createElement('div');
  line.className = 'status-line';
  const title = document.createElement('strong');
  // Where the focus lands when the import ends.
  title.id = 'outcome-title';
  title.tabIndex = -1;
  status.replaceChildren(line);
  if (outcome.failure) {
    title.textContent = t('sum.failed');
    line.append(title, ` : ${failureWords(outcome.failure)}`);
    status.className = 'bad';
    // The system's own text stays at hand for support when the words come from the cause.
    if (outcome.failure.cause) {
      const detail = statusLine(outcome.failure.message);
      detail.classList.add('detail');
      status.append(detail);
    }
  } else {
    const summary = outcome.summary;
    title.textContent = headline(summary);
    line.append(title, SEP + countsText(summary));
    if ((summary.rows ?? []).length > 0) {
      const link = document.createElement('button');
      link.type = 'button';
      link.className = 'link';
      link.id = 'show-report';
      link.textContent = t('showReport');
      link.addEventListener('click', () => openReport({ focus: true }));
      line.append(SEP, link);
    }
    const errors = errorBlock(summary);
    // The list scrolls when long: it takes the focus so that the keys scroll it.
    const list = errors?.querySelector('.errors-body');
    if (list) {
      list.tabIndex = 0;
      list.setAttribute('aria-label', errors.querySelector('summary')?.textContent ?? '');
    }
    status.className = errors ? 'bad' : 'good';
    if (errors) status.append(errors);
    // The import history's troubles never stopped the import; they are said as they are.
    for (const warning of summary.warnings ?? []) status.append(statusLine(warning));
  }
  for (const say of extraLines) status.append(statusLine(say()));
}

// Opens the report; asked for by the user (`focus`), it takes the focus, on its rows, so that the
// keys scroll them at once.
function openReport({ focus = false } = {}) {
  fillReportFilter('all');
  $('report').hidden = false;
  $('report-saved').textContent = '';
  $('report').scrollIntoView({ behavior: 'smooth', block: 'start' });
  if (focus) {
    reportOpener = document.activeElement;
    $('report-body').focus({ preventScroll: true });
  }
}

// The report's opener when it is still there (the link is drawn again after a language switch),
// else the summary.
function closeReport() {
  $('report').hidden = true;
  const opener = reportOpener?.isConnected ? reportOpener : ($('show-report') ?? $('outcome-title'));
  reportOpener = null;
  opener?.focus();
}

// Rebuilds the filter in the current language, keeping `value` chosen when it still exists, and
// fills the report.
function fillReportFilter(value) {
  const rows = lastSummary?.rows ?? [];
  const counts = new Map();
  for (const row of rows) counts.set(row.status, (counts.get(row.status) ?? 0) + 1);
  const filter = $('report-filter');
  filter.replaceChildren(new Option(`${t('all')} (${rows.length})`, 'all'));
  for (const [status, count] of counts) filter.append(new Option(`${t(`st.${status}`)} (${count})`, status));
  filter.value = counts.has(value) ? value : 'all';
  renderReport();
}

async function saveReport() {
  const said = $('report-saved');
  said.textContent = '';
  try {
    const path = await invoke('save_report', { title: t('saveReport.title') });
    if (path !== null && path !== undefined) said.textContent = t('saveReport.done', { path });
  } catch (error) {
    said.textContent = `${t('saveReport.failed')} : ${messageOf(error)}`;
  }
}

function renderReport() {
  const filter = $('report-filter').value;
  const rows = (lastSummary?.rows ?? []).filter((row) => filter === 'all' || row.status === filter);
  const body = $('report-rows');
  body.replaceChildren();
  for (const row of rows) {
    const tr = document.createElement('tr');
    tr.dataset.status = row.status;
    let action = esc(t(`st.${row.status}`));
    if (row.removed) action += ` <span class="tag">${esc(t('st.removed'))}</span>`;
    let destination = esc(row.dst);
    // A known cause in words above the system's text; "other" would only point at that text.
    if (row.status === 'error' && causeOf(row.cause) !== 'other') destination += `<div class="cause">${esc(causeText(row.cause))}</div>`;
    if (row.detail != null) destination += `<div class="detail">${esc(row.detail)}</div>`;
    if (row.reason != null) destination += `<div class="why">${esc(t(`why.${row.reason}`))} : ${esc(row.wanted)}</div>`;
    tr.innerHTML = `<td>${action}</td><td>${esc(row.src)}</td><td>${destination}</td>`;
    body.append(tr);
  }
}

async function afterImport(summary) {
  if (!summary.cancelled) {
    if (config.open_photolab) {
      invoke('open_photolab', { folder: summary.folder }).catch((error) =>
        appendStatus(`PhotoLab : ${messageOf(error)}`),
      );
    }
    if (config.open_folder) {
      invoke('reveal_folder', { folder: summary.folder }).catch((error) => appendStatus(messageOf(error)));
    }
  }
  if (!config.source) return;
  volume = await invoke('source_volume', { path: config.source });
  if (volume) {
    labelEject();
    $('eject').hidden = false;
  }
}

function labelEject() {
  if (!volume) return;
  // A long drive name is cut on the button; the whole of it on hover.
  $('eject').textContent = `${t('eject')} « ${lastComponent(volume)} »`;
  $('eject').title = $('eject').textContent;
}

async function eject() {
  const button = $('eject');
  button.disabled = true;
  try {
    await invoke('eject_volume', { volume });
    button.hidden = true;
    appendStatus(() => t('ejected'));
  } catch (error) {
    const message = messageOf(error);
    appendStatus(() => `${t('ejectFailed')} : ${message}`);
  }
  button.disabled = false;
}

// ---- Help -------------------------------------------------------------------------------

async function openHelp() {
  const content = $('help-content');
  try {
    const response = await fetch(`help/${config.language}.html`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    // The help pages are the application's own files, so their markup is trusted.
    content.innerHTML = await response.text();
    // Each says what differs between the desktops once per platform; only this one's stays.
    for (const element of content.querySelectorAll('[data-os]')) {
      if (element.dataset.os !== platform) element.remove();
    }
  } catch {
    content.textContent = '—';
  }
  if ($('help').hidden) {
    helpOpener = document.activeElement;
    // The page behind is out of reach of the keyboard and screen readers while the help is open.
    behindHelp = [...document.body.children].filter((element) => element !== $('help') && !element.inert);
    for (const element of behindHelp) element.inert = true;
  }
  $('help').hidden = false;
  content.scrollTop = 0;
  // On its text, so that Page Down and the arrows scroll it at once.
  content.focus();
}

function closeHelp() {
  if ($('help').hidden) return;
  $('help').hidden = true;
  for (const element of behindHelp) element.inert = false;
  behindHelp = [];
  const opener = helpOpener?.isConnected && helpOpener !== document.body ? helpOpener : $('help-btn');
  helpOpener = null;
  opener.focus();
}

// Tab and Shift+Tab go round the help's controls and never leave it.
function trapHelpFocus(event) {
  if (event.key !== 'Tab') return;
  const stops = [...$('help-panel').querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter(
    (element) => element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0,
  );
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const at = stops.indexOf(document.activeElement);
  if (event.shiftKey && (at <= 0)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at < 0 || at === stops.length - 1)) {
    event.preventDefault();
    first.focus();
  }
}

// ---- Startup ----------------------------------------------------------------------------

function attachHandlers() {
  $('lang').addEventListener('change', changeLanguage);
  for (const button of document.querySelectorAll('[data-pick]')) {
    button.addEventListener('click', () => pickFolder(button.dataset.pick));
  }
  $('clear-backup').addEventListener('click', () => {
    config.backup_destination = null;
    save();
    renderPaths();
    replan();
  });
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => {
      config.mode = radio.value;
      save();
    });
  }
  for (const id of TEXT_FIELDS) {
    const field = $(id);
    // Typing, moving the caret with the keys or the mouse, or coming to the field other than by
    // Tab chooses the field; tabbing through it on the way to the buttons does not.
    field.addEventListener('focus', () => {
      if (!tabbing) rememberCaret(id);
    });
    field.addEventListener('keyup', (event) => {
      if (CARET_KEYS.has(event.key)) rememberCaret(id);
    });
    field.addEventListener('mouseup', () => rememberCaret(id));
    field.addEventListener('input', () => {
      rememberCaret(id);
      config[id] = field.value;
      save();
      updatePreview();
      replan();
    });
  }
  for (const id of SELECTS) {
    $(id).addEventListener('change', () => {
      config[id] = $(id).value;
      updateVideoRow();
      save();
      replan();
    });
  }
  for (const id of CHECKS) {
    $(id).addEventListener('change', () => {
      config[id] = $(id).checked;
      save();
      // Whether a group deleted from the library since comes back changes what is copied.
      if (id === 'skip_imported') replan();
    });
  }
  $('job').addEventListener('input', () => {
    config.job = $('job').value;
    save();
    updatePreview();
    replan();
  });
  $('keywords').addEventListener('input', () => {
    config.keywords = $('keywords')
      .value.split(',')
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '');
  });
  $('vars').addEventListener('click', (event) => {
    const button = event.target.closest('button.var');
    if (button) insertVariable(button.textContent);
  });
  // Enter in a text field must not submit the form and reload the page.
  $('form').addEventListener('submit', (event) => event.preventDefault());
  $('start').addEventListener('click', start);
  $('cancel').addEventListener('click', () => {
    if (stopStart) {
      stopStart();
      return;
    }
    invoke('cancel_import');
    setStatus(() => t('cancelling'));
    announce(t('cancelling'));
  });
  $('quit').addEventListener('click', quit);
  $('eject').addEventListener('click', eject);
  $('report-filter').addEventListener('change', renderReport);
  $('save-report').addEventListener('click', saveReport);
  $('report-close').addEventListener('click', closeReport);
  $('help-btn').addEventListener('click', openHelp);
  $('help-close').addEventListener('click', closeHelp);
  $('help-panel').addEventListener('keydown', trapHelpFocus);
  $('help').addEventListener('click', (event) => {
    if (event.target === $('help')) closeHelp();
  });
  document.addEventListener('keydown', (event) => {
    tabbing = event.key === 'Tab';
  }, true);
  document.addEventListener('keyup', (event) => {
    if (event.key === 'Tab') tabbing = false;
  }, true);
  document.addEventListener('pointerdown', () => {
    tabbing = false;
  }, true);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      closeHelp();
    } else if (event.key === 'F1') {
      event.preventDefault();
      openHelp();
    }
  });
}

async function startup() {
  config = await invoke('load_config');
  config.keywords = [];
  if (!(await invoke('photolab_installed'))) {
    config.open_photolab = false;
    $('open_photolab').disabled = true;
    $('open_photolab-label').title = 'DxO PhotoLab ?';
    // Why the box cannot be ticked, shown under it and read with it.
    $('photolab-note').hidden = false;
    $('open_photolab').setAttribute('aria-describedby', 'photolab-note');
  }
  config.job ??= '';
  config.skip_imported ??= true;
  try {
    const info = await invoke('platform_info');
    if (info?.os === 'macos' || info?.os === 'linux') platform = info.os;
  } catch (error) {
    console.error('platform_info failed:', messageOf(error));
  }
  setShared({ fm: () => (platform === 'macos' ? 'Finder' : t('fm.files')) });
  config.language = await setLanguage(config.language || detectLanguage());
  $('lang').value = config.language;
  fillForm();
  initGrid({ invoke, fmtBytes: (bytes) => fmtBytes(bytes), changed: validate });
  initHistory({ invoke });
  initVolumes({ choose: (path) => setFolder('source', path), source: () => config.source });
  updatePreview();
  replan({ immediate: true });
  attachHandlers();
  await listen('import-progress', onProgress);
  await listen('import-done', onDone);
  await listen('import-failed', onFailed);
  // A change reported while the first list is on its way is newer than that list.
  let changed = false;
  await listen('volumes-changed', ({ payload }) => {
    changed = true;
    setVolumes(payload);
  });
  invoke('list_volumes')
    .then((list) => changed || setVolumes(list))
    .catch((error) => console.error('list_volumes failed:', messageOf(error)));
}

startup();
