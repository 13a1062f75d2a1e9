// The History panel: the past imports, newest first (date, source, counts, job, library
// folder), each with a button that opens its library folder. Asked of the native side when the
// panel opens and again after each import.
import { currentLanguage, t } from './i18n.js';

let invoke = null;
let records = null;  // the last list received, null before the first
let failure = null;  // the text of the last failed request
let generation = 0;

const $ = (id) => document.getElementById(id);

function lastComponent(path) {
  const parts = String(path ?? '').split('/').filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : String(path ?? '');
}

function dateText(seconds) {
  const date = new Date(seconds * 1000);
  return date.toLocaleString(currentLanguage() === 'fr' ? 'fr-FR' : 'en-GB', {
    dateStyle: 'medium',
    timeStyle: 'short',
  });
}

function countsText(record) {
  const counts = [t('history.copied', { n: record.copied })];
  if (record.identical) counts.push(t('history.identical', { n: record.identical }));
  if (record.skipped_imported) counts.push(t('history.skipped', { n: record.skipped_imported }));
  if (record.removed) counts.push(t('history.removed', { n: record.removed }));
  if (record.errors) counts.push(t('history.errors', { n: record.errors }));
  if (record.cancelled) counts.push(t('history.cancelled'));
  else if (!record.finished) counts.push(t('history.unfinished'));
  return counts.join(' · ');
}

function cell(className, text, title) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  if (title) element.title = title;
  return element;
}

function item(record) {
  const row = document.createElement('li');
  row.className = 'history-item';
  row.dataset.id = String(record.id);
  const head = document.createElement('div');
  head.className = 'history-head';
  head.append(cell('history-date', dateText(record.started_at)));
  head.append(cell('history-source', lastComponent(record.source), record.source));
  if (record.job) head.append(cell('history-job', record.job));
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'history-open';
  open.textContent = t('history.open');
  open.addEventListener('click', () => {
    invoke('reveal_folder', { folder: record.library }).catch((error) => {
      open.title = typeof error === 'string' ? error : String(error?.message ?? error);
    });
  });
  head.append(open);
  const body = document.createElement('div');
  body.className = 'history-body';
  body.append(cell('history-counts', countsText(record)));
  body.append(cell('history-library', t('history.library', { path: record.library }), record.library));
  row.append(head, body);
  return row;
}

// Draws the list as last received, in the current language.
export function renderHistory() {
  const list = $('history-list');
  const note = $('history-note');
  if (!list || !note) return;
  list.replaceChildren(...(records ?? []).map(item));
  if (failure !== null) {
    note.textContent = t('history.failed', { error: failure });
    note.hidden = false;
  } else if (records !== null && records.length === 0) {
    note.textContent = t('history.empty');
    note.hidden = false;
  } else {
    note.hidden = true;
  }
}

// Asks for the list again; only the newest answer is drawn.
export async function refreshHistory() {
  if (!invoke || !$('history-panel')?.open) return;
  const asked = ++generation;
  try {
    const list = await invoke('import_history');
    if (asked !== generation) return;
    records = Array.isArray(list) ? list : [];
    failure = null;
  } catch (error) {
    if (asked !== generation) return;
    failure = typeof error === 'string' ? error : String(error?.message ?? error);
  }
  renderHistory();
}

export function initHistory(options) {
  invoke = options.invoke;
  $('history-panel')?.addEventListener('toggle', () => refreshHistory());
}
