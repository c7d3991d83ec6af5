// A device's activity: its commands with their outcomes, and what else happened to it (pairing,
// folders shared and unshared). Each batch of preview requests shows as one row.
import { api } from './api.js';
import { append, clear, enc, formatBytes, formatCount, formatDate, h, icon, timeAgo } from './dom.js';
import { waitingText } from './commands.js';
import { deviceHeader } from './devices.js';
import { deviceById, FINISHED, state } from './model.js';

const COMMAND_NAMES = {
  list: 'Refresh', thumbnails: 'Previews', prune: 'Clean up', mkdir: 'New folder', rename: 'Rename', move: 'Move',
  copy: 'Copy', delete: 'Delete', restore: 'Restore', diagnostics: 'Diagnostics', transfer_send: 'Download',
  transfer_receive: 'Upload',
};

const EVENT_NAMES = { paired: 'Paired', unpaired: 'Unpaired', shared: 'Shared', unshared: 'Unshared' };

function commandSubject(command) {
  const p = command.payload || {};
  if (command.type === 'rename') return (p.path || '') + ' \u2192 ' + (p.newName || '');
  if (command.type === 'move' || command.type === 'copy') return (p.from || '') + ' \u2192 ' + (p.to || '');
  if (command.type === 'transfer_receive') return (p.name || '') + ' \u2192 ' + (p.folder || '');
  if (command.type === 'thumbnails') return Array.isArray(p.paths) ? formatCount(p.paths.length, 'picture', 'pictures') : '';
  return typeof p.path === 'string' ? p.path : '';
}

function stateChip(commandState, waiting) {
  if (waiting && !FINISHED.includes(commandState)) return h('span', { class: 'chip warn' }, 'Waiting');
  const kinds = { succeeded: 'good', failed: 'bad', canceled: '', deferred: 'warn', delivered: 'info', queued: '' };
  const names = { succeeded: 'Done', failed: 'Failed', canceled: 'Canceled', deferred: 'Waiting', delivered: 'Running', queued: 'Queued' };
  return h('span', { class: 'chip ' + (kinds[commandState] || '') }, names[commandState] || commandState);
}

export function renderActivity(main, device) {
  deviceHeader(main, device, 'activity');
  append(main, h('div', { id: 'activity-content' }, h('div', { class: 'spinner', style: 'margin:40px auto' })));
  updateActivity();
}

// Preview requests in a row are one batch, and so are those this close to each other (the pictures
// of one look at a folder, or of a walk through the viewer) whatever else ran between them.
const PREVIEW_BATCH_MS = 5000;

// Commands and events, newest first; each batch of preview requests becomes one row, where its
// newest request is.
function timeline(commands, events) {
  const items = commands.map((command) => ({ at: command.createdAt, command }))
    .concat(events.map((event) => ({ at: event.at, event })))
    .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  const rows = [];
  let batch = null;
  for (const item of items) {
    if (item.command && item.command.type === 'thumbnails') {
      const at = Date.parse(item.at);
      if (batch && (rows[rows.length - 1] === batch || batch.oldest - at <= PREVIEW_BATCH_MS)) {
        batch.previews.push(item.command);
        batch.oldest = at;
        continue;
      }
      batch = { at: item.at, oldest: at, previews: [item.command] };
      rows.push(batch);
    } else {
      rows.push(item);
    }
  }
  return rows.slice(0, 200);
}

function commandRow(device, command, transfer) {
  let detail = null;
  if (!FINISHED.includes(command.state) && (command.waitingFor || command.state === 'deferred')) {
    detail = h('div', { class: 'warn-text small' }, waitingText(device, command));
  } else if (command.error && command.state !== 'succeeded') {
    detail = h('div', { class: 'error-text small' }, command.error);
  } else if (transfer && transfer.state !== 'complete' && !FINISHED.includes(command.state)) {
    detail = h('div', { class: 'muted small' }, formatBytes(transfer.transferredBytes) + ' of ' + formatBytes(transfer.totalBytes));
  } else if (command.state === 'succeeded' && command.type === 'prune') {
    detail = h('div', { class: 'muted small' }, 'Removed ' + formatCount((command.result && command.result.removed) || 0, 'empty folder', 'empty folders'));
  }
  return activityRow(COMMAND_NAMES[command.type] || command.type, commandSubject(command), detail, command.createdAt,
    stateChip(command.state, Boolean(command.waitingFor)), command.type !== 'diagnostics');
}

function previewsRow(commands) {
  const pictures = commands.reduce((sum, command) => sum + (Array.isArray(command.payload.paths) ? command.payload.paths.length : 0), 0);
  const unfinished = commands.find((command) => !FINISHED.includes(command.state));
  const failed = commands.filter((command) => command.state === 'failed');
  const subject = formatCount(pictures, 'picture', 'pictures') + (commands.length > 1 ? ' in ' + formatCount(commands.length, 'request', 'requests') : '');
  const detail = failed.length ? h('div', { class: 'error-text small' }, failed[0].error || 'Some previews failed') : null;
  return activityRow('Previews', subject, detail, commands[0].createdAt,
    stateChip(unfinished ? unfinished.state : failed.length ? 'failed' : 'succeeded', unfinished && unfinished.waitingFor), false);
}

function eventRow(event) {
  return activityRow(EVENT_NAMES[event.kind] || event.kind, event.text, null, event.at, null, false);
}

// `paths`: the subject is made of paths, shown in a typewriter face.
function activityRow(name, subject, detail, at, chip, paths) {
  return h('div', { class: 'list-row activity-row' },
    h('div', { class: 'activity-name' }, name),
    h('div', { class: 'grow' }, subject ? h('div', { class: 'subject' + (paths ? ' mono small' : ''), title: subject }, subject) : null, detail),
    h('div', { class: 'activity-when' }, h('time', { title: formatDate(at) }, timeAgo(at)), chip));
}

export async function updateActivity() {
  const device = deviceById(state.route.deviceId);
  const holder = document.getElementById('activity-content');
  if (!device || !holder) return;
  let answers;
  try {
    answers = await Promise.all([
      api('GET', '/api/admin/devices/' + enc(device.id) + '/commands'),
      api('GET', '/api/admin/devices/' + enc(device.id) + '/events'),
      api('GET', '/api/admin/devices/' + enc(device.id) + '/transfers'),
    ]);
  } catch (error) {
    return;
  }
  if (!document.body.contains(holder)) return;
  const [commands, events, transfers] = answers;
  clear(holder);
  const rows = timeline(commands.commands, events.events);
  if (!rows.length) {
    append(holder, h('div', { class: 'empty' }, icon('schedule', 'big'), h('h2', {}, 'Nothing has happened yet'),
      h('p', {}, 'Everything you ask ' + device.name + ' to do shows up here, with its outcome.')));
    return;
  }
  const transferById = new Map(transfers.transfers.map((transfer) => [transfer.id, transfer]));
  append(holder, h('div', { class: 'list' }, rows.map((row) => {
    if (row.previews) return previewsRow(row.previews);
    if (row.event) return eventRow(row.event);
    return commandRow(device, row.command, row.command.transferId ? transferById.get(row.command.transferId) : null);
  })));
}
