// Translation module: loads the table of the current language and relabels the page's
// static elements, which name their key in data-i18n, data-i18n-placeholder, data-i18n-title
// or data-i18n-label (the accessible name).

export const SUPPORTED = ['fr', 'en'];

let dict = {};
let current = 'fr';
// Values every text may name, such as the desktop's file manager.
let shared = {};
// Counts setLanguage calls so that a table arriving after a newer switch is not applied.
let generation = 0;

// The web view's preferred language when it is one of ours, French otherwise.
export function detectLanguage() {
  const code = (navigator.language || 'fr').slice(0, 2);
  return SUPPORTED.includes(code) ? code : 'fr';
}

// The text of `key` in the current language; an unknown key shows itself. Each `{name}` of
// the text is replaced by `values[name]` as it stands (never read as a replacement pattern).
// Names left out of `values` are taken from those set by setShared; others stay as they are.
export function t(key, values = {}) {
  const text = Object.hasOwn(dict, key) ? dict[key] : key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    if (Object.hasOwn(values, name)) return String(values[name]);
    if (Object.hasOwn(shared, name)) return String(typeof shared[name] === 'function' ? shared[name]() : shared[name]);
    return whole;
  });
}

// Sets values that every text may name; a function is asked each time (its answer may depend on
// the language). Relabels the page.
export function setShared(values) {
  shared = { ...shared, ...values };
  relabel(document);
}

// The language whose table is applied.
export function currentLanguage() {
  return current;
}

// Loads the table of `code` (French for an unsupported code), relabels the page and
// returns the language applied. A table that cannot be loaded leaves the current one.
export async function setLanguage(code) {
  const lang = SUPPORTED.includes(code) ? code : 'fr';
  const mine = ++generation;
  let table = null;
  try {
    const response = await fetch(`i18n/${lang}.json`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    table = await response.json();
  } catch (error) {
    console.error(`translation table ${lang}:`, error);
  }
  if (mine !== generation) return lang;
  if (table) {
    dict = table;
    current = lang;
  }
  document.documentElement.lang = lang;
  relabel(document);
  return lang;
}

function relabel(root) {
  for (const element of root.querySelectorAll('[data-i18n]')) {
    element.textContent = t(element.dataset.i18n);
  }
  for (const element of root.querySelectorAll('[data-i18n-placeholder]')) {
    element.placeholder = t(element.dataset.i18nPlaceholder);
  }
  for (const element of root.querySelectorAll('[data-i18n-title]')) {
    element.title = t(element.dataset.i18nTitle);
  }
  for (const element of root.querySelectorAll('[data-i18n-label]')) {
    element.setAttribute('aria-label', t(element.dataset.i18nLabel));
  }
}
