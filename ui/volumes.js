// The cards and drives offered at the top of the page: each mounted volume that holds photos,
// with its name, photo and video count and size; one click makes it the source. When the
// volume that is the source goes away, the page says so.

import { fmtBytes } from './format.js';
import { t } from './i18n.js';

let volumes = [];
let elements = null;
let choose = () => {};
let source = () => null;
// The name of the source's volume that went away, until another source is chosen or it returns.
let removed = null;

// Whether `path` is the volume's mount point or lies below it.
export function onVolume(path, mount) {
  if (!path || !mount) return false;
  const root = mount.endsWith('/') ? mount : `${mount}/`;
  return path === mount || path.startsWith(root);
}

/**
 * Wires the offer: `choose(path)` makes a volume the source, `source()` reads the current one.
 */
export function initVolumes({ choose: onChoose, source: currentSource }) {
  choose = onChoose;
  source = currentSource;
  elements = {
    section: document.getElementById('volumes'),
    list: document.getElementById('volume-list'),
    note: document.getElementById('volume-note'),
  };
  elements.list.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-volume]');
    if (!button) return;
    removed = null;
    choose(button.dataset.volume);
    render();
  });
}

// The volumes offered now, as the shell lists them.
export function offeredVolumes() {
  return volumes;
}

// Takes the shell's new list; says so when the source's volume is no longer in it.
export function setVolumes(list) {
  const next = Array.isArray(list) ? list.filter((volume) => volume && typeof volume.path === 'string') : [];
  const current = source();
  const gone = volumes.find((volume) => onVolume(current, volume.path) && !next.some((other) => other.path === volume.path));
  if (gone) removed = gone.name || gone.path;
  if (next.some((volume) => onVolume(current, volume.path))) removed = null;
  volumes = next;
  render();
}

// A source chosen some other way ends the note about the removed one.
export function sourceChanged() {
  removed = null;
  render();
}

function countsText(volume) {
  const parts = [
    t(volume.photos === 1 ? 'vol.photo' : 'vol.photos', { n: volume.photos ?? 0 }),
    t(volume.videos === 1 ? 'vol.video' : 'vol.videos', { n: volume.videos ?? 0 }),
  ];
  if (Number.isFinite(volume.bytes)) parts.push(fmtBytes(volume.bytes));
  return parts.join(' \u00b7 ');
}

// Redraws the offer in the current language.
export function render() {
  if (!elements) return;
  const current = source();
  elements.list.replaceChildren(
    ...volumes.map((volume) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'volume';
      button.dataset.volume = volume.path;
      const chosen = onVolume(current, volume.path);
      button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
      const name = document.createElement('span');
      name.className = 'volume-name';
      name.textContent = volume.name || volume.path;
      const counts = document.createElement('span');
      counts.className = 'volume-counts';
      counts.textContent = countsText(volume);
      const action = document.createElement('span');
      action.className = 'volume-action';
      action.textContent = t(chosen ? 'vol.isSource' : 'vol.use');
      button.append(name, counts, action);
      button.title = volume.path;
      item.append(button);
      return item;
    }),
  );
  elements.list.hidden = volumes.length === 0;
  // The note stays in the page, empty when there is nothing to say, so that screen readers
  // announce it the moment it is filled.
  elements.note.textContent = removed === null ? '' : t('vol.removed', { name: removed });
}
