// A device's files: the shared folders, a folder's contents as a list or a gallery, search, and the
// actions of each item.
import { api } from './api.js';
import { append, button, clear, enc, formatBytes, formatCount, formatDate, h, icon, quoted } from './dom.js';
import { runCommand } from './commands.js';
import { crumbTrail } from './crumbs.js';
import { deviceHeader } from './devices.js';
import { createFolder, deleteEntry, moveOrCopy, pruneFolder, refreshFolder, renameEntry } from './file_actions.js';
import { app, baseName, deviceById, isImage, isText, parentOf, readOnlyRootOf, state, unpluggedRootOf } from './model.js';
import { pendingVersion, withPending } from './optimistic.js';
import { canSelect, check, checkbox, choose, clickChooses, refreshSelection, selectAll } from './selection.js';
import { chooseUploads, downloadFile } from './transfers.js';
import { openFile } from './viewer.js';

export function filesHref(device, path) {
  return '#/devices/' + enc(device.id) + '/files' + (path ? '/' + enc(path) : '');
}

async function loadListing(device, path) {
  if (state.search) {
    return api('GET', '/api/admin/devices/' + enc(device.id) + '/index?search=' + enc(state.search));
  }
  if (!path) {
    const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?roots=1');
    const indexed = new Map(answer.entries.map((entry) => [entry.path, entry]));
    const entries = device.roots.map((root) => Object.assign({ path: root.path, name: root.path, isFolder: true, sizeBytes: 0, parentPath: null },
      indexed.get(root.path) || {}, { name: root.path, available: root.available }));
    return { entries };
  }
  return api('GET', '/api/admin/devices/' + enc(device.id) + '/index?parent=' + enc(path));
}

function thumbKey(entry) {
  return entry.path + '|' + (entry.modifiedAt || '');
}

function requestThumbnails(device, entries) {
  if (device.state !== 'online') return;
  // Previews for the first images of a folder that is plugged in; four commands of 24 at most per look.
  const wanted = entries.filter((entry) => isImage(entry) && !state.thumbs.has(thumbKey(entry)) &&
    !state.thumbsPending.has(thumbKey(entry)) && !unpluggedRootOf(device, entry.path))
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

export function closeMenu() {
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
      disabled: item.disabled ? true : null, title: item.title || null,
      onclick: () => { closeMenu(); item.run(); } }, icon(item.icon), item.label));
  }
  document.body.appendChild(menu);
  const box = anchor.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(box.right - width, window.innerWidth - width - 8)) + 'px';
  menu.style.top = Math.max(8, box.bottom + height + 8 > window.innerHeight ? box.top - height - 4 : box.bottom + 4) + 'px';
  state.openMenu = menu;
}

// The pictures on show, for the viewer to step through.
function picturesOnShow() {
  return state.listing ? state.listing.entries.filter(isImage) : [];
}

function openEntry(device, entry) {
  if (entry.isFolder) location.hash = filesHref(device, entry.path);
  else openFile(device, entry, picturesOnShow());
}

// Why the device refuses changes at the path (it shares that folder read-only), or null.
function readOnlyText(device, path) {
  const root = path ? readOnlyRootOf(device, path) : null;
  return root ? baseName(root) + ' is shared read-only: ' + device.name + ' lets you look, not change.' : null;
}

function entryMenu(device, entry, { isRoot, inSearch }) {
  const open = { label: 'Open', icon: 'folder', run: () => openEntry(device, entry) };
  const readOnly = readOnlyText(device, entry.path);
  if (isRoot) {
    return [open,
      { label: 'Refresh', icon: 'refresh', run: () => refreshFolder(device, entry.path) },
      { label: 'Clean up empty folders', icon: 'sweep', disabled: Boolean(readOnly), title: readOnly, run: () => pruneFolder(device, entry.path) }];
  }
  const items = [];
  if (entry.isFolder) {
    items.push(open);
  } else {
    if (isImage(entry) || isText(entry)) items.push({ label: 'Open', icon: 'open', run: () => openFile(device, entry, picturesOnShow()) });
    items.push({ label: 'Download', icon: 'download', run: () => downloadFile(device, entry) });
  }
  if (inSearch) {
    items.push({ label: 'Show in its folder', icon: 'folder', run: () => { state.search = ''; location.hash = filesHref(device, parentOf(device, entry.path)); } });
  }
  if (device.state !== 'revoked') {
    // What a read-only folder would refuse is shown greyed out; copying out of it still works.
    const blocked = { disabled: Boolean(readOnly), title: readOnly };
    items.push({ label: 'Rename', icon: 'edit', ...blocked, run: () => renameEntry(device, entry) },
      { label: 'Move to\u2026', icon: 'move', ...blocked, run: () => moveOrCopy(device, [entry], 'move') },
      { label: 'Copy to\u2026', icon: 'copy', run: () => moveOrCopy(device, [entry], 'copy') },
      '-',
      { label: 'Delete', icon: 'delete', danger: true, ...blocked, run: () => deleteEntry(device, entry) });
  }
  return items;
}

function menuButton(device, entry, where) {
  const more = button(null, { kind: 'ghost icon-only', iconName: 'more', title: 'Actions for ' + entry.name });
  more.setAttribute('aria-label', 'Actions for ' + entry.name);
  more.addEventListener('click', () => showMenu(more, entryMenu(device, entry, where)));
  return more;
}

export function renderFiles(main, device) {
  const path = state.route.path;
  const atRoots = !path;
  deviceHeader(main, device, 'files');
  let whyNot = null;
  if (device.state === 'revoked') whyNot = device.name + ' is unpaired: pair it again to change its files.';
  else if (atRoots) whyNot = 'Open a shared folder to upload files or make folders in it.';
  else whyNot = readOnlyText(device, path);
  const canAdd = !whyNot && !state.search;

  const search = h('input', { type: 'search', placeholder: 'Search names', value: state.search, 'aria-label': 'Search names' });
  let searchTimer = null;
  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.search = search.value.trim();
      state.selection.clear();
      app.render();
      const again = document.querySelector('.search input');
      if (again) {
        again.focus();
        again.setSelectionRange(again.value.length, again.value.length);
      }
    }, 250);
  });
  const layoutToggle = h('div', { class: 'segmented' },
    h('button', { type: 'button', class: state.layout === 'list' ? 'on' : '', title: 'List', 'aria-label': 'List', onclick: () => setLayout('list') }, icon('list')),
    h('button', { type: 'button', class: state.layout === 'grid' ? 'on' : '', title: 'Gallery', 'aria-label': 'Gallery', onclick: () => setLayout('grid') }, icon('grid')));
  const more = button(null, { kind: 'ghost icon-only', iconName: 'more', title: 'More' });
  more.setAttribute('aria-label', 'More');
  more.addEventListener('click', () => {
    const items = [{ label: atRoots ? 'Rescan every shared folder' : 'Refresh this folder', icon: 'refresh', run: () => refreshFolder(device, path) }];
    const readOnly = readOnlyText(device, path);
    if (!atRoots) items.push({ label: 'Clean up empty folders', icon: 'sweep', disabled: Boolean(readOnly), title: readOnly, run: () => pruneFolder(device, path) });
    if (canSelect()) items.unshift({ label: 'Select all', icon: 'check', run: selectAll }, '-');
    showMenu(more, items);
  });

  append(main, h('div', { class: 'toolbar' },
    h('div', { class: 'crumbs' }, crumbTrail(device, path, (target) => { location.hash = filesHref(device, target); })),
    h('div', { class: 'tools' },
      h('label', { class: 'search' }, icon('search'), search),
      layoutToggle,
      button('New folder', { kind: 'collapse', iconName: 'newFolder', disabled: !canAdd, title: whyNot, onclick: () => createFolder(device, path) }),
      button('Upload', { kind: 'primary collapse', iconName: 'upload', disabled: !canAdd, title: whyNot, onclick: () => chooseUploads(device, path) }),
      more)));
  if (whyNot && !state.search) append(main, h('p', { class: 'hint muted small' }, whyNot));
  const unplugged = path ? unpluggedRootOf(device, path) : null;
  if (unplugged && !state.search) {
    append(main, h('div', { class: 'notice' }, icon('cloudOff'),
      h('span', {}, baseName(unplugged) + ' is not plugged in on ' + device.name + '. What you ask of it waits until it is back.')));
  }
  append(main, h('div', { id: 'selection-bar', class: 'selection-bar hidden' }));
  append(main, h('div', { id: 'files-content' }, h('div', { class: 'spinner', style: 'margin:40px auto' })));
  updateListing(true);
}

function setLayout(layout) {
  state.layout = layout;
  localStorage.setItem('pellomar.layout', layout);
  app.render();
}

export async function updateListing(force) {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('files-content');
  if (!device || !holder || state.route.view !== 'files') return;
  const path = state.route.path;
  const search = state.search;
  let answer;
  try {
    answer = await loadListing(device, path);
  } catch (error) {
    clear(holder);
    append(holder, h('div', { class: 'empty' }, icon('error', 'big'), h('h2', {}, "Couldn't load this folder"), h('p', {}, error.message)));
    return;
  }
  if (state.route.path !== path || state.route.deviceId !== device.id || state.search !== search || !document.body.contains(holder)) return;
  drawListing(device, holder, answer, force);
}

// Draws what the server answered as the user expects it: without what they just moved or deleted,
// under the names they just gave.
function drawListing(device, holder, answer, force) {
  const path = state.route.path;
  const search = state.search;
  const entries = withPending(answer.entries, search ? null : path);
  const key = JSON.stringify([state.layout, search, device.state, device.roots, answer, pendingVersion()]);
  if (!force && state.listing && state.listing.key === key) return;
  state.listing = { key, path, search, entries, answer };
  clear(holder);
  append(holder, search ? searchResults(device, Object.assign({}, answer, { entries })) : listingView(device, path, entries));
  refreshSelection();
  requestThumbnails(device, entries);
}

// Draws the list again at once from what it last loaded, or (`reload`) loads it first.
export function redrawListing(reload) {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('files-content');
  if (!device || !holder || state.route.view !== 'files') return;
  if (reload) updateListing(false);
  else if (state.listing && state.listing.answer) drawListing(device, holder, state.listing.answer, false);
}

function nameLink(device, entry, label, selectable) {
  const onclick = (event) => {
    if (selectable && (event.shiftKey || event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      choose(event, entry);
    } else if (!entry.isFolder) {
      event.preventDefault();
      openFile(device, entry, picturesOnShow());
    }
  };
  return h('a', { href: entry.isFolder ? filesHref(device, entry.path) : '#', title: entry.path, onclick }, label);
}

// A click on a row's free space chooses it; on its name it opens, unless a modifier is held.
function onRowClick(entry) {
  return (event) => {
    if (event.target.closest('a, button, input, .menu')) return;
    choose(event, entry);
  };
}

// Size and date in one line, for narrow screens where they have no columns.
function facts(entry) {
  return [entry.isFolder ? null : formatBytes(entry.sizeBytes), formatDate(entry.modifiedAt)].filter(Boolean).join(' \u00b7 ');
}

function fileRow(device, entry, where, { unavailable, nameLine }) {
  const selectable = !where.isRoot;
  return h('div', { class: 'file-row' + (unavailable ? ' unavailable' : ''), 'data-select': selectable ? entry.path : null,
    onclick: selectable ? onRowClick(entry) : null },
    selectable ? checkbox(entry) : h('div', { class: 'select-box' }),
    entryVisual(entry, 'thumb'),
    h('div', { class: 'name' },
      h('div', { class: 'name-line' }, nameLine, unavailable ? h('span', { class: 'chip warn' }, 'Not plugged in') : null),
      where.inSearch ? h('div', { class: 'muted small mono path-line', title: entry.path }, entry.path) : null,
      h('div', { class: 'row-facts muted small' }, where.isRoot ? (unavailable ? '' : 'Shared folder') : facts(entry))),
    h('div', { class: 'size' }, entry.isFolder ? '' : formatBytes(entry.sizeBytes)),
    h('div', { class: 'date' }, formatDate(entry.modifiedAt)),
    menuButton(device, entry, where));
}

function listHead() {
  return h('div', { class: 'file-row head' }, h('div', { class: 'select-box' }), h('div'), h('div', {}, 'Name'), h('div', {}, 'Size'), h('div', {}, 'Modified'), h('div'));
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
  const where = { isRoot: !path, inSearch: false };
  if (state.layout === 'grid') {
    return h('div', { class: 'gallery' }, entries.map((entry) => {
      const unavailable = where.isRoot && entry.available === false;
      const selectable = !where.isRoot;
      return h('div', { class: 'tile', 'data-select': selectable ? entry.path : null },
        selectable ? checkbox(entry) : null,
        h('div', { class: 'preview' + (entry.isFolder ? ' folder' : ''), 'data-thumb': isImage(entry) ? thumbKey(entry) : null,
          onclick: (event) => {
            if (!selectable || !clickChooses(event)) openEntry(device, entry);
            else if (event.shiftKey || event.ctrlKey || event.metaKey) choose(event, entry);
            else check(event, entry); // while others are chosen, a tap adds or takes away
          } },
        entryVisual(entry, 'preview-inner').firstChild),
        h('div', { class: 'caption' },
          h('div', { class: 'text' }, h('div', { title: entry.name }, entry.name),
            h('div', { class: 'muted small' }, entry.isFolder ? (unavailable ? 'Not plugged in' : 'Folder') : formatBytes(entry.sizeBytes))),
          menuButton(device, entry, where)));
    }));
  }
  const rows = [listHead()];
  for (const entry of entries) {
    const unavailable = where.isRoot && entry.available === false;
    rows.push(fileRow(device, entry, where, { unavailable, nameLine: nameLink(device, entry, entry.name, !where.isRoot) }));
  }
  return h('div', { class: 'files' }, rows);
}

function searchResults(device, answer) {
  const entries = answer.entries;
  if (!entries.length) {
    return h('div', { class: 'empty' }, icon('search', 'big'), h('h2', {}, 'Nothing found'),
      h('p', {}, 'No name on ' + device.name + ' holds ' + quoted(state.search) + '.'));
  }
  const summary = answer.truncated
    ? 'The first ' + formatCount(answer.limit, 'match', 'matches') + ' are shown: the search stopped there. Type more of the name to narrow it down.'
    : formatCount(entries.length, 'match', 'matches');
  const where = { isRoot: false, inSearch: true };
  const rows = [listHead()];
  for (const entry of entries) rows.push(fileRow(device, entry, where, { nameLine: nameLink(device, entry, entry.name, true) }));
  return [h('p', { class: 'search-summary' + (answer.truncated ? ' warn-text' : ' muted'), role: 'status' }, summary), h('div', { class: 'files' }, rows)];
}
