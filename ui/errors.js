// Errors in words: why a file could not be imported, said in the page's language from the cause
// the engine gives each error row, grouped so that a full drive reads as one line, not one per file.

import { t } from './i18n.js';

// Every cause the engine names; anything else (or none) reads as "other".
export const CAUSES = [
  'destination_full',
  'backup_full',
  'destination_read_only',
  'backup_read_only',
  'permission_denied',
  'source_unreadable',
  'name_too_long',
  'verify_failed',
  'other',
];

// How many file names a group shows before "and N more".
export const NAMES_SHOWN = 3;

export function causeOf(value) {
  return CAUSES.includes(value) ? value : 'other';
}

// The words for a cause, in the current language.
export function causeText(cause) {
  return t(`cause.${causeOf(cause)}`);
}

// The text after the last "/" or "\".
function baseName(path) {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// One entry per failed file: from the report's error rows, or, for a summary without rows, from
// its error texts ("path — system text"), whose cause is then unknown.
export function errorEntries(summary) {
  const rows = (summary?.rows ?? []).filter((row) => row.status === 'error');
  if (rows.length > 0) {
    return rows.map((row) => ({
      cause: causeOf(row.cause),
      name: baseName(row.src || row.dst || ''),
      detail: row.detail ?? null,
    }));
  }
  return (summary?.errors ?? []).map((text) => {
    const cut = String(text).lastIndexOf(' \u2014 ');
    return {
      cause: 'other',
      name: baseName(cut < 0 ? String(text) : String(text).slice(0, cut)),
      detail: cut < 0 ? null : String(text).slice(cut + 3),
    };
  });
}

// The entries by cause, each cause once, in the order in which it first occurs, with its count
// and the first few names.
export function groupErrors(entries) {
  const groups = new Map();
  for (const entry of entries) {
    let group = groups.get(entry.cause);
    if (!group) {
      group = { cause: entry.cause, count: 0, names: [] };
      groups.set(entry.cause, group);
    }
    group.count += 1;
    if (group.names.length < NAMES_SHOWN && entry.name) group.names.push(entry.name);
  }
  return [...groups.values()];
}

// "12 files: the library drive is full".
export function groupText(group) {
  const files = t(group.count === 1 ? 'err.file' : 'err.files', { n: group.count });
  return t('err.group', { files, cause: causeText(group.cause) });
}

// "IMG_1.CR3, IMG_2.CR3, IMG_3.CR3 and 9 more".
export function namesText(group) {
  const names = group.names.join(', ');
  const more = group.count - group.names.length;
  if (more === 0) return names;
  return more === 1 ? t('err.moreOne', { names }) : t('err.more', { names, n: more });
}

// The summary's headline: complete only when nothing failed.
export function headline(summary) {
  const errors = errorEntries(summary).length;
  if (summary.cancelled) return t('sum.cancelled');
  if (errors === 0) return t('sum.done');
  const imported = summary.copied + summary.renamed + summary.overwritten;
  // Failed outright only when no photo ended up in the library, whether copied now or before.
  const kept = imported + summary.skipped_identical + summary.skipped_existing + (summary.skipped_imported ?? 0);
  if (kept === 0) return t('sum.failed');
  return t(errors === 1 ? 'sum.doneError' : 'sum.doneErrors', { n: errors });
}

// The block listing the errors by cause, open at first; null when nothing failed.
export function errorBlock(summary) {
  const entries = errorEntries(summary);
  if (entries.length === 0) return null;
  const block = document.createElement('details');
  block.className = 'errors';
  block.open = true;
  const title = document.createElement('summary');
  title.textContent = `${entries.length} ${t('sum.errors')}`;
  const body = document.createElement('ul');
  body.className = 'errors-body';
  for (const group of groupErrors(entries)) {
    const item = document.createElement('li');
    item.dataset.cause = group.cause;
    const words = document.createElement('span');
    words.className = 'error-words';
    words.textContent = groupText(group);
    item.append(words);
    if (group.names.length > 0) {
      const names = document.createElement('span');
      names.className = 'error-names';
      names.textContent = namesText(group);
      item.append(' ', names);
    }
    body.append(item);
  }
  block.append(title, body);
  return block;
}
