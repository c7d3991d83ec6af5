// Dialogs: questions with a text, confirmations, and a folder picker over the index.
import { api } from './api.js';
import { append, button, clear, enc, h, icon } from './dom.js';
import { crumbTrail } from './crumbs.js';
import { baseName, isWithin, parentOf, readOnlyRootOf, rootOf, sameName, state } from './model.js';

export function openModal(content, { onClose, wide } = {}) {
  const backdrop = document.getElementById('modal-backdrop');
  clear(backdrop);
  const modal = h('div', { class: 'modal' + (wide ? ' wide' : ''), role: 'dialog', 'aria-modal': 'true' }, content);
  backdrop.appendChild(modal);
  backdrop.classList.remove('hidden');
  state.modalOpen = true;
  const close = () => {
    backdrop.classList.add('hidden');
    clear(backdrop);
    state.modalOpen = false;
    document.removeEventListener('keydown', onKey);
    if (onClose) onClose();
  };
  const onKey = (event) => {
    if (event.key === 'Escape') close();
  };
  document.addEventListener('keydown', onKey);
  backdrop.onclick = (event) => {
    if (event.target === backdrop) close();
  };
  return { modal, close };
}

export function askText({ title, text, label, value = '', action, check }) {
  return new Promise((resolve) => {
    const input = h('input', { type: 'text', value, spellcheck: false, autocomplete: 'off' });
    const problem = h('div', { class: 'error-text', role: 'alert' });
    let result = null;
    const submit = () => {
      const entered = input.value.trim();
      const message = check ? check(entered) : null;
      if (message) {
        problem.textContent = message;
        return;
      }
      result = entered;
      dialog.close();
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') submit();
    });
    input.addEventListener('input', () => {
      problem.textContent = '';
    });
    const dialog = openModal([
      h('h2', {}, title),
      text ? h('p', {}, text) : null,
      h('label', {}, label),
      input,
      problem,
      h('div', { class: 'actions' },
        button('Cancel', { onclick: () => dialog.close() }),
        button(action, { kind: 'primary', onclick: submit })),
    ], { onClose: () => resolve(result) });
    input.focus();
    const dot = value.lastIndexOf('.');
    input.setSelectionRange(0, dot > 0 ? dot : value.length);
  });
}

export function confirmAction({ title, text, action, danger }) {
  return new Promise((resolve) => {
    let result = false;
    const dialog = openModal([
      h('h2', {}, title),
      h('p', {}, text),
      h('div', { class: 'actions' },
        button('Cancel', { onclick: () => dialog.close() }),
        button(action, { kind: danger ? 'danger filled' : 'primary', onclick: () => { result = true; dialog.close(); } })),
    ], { onClose: () => resolve(result) });
  });
}

export function checkName(name) {
  if (!name) return 'Enter a name.';
  if (name === '.' || name === '..' || /[\\/]/.test(name)) return 'A name cannot contain / or \\, or be . or ..';
  if (name.startsWith('.quillbox')) return 'Names that begin with .quillbox are reserved for Quillbox.';
  return null;
}

// Why `items` (index entries) cannot go to `folder` with a move or a copy, or null when they can.
// `names` are the names in that folder; one that is taken asks later whether to replace or keep both.
function placementProblem(device, items, folder, names, verb) {
  if (!folder) return 'Choose a shared folder first.';
  if (items.some((item) => item.isFolder && isWithin(device, folder, item.path))) return 'A folder can\u2019t go into itself.';
  if (items.some((item) => folder === parentOf(device, item.path))) {
    if (verb === 'move') return items.length === 1 ? 'It is in this folder already.' : 'Some of them are in this folder already.';
    return 'Choose another folder: a copy can\u2019t sit next to the original under the same name.';
  }
  return null;
}

function clashNote(device, items, names) {
  const clashes = items.filter((item) => names.some((name) => sameName(device, name, item.name)));
  if (!clashes.length) return '';
  return clashes.length === 1
    ? 'There is already an item named ' + clashes[0].name + ' here: you can replace it or keep both.'
    : clashes.length + ' of the names are taken here: you can replace those items or keep both.';
}

// A folder picker over the index for moving or copying `items`: gives { folder, names } (the names
// in the chosen folder), or null.
export function pickFolder(device, items, { title, action, verb }) {
  return new Promise((resolve) => {
    const start = parentOf(device, items[0].path);
    let current = rootOf(device, start) ? start : null;
    let currentNames = [];
    let result = null;
    const crumbs = h('div', { class: 'crumbs' });
    const list = h('div', { class: 'list picker-list' });
    const note = h('div', { class: 'muted small picker-note', role: 'status' });
    const chooseButton = button(action, { kind: 'primary', onclick: () => { result = { folder: current, names: currentNames }; dialog.close(); } });

    async function show(path) {
      current = path;
      chooseButton.disabled = true;
      clear(crumbs);
      append(crumbs, crumbTrail(device, path, show));
      clear(list);
      let children;
      if (!path) {
        children = device.roots.map((root) => ({ path: root.path, name: root.path, isFolder: true }));
      } else {
        try {
          const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?parent=' + enc(path));
          children = answer.entries;
        } catch (error) {
          append(list, h('div', { class: 'list-row muted' }, error.message));
          return;
        }
      }
      if (current !== path) return;
      const folders = children.filter((entry) => entry.isFolder);
      currentNames = children.map((entry) => entry.name);
      const readOnly = path ? readOnlyRootOf(device, path) : null;
      const problem = readOnly ? baseName(readOnly) + ' is shared read-only.'
        : placementProblem(device, items, path, currentNames, verb);
      note.textContent = problem || (path ? clashNote(device, items, currentNames) : '');
      chooseButton.disabled = Boolean(problem);
      if (!folders.length) append(list, h('div', { class: 'list-row muted' }, 'No folders here'));
      for (const folder of folders) {
        const blocked = items.some((item) => item.isFolder && isWithin(device, folder.path, item.path));
        append(list, h('a', {
          class: 'list-row' + (blocked ? ' disabled' : ''), href: '#', 'aria-disabled': blocked ? 'true' : null,
          onclick: (event) => { event.preventDefault(); if (!blocked) show(folder.path); },
        }, h('div', { class: 'thumb folder' }, icon('folder')), h('div', { class: 'grow' }, h('div', {}, folder.name))));
      }
    }

    const dialog = openModal([
      h('h2', {}, title),
      h('p', {}, 'Choose the folder on ' + device.name + '.'),
      crumbs,
      list,
      note,
      h('div', { class: 'actions' }, button('Cancel', { onclick: () => dialog.close() }), chooseButton),
    ], { onClose: () => resolve(result) });
    show(current);
  });
}
