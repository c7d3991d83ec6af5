// Opening an item: pictures in a viewer (a large preview from the device), text files shown after
// they reached the server, anything else downloaded.
import { api } from './api.js';
import { append, button, clear, enc, formatBytes, h, icon } from './dom.js';
import { followCommand, isWaiting, waitingText } from './commands.js';
import { openModal } from './dialogs.js';
import { isImage, isText } from './model.js';
import { contentUrl, downloadFile, fetchToServer, saveTransfer } from './transfers.js';

// Text files up to this size are shown; larger ones are downloaded.
const TEXT_PREVIEW_LIMIT = 1 << 20;
// The largest preview that a device makes.
const VIEWER_SIZE = 512;

export function openFile(device, entry) {
  if (isImage(entry)) showPicture(device, entry);
  else if (isText(entry) && entry.sizeBytes <= TEXT_PREVIEW_LIMIT) showText(device, entry);
  else downloadFile(device, entry);
}

function viewer(device, entry, onDownload, onClose) {
  const stage = h('div', { class: 'viewer-stage' }, h('div', { class: 'spinner' }));
  const status = h('div', { class: 'muted small', role: 'status' });
  const dialog = openModal([
    h('div', { class: 'viewer-head' },
      h('div', { class: 'grow' }, h('h2', { title: entry.path }, entry.name),
        h('div', { class: 'muted small' }, formatBytes(entry.sizeBytes))),
      button(null, { kind: 'ghost icon-only', iconName: 'close', title: 'Close', onclick: () => dialog.close() })),
    stage,
    status,
    h('div', { class: 'actions' },
      button('Close', { onclick: () => dialog.close() }),
      button('Download', { kind: 'primary', iconName: 'download', onclick: () => { dialog.close(); onDownload(); } })),
  ], { wide: true, onClose });
  return { dialog, stage, status };
}

function showProblem(stage, text) {
  clear(stage);
  append(stage, h('div', { class: 'viewer-empty' }, icon('error', 'big'), h('p', {}, text)));
}

async function showPicture(device, entry) {
  let pending = null;
  const { stage, status } = viewer(device, entry, () => downloadFile(device, entry), () => {
    // Nobody waits for the picture any more.
    if (pending) api('POST', '/api/admin/commands/' + enc(pending) + '/cancel').catch(() => {});
  });
  try {
    const queued = await api('POST', '/api/admin/devices/' + enc(device.id) + '/commands',
      { type: 'thumbnails', payload: { paths: [entry.path], size: VIEWER_SIZE } });
    pending = queued.id;
    const finished = await followCommand(queued, (current) => {
      status.textContent = isWaiting(current) ? waitingText(device, current) : '';
    });
    pending = null;
    status.textContent = '';
    if (finished.state !== 'succeeded') throw new Error(finished.error || "Couldn't make a picture of this file.");
    const result = finished.result || {};
    const data = result.thumbs && result.thumbs[entry.path];
    if (!document.body.contains(stage)) return;
    clear(stage);
    if (typeof data === 'string') append(stage, h('img', { src: 'data:image/jpeg;base64,' + data, alt: entry.name }));
    else showProblem(stage, device.name + " couldn't make a picture of this file. Download it to open it.");
  } catch (error) {
    showProblem(stage, error.message);
  }
}

async function showText(device, entry) {
  let transfer = null;
  const { stage, status } = viewer(device, entry, () => (transfer ? saveTransfer(transfer.id, entry.name) : downloadFile(device, entry)));
  try {
    transfer = await fetchToServer(device, entry, (detail) => { status.textContent = detail; });
    const response = await fetch(contentUrl(transfer.id));
    if (!response.ok) throw new Error('The server answered with error ' + response.status + '.');
    const text = new TextDecoder('utf-8').decode(await response.arrayBuffer());
    if (!document.body.contains(stage)) return;
    status.textContent = '';
    clear(stage);
    append(stage, h('pre', { class: 'text-preview' }, text));
  } catch (error) {
    status.textContent = '';
    showProblem(stage, error.message);
  }
}
