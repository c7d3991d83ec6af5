// Pellomar dashboard of the development server. It speaks only to the server's admin API, and it
// writes every text that comes from a device (names, paths, messages) as text, never as markup.
'use strict';

// ---------------------------------------------------------------------------------------------
// Small helpers

const ICONS = {
  folder: 'M10 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z',
  file: 'M14 2H6c-1.1 0-2 .9-2 2v16c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V8l-6-6zm2 16H8v-2h8v2zm0-4H8v-2h8v2zm-3-5V3.5L18.5 9H13z',
  image: 'M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 12l4.5 6H5l3.5-4.5z',
  computer: 'M20 18c1.1 0 1.99-.9 1.99-2L22 6c0-1.1-.9-2-2-2H4c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2H0v2h24v-2h-4zM4 6h16v10H4V6z',
  drive: 'M2 20h20v-4H2v4zm2-3h2v2H4v-2zM2 4v4h20V4H2zm4 3H4V5h2v2zm-4 7h20v-4H2v4zm2-3h2v2H4v-2z',
  upload: 'M9 16h6v-6h4l-7-7-7 7h4zm-4 2h14v2H5z',
  download: 'M19 9h-4V3H9v6H5l7 7 7-7zM5 18v2h14v-2H5z',
  newFolder: 'M20 6h-8l-2-2H4c-1.11 0-1.99.89-1.99 2L2 18c0 1.11.89 2 2 2h16c1.11 0 2-.89 2-2V8c0-1.11-.89-2-2-2zm-1 8h-3v3h-2v-3h-3v-2h3V9h2v3h3v2z',
  refresh: 'M17.65 6.35A7.958 7.958 0 0 0 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08A5.99 5.99 0 0 1 12 18c-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z',
  delete: 'M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z',
  edit: 'M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a.996.996 0 0 0 0-1.41l-2.34-2.34a.996.996 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z',
  copy: 'M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 16H8V7h11v14z',
  move: 'M20 6h-8l-2-2H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2zm-6 12v-3h-4v-4h4V8l5 5-5 5z',
  restore: 'M19 4h-3.5l-1-1h-5l-1 1H5v2h14zM6 7v12c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6zm8 7v4h-4v-4H8l4-4 4 4h-2z',
  more: 'M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z',
  check: 'M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm-2 15-5-5 1.41-1.41L10 14.17l7.59-7.59L19 8l-9 9z',
  error: 'M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm1 15h-2v-2h2v2zm0-4h-2V7h2v6z',
  schedule: 'M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z',
  close: 'M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z',
  add: 'M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z',
  search: 'M15.5 14h-.79l-.28-.27A6.471 6.471 0 0 0 16 9.5 6.5 6.5 0 1 0 9.5 16c1.61 0 3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 9.5 5 14 7.01 14 9.5 11.99 14 9.5 14z',
  grid: 'M3 3v8h8V3H3zm6 6H5V5h4v4zm-6 4v8h8v-8H3zm6 6H5v-4h4v4zm4-16v8h8V3h-8zm6 6h-4V5h4v4zm-6 4v8h8v-8h-8zm6 6h-4v-4h4v4z',
  list: 'M3 14h4v-4H3v4zm0 5h4v-4H3v4zM3 9h4V5H3v4zm5 5h13v-4H8v4zm0 5h13v-4H8v4zM8 5v4h13V5H8z',
  sweep: 'M15 16h4v2h-4zm0-8h7v2h-7zm0 4h6v2h-6zM3 18c0 1.1.9 2 2 2h6c1.1 0 2-.9 2-2V8H3v10zM14 5h-3l-1-1H6L5 5H2v2h12z',
  chart: 'M19 3H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zM9 17H7v-7h2v7zm4 0h-2V7h2v10zm4 0h-2v-4h2v4z',
  cloudOff: 'M19.35 10.04A7.49 7.49 0 0 0 12 4c-1.48 0-2.85.43-4.01 1.17l1.46 1.46a5.497 5.497 0 0 1 8.05 4.87v.5H19c1.66 0 3 1.34 3 3 0 1.13-.64 2.11-1.56 2.62l1.45 1.45C23.16 18.16 24 16.68 24 15c0-2.64-2.05-4.78-4.65-4.96zM3 5.27l2.75 2.74C2.56 8.15 0 10.77 0 14c0 3.31 2.69 6 6 6h11.73l2 2L21 20.73 4.27 4 3 5.27zM7.73 10l8 8H6c-2.21 0-4-1.79-4-4s1.79-4 4-4h1.73z',
  link: 'M3.9 12c0-1.71 1.39-3.1 3.1-3.1h4V7H7c-2.76 0-5 2.24-5 5s2.24 5 5 5h4v-1.9H7c-1.71 0-3.1-1.39-3.1-3.1zM8 13h8v-2H8v2zm9-6h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1s-1.39 3.1-3.1 3.1h-4V17h4c2.76 0 5-2.24 5-5s-2.24-5-5-5z',
  chevron: 'M10 6 8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z',
  home: 'M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z',
};

const SVG_NS = 'http://www.w3.org/2000/svg';

function icon(name, extraClass) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon' + (extraClass ? ' ' + extraClass : ''));
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', ICONS[name] || ICONS.file);
  svg.appendChild(path);
  return svg;
}

// Builds an element. Strings among the children become text nodes; props set properties, except
// "class", "on*" handlers and "data-*"/"aria-*" attributes.
function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') element.className = value;
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role' || key === 'for') element.setAttribute(key, value);
    else element[key] = value;
  }
  append(element, ...children);
  return element;
}

function append(element, ...children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    element.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

function clear(element) {
  while (element.firstChild) element.removeChild(element.firstChild);
  return element;
}

function button(label, { kind = '', iconName, onclick, title, disabled } = {}) {
  return h('button', { class: 'button ' + kind, type: 'button', onclick, title, disabled },
    iconName ? icon(iconName) : null, label || null);
}

function formatBytes(bytes) {
  if (typeof bytes !== 'number' || !isFinite(bytes)) return '';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return (unit === 0 ? String(value) : value.toFixed(value < 10 ? 1 : 0)) + ' ' + units[unit];
}

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function formatDate(iso) {
  if (!iso) return '';
  const date = new Date(iso);
  return isNaN(date) ? '' : dateFormat.format(date);
}

function timeAgo(iso) {
  if (!iso) return 'never';
  const seconds = Math.max(0, Math.round((Date.now() - new Date(iso).getTime()) / 1000));
  if (seconds < 10) return 'just now';
  if (seconds < 60) return seconds + ' s ago';
  if (seconds < 3600) return Math.round(seconds / 60) + ' min ago';
  if (seconds < 86400) return Math.round(seconds / 3600) + ' h ago';
  return formatDate(iso);
}

function quoted(text) {
  return '\u201c' + text + '\u201d';
}

const enc = encodeURIComponent;

// ---------------------------------------------------------------------------------------------
// The admin API

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    setServerReachable(false);
    throw new Error("Can't reach the development server.");
  }
  setServerReachable(true);
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (error) {
    data = null;
  }
  if (!response.ok) {
    throw new Error(data && typeof data.error === 'string' ? data.error : 'The server answered with error ' + response.status + '.');
  }
  return data;
}

function setServerReachable(reachable) {
  const banner = document.getElementById('offline-banner');
  if (reachable === !banner.classList.contains('hidden')) {
    clear(banner);
    if (!reachable) append(banner, [icon('cloudOff'), "Can't reach the development server. This page reconnects by itself."]);
    banner.classList.toggle('hidden', reachable);
  }
}

// ---------------------------------------------------------------------------------------------
// State

const state = {
  server: null,
  devices: [],
  route: { view: 'overview' },
  listing: null,      // { key, entries } of the folder shown
  search: '',
  layout: localStorage.getItem('pellomar.layout') === 'grid' ? 'grid' : 'list',
  thumbs: new Map(),  // path|modifiedAt -> data URL, or null when the file has no preview
  thumbsPending: new Set(),
  diagnostics: new Map(), // deviceId -> { result, at }
  openMenu: null,
  modalOpen: false,
};

const FINISHED = ['succeeded', 'failed', 'canceled'];

function deviceById(id) {
  return state.devices.find((device) => device.id === id) || null;
}

function separatorOf(device) {
  return device && device.platform === 'windows' ? '\\' : '/';
}

function joinPath(device, folder, name) {
  const sep = separatorOf(device);
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

function baseName(path) {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut < 0 ? path : trimmed.slice(cut + 1) || path;
}

function parentOf(device, path) {
  const sep = separatorOf(device);
  const cut = path.lastIndexOf(sep);
  if (cut <= 0) return sep === '/' ? '/' : path;
  return path.slice(0, cut) + (path.slice(0, cut).endsWith(':') ? sep : '');
}

// The shared root that holds the path, the longest one that matches.
function rootOf(device, path) {
  const sep = separatorOf(device);
  let best = null;
  for (const root of device.roots.map((r) => r.path)) {
    const prefix = root.endsWith(sep) ? root : root + sep;
    if ((path === root || path.startsWith(prefix)) && (!best || root.length > best.length)) best = root;
  }
  return best;
}

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'heic', 'heif'];

function isImage(entry) {
  if (entry.isFolder) return false;
  if (typeof entry.mimeType === 'string' && entry.mimeType.startsWith('image/')) return true;
  const dot = entry.name.lastIndexOf('.');
  return dot > 0 && IMAGE_EXTENSIONS.includes(entry.name.slice(dot + 1).toLowerCase());
}

const deletedKey = 'pellomar.recentlyDeleted';

function recentlyDeleted() {
  try {
    const list = JSON.parse(sessionStorage.getItem(deletedKey) || '[]');
    return Array.isArray(list) ? list : [];
  } catch (error) {
    return [];
  }
}

function saveRecentlyDeleted(list) {
  sessionStorage.setItem(deletedKey, JSON.stringify(list));
}

// ---------------------------------------------------------------------------------------------
// Toasts

function toast(options) {
  const root = document.getElementById('toasts');
  const element = h('div', { class: 'toast', role: 'status' });
  let timer = null;
  const handle = {
    options: {},
    update(changes) {
      Object.assign(handle.options, changes);
      const o = handle.options;
      element.className = 'toast ' + (o.kind || '');
      clear(element);
      let lead = null;
      if (o.spinner) lead = h('div', { class: 'spinner' });
      else if (o.kind === 'good') lead = icon('check', 'good-icon');
      else if (o.kind === 'bad') lead = icon('error', 'bad-icon');
      else if (o.kind === 'warn') lead = icon('schedule', 'warn-icon');
      const body = h('div', { class: 'body' },
        h('div', { class: 'title' }, o.title || ''),
        o.detail ? h('div', { class: 'detail' }, o.detail) : null,
        typeof o.progress === 'number'
          ? h('div', { class: 'progress' }, h('span', { style: 'width:' + Math.round(o.progress * 100) + '%' }))
          : null,
        o.actions && o.actions.length
          ? h('div', { class: 'toolbar', style: 'margin:8px 0 0' },
            o.actions.map((action) => button(action.label, { kind: 'ghost', onclick: () => action.run(handle) })))
          : null);
      append(element, [lead, body, h('button', {
        class: 'button ghost icon-only', type: 'button', title: 'Dismiss', 'aria-label': 'Dismiss',
        onclick: () => handle.close(),
      }, icon('close'))]);
      clearTimeout(timer);
      if (o.timeout) timer = setTimeout(() => handle.close(), o.timeout);
      return handle;
    },
    close() {
      clearTimeout(timer);
      element.remove();
    },
  };
  root.appendChild(element);
  return handle.update(options);
}

function toastError(title, error) {
  toast({ title, detail: error instanceof Error ? error.message : String(error), kind: 'bad', timeout: 12000 });
}

// ---------------------------------------------------------------------------------------------
// Commands: queue one for a device, follow it to its end, and tell the user how it went.

// A browser opens only a few connections to one server, so only two followers at a time hold a
// request open on the server; the others look again every second.
const MAX_HELD_WAITS = 2;
let heldWaits = 0;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function followCommand(command, onChange) {
  let current = command;
  while (!FINISHED.includes(current.state)) {
    if (onChange) onChange(current);
    if (heldWaits < MAX_HELD_WAITS) {
      heldWaits += 1;
      try {
        current = await api('GET', '/api/admin/commands/' + enc(current.id) + '?wait=20');
      } finally {
        heldWaits -= 1;
      }
    } else {
      await sleep(1000);
      current = await api('GET', '/api/admin/commands/' + enc(current.id));
    }
  }
  return current;
}

function waitingText(device, command) {
  if (command.state === 'deferred') return command.error || 'Waiting to run';
  if (command.state === 'queued') {
    const live = deviceById(device.id) || device;
    return live.state === 'online' ? 'Queued on ' + live.name : 'Waiting for ' + live.name + ' to come online';
  }
  return 'Running on ' + device.name;
}

// Runs a command with a toast: `texts` holds working, done (a function of the result) and failed.
async function runCommand(device, type, payload, texts) {
  const note = texts.quiet ? null : toast({ title: texts.working, detail: 'Sending to ' + device.name, spinner: true });
  try {
    const queued = await api('POST', '/api/admin/devices/' + enc(device.id) + '/commands', { type, payload });
    const finished = await followCommand(queued, (command) => {
      if (!note) return;
      const cancelable = command.state === 'queued' || command.state === 'deferred';
      note.update({
        detail: waitingText(device, command),
        kind: command.state === 'deferred' ? 'warn' : '',
        spinner: command.state !== 'deferred',
        actions: cancelable ? [{ label: 'Cancel', run: () => cancelCommand(command.id) }] : [],
      });
    });
    if (finished.state !== 'succeeded') {
      throw new Error(finished.error || (finished.state === 'canceled' ? 'Canceled.' : 'The command failed.'));
    }
    if (note) {
      note.update({ title: texts.done(finished.result || {}), detail: '', kind: 'good', spinner: false,
        actions: texts.undo ? [{ label: 'Undo', run: (handle) => { handle.close(); texts.undo(finished.result || {}); } }] : [],
        timeout: texts.undo ? 9000 : 4500 });
    }
    scheduleRefresh();
    return finished.result || {};
  } catch (error) {
    if (note) {
      note.update({ title: texts.failed, detail: error.message, kind: 'bad', spinner: false, actions: [], timeout: 15000 });
    } else {
      toastError(texts.failed, error);
    }
    scheduleRefresh();
    throw error;
  }
}

async function cancelCommand(commandId) {
  try {
    await api('POST', '/api/admin/commands/' + enc(commandId) + '/cancel');
  } catch (error) {
    toastError("Couldn't cancel", error);
  }
}

function quietly(promise) {
  promise.catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Dialogs

function openModal(content, { onClose } = {}) {
  const backdrop = document.getElementById('modal-backdrop');
  clear(backdrop);
  const modal = h('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true' }, content);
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

function askText({ title, text, label, value = '', action, check }) {
  return new Promise((resolve) => {
    const input = h('input', { type: 'text', value, spellcheck: false, autocomplete: 'off' });
    const problem = h('div', { class: 'error-text' });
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

function confirmAction({ title, text, action, danger }) {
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

function checkName(name) {
  if (!name) return 'Enter a name.';
  if (name === '.' || name === '..' || /[\\/]/.test(name)) return 'A name cannot contain / or \\, or be . or ..';
  if (name.startsWith('.quillbox')) return 'Names that begin with .quillbox are reserved for Quillbox.';
  return null;
}

// A folder picker over the index: gives the chosen folder, or null.
function pickFolder(device, { title, action, start }) {
  return new Promise((resolve) => {
    let current = start && rootOf(device, start) ? start : null;
    let result = null;
    const crumbs = h('div', { class: 'crumbs' });
    const list = h('div', { class: 'list', style: 'max-height:280px;overflow-y:auto' });
    const chooseButton = button(action, { kind: 'primary', onclick: () => { result = current; dialog.close(); } });

    async function show(path) {
      current = path;
      chooseButton.disabled = !path;
      clear(crumbs);
      append(crumbs, crumbTrail(device, path, show));
      clear(list);
      let folders;
      if (!path) {
        folders = device.roots.map((root) => ({ path: root.path, name: root.path, isFolder: true }));
      } else {
        try {
          const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?parent=' + enc(path));
          folders = answer.entries.filter((entry) => entry.isFolder);
        } catch (error) {
          append(list, h('div', { class: 'list-row muted' }, error.message));
          return;
        }
      }
      if (!folders.length) append(list, h('div', { class: 'list-row muted' }, 'No folders here'));
      for (const folder of folders) {
        append(list, h('a', { class: 'list-row', href: '#', onclick: (event) => { event.preventDefault(); show(folder.path); } },
          h('div', { class: 'thumb folder' }, icon('folder')), h('div', { class: 'grow' }, h('div', {}, folder.name))));
      }
    }

    const dialog = openModal([
      h('h2', {}, title),
      h('p', {}, 'Choose the folder on ' + device.name + '.'),
      crumbs,
      list,
      h('div', { class: 'actions' }, button('Cancel', { onclick: () => dialog.close() }), chooseButton),
    ], { onClose: () => resolve(result) });
    show(current);
  });
}

// ---------------------------------------------------------------------------------------------
// Connecting a computer: a new pairing code, and the Quillbox window's bridge when it is there.

function insideQuillbox() {
  return typeof window.QuillboxApp === 'object' && window.QuillboxApp !== null &&
    typeof window.QuillboxApp.postMessage === 'function';
}

let bridgeListener = null;

window.addEventListener('quillbox-app', (event) => {
  const detail = event.detail;
  if (bridgeListener && detail && typeof detail === 'object') bridgeListener(detail);
});

async function openConnect() {
  const known = new Set(state.devices.map((device) => device.id + '@' + device.pairedAt));
  const body = h('div', {});
  let countdown = null;
  const dialog = openModal(body, {
    onClose: () => {
      clearInterval(countdown);
      bridgeListener = null;
      connectWatcher = null;
    },
  });

  const showSuccess = (title, text, device) => {
    clearInterval(countdown);
    clear(body);
    append(body, h('div', { class: 'success-state' },
      icon('check', 'big'),
      h('h2', {}, title),
      h('p', {}, text),
      h('div', { class: 'actions', style: 'justify-content:center' },
        device ? button('Browse its files', { kind: 'primary', onclick: () => { dialog.close(); location.hash = '#/devices/' + enc(device.id) + '/files'; } }) : null,
        button('Done', { onclick: () => dialog.close() }))));
  };

  connectWatcher = () => {
    const fresh = state.devices.find((device) => !known.has(device.id + '@' + device.pairedAt) && device.state !== 'revoked');
    if (fresh) showSuccess(fresh.name + ' is connected', 'Now choose in Quillbox which folders Pellomar may see.', fresh);
  };

  const load = async () => {
    clearInterval(countdown);
    clear(body);
    append(body, h('h2', {}, 'Connect this computer'), h('div', { class: 'spinner', style: 'margin:24px auto' }));
    let issued;
    try {
      issued = await api('POST', '/api/admin/pairing-codes');
    } catch (error) {
      clear(body);
      append(body, h('h2', {}, 'Connect this computer'), h('p', { class: 'error-text' }, error.message),
        h('div', { class: 'actions' }, button('Close', { onclick: () => dialog.close() }), button('Try again', { kind: 'primary', onclick: load })));
      return;
    }
    const expires = new Date(issued.expiresAt).getTime();
    const timer = h('span', {});
    const status = h('div', { class: 'error-text' });
    const tick = () => {
      const left = Math.max(0, Math.round((expires - Date.now()) / 1000));
      timer.textContent = left > 0 ? 'Expires in ' + Math.floor(left / 60) + ':' + String(left % 60).padStart(2, '0') : 'This code has expired.';
      if (left === 0) clearInterval(countdown);
    };
    countdown = setInterval(tick, 1000);
    tick();

    const connectHere = insideQuillbox()
      ? button('Connect this computer', {
        kind: 'primary', iconName: 'link',
        onclick: (event) => {
          const trigger = event.currentTarget;
          trigger.disabled = true;
          status.className = 'muted';
          status.textContent = 'Connecting\u2026';
          bridgeListener = (detail) => {
            if (detail.type === 'paired') {
              showSuccess('This computer is connected', 'Quillbox will now ask which folders Pellomar may see.', null);
            } else if (detail.type === 'pairFailed') {
              trigger.disabled = false;
              status.className = 'error-text';
              status.textContent = typeof detail.message === 'string' ? detail.message : 'Pairing failed.';
            }
          };
          window.QuillboxApp.postMessage({ type: 'pair', code: issued.code });
        },
      })
      : null;

    clear(body);
    append(body,
      h('h2', {}, 'Connect this computer'),
      h('p', {}, 'This code links a computer to ' + (state.server ? state.server.workspaceName : 'your workspace') + '. It works once.'),
      h('div', { class: 'code', 'aria-label': 'Pairing code' }, issued.code),
      h('div', { class: 'muted small', style: 'text-align:center' }, timer),
      insideQuillbox()
        ? h('p', { style: 'margin-top:14px' }, 'You are in the Quillbox window: connect this computer with one click.')
        : h('ol', { class: 'steps' },
          h('li', {}, 'Open Quillbox on the computer and choose Pair.'),
          h('li', {}, 'Enter the code above.'),
          h('li', {}, 'Without a screen, run ', h('code', {}, 'quillbox_cli pair ' + issued.code), '.')),
      status,
      h('div', { class: 'actions' },
        button('New code', { onclick: load }),
        connectHere || button('Done', { kind: 'primary', onclick: () => dialog.close() })));
  };
  load();
}

let connectWatcher = null;

// ---------------------------------------------------------------------------------------------
// Devices

function deviceStatusChip(device) {
  if (device.state === 'online') return h('span', { class: 'chip good' }, h('span', { class: 'dot online' }), 'Online');
  if (device.state === 'revoked') return h('span', { class: 'chip bad' }, 'Disconnected');
  return h('span', { class: 'chip' }, h('span', { class: 'dot offline' }), 'Offline');
}

function platformName(device) {
  const names = { linux: 'Linux', windows: 'Windows', android: 'Android', macos: 'macOS' };
  return names[device.platform] || device.platform;
}

function spaceMeter(device) {
  if (!device.totalBytes) return h('div', { class: 'muted small' }, 'Free space not reported yet');
  const used = Math.min(1, Math.max(0, 1 - device.freeBytes / device.totalBytes));
  return [
    h('div', { class: 'meter' + (used > 0.9 ? ' full' : '') }, h('span', { style: 'width:' + Math.round(used * 100) + '%' })),
    h('div', { class: 'muted small' }, formatBytes(device.freeBytes) + ' free of ' + formatBytes(device.totalBytes)),
  ];
}

function renderNav() {
  const nav = clear(document.getElementById('device-nav'));
  if (!state.devices.length) {
    append(nav, h('div', { class: 'nav-empty' }, 'No devices yet.'));
    return;
  }
  for (const device of state.devices) {
    const active = state.route.deviceId === device.id;
    append(nav, h('a', { class: 'nav-device' + (active ? ' active' : ''), href: '#/devices/' + enc(device.id) + '/files' },
      h('span', { class: 'dot ' + device.state }),
      h('div', { style: 'min-width:0' },
        h('div', { class: 'name' }, device.name),
        h('div', { class: 'sub' }, device.state === 'online' ? platformName(device) + ' \u00b7 online' : 'Last seen ' + timeAgo(device.lastSeenAt)))));
  }
}

function renderOverview(main) {
  append(main, h('div', { class: 'page-head' },
    h('div', {}, h('h1', {}, 'Devices'), h('div', { class: 'muted' }, 'Computers connected to ' + (state.server ? state.server.workspaceName : 'this workspace')))));
  if (!state.devices.length) {
    append(main, h('div', { class: 'empty' },
      icon('computer', 'big'),
      h('h2', {}, 'Connect your first computer'),
      h('p', {}, 'Pellomar reaches the files of your own computers. Install Quillbox on a computer, then connect it with a pairing code.'),
      button('Connect this computer', { kind: 'primary', iconName: 'link', onclick: openConnect })));
    return;
  }
  const cards = h('div', { class: 'cards' });
  for (const device of state.devices) {
    append(cards, h('div', { class: 'card link', onclick: () => { location.hash = '#/devices/' + enc(device.id) + '/files'; } },
      h('div', { class: 'card-head' },
        h('div', { class: 'device-icon' }, icon('computer')),
        h('div', { style: 'flex:1;min-width:0' }, h('h2', {}, device.name),
          h('div', { class: 'muted small' }, platformName(device) + ' \u00b7 Quillbox ' + device.agentVersion)),
        deviceStatusChip(device)),
      spaceMeter(device),
      h('ul', { class: 'root-list' }, device.roots.length
        ? device.roots.map((root) => h('li', {},
          h('span', { class: root.available ? 'chip good' : 'chip warn' }, root.available ? 'Shared' : 'Unplugged'),
          h('span', { class: 'path mono small' }, root.path)))
        : h('li', { class: 'muted small' }, 'No shared folders yet')),
      h('div', { class: 'muted small', style: 'margin-top:12px' },
        'Last seen ' + timeAgo(device.lastSeenAt) + (device.pendingCommands ? ' \u00b7 ' + device.pendingCommands + ' waiting' : ''))));
  }
  append(main, cards);
}

function deviceHeader(main, device, tab) {
  append(main, h('div', { class: 'page-head' },
    h('div', { class: 'device-icon' }, icon('computer')),
    h('div', { style: 'flex:1;min-width:0' },
      h('h1', {}, device.name),
      h('div', { class: 'muted' }, [platformName(device), 'Quillbox ' + device.agentVersion,
        device.totalBytes ? formatBytes(device.freeBytes) + ' free' : null].filter(Boolean).join(' \u00b7 '))),
    deviceStatusChip(device)));
  const tabLink = (name, label) => h('a', { class: 'tab' + (tab === name ? ' active' : ''), href: '#/devices/' + enc(device.id) + '/' + name }, label);
  append(main, h('div', { class: 'tabs' }, tabLink('files', 'Files'), tabLink('activity', 'Activity'), tabLink('diagnostics', 'Diagnostics')));
}

// ---------------------------------------------------------------------------------------------
// Files

function crumbTrail(device, path, go) {
  const items = [];
  const link = (label, target, iconName) => h('a', { href: '#', onclick: (event) => { event.preventDefault(); go(target); } },
    iconName ? icon(iconName) : null, label);
  const sep = () => h('span', { class: 'sep' }, icon('chevron'));
  if (!path) {
    items.push(h('span', { class: 'current' }, 'Shared folders'));
    return items;
  }
  items.push(link('Shared folders', null));
  const root = rootOf(device, path);
  if (!root) {
    items.push(sep(), h('span', { class: 'current' }, path));
    return items;
  }
  const s = separatorOf(device);
  const rest = path.slice(root.length).split(s).filter(Boolean);
  let current = root;
  items.push(sep(), rest.length ? link(root, root) : h('span', { class: 'current' }, root));
  rest.forEach((part, index) => {
    current = joinPath(device, current, part);
    items.push(sep(), index === rest.length - 1 ? h('span', { class: 'current' }, part) : link(part, current));
  });
  return items;
}

function filesHref(device, path) {
  return '#/devices/' + enc(device.id) + '/files' + (path ? '/' + enc(path) : '');
}

async function loadListing(device, path) {
  if (state.search) {
    const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?search=' + enc(state.search));
    return answer.entries;
  }
  if (!path) {
    const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?roots=1');
    const indexed = new Map(answer.entries.map((entry) => [entry.path, entry]));
    const roots = device.roots.map((root) => Object.assign({ path: root.path, name: root.path, isFolder: true, sizeBytes: 0 },
      indexed.get(root.path) || {}, { name: root.path, available: root.available }));
    for (const entry of answer.entries) {
      if (!device.roots.some((root) => root.path === entry.path)) roots.push(Object.assign({}, entry, { name: entry.path }));
    }
    return roots;
  }
  const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?parent=' + enc(path));
  return answer.entries;
}

function thumbKey(entry) {
  return entry.path + '|' + (entry.modifiedAt || '');
}

function requestThumbnails(device, entries) {
  if (device.state !== 'online') return;
  // Previews for the first images of a folder; four commands of 24 at most per look.
  const wanted = entries.filter((entry) => isImage(entry) && !state.thumbs.has(thumbKey(entry)) && !state.thumbsPending.has(thumbKey(entry)))
    .slice(0, 96);
  for (let start = 0; start < wanted.length; start += 24) {
    const batch = wanted.slice(start, start + 24);
    batch.forEach((entry) => state.thumbsPending.add(thumbKey(entry)));
    runCommand(device, 'thumbnails', { paths: batch.map((entry) => entry.path), size: 256 },
      { quiet: true, failed: "Couldn't load previews" })
      .then((result) => {
        const thumbs = result.thumbs || {};
        for (const entry of batch) {
          const data = thumbs[entry.path];
          state.thumbs.set(thumbKey(entry), typeof data === 'string' ? 'data:image/jpeg;base64,' + data : null);
        }
        refreshThumbnails();
      })
      .catch(() => {})
      .finally(() => batch.forEach((entry) => state.thumbsPending.delete(thumbKey(entry))));
  }
}

function refreshThumbnails() {
  for (const holder of document.querySelectorAll('[data-thumb]')) {
    const url = state.thumbs.get(holder.getAttribute('data-thumb'));
    if (url && !holder.querySelector('img')) {
      clear(holder);
      holder.appendChild(h('img', { src: url, alt: '', loading: 'lazy' }));
    }
  }
}

function entryVisual(entry, className) {
  if (entry.isFolder) return h('div', { class: className + ' folder' }, icon(entry.parentPath === null || entry.available !== undefined ? 'drive' : 'folder'));
  const holder = h('div', { class: className, 'data-thumb': isImage(entry) ? thumbKey(entry) : null }, icon(isImage(entry) ? 'image' : 'file'));
  const url = state.thumbs.get(thumbKey(entry));
  if (url) {
    clear(holder);
    holder.appendChild(h('img', { src: url, alt: '', loading: 'lazy' }));
  }
  return holder;
}

function closeMenu() {
  if (state.openMenu) {
    state.openMenu.remove();
    state.openMenu = null;
  }
}

document.addEventListener('click', (event) => {
  if (state.openMenu && !state.openMenu.contains(event.target)) closeMenu();
}, true);
window.addEventListener('resize', closeMenu);

function showMenu(anchor, items) {
  closeMenu();
  const menu = h('div', { class: 'menu', role: 'menu' });
  for (const item of items) {
    if (item === '-') {
      menu.appendChild(h('hr'));
      continue;
    }
    menu.appendChild(h('button', { type: 'button', class: item.danger ? 'danger' : '', role: 'menuitem',
      onclick: () => { closeMenu(); item.run(); } }, icon(item.icon), item.label));
  }
  document.body.appendChild(menu);
  const box = anchor.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(box.right - width, window.innerWidth - width - 8)) + 'px';
  menu.style.top = (box.bottom + height + 8 > window.innerHeight ? box.top - height - 4 : box.bottom + 4) + 'px';
  state.openMenu = menu;
}

function entryMenu(device, entry, isRoot) {
  const open = { label: 'Open', icon: 'folder', run: () => { location.hash = filesHref(device, entry.path); } };
  if (isRoot) {
    return [open,
      { label: 'Refresh', icon: 'refresh', run: () => refreshFolder(device, entry.path) },
      { label: 'Clean up empty folders', icon: 'sweep', run: () => pruneFolder(device, entry.path) }];
  }
  const items = [];
  if (entry.isFolder) items.push(open);
  else items.push({ label: 'Download', icon: 'download', run: () => downloadFile(device, entry) });
  items.push({ label: 'Rename', icon: 'edit', run: () => renameEntry(device, entry) },
    { label: 'Move to\u2026', icon: 'move', run: () => moveOrCopy(device, entry, 'move') },
    { label: 'Copy to\u2026', icon: 'copy', run: () => moveOrCopy(device, entry, 'copy') },
    '-',
    { label: 'Delete', icon: 'delete', danger: true, run: () => deleteEntry(device, entry) });
  return items;
}

function renderFiles(main, device) {
  const path = state.route.path;
  const atRoots = !path;
  deviceHeader(main, device, 'files');
  const canAdd = !atRoots && !state.search && device.state !== 'revoked';

  const search = h('input', { type: 'search', placeholder: 'Search names', value: state.search, 'aria-label': 'Search names' });
  let searchTimer = null;
  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.search = search.value.trim();
      updateListing(true);
    }, 250);
  });
  const layoutToggle = h('div', { class: 'segmented' },
    h('button', { type: 'button', class: state.layout === 'list' ? 'on' : '', title: 'List', onclick: () => setLayout('list') }, icon('list')),
    h('button', { type: 'button', class: state.layout === 'grid' ? 'on' : '', title: 'Gallery', onclick: () => setLayout('grid') }, icon('grid')));
  const more = button(null, { kind: 'ghost icon-only', iconName: 'more', title: 'More' });
  more.addEventListener('click', () => {
    const items = [{ label: atRoots ? 'Rescan every shared folder' : 'Refresh this folder', icon: 'refresh', run: () => refreshFolder(device, path) }];
    if (!atRoots) items.push({ label: 'Clean up empty folders', icon: 'sweep', run: () => pruneFolder(device, path) });
    showMenu(more, items);
  });

  append(main, h('div', { class: 'toolbar' },
    h('div', { class: 'crumbs' }, crumbTrail(device, path, (target) => { location.hash = filesHref(device, target); })),
    h('label', { class: 'search' }, icon('search'), search),
    layoutToggle,
    button('New folder', { iconName: 'newFolder', disabled: !canAdd, onclick: () => createFolder(device, path) }),
    button('Upload', { kind: 'primary', iconName: 'upload', disabled: !canAdd, onclick: () => chooseUploads(device, path) }),
    more));
  append(main, h('div', { id: 'files-content' }, h('div', { class: 'spinner', style: 'margin:40px auto' })));
  append(main, h('div', { id: 'deleted-panel' }));
  renderDeletedPanel(device);
  updateListing(true);
}

function setLayout(layout) {
  state.layout = layout;
  localStorage.setItem('pellomar.layout', layout);
  render();
}

async function updateListing(force) {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('files-content');
  if (!device || !holder || state.route.view !== 'files') return;
  const path = state.route.path;
  let entries;
  try {
    entries = await loadListing(device, path);
  } catch (error) {
    clear(holder);
    append(holder, h('div', { class: 'empty' }, icon('error', 'big'), h('h2', {}, "Couldn't load this folder"), h('p', {}, error.message)));
    return;
  }
  if (state.route.path !== path || state.route.deviceId !== device.id || !document.body.contains(holder)) return;
  const key = JSON.stringify([state.layout, state.search, device.state, device.roots, entries]);
  if (!force && state.listing && state.listing.key === key) return;
  state.listing = { key, entries };
  clear(holder);
  append(holder, state.search ? searchResults(device, entries) : listingView(device, path, entries));
  requestThumbnails(device, entries);
}

function listingView(device, path, entries) {
  if (!entries.length) {
    if (!path) {
      return h('div', { class: 'empty' }, icon('folder', 'big'), h('h2', {}, 'No shared folders'),
        h('p', {}, 'Choose folders to share in Quillbox on ' + device.name + '. They appear here once it has sent their index.'));
    }
    return h('div', { class: 'empty' }, icon('folder', 'big'), h('h2', {}, 'This folder is empty'),
      h('p', {}, 'Or it has not been indexed yet. Refresh asks ' + device.name + ' to list it again.'),
      button('Refresh', { iconName: 'refresh', onclick: () => refreshFolder(device, path) }));
  }
  const atRoots = !path;
  if (state.layout === 'grid') {
    return h('div', { class: 'gallery' }, entries.map((entry) => {
      const menuButton = button(null, { kind: 'ghost icon-only', iconName: 'more', title: 'Actions' });
      menuButton.addEventListener('click', () => showMenu(menuButton, entryMenu(device, entry, atRoots)));
      return h('div', { class: 'tile' },
        h('div', { class: 'preview' + (entry.isFolder ? ' folder' : ''), 'data-thumb': isImage(entry) ? thumbKey(entry) : null,
          onclick: () => openEntry(device, entry) },
        entryVisual(entry, 'preview-inner').firstChild),
        h('div', { class: 'caption' },
          h('div', { class: 'text' }, h('div', { title: entry.name }, entry.name),
            h('div', { class: 'muted small' }, entry.isFolder ? (atRoots && entry.available === false ? 'Not plugged in' : 'Folder') : formatBytes(entry.sizeBytes))),
          menuButton));
    }));
  }
  const rows = [h('div', { class: 'file-row head' }, h('div'), h('div', {}, 'Name'), h('div', {}, 'Size'), h('div', {}, 'Modified'), h('div'))];
  for (const entry of entries) {
    const menuButton = button(null, { kind: 'ghost icon-only', iconName: 'more', title: 'Actions' });
    menuButton.addEventListener('click', () => showMenu(menuButton, entryMenu(device, entry, atRoots)));
    const unavailable = atRoots && entry.available === false;
    rows.push(h('div', { class: 'file-row' + (unavailable ? ' unavailable' : '') },
      entryVisual(entry, 'thumb'),
      h('div', { class: 'name' },
        entry.isFolder
          ? h('a', { href: filesHref(device, entry.path), title: entry.path }, entry.name)
          : h('span', { title: entry.path }, entry.name),
        unavailable ? h('span', { class: 'chip warn' }, 'Not plugged in') : null),
      h('div', { class: 'size' }, entry.isFolder ? '' : formatBytes(entry.sizeBytes)),
      h('div', { class: 'date' }, formatDate(entry.modifiedAt)),
      menuButton));
  }
  return h('div', { class: 'files' }, rows);
}

function searchResults(device, entries) {
  if (!entries.length) return h('div', { class: 'empty' }, icon('search', 'big'), h('h2', {}, 'Nothing found'), h('p', {}, 'No name on ' + device.name + ' holds ' + quoted(state.search) + '.'));
  const rows = [h('div', { class: 'file-row head' }, h('div'), h('div', {}, 'Name'), h('div', {}, 'Size'), h('div', {}, 'Modified'), h('div'))];
  for (const entry of entries) {
    const folder = entry.isFolder ? entry.path : parentOf(device, entry.path);
    rows.push(h('div', { class: 'file-row' },
      entryVisual(entry, 'thumb'),
      h('div', { class: 'name', style: 'flex-direction:column;align-items:flex-start;gap:0' },
        h('a', { href: filesHref(device, folder), onclick: () => { state.search = ''; } }, entry.name),
        h('span', { class: 'muted small mono' }, entry.path)),
      h('div', { class: 'size' }, entry.isFolder ? '' : formatBytes(entry.sizeBytes)),
      h('div', { class: 'date' }, formatDate(entry.modifiedAt)),
      h('div')));
  }
  return h('div', { class: 'files' }, rows);
}

function openEntry(device, entry) {
  if (entry.isFolder) location.hash = filesHref(device, entry.path);
  else downloadFile(device, entry);
}

function renderDeletedPanel(device) {
  const panel = document.getElementById('deleted-panel');
  if (!panel) return;
  clear(panel);
  const items = recentlyDeleted().filter((item) => item.deviceId === device.id);
  if (!items.length) return;
  append(panel, h('div', { class: 'panel' },
    h('h2', {}, icon('delete'), 'Deleted in this session'),
    h('div', { class: 'list' }, items.map((item) => h('div', { class: 'list-row' },
      h('div', { class: 'thumb' }, icon(item.isFolder ? 'folder' : 'file')),
      h('div', { class: 'grow' }, h('div', {}, item.name), h('div', { class: 'muted small mono' }, item.path)),
      h('time', {}, timeAgo(item.at)),
      button('Restore', { iconName: 'restore', onclick: () => restoreEntry(device, item) }))))));
}

// ---------------------------------------------------------------------------------------------
// File actions

async function createFolder(device, folder) {
  const name = await askText({ title: 'New folder', label: 'Name', value: 'New folder', action: 'Create', check: checkName });
  if (!name) return;
  quietly(runCommand(device, 'mkdir', { path: joinPath(device, folder, name) }, {
    working: 'Creating ' + quoted(name), done: () => 'Folder ' + quoted(name) + ' created', failed: "Couldn't create " + quoted(name),
  }));
}

async function renameEntry(device, entry) {
  const newName = await askText({
    title: 'Rename', label: 'New name', value: entry.name, action: 'Rename',
    check: (name) => checkName(name) || (name === entry.name ? 'Enter a different name.' : null),
  });
  if (!newName) return;
  quietly(runCommand(device, 'rename', { path: entry.path, newName }, {
    working: 'Renaming ' + quoted(entry.name), done: () => 'Renamed to ' + quoted(newName), failed: "Couldn't rename " + quoted(entry.name),
  }));
}

async function moveOrCopy(device, entry, type) {
  const verb = type === 'move' ? 'Move' : 'Copy';
  const folder = await pickFolder(device, { title: verb + ' ' + quoted(entry.name), action: verb + ' here', start: parentOf(device, entry.path) });
  if (!folder) return;
  const to = joinPath(device, folder, entry.name);
  quietly(runCommand(device, type, { from: entry.path, to }, {
    working: (type === 'move' ? 'Moving ' : 'Copying ') + quoted(entry.name),
    done: () => (type === 'move' ? 'Moved ' : 'Copied ') + quoted(entry.name) + ' to ' + baseName(folder),
    failed: "Couldn't " + type + ' ' + quoted(entry.name),
  }));
}

async function deleteEntry(device, entry) {
  const sure = await confirmAction({
    title: 'Delete ' + quoted(entry.name) + '?',
    text: entry.isFolder ? 'The folder and everything in it go to the trash on ' + device.name + '. You can restore them during this session.'
      : 'The file goes to the trash on ' + device.name + '. You can restore it during this session.',
    action: 'Delete', danger: true,
  });
  if (!sure) return;
  const remember = (result) => {
    const item = { deviceId: device.id, path: entry.path, name: entry.name, isFolder: entry.isFolder, at: new Date().toISOString() };
    if (typeof result.trashedAs === 'string') item.trashedAs = result.trashedAs;
    saveRecentlyDeleted([item].concat(recentlyDeleted()).slice(0, 100));
    renderDeletedPanel(device);
    return item;
  };
  let item = null;
  quietly(runCommand(device, 'delete', { path: entry.path }, {
    working: 'Deleting ' + quoted(entry.name),
    done: (result) => {
      item = remember(result);
      return quoted(entry.name) + ' moved to the trash';
    },
    undo: () => item && restoreEntry(device, item),
    failed: "Couldn't delete " + quoted(entry.name),
  }));
}

function restoreEntry(device, item) {
  const payload = { path: item.path };
  if (item.trashedAs) payload.trashedAs = item.trashedAs;
  const forget = () => {
    saveRecentlyDeleted(recentlyDeleted().filter((other) => !(other.deviceId === item.deviceId && other.path === item.path && other.at === item.at)));
    renderDeletedPanel(device);
  };
  runCommand(device, 'restore', payload, {
    working: 'Restoring ' + quoted(item.name),
    done: (result) => {
      forget();
      return quoted(typeof result.path === 'string' ? baseName(result.path) : item.name) + ' restored';
    },
    failed: "Couldn't restore " + quoted(item.name),
  }).catch((error) => {
    if (/no longer in the trash/i.test(error.message)) forget();
  });
}

function refreshFolder(device, path) {
  quietly(runCommand(device, 'list', path ? { path, recursive: false } : { path: '*' }, {
    working: path ? 'Refreshing ' + quoted(baseName(path)) : 'Rescanning every shared folder',
    done: () => (path ? quoted(baseName(path)) + ' is up to date' : 'Shared folders rescanned'),
    failed: "Couldn't refresh",
  }));
}

function pruneFolder(device, path) {
  quietly(runCommand(device, 'prune', { path }, {
    working: 'Cleaning up empty folders in ' + quoted(baseName(path)),
    done: (result) => (result.removed ? 'Removed ' + result.removed + ' empty folder' + (result.removed === 1 ? '' : 's') : 'No empty folders to remove'),
    failed: "Couldn't clean up " + quoted(baseName(path)),
  }));
}

async function downloadFile(device, entry) {
  const note = toast({ title: 'Getting ' + quoted(entry.name), detail: 'Asking ' + device.name + ' for the file', spinner: true });
  try {
    const started = await api('POST', '/api/admin/devices/' + enc(device.id) + '/downloads', { path: entry.path });
    const transferId = started.transfer.id;
    let finished = null;
    const command = followCommand(started.command, (current) => {
      note.update({ detail: waitingText(device, current) });
    }).then((result) => { finished = result; }, (error) => { finished = { state: 'failed', error: error.message }; });
    // The file is complete on the server before the device reports back.
    for (;;) {
      const transfer = await api('GET', '/api/admin/transfers/' + enc(transferId));
      if (transfer.state === 'complete') break;
      if (transfer.state === 'failed' || transfer.state === 'canceled') throw new Error(transfer.error || 'The transfer ended early.');
      if (finished && finished.state !== 'succeeded') throw new Error(finished.error || 'The device could not send the file.');
      if (transfer.state === 'active') {
        note.update({ detail: formatBytes(transfer.transferredBytes) + ' of ' + formatBytes(transfer.totalBytes),
          progress: transfer.totalBytes ? transfer.transferredBytes / transfer.totalBytes : 1 });
      }
      await Promise.race([command, sleep(400)]);
    }
    const link = h('a', { href: '/api/admin/transfers/' + enc(transferId) + '/content', download: entry.name, style: 'display:none' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    note.update({ title: quoted(entry.name) + ' downloaded', detail: formatBytes(entry.sizeBytes), kind: 'good', spinner: false, progress: null, timeout: 4500 });
  } catch (error) {
    note.update({ title: "Couldn't download " + quoted(entry.name), detail: error.message, kind: 'bad', spinner: false, progress: null, timeout: 15000 });
  }
}

let uploadTarget = null;

function chooseUploads(device, folder) {
  uploadTarget = { device, folder };
  const input = document.getElementById('file-input');
  input.value = '';
  input.click();
}

document.getElementById('file-input').addEventListener('change', (event) => {
  const files = Array.from(event.target.files || []);
  if (!uploadTarget) return;
  for (const file of files) uploadFile(uploadTarget.device, uploadTarget.folder, file);
});

// The browser sends the file to the server, which relays it to the device as it arrives.
function sendFile(device, folder, file, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', '/api/admin/devices/' + enc(device.id) + '/uploads?folder=' + enc(folder) + '&name=' + enc(file.name));
    request.setRequestHeader('Content-Type', 'application/octet-stream');
    request.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    };
    request.onerror = () => reject(new Error("Can't reach the development server."));
    request.onload = () => {
      let data = null;
      try {
        data = JSON.parse(request.responseText);
      } catch (error) {
        data = null;
      }
      if (request.status >= 200 && request.status < 300 && data) resolve(data);
      else reject(new Error(data && typeof data.error === 'string' ? data.error : 'The server answered with error ' + request.status + '.'));
    };
    request.send(file);
  });
}

async function uploadFile(device, folder, file) {
  const problem = checkName(file.name);
  if (problem) {
    toastError("Couldn't upload " + quoted(file.name), new Error(problem));
    return;
  }
  const note = toast({ title: 'Uploading ' + quoted(file.name), detail: formatBytes(file.size), spinner: true, progress: 0 });
  try {
    const started = await sendFile(device, folder, file, (share) => note.update({ progress: share }));
    note.update({ detail: 'Handing it to ' + device.name, progress: null });
    const finished = await followCommand(started.command, (current) => note.update({ detail: waitingText(device, current) }));
    if (finished.state !== 'succeeded') throw new Error(finished.error || 'The device could not receive the file.');
    const saved = finished.result && typeof finished.result.path === 'string' ? baseName(finished.result.path) : file.name;
    note.update({ title: quoted(saved) + ' uploaded', detail: 'To ' + baseName(folder) + ' on ' + device.name, kind: 'good', spinner: false, timeout: 4500 });
    scheduleRefresh();
  } catch (error) {
    note.update({ title: "Couldn't upload " + quoted(file.name), detail: error.message, kind: 'bad', spinner: false, progress: null, timeout: 15000 });
  }
}

// ---------------------------------------------------------------------------------------------
// Activity

const COMMAND_NAMES = {
  list: 'Refresh', thumbnails: 'Previews', prune: 'Clean up', mkdir: 'New folder', rename: 'Rename', move: 'Move',
  copy: 'Copy', delete: 'Delete', restore: 'Restore', diagnostics: 'Diagnostics', transfer_send: 'Download',
  transfer_receive: 'Upload',
};

function commandSubject(command) {
  const p = command.payload || {};
  if (command.type === 'rename') return (p.path || '') + ' \u2192 ' + (p.newName || '');
  if (command.type === 'move' || command.type === 'copy') return (p.from || '') + ' \u2192 ' + (p.to || '');
  if (command.type === 'transfer_receive') return (p.name || '') + ' \u2192 ' + (p.folder || '');
  if (command.type === 'thumbnails') return Array.isArray(p.paths) ? p.paths.length + ' files' : '';
  return typeof p.path === 'string' ? p.path : '';
}

function commandChip(command) {
  const kinds = { succeeded: 'good', failed: 'bad', canceled: '', deferred: 'warn', delivered: 'info', queued: '' };
  const names = { succeeded: 'Done', failed: 'Failed', canceled: 'Canceled', deferred: 'Waiting', delivered: 'Running', queued: 'Queued' };
  return h('span', { class: 'chip ' + (kinds[command.state] || '') }, names[command.state] || command.state);
}

function renderActivity(main, device) {
  deviceHeader(main, device, 'activity');
  append(main, h('div', { id: 'activity-content' }, h('div', { class: 'spinner', style: 'margin:40px auto' })));
  updateActivity();
}

async function updateActivity() {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('activity-content');
  if (!device || !holder) return;
  let commands;
  let transfers;
  try {
    [commands, transfers] = await Promise.all([
      api('GET', '/api/admin/devices/' + enc(device.id) + '/commands'),
      api('GET', '/api/admin/devices/' + enc(device.id) + '/transfers'),
    ]);
  } catch (error) {
    return;
  }
  if (!document.body.contains(holder)) return;
  clear(holder);
  const list = commands.commands.slice(0, 200);
  if (!list.length) {
    append(holder, h('div', { class: 'empty' }, icon('schedule', 'big'), h('h2', {}, 'Nothing has happened yet'),
      h('p', {}, 'Everything you ask ' + device.name + ' to do shows up here, with its outcome.')));
    return;
  }
  const transferById = new Map(transfers.transfers.map((transfer) => [transfer.id, transfer]));
  append(holder, h('div', { class: 'list' }, list.map((command) => {
    const transfer = command.transferId ? transferById.get(command.transferId) : null;
    let detail = null;
    if (command.error && command.state !== 'succeeded') detail = h('div', { class: command.state === 'deferred' ? 'muted small' : 'error-text small' }, command.error);
    else if (transfer && transfer.state !== 'complete' && !FINISHED.includes(command.state)) {
      detail = h('div', { class: 'muted small' }, formatBytes(transfer.transferredBytes) + ' of ' + formatBytes(transfer.totalBytes));
    } else if (command.state === 'succeeded' && command.type === 'prune') {
      detail = h('div', { class: 'muted small' }, 'Removed ' + (command.result && command.result.removed) + ' empty folders');
    }
    return h('div', { class: 'list-row' },
      h('div', { style: 'width:110px;font-weight:600' }, COMMAND_NAMES[command.type] || command.type),
      h('div', { class: 'grow' }, h('div', { class: 'mono small' }, commandSubject(command) || '\u2014'), detail),
      h('time', { title: formatDate(command.createdAt) }, timeAgo(command.createdAt)),
      commandChip(command));
  })));
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

function renderDiagnostics(main, device) {
  deviceHeader(main, device, 'diagnostics');
  const facts = (pairs) => h('dl', { class: 'facts' }, pairs.filter((pair) => pair[1] !== null && pair[1] !== undefined && pair[1] !== '')
    .map(([label, value]) => [h('dt', {}, label), h('dd', {}, value)]));

  const report = h('div', {});
  const last = state.diagnostics.get(device.id);
  const showReport = (result, at) => {
    clear(report);
    const known = ['appVersion', 'os', 'roots'];
    const others = Object.keys(result).filter((key) => !known.includes(key));
    append(report,
      facts([['Quillbox', result.appVersion], ['System', result.os]].concat(others.map((key) => [key, typeof result[key] === 'string' ? result[key] : JSON.stringify(result[key])]))),
      h('h3', { style: 'margin-top:16px' }, 'Shared folders'),
      Array.isArray(result.roots) && result.roots.length
        ? h('div', { class: 'list' }, result.roots.map((root) => h('div', { class: 'list-row' },
          h('span', { class: root.present ? 'chip good' : 'chip warn' }, root.present ? 'Present' : 'Missing'),
          h('div', { class: 'grow' }, h('div', { class: 'mono small' }, root.path),
            root.present && root.totalBytes ? h('div', { class: 'muted small' }, formatBytes(root.freeBytes) + ' free of ' + formatBytes(root.totalBytes)) : null))))
        : h('div', { class: 'muted' }, 'No shared folders'),
      h('div', { class: 'muted small', style: 'margin-top:10px' }, 'Collected ' + timeAgo(at)));
  };
  if (last) showReport(last.result, last.at);
  else append(report, h('p', { class: 'muted', style: 'margin:0' }, 'Ask ' + device.name + ' to report its version, system and shared folders.'));

  const run = button('Run diagnostics', { kind: 'primary', iconName: 'chart', disabled: device.state === 'revoked' });
  run.addEventListener('click', () => {
    run.disabled = true;
    runCommand(device, 'diagnostics', {}, {
      working: 'Running diagnostics', done: () => 'Diagnostics of ' + device.name + ' are ready', failed: "Couldn't run diagnostics",
    }).then((result) => {
      state.diagnostics.set(device.id, { result, at: new Date().toISOString() });
      showReport(result, new Date().toISOString());
    }).catch(() => {}).finally(() => { run.disabled = false; });
  });

  const revoke = button('Disconnect this device', { kind: 'danger', disabled: device.state === 'revoked' });
  revoke.addEventListener('click', async () => {
    const sure = await confirmAction({
      title: 'Disconnect ' + quoted(device.name) + '?',
      text: 'Its pairing stops working at once and queued commands are canceled. Quillbox on the device will ask to be paired again.',
      action: 'Disconnect', danger: true,
    });
    if (!sure) return;
    try {
      await api('POST', '/api/admin/devices/' + enc(device.id) + '/revoke');
      toast({ title: quoted(device.name) + ' disconnected', kind: 'good', timeout: 4500 });
      await refreshDevices();
      render();
    } catch (error) {
      toastError("Couldn't disconnect " + quoted(device.name), error);
    }
  });

  append(main, h('div', { class: 'cards', style: 'grid-template-columns:repeat(auto-fill,minmax(360px,1fr))' },
    h('div', { class: 'card' }, h('h3', {}, 'This device'), facts([
      ['Status', deviceStatusChip(device)],
      ['Device ID', h('span', { class: 'mono small' }, device.id)],
      ['Platform', platformName(device)],
      ['Quillbox', device.agentVersion],
      ['Paired', formatDate(device.pairedAt)],
      ['Last heartbeat', device.lastHeartbeatAt ? timeAgo(device.lastHeartbeatAt) : 'none yet'],
      ['Free space', device.totalBytes ? formatBytes(device.freeBytes) + ' of ' + formatBytes(device.totalBytes) : null],
      ['Waiting commands', String(device.pendingCommands)],
      ['Indexed items', String(device.indexedEntries)],
    ])),
    h('div', { class: 'card' }, h('div', { class: 'card-head', style: 'margin-bottom:10px' }, h('h3', { style: 'margin:0;flex:1' }, 'Diagnostics'), run), report),
    h('div', { class: 'card' }, h('h3', {}, 'Connection'),
      h('p', { class: 'muted', style: 'margin-top:0' }, 'Disconnecting refuses the device\u2019s token. Pair it again to reconnect.'), revoke)));
}

// ---------------------------------------------------------------------------------------------
// Routing and refresh

function parseRoute() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  if (parts[0] === 'devices' && parts[1]) {
    const view = ['files', 'activity', 'diagnostics'].includes(parts[2]) ? parts[2] : 'files';
    let path = null;
    if (view === 'files' && parts.length > 3) {
      try {
        path = decodeURIComponent(parts.slice(3).join('/'));
      } catch (error) {
        path = null;
      }
    }
    return { view, deviceId: decodeURIComponent(parts[1]), path };
  }
  return { view: 'overview' };
}

function render() {
  closeMenu();
  const main = clear(document.getElementById('main'));
  renderNav();
  const route = state.route;
  if (route.view === 'overview') {
    renderOverview(main);
    return;
  }
  const device = deviceById(route.deviceId);
  if (!device) {
    append(main, h('div', { class: 'empty' }, icon('computer', 'big'), h('h2', {}, 'Unknown device'),
      h('p', {}, 'This device is not connected to this server. The development server keeps devices only while it runs.'),
      h('a', { class: 'button', href: '#/' }, 'All devices')));
    return;
  }
  if (route.view === 'files') renderFiles(main, device);
  else if (route.view === 'activity') renderActivity(main, device);
  else renderDiagnostics(main, device);
}

window.addEventListener('hashchange', () => {
  const next = parseRoute();
  if (next.deviceId !== state.route.deviceId || next.path !== state.route.path) state.search = '';
  state.route = next;
  state.listing = null;
  render();
});

async function refreshDevices() {
  const answer = await api('GET', '/api/admin/devices');
  const before = JSON.stringify(state.devices);
  state.devices = answer.devices;
  if (connectWatcher) connectWatcher();
  return before !== JSON.stringify(state.devices);
}

let refreshTimer = null;

function scheduleRefresh() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(tick, 600);
}

let ticking = false;
let tickAgain = false;

// Keeps the page current: devices always, the folder or activity on show.
async function tick() {
  clearTimeout(refreshTimer);
  if (ticking) {
    tickAgain = true;
    return;
  }
  ticking = true;
  try {
    const changed = await refreshDevices();
    if (state.modalOpen || state.openMenu) {
      renderNav();
    } else if (state.route.view === 'overview' && changed) {
      render();
    } else {
      renderNav();
      if (state.route.view === 'files') await updateListing(false);
      else if (state.route.view === 'activity') await updateActivity();
    }
  } catch (error) {
    // The banner says so; try again on the next tick.
  }
  ticking = false;
  refreshTimer = setTimeout(tick, tickAgain ? 300 : state.route.view === 'activity' ? 2500 : 4000);
  tickAgain = false;
}

async function start() {
  const connect = document.getElementById('connect-button');
  append(connect, [icon('link'), 'Connect this computer']);
  connect.addEventListener('click', openConnect);
  try {
    state.server = await api('GET', '/api/admin/server');
    document.getElementById('workspace').textContent = state.server.workspaceName;
    await refreshDevices();
  } catch (error) {
    // Rendered below with what there is; the banner tells the user.
  }
  state.route = parseRoute();
  render();
  refreshTimer = setTimeout(tick, 4000);
}

start();
