// Many items of a folder (or of a search) chosen at once: a click chooses one, Shift-click a range,
// Ctrl- or Cmd-click adds or takes away one, checkboxes do the same on touch screens, and Select all
// takes the whole folder. The bar above the list offers what can be done to them.
import { append, button, clear, h } from './dom.js';
import { deleteItems, moveOrCopy } from './file_actions.js';
import { deviceById, readOnlyRootOf, state } from './model.js';
import { downloadItems } from './transfers.js';

// The items on show that can be chosen: not the shared folders themselves.
function choosable() {
  const listing = state.listing;
  if (!listing || (!listing.path && !listing.search)) return [];
  return listing.entries;
}

export function canSelect() {
  return choosable().length > 0;
}

export function selectedEntries() {
  return choosable().filter((entry) => state.selection.has(entry.path));
}

// Keeps only what is still on show.
export function pruneSelection() {
  const shown = new Set(choosable().map((entry) => entry.path));
  for (const path of [...state.selection]) if (!shown.has(path)) state.selection.delete(path);
  if (state.anchor && !shown.has(state.anchor)) state.anchor = null;
}

export function clearSelection() {
  state.selection.clear();
  state.anchor = null;
  refreshSelection();
}

export function selectAll() {
  for (const entry of choosable()) state.selection.add(entry.path);
  refreshSelection();
}

function range(to, keep) {
  const paths = choosable().map((entry) => entry.path);
  const from = paths.indexOf(state.anchor);
  const end = paths.indexOf(to);
  if (from < 0 || end < 0) return false;
  if (!keep) state.selection.clear();
  for (const path of paths.slice(Math.min(from, end), Math.max(from, end) + 1)) state.selection.add(path);
  return true;
}

function toggle(path) {
  if (state.selection.has(path)) state.selection.delete(path);
  else state.selection.add(path);
  state.anchor = path;
}

// A click on an item that chooses rather than opens: plain (only this one), Shift (a range from the
// last one chosen), Ctrl or Cmd (this one in or out).
export function choose(event, entry) {
  const adding = event.ctrlKey || event.metaKey;
  if (!(event.shiftKey && range(entry.path, adding))) {
    if (adding) {
      toggle(entry.path);
    } else {
      state.selection.clear();
      state.selection.add(entry.path);
      state.anchor = entry.path;
    }
  }
  refreshSelection();
}

// A checkbox: this one in or out; with Shift, the range.
export function check(event, entry) {
  if (!(event.shiftKey && range(entry.path, true))) toggle(entry.path);
  refreshSelection();
}

// Whether a click on an item should choose it: with a modifier, or while others are chosen.
export function clickChooses(event) {
  return event.shiftKey || event.ctrlKey || event.metaKey || state.selection.size > 0;
}

export function checkbox(entry) {
  const box = h('input', { type: 'checkbox', 'aria-label': 'Select ' + entry.name });
  box.checked = state.selection.has(entry.path);
  box.addEventListener('click', (event) => {
    event.stopPropagation();
    event.preventDefault();
    check(event, entry);
  });
  return h('div', { class: 'select-box' }, box);
}

function act(run) {
  const device = deviceById(state.route.deviceId);
  const items = selectedEntries();
  // What is moved or deleted leaves the list, and so the selection, at once.
  if (device && items.length) run(device, items);
}

// Draws the marks of what is chosen and the bar with what can be done to it.
export function refreshSelection() {
  pruneSelection();
  for (const element of document.querySelectorAll('[data-select]')) {
    const on = state.selection.has(element.getAttribute('data-select'));
    element.classList.toggle('selected', on);
    const box = element.querySelector('.select-box input');
    if (box) box.checked = on;
  }
  const content = document.getElementById('files-content');
  if (content) content.classList.toggle('selecting', state.selection.size > 0);
  const bar = document.getElementById('selection-bar');
  if (!bar) return;
  clear(bar);
  const count = state.selection.size;
  bar.classList.toggle('hidden', count === 0);
  if (!count) return;
  const device = deviceById(state.route.deviceId);
  const changeable = device && device.state !== 'revoked';
  // A read-only folder may still be copied out of; moving and deleting would be refused.
  const writable = changeable && !(state.route.path && readOnlyRootOf(device, state.route.path));
  const all = choosable().length;
  append(bar,
    button(null, { kind: 'ghost icon-only', iconName: 'close', title: 'Clear the selection', onclick: clearSelection }),
    h('span', { class: 'selection-count', role: 'status' }, count + ' selected'),
    count < all ? button('Select all', { kind: 'ghost', onclick: selectAll }) : null,
    h('div', { class: 'selection-actions' },
      button('Download', { kind: 'collapse', iconName: 'download', onclick: () => act(downloadItems) }),
      writable ? button('Move to\u2026', { kind: 'collapse', iconName: 'move', onclick: () => act((d, items) => moveOrCopy(d, items, 'move')) }) : null,
      changeable ? button('Copy to\u2026', { kind: 'collapse', iconName: 'copy', onclick: () => act((d, items) => moveOrCopy(d, items, 'copy')) }) : null,
      writable ? button('Delete', { kind: 'collapse danger', iconName: 'delete', onclick: () => act(deleteItems) }) : null));
  for (const element of bar.querySelectorAll('button')) {
    if (!element.getAttribute('aria-label')) element.setAttribute('aria-label', element.textContent || element.title);
  }
}

document.addEventListener('keydown', (event) => {
  if (state.route.view !== 'files' || state.modalOpen) return;
  const typing = event.target instanceof HTMLElement && event.target.closest('input, textarea, select');
  if (typing) return;
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a' && canSelect()) {
    event.preventDefault();
    selectAll();
  } else if (event.key === 'Escape' && state.selection.size) {
    clearSelection();
  } else if (event.key === 'Delete' && state.selection.size && document.querySelector('#selection-bar .danger')) {
    act(deleteItems); // only where the bar offers Delete
  }
});
