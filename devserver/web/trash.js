// A device's trash as the server knows it: what delete commands put there and is still there (the
// server drops what came back on the computer), restorable from any tab.
import { api } from './api.js';
import { append, button, clear, enc, formatBytes, h, icon, quoted, timeAgo } from './dom.js';
import { followUp, isWaiting, waitingText } from './commands.js';
import { deviceHeader } from './devices.js';
import { app, deviceById, FINISHED, readOnlyRootOf, state } from './model.js';
import { toast } from './toasts.js';

export function renderTrash(main, device) {
  deviceHeader(main, device, 'trash');
  append(main, h('div', { id: 'trash-content' }, h('div', { class: 'spinner', style: 'margin:40px auto' })));
  updateTrash();
}

export async function restoreItem(device, item) {
  const note = toast({ title: 'Restoring ' + quoted(item.name), detail: 'Sending to ' + device.name, spinner: true });
  try {
    const command = await api('POST', '/api/admin/devices/' + enc(device.id) + '/trash/' + enc(item.id) + '/restore');
    updateTrash();
    const finished = await followUp(device, command, note);
    const path = finished.result && typeof finished.result.path === 'string' ? finished.result.path : item.path;
    note.update({ title: quoted(item.name) + ' restored', detail: path, kind: 'good', spinner: false, actions: [], timeout: 4500 });
  } catch (error) {
    const gone = error.command && error.command.result && error.command.result.code === 'not_in_trash';
    note.update({ title: "Couldn't restore " + quoted(item.name), detail: gone ? 'It was already restored or removed on the computer' : error.message,
      kind: 'bad', spinner: false, actions: [], timeout: 15000 });
    // The server has taken it off the list; the row goes at once.
    if (gone) document.querySelectorAll('[data-trash-item="' + CSS.escape(item.id) + '"]').forEach((row) => row.remove());
  }
  updateTrash();
  app.scheduleRefresh();
}

function restoreState(device, item) {
  const restore = item.restore;
  if (!restore || FINISHED.includes(restore.state)) {
    const failed = restore && restore.state === 'failed' ? h('div', { class: 'error-text small' }, restore.error || 'The restore failed.') : null;
    return [failed, button('Restore', {
      iconName: 'restore', disabled: device.state === 'revoked' || Boolean(readOnlyRootOf(device, item.path)),
      title: readOnlyRootOf(device, item.path) ? 'The folder is shared read-only.' : null, onclick: () => restoreItem(device, item),
    })];
  }
  return h('span', { class: 'chip ' + (isWaiting(restore) ? 'warn' : 'info'), title: waitingText(device, restore) },
    isWaiting(restore) ? 'Waiting' : 'Restoring\u2026');
}

const drawn = new WeakMap(); // holder -> what it shows

export async function updateTrash() {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('trash-content');
  if (!device || !holder) return;
  let answer;
  try {
    answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/trash');
  } catch (error) {
    clear(holder);
    append(holder, h('div', { class: 'empty' }, icon('error', 'big'), h('h2', {}, "Couldn't load the trash"), h('p', {}, error.message)));
    return;
  }
  if (!document.body.contains(holder)) return;
  // Drawn again only when something changed, so a row under the pointer stays put.
  const key = JSON.stringify([device.state, answer.items]);
  if (drawn.get(holder) === key) return;
  drawn.set(holder, key);
  clear(holder);
  if (!answer.items.length) {
    append(holder, h('div', { class: 'empty' }, icon('trash', 'big'), h('h2', {}, 'The trash is empty'),
      h('p', {}, 'What you delete on ' + device.name + ' waits here until you restore it.')));
    return;
  }
  append(holder, h('p', { class: 'muted' }, 'Deleted items stay in the trash on ' + device.name + '. Restoring one puts it back where it was.'));
  append(holder, h('div', { class: 'list trash-list' }, answer.items.map((item) => {
    const waiting = item.restore && !FINISHED.includes(item.restore.state) && isWaiting(item.restore)
      ? h('div', { class: 'muted small' }, waitingText(device, item.restore)) : null;
    return h('div', { class: 'list-row', 'data-trash-item': item.id },
      h('div', { class: 'thumb' + (item.isFolder ? ' folder' : '') }, icon(item.isFolder ? 'folder' : 'file')),
      h('div', { class: 'grow' },
        h('div', { class: 'item-name', title: item.name }, item.name),
        h('div', { class: 'muted small mono', title: item.path }, item.path),
        h('div', { class: 'muted small' }, 'Deleted ' + timeAgo(item.deletedAt) + (item.isFolder || !item.sizeBytes ? '' : ' \u00b7 ' + formatBytes(item.sizeBytes))),
        waiting),
      h('div', { class: 'row-actions' }, restoreState(device, item)));
  })));
}
