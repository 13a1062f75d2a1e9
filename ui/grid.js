// The preview grid: the plan the current settings would give, shown as tiles grouped by
// destination folder, the user's choice of the groups to import, and the line that sums up
// that choice against the room left on the drives.

import { t } from './i18n.js';

// Long side, in CSS pixels, of the largest picture a tile's thumbnail box shows (a 16:9
// video fills its 160 × 90).
const THUMB_BOX = 160;
// A burst of edits (typing a template) asks for one plan, this long after the last edit.
export const REPLAN_DELAY_MS = 300;
// A tile's content (picture, name, time, badges) is built this far around the visible part
// of the grid and dropped beyond it, so that scrolling finds it ready while thousands of
// tiles stay empty shells holding no image.
const NEAR_MARGIN_PX = 400;
// Filled at once when the plan is shown, before the grid's layout can be measured: more
// than a tall window shows.
const FIRST_FILLED = 200;
// A folder's tiles are laid out in blocks of this many whole rows, each a grid of its own:
// filling or emptying a tile then lays out its block again, not the folder's thousands of
// tiles. The blocks are cut again when the number of columns changes.
const BLOCK_ROWS = 12;
// The narrowest a tile's column gets and the space between tiles (as in the stylesheet),
// to guess the columns of a plan before its grid is laid out.
const TILE_MIN_WIDTH = 128;
const TILE_GAP = 8;

const SEP = ' · ';
const RAW_EXTENSIONS = new Set([
  'dng', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'arw', 'srf', 'sr2', 'raf', 'orf', 'rw2', 'rwl', 'pef', 'srw',
  '3fr', 'fff', 'iiq', 'erf', 'mos', 'mrw', 'x3f', 'gpr',
]);
const JPEG_LIKE = new Set(['jpg', 'jpeg', 'heic', 'heif', 'hif']);
const SIDECARS = new Set(['xmp', 'dop', 'thm']);
// The plan's failures the grid says in the page's language.
const PLAN_FAILURES = [['no destination', 'grid.noDestination']];

let invoke = null;
let formatBytes = String;
let onChange = () => {};
let elements = null;
// Remeasures the grid when the box or a folder's list changes size (window, columns, shown).
let resizer = null;

// The plan request counter: an answer is shown only when it is the newest request's.
let latestRequest = 0;
let planTimer = null;
let pendingConfig = null;
// Called once the newest plan asked for is shown (or failed).
let settledWaiters = [];

let plan = null;
// The tiles in the order they are shown, folder after folder; a tile's `index` is its group's
// place in the plan (a folder's groups need not follow each other there).
let tiles = [];
let folders = [];
// The choice per leader, kept across plans while the group's state stays the same.
let choices = new Map();
let anchor = null;
let failure = null;
// The tiles whose content is built.
let filled = new Set();
// Where the folders' tiles lie in the scrolling box, measured once per layout: null until
// measured, or while the grid is not laid out.
let layout = null;
let frameAsked = false;
// Long side of the thumbnails asked for, in device pixels, for the plan shown.
let thumbSize = THUMB_BOX;
// The number of columns the folders' blocks were cut for.
let blockColumns = 0;

const extensionOf = (path) => {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};
const fileNameOf = (path) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
const timeOf = (group) => (group.taken_at ?? '').replace('T', ' ').replace(/\.\d+$/, '');
const bytesOf = (group) => (group.members ?? []).reduce((sum, member) => sum + (Number(member.size) || 0), 0);
// What the import would write into the library for the group, as the plan forecasts it; a
// group already in the library adds nothing.
const copyBytesOf = (group) =>
  Number.isFinite(group.copy_bytes) ? group.copy_bytes : group.state === 'in_library' ? 0 : bytesOf(group);

// The badges a group's members earn: a RAW with its JPEG, a sidecar, a video.
export function badgesOf(group) {
  const extensions = (group.members ?? []).map((member) => extensionOf(member.path ?? member.suffix ?? ''));
  const badges = [];
  if (extensions.some((ext) => RAW_EXTENSIONS.has(ext)) && extensions.some((ext) => JPEG_LIKE.has(ext))) {
    badges.push('pair');
  }
  if (extensions.some((ext) => SIDECARS.has(ext))) badges.push('sidecar');
  if (group.kind === 'Video') badges.push('video');
  return badges;
}

/**
 * The long side of the thumbnails to ask for on a screen of `ratio` device pixels per CSS
 * pixel: the box's 160 px in device pixels, in steps of 32, at most 512.
 */
export function thumbSizeFor(ratio) {
  const pixels = Math.min(512, Math.ceil(THUMB_BOX * (Number(ratio) > 0 ? Number(ratio) : 1)));
  return Math.ceil(pixels / 32) * 32;
}

// A group imported before and deleted from the library since starts unchosen too: the
// user's reject does not come back unless chosen again.
const defaultChoice = (group) => group.state !== 'in_library' && group.state !== 'imported_before';

/**
 * Wires the grid to the page: `invoke` is the bridge's command call, `fmtBytes` formats a byte
 * count and `changed` is called whenever the selection or the shown plan changes.
 */
export function initGrid({ invoke: call, fmtBytes, changed }) {
  invoke = call;
  formatBytes = fmtBytes;
  onChange = changed ?? onChange;
  elements = {
    section: document.getElementById('plan'),
    note: document.getElementById('plan-note'),
    folders: document.getElementById('plan-folders'),
    line: document.getElementById('plan-line'),
    all: document.getElementById('plan-all'),
    none: document.getElementById('plan-none'),
    onlyNew: document.getElementById('plan-only-new'),
  };
  resizer = new ResizeObserver(() => {
    layout = null;
    fillNear();
  });
  resizer.observe(elements.folders);
  elements.folders.addEventListener('scroll', onScroll, { passive: true });
  // Pictures report through the box: a tile's image comes and goes with its content.
  elements.folders.addEventListener('load', onImageLoad, true);
  elements.folders.addEventListener('error', onImageError, true);
  elements.all.addEventListener('click', () => chooseAll(() => true));
  elements.none.addEventListener('click', () => chooseAll(() => false));
  elements.onlyNew.addEventListener('click', () => chooseAll((group) => group.state === 'new'));
  elements.folders.addEventListener('click', onClick);
  elements.folders.addEventListener('keydown', onKey);
}

/**
 * Asks for the plan of `config` after the edit delay (at once with `immediate`); a request made
 * meanwhile replaces it. `sourceChanged` empties the grid at once, as the groups it shows
 * belong to another card. Without a source the grid is hidden.
 */
export function schedulePlan(config, { immediate = false, sourceChanged = false } = {}) {
  clearTimeout(planTimer);
  planTimer = null;
  // A plan in flight for older settings must not be shown when it arrives.
  latestRequest += 1;
  if (!config.source) {
    pendingConfig = null;
    failure = null;
    showPlan(null);
    settle();
    return;
  }
  if (sourceChanged) showPlan(null);
  pendingConfig = JSON.parse(JSON.stringify(config));
  setLoading(true);
  if (immediate) requestPlan();
  else planTimer = setTimeout(requestPlan, REPLAN_DELAY_MS);
}

async function requestPlan() {
  planTimer = null;
  const request = latestRequest;
  const config = pendingConfig;
  let result = null;
  let error = null;
  try {
    result = await invoke('plan_preview', { config });
  } catch (reason) {
    error = reason;
  }
  if (request !== latestRequest) return;
  pendingConfig = null;
  if (error !== null) {
    failure = messageOf(error);
    showPlan(null);
  } else {
    failure = null;
    showPlan(result && Array.isArray(result.groups) ? result : null);
  }
  settle();
}

function settle() {
  const waiters = settledWaiters;
  settledWaiters = [];
  for (const resolve of waiters) resolve();
}

/**
 * Resolves once the plan of the newest settings is shown (at once when it already is); a plan
 * still waiting for its edit delay is asked for now. The import takes its choice from that plan,
 * not from one made for settings changed since.
 */
export function planSettled() {
  if (pendingConfig === null) return Promise.resolve();
  if (planTimer !== null) {
    clearTimeout(planTimer);
    requestPlan();
  }
  return new Promise((resolve) => settledWaiters.push(resolve));
}

function messageOf(error) {
  const message = typeof error === 'string' ? error : (error?.message ?? String(error));
  for (const [fixed, key] of PLAN_FAILURES) if (message === fixed) return t(key);
  return `${t('grid.failed')} : ${message}`;
}

/**
 * The leaders to import, in plan order, as the import's `only` argument; null while no plan
 * with groups is shown (the import then takes every group, as it did before any preview).
 */
export function selectedLeaders() {
  if (!plan || tiles.length === 0) return null;
  return tiles
    .filter((tile) => tile.selected)
    .sort((a, b) => a.index - b.index)
    .map((tile) => tile.group.leader);
}

// True when a plan with groups is shown and none of them is chosen: there is nothing to import.
export function nothingSelected() {
  return plan !== null && tiles.length > 0 && tiles.every((tile) => !tile.selected);
}

// Redraws the grid's own texts after a change of language.
export function relabelGrid() {
  if (!elements) return;
  for (const folder of folders) updateFolderHeader(folder);
  for (const tile of tiles) labelTile(tile);
  renderNote();
  renderLine();
}

function setLoading(on) {
  elements.section.setAttribute('aria-busy', on ? 'true' : 'false');
  elements.section.classList.toggle('loading', on);
  if (on) elements.section.hidden = false;
  renderNote();
}

// ---- Rendering --------------------------------------------------------------------------

function showPlan(next) {
  const focused = document.activeElement?.closest?.('.tile')?.dataset.leader ?? null;
  resizer.disconnect();
  plan = next;
  anchor = null;
  const previous = choices;
  choices = new Map();
  tiles = [];
  folders = [];
  filled = new Set();
  layout = null;
  thumbSize = thumbSizeFor(window.devicePixelRatio);
  elements.folders.replaceChildren();
  const fragment = document.createDocumentFragment();
  const byFolder = new Map();
  (plan?.groups ?? []).forEach((group, index) => {
    const kept = previous.get(group.leader);
    const selected = kept && kept.state === group.state ? kept.selected : defaultChoice(group);
    let folder = byFolder.get(group.folder);
    if (!folder) {
      folder = makeFolder(group.folder ?? '', folders.length);
      byFolder.set(group.folder, folder);
      folders.push(folder);
      fragment.append(folder.element);
    }
    const tile = makeShell(group, index, selected, folder);
    folder.tiles.push(tile);
    choices.set(group.leader, { state: group.state, selected });
  });
  tiles = folders.flatMap((folder) => folder.tiles);
  tiles.forEach((tile, position) => {
    tile.position = position;
    tile.element.dataset.position = String(position);
  });
  elements.folders.append(fragment);
  // The folders' lists are still empty: their width is had without laying out any tile.
  if (folders.length > 0) cutBlocks(blockColumns || guessColumns(folders[0].list));
  for (const folder of folders) updateFolderHeader(folder);
  // Keyboard users keep their place when a newer plan replaces the tiles.
  const current = tiles.find((tile) => tile.group.leader === focused);
  if (current) focusTile(current);
  else if (tiles.length > 0) tiles[0].element.tabIndex = 0;
  if (pendingConfig === null) setLoading(false);
  elements.section.hidden = plan === null && failure === null && pendingConfig === null;
  // The tiles in view are readable as soon as the plan is.
  fillNear();
  resizer.observe(elements.folders);
  for (const folder of folders) resizer.observe(folder.list);
  renderNote();
  renderLine();
  onChange();
}

function makeFolder(path, index) {
  const element = document.createElement('section');
  element.className = 'plan-folder';
  const header = document.createElement('button');
  header.type = 'button';
  header.className = 'folder-toggle';
  header.id = `plan-folder-${index}`;
  header.dataset.folder = path;
  const name = document.createElement('span');
  name.className = 'folder-name';
  const count = document.createElement('span');
  count.className = 'folder-count';
  // The space keeps the name and the count apart when read aloud.
  header.append(name, ' ', count);
  const list = document.createElement('div');
  list.className = 'tiles';
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-multiselectable', 'true');
  list.setAttribute('aria-labelledby', header.id);
  element.append(header, list);
  return { path, element, header, name, count, list, tiles: [] };
}

// The columns the grid of `list` would have at its present width, before any tile is laid
// out; the measured columns correct it once they are.
function guessColumns(list) {
  const width = list.clientWidth;
  return Math.max(1, Math.floor((width + TILE_GAP) / (TILE_MIN_WIDTH + TILE_GAP)));
}

// Puts each folder's tiles, in order, into blocks of BLOCK_ROWS rows of `columns` tiles. The
// blocks are no more than layout for the listbox: its options stay its own. A focused tile
// keeps the focus through the move.
function cutBlocks(columns) {
  blockColumns = columns;
  const focused = tiles.find((tile) => tile.element === document.activeElement);
  const size = BLOCK_ROWS * columns;
  for (const folder of folders) {
    const blocks = [];
    for (let start = 0; start < folder.tiles.length; start += size) {
      const block = document.createElement('div');
      block.className = 'tile-rows';
      block.setAttribute('role', 'none');
      block.append(...folder.tiles.slice(start, start + size).map((tile) => tile.element));
      blocks.push(block);
    }
    folder.list.replaceChildren(...blocks);
  }
  focused?.element.focus({ preventScroll: true });
}

// A tile as a light shell: its attributes, its accessible name and its fixed size. Its
// content is built only while it is near the view.
function makeShell(group, index, selected, folder) {
  const element = document.createElement('div');
  element.className = 'tile';
  element.setAttribute('role', 'option');
  element.tabIndex = -1;
  element.dataset.leader = group.leader;
  element.dataset.state = group.state ?? '';
  element.setAttribute('aria-selected', String(selected));
  const tile = { group, index, selected, folder, element, image: null, badges: null, failed: false };
  labelTile(tile);
  return tile;
}

function fillTile(tile) {
  const { group, element } = tile;
  const thumb = document.createElement('div');
  thumb.className = 'thumb';
  const type = document.createElement('span');
  type.className = 'thumb-type';
  type.textContent = extensionOf(group.leader).toUpperCase();
  const image = document.createElement('img');
  image.alt = '';
  image.decoding = 'async';
  const check = document.createElement('span');
  check.className = 'tick';
  check.setAttribute('aria-hidden', 'true');
  thumb.append(type, image, check);

  const name = document.createElement('div');
  name.className = 'tile-name';
  name.textContent = fileNameOf(group.leader);
  const time = document.createElement('div');
  time.className = 'tile-time';
  time.textContent = timeOf(group);
  const badges = document.createElement('div');
  badges.className = 'badges';
  badges.append(...chipsOf(group));
  element.append(thumb, name, time, badges);
  tile.image = image;
  tile.badges = badges;
  // A group without a picture keeps its placeholder, and is not asked again.
  if (!tile.failed) image.src = `thumbnails/${plan.plan_id}/${tile.index}/${thumbSize}.jpg`;
  filled.add(tile);
}

// Drops a tile's content and its picture: it is a shell again.
function emptyTile(tile) {
  tile.image?.removeAttribute('src');
  tile.element.replaceChildren();
  tile.element.classList.remove('has-thumb');
  tile.image = null;
  tile.badges = null;
  filled.delete(tile);
}

// The tile's accessible name and, when it is filled, its badges and state, with the reason
// on hover, in the current language.
function labelTile(tile) {
  const { group } = tile;
  const words = [fileNameOf(group.leader), timeOf(group), ...badgesOf(group).map((badge) => t(`badge.${badge}`)), t(`state.${group.state}`)];
  tile.element.setAttribute('aria-label', words.filter((word) => word !== '').join(', '));
  tile.element.title = group.leader;
  tile.badges?.replaceChildren(...chipsOf(group));
}

function chipsOf(group) {
  const chips = badgesOf(group).map((badge) => chip(`badge ${badge}`, t(`badge.${badge}`)));
  const state = chip(`state ${group.state ?? ''}`, t(`state.${group.state}`));
  if (group.state === 'in_library' && group.existing) {
    state.title = t('state.existingAt').replace('{path}', () => group.existing);
  } else if (group.state === 'renamed') {
    state.title = `${t(`why.${group.reason}`)} : ${group.stem ?? ''}`;
  }
  return [...chips, state];
}

function chip(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

function updateFolderHeader(folder) {
  const chosen = folder.tiles.filter((tile) => tile.selected).length;
  folder.name.textContent = folder.path === '' ? t('grid.root') : folder.path;
  folder.count.textContent = `${chosen} / ${folder.tiles.length}`;
  folder.header.setAttribute('aria-pressed', chosen === 0 ? 'false' : chosen === folder.tiles.length ? 'true' : 'mixed');
}

function renderNote() {
  if (!elements) return;
  let text = '';
  if (elements.section.getAttribute('aria-busy') === 'true' && tiles.length === 0) text = t('grid.loading');
  else if (failure !== null) text = failure;
  else if (plan !== null && tiles.length === 0) text = t('grid.empty');
  elements.note.textContent = text;
  elements.note.hidden = text === '';
  const buttons = plan === null || tiles.length === 0;
  for (const button of [elements.all, elements.none, elements.onlyNew]) button.disabled = buttons;
}

// "N of M selected · X to copy · Y free on the library drive", and the backup's room; in the
// failure colour, with a plain warning, when the selection does not fit.
function renderLine() {
  const line = elements.line;
  if (plan === null || tiles.length === 0) {
    line.replaceChildren();
    line.hidden = true;
    line.classList.remove('bad');
    return;
  }
  const chosen = tiles.filter((tile) => tile.selected);
  const chosenBytes = chosen.reduce((sum, tile) => sum + bytesOf(tile.group), 0);
  const toCopy = chosen.reduce((sum, tile) => sum + copyBytesOf(tile.group), 0);
  const parts = [
    t('grid.selected').replace('{n}', chosen.length).replace('{m}', tiles.length),
    t('grid.toCopy').replace('{size}', () => formatBytes(toCopy)),
  ];
  const warnings = [];
  const destination = plan.space?.destination;
  if (destination && Number.isFinite(destination.free)) {
    parts.push(t('grid.freeLibrary').replace('{size}', () => formatBytes(destination.free)));
    if (toCopy > destination.free) warnings.push(t('grid.noRoomLibrary'));
  }
  const backup = plan.space?.backup;
  if (backup && Number.isFinite(backup.free)) {
    // The backup also receives groups already in the library when it lacks them, which only
    // the plan knows for all groups: the chosen groups' bytes bound it for a part.
    const backupBytes = Number.isFinite(backup.needed) ? Math.min(backup.needed, chosenBytes) : chosenBytes;
    parts.push(t('grid.freeBackup').replace('{size}', () => formatBytes(backup.free)));
    if (backupBytes > backup.free) warnings.push(t('grid.noRoomBackup'));
  }
  const summaryLine = document.createElement('div');
  summaryLine.textContent = parts.join(SEP);
  line.replaceChildren(summaryLine);
  for (const warning of warnings) {
    const element = document.createElement('div');
    element.className = 'warning';
    element.textContent = warning;
    line.append(element);
  }
  line.classList.toggle('bad', warnings.length > 0);
  line.hidden = false;
}

// ---- What is near the view ---------------------------------------------------------------

// Measures where each folder's tiles start in the scrolling box, the tiles' row step and the
// number of columns; leaves `layout` null while the grid is not laid out (hidden).
function measureLayout() {
  layout = null;
  const box = elements.folders;
  if (folders.length === 0 || box.clientHeight === 0) return;
  const first = folders[0];
  const size = first.tiles[0].element.getBoundingClientRect();
  const style = getComputedStyle(first.tiles[0].element.parentElement);
  const gap = parseFloat(style.rowGap) || 0;
  let columns = style.gridTemplateColumns.split(' ').filter((track) => track.endsWith('px')).length;
  if (columns === 0) columns = Math.floor((first.list.clientWidth + gap) / (size.width + gap));
  if (size.height === 0 || !(columns > 0)) return;
  // Blocks cut for another width would leave part rows inside a folder.
  if (columns !== blockColumns) cutBlocks(columns);
  const origin = box.getBoundingClientRect().top + box.clientTop - box.scrollTop;
  layout = {
    columns,
    step: size.height + gap,
    tops: folders.map((folder) => folder.list.getBoundingClientRect().top - origin),
  };
}

// The tiles within the margin around the visible part of the box, from the measured layout.
function nearTiles() {
  const box = elements.folders;
  const top = box.scrollTop - NEAR_MARGIN_PX;
  const bottom = box.scrollTop + box.clientHeight + NEAR_MARGIN_PX;
  const { columns, step, tops } = layout;
  const near = [];
  folders.forEach((folder, f) => {
    const rows = Math.ceil(folder.tiles.length / columns);
    if (tops[f] > bottom || tops[f] + rows * step < top) return;
    const firstRow = Math.max(0, Math.floor((top - tops[f]) / step));
    const lastRow = Math.min(rows - 1, Math.floor((bottom - tops[f]) / step));
    const end = Math.min(folder.tiles.length, (lastRow + 1) * columns);
    for (let i = firstRow * columns; i < end; i += 1) near.push(folder.tiles[i]);
  });
  return near;
}

// Builds the content of the tiles near the view and drops it from the others.
function fillNear() {
  if (tiles.length === 0) return;
  if (layout === null) measureLayout();
  const near = layout === null ? tiles.slice(0, FIRST_FILLED) : nearTiles();
  const keep = new Set(near);
  for (const tile of filled) if (!keep.has(tile)) emptyTile(tile);
  for (const tile of near) if (!filled.has(tile)) fillTile(tile);
}

function onScroll() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    fillNear();
  });
}

function imageTile(event) {
  const image = event.target;
  if (!(image instanceof HTMLImageElement)) return null;
  const tile = tiles[Number(image.closest('.tile')?.dataset.position)];
  return tile && tile.image === image ? tile : null;
}

function onImageLoad(event) {
  imageTile(event)?.element.classList.add('has-thumb');
}

function onImageError(event) {
  const tile = imageTile(event);
  if (!tile || !tile.image.getAttribute('src')) return;
  tile.failed = true;
  tile.image.removeAttribute('src');
  tile.element.classList.remove('has-thumb');
}

// ---- Choosing ---------------------------------------------------------------------------

function setSelected(tile, selected) {
  if (tile.selected !== selected) tile.element.setAttribute('aria-selected', String(selected));
  tile.selected = selected;
  choices.set(tile.group.leader, { state: tile.group.state, selected });
}

function selectionChanged(changedFolders) {
  for (const folder of changedFolders) updateFolderHeader(folder);
  renderLine();
  onChange();
}

function toggle(tile) {
  setSelected(tile, !tile.selected);
  anchor = tile;
  selectionChanged([tile.folder]);
}

// From the anchor to `tile`, every tile takes the anchor's state.
function selectRange(tile) {
  if (!anchor || !tiles.includes(anchor)) {
    toggle(tile);
    return;
  }
  const [from, to] = [anchor.position, tile.position].sort((a, b) => a - b);
  const touched = new Set();
  for (const each of tiles.slice(from, to + 1)) {
    setSelected(each, anchor.selected);
    touched.add(each.folder);
  }
  selectionChanged(touched);
}

function toggleFolder(folder) {
  const selected = !folder.tiles.every((tile) => tile.selected);
  for (const tile of folder.tiles) setSelected(tile, selected);
  selectionChanged([folder]);
}

function chooseAll(rule) {
  for (const tile of tiles) setSelected(tile, rule(tile.group));
  anchor = null;
  selectionChanged(folders);
}

function focusTile(tile) {
  for (const each of elements.folders.querySelectorAll('.tile[tabindex="0"]')) each.tabIndex = -1;
  tile.element.tabIndex = 0;
  tile.element.focus();
}

function onClick(event) {
  const header = event.target.closest('.folder-toggle');
  if (header) {
    const folder = folders.find((each) => each.header === header);
    if (folder) toggleFolder(folder);
    return;
  }
  const element = event.target.closest('.tile');
  if (!element) return;
  const tile = tiles[Number(element.dataset.position)];
  if (!tile) return;
  focusTile(tile);
  if (event.shiftKey) selectRange(tile);
  else toggle(tile);
}

// How many tiles share the first row of a folder: the step of Up and Down.
function columnsOf(folder) {
  if (layout === null) measureLayout();
  if (layout !== null) return Math.min(layout.columns, folder.tiles.length);
  const top = folder.tiles[0].element.offsetTop;
  return Math.max(1, folder.tiles.filter((tile) => tile.element.offsetTop === top).length);
}

function onKey(event) {
  const element = event.target.closest('.tile');
  if (!element) return;
  const tile = tiles[Number(element.dataset.position)];
  if (!tile) return;
  let next = null;
  switch (event.key) {
    case ' ':
      event.preventDefault();
      if (event.shiftKey) selectRange(tile);
      else toggle(tile);
      return;
    case 'ArrowRight':
      next = tiles[tile.position + 1];
      break;
    case 'ArrowLeft':
      next = tiles[tile.position - 1];
      break;
    case 'ArrowDown':
      next = tiles[Math.min(tiles.length - 1, tile.position + columnsOf(tile.folder))];
      break;
    case 'ArrowUp':
      next = tiles[Math.max(0, tile.position - columnsOf(tile.folder))];
      break;
    case 'Home':
      next = tiles[0];
      break;
    case 'End':
      next = tiles[tiles.length - 1];
      break;
    default:
      return;
  }
  event.preventDefault();
  if (next) focusTile(next);
}
