// Opening an item: pictures in a viewer (a large preview from the device, a larger one on request,
// the neighbours a key or a swipe away), text files shown after they reached the server, anything
// else downloaded.
import { api } from './api.js';
import { append, button, clear, enc, formatBytes, h, icon } from './dom.js';
import { followCommand, isWaiting, waitingText } from './commands.js';
import { openModal } from './dialogs.js';
import { isImage, isText } from './model.js';
import { contentUrl, downloadFile, fetchToServer, saveTransfer } from './transfers.js';

// Text files up to this size are shown; larger ones are downloaded.
const TEXT_PREVIEW_LIMIT = 1 << 20;
// The preview a picture opens with, and the one that "Larger" asks for.
const VIEWER_SIZE = 512;
const LARGER_SIZE = 1024;
// How far a finger moves sideways to step to the next picture.
const SWIPE_PIXELS = 50;

// `pictures`: the pictures on show, which the viewer steps through with the arrow keys, its buttons
// and a swipe.
export function openFile(device, entry, pictures) {
  if (isImage(entry)) showPictures(device, entry, pictures);
  else if (isText(entry) && entry.sizeBytes <= TEXT_PREVIEW_LIMIT) showText(device, entry);
  else downloadFile(device, entry);
}

function viewer(device, entry, onDownload, onClose, extra = {}) {
  const stage = h('div', { class: 'viewer-stage' }, h('div', { class: 'spinner' }));
  const status = h('div', { class: 'muted small', role: 'status' });
  const title = h('h2', { title: entry.path }, entry.name);
  const facts = h('div', { class: 'muted small' }, formatBytes(entry.sizeBytes));
  const dialog = openModal([
    h('div', { class: 'viewer-head' },
      h('div', { class: 'grow' }, title, facts),
      button(null, { kind: 'ghost icon-only', iconName: 'close', title: 'Close', onclick: () => dialog.close() })),
    stage,
    status,
    h('div', { class: 'actions' },
      button('Close', { onclick: () => dialog.close() }),
      extra.actions || null,
      button('Download', { kind: 'primary', iconName: 'download', onclick: () => { dialog.close(); onDownload(); } })),
  ], { wide: true, onClose });
  for (const element of dialog.modal.querySelectorAll('button[title]:not([aria-label])')) element.setAttribute('aria-label', element.title);
  return { dialog, stage, status, title, facts };
}

function showProblem(stage, text) {
  clear(stage);
  append(stage, h('div', { class: 'viewer-empty' }, icon('error', 'big'), h('p', {}, text)));
}

// Previews the viewer got, by path, time and size: stepping back and forth asks the device once.
// The newest few are kept.
const previews = new Map();
const KEPT_PREVIEWS = 40;

function keepPreview(key, preview) {
  previews.delete(key);
  previews.set(key, preview);
  while (previews.size > KEPT_PREVIEWS) previews.delete(previews.keys().next().value);
}

function previewKey(entry, size) {
  return entry.path + '|' + (entry.modifiedAt || '') + '|' + size;
}

function naturalSize(url) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(Math.max(image.naturalWidth, image.naturalHeight));
    image.onerror = () => resolve(0);
    image.src = url;
  });
}

// Pictures one at a time, with the previous and the next one a key, a button or a swipe away.
function showPictures(device, first, pictures) {
  const list = pictures && pictures.some((entry) => entry.path === first.path) ? pictures : [first];
  let index = list.findIndex((entry) => entry.path === first.path);
  let pending = null; // the command being waited for
  let shown = 0;      // which picture is asked for; answers for another are dropped
  let largest = 0;    // the longer side of the picture on show
  const cancelPending = () => {
    if (pending) api('POST', '/api/admin/commands/' + enc(pending) + '/cancel').catch(() => {});
    pending = null;
  };
  const larger = button('Larger', { iconName: 'zoomIn', onclick: () => load(LARGER_SIZE) });
  const counter = h('span', { class: 'muted small viewer-count' });
  const view = viewer(device, first, () => downloadFile(device, list[index]), () => {
    document.removeEventListener('keydown', onKey);
    cancelPending(); // nobody waits for the picture any more
  }, { actions: larger });
  const { stage, status } = view;
  view.facts.after(counter);
  const prev = button(null, { kind: 'ghost icon-only viewer-nav prev', iconName: 'chevronLeft', title: 'Previous picture', onclick: () => step(-1) });
  const next = button(null, { kind: 'ghost icon-only viewer-nav next', iconName: 'chevron', title: 'Next picture', onclick: () => step(1) });
  for (const control of [prev, next]) control.setAttribute('aria-label', control.title);
  const frame = h('div', { class: 'viewer-frame' });

  async function fetchPreview(entry, size, ask) {
    const key = previewKey(entry, size);
    if (previews.has(key)) return previews.get(key);
    const queued = await api('POST', '/api/admin/devices/' + enc(device.id) + '/commands',
      { type: 'thumbnails', payload: { paths: [entry.path], size } });
    if (ask !== shown) {
      api('POST', '/api/admin/commands/' + enc(queued.id) + '/cancel').catch(() => {});
      return undefined;
    }
    pending = queued.id;
    const finished = await followCommand(queued, (current) => {
      if (ask === shown) status.textContent = isWaiting(current) ? waitingText(device, current) : '';
    });
    if (pending === queued.id) pending = null;
    if (finished.state !== 'succeeded') throw new Error(finished.error || "Couldn't make a picture of this file.");
    const data = finished.result && finished.result.thumbs && finished.result.thumbs[entry.path];
    const url = typeof data === 'string' ? 'data:image/jpeg;base64,' + data : null;
    const preview = { url, side: url ? await naturalSize(url) : 0 };
    keepPreview(key, preview);
    return preview;
  }

  async function load(size) {
    const entry = list[index];
    shown += 1;
    const ask = shown;
    larger.disabled = true;
    if (size === VIEWER_SIZE) {
      largest = 0;
      clear(frame);
      append(frame, h('div', { class: 'spinner' }));
    }
    status.textContent = size === VIEWER_SIZE ? '' : 'Asking ' + device.name + ' for a larger picture';
    try {
      const preview = await fetchPreview(entry, size, ask);
      if (ask !== shown || preview === undefined || !document.body.contains(stage)) return;
      status.textContent = '';
      if (!preview.url) {
        if (size === VIEWER_SIZE) showProblem(frame, device.name + " couldn't make a picture of this file. Download it to open it.");
        return;
      }
      if (size !== VIEWER_SIZE && preview.side <= largest) {
        // The device makes previews up to a size of its own.
        status.textContent = device.name + ' makes pictures of ' + largest + ' pixels at most. Download the file to see it whole.';
        return;
      }
      largest = preview.side;
      clear(frame);
      append(frame, h('img', { src: preview.url, alt: entry.name, draggable: 'false', 'data-size': String(preview.side) }));
      larger.disabled = size !== VIEWER_SIZE || preview.side < VIEWER_SIZE;
    } catch (error) {
      if (ask !== shown) return;
      status.textContent = '';
      showProblem(frame, error.message);
    }
  }

  function show() {
    const entry = list[index];
    cancelPending();
    view.title.textContent = entry.name;
    view.title.title = entry.path;
    view.facts.textContent = formatBytes(entry.sizeBytes);
    counter.textContent = list.length > 1 ? (index + 1) + ' of ' + list.length : '';
    prev.disabled = index === 0;
    next.disabled = index === list.length - 1;
    prev.classList.toggle('hidden', list.length < 2);
    next.classList.toggle('hidden', list.length < 2);
    load(VIEWER_SIZE);
  }

  function step(by) {
    const target = index + by;
    if (target < 0 || target >= list.length) return;
    index = target;
    show();
  }

  const onKey = (event) => {
    if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
  };
  document.addEventListener('keydown', onKey);
  let touchStart = null;
  stage.addEventListener('pointerdown', (event) => { touchStart = { x: event.clientX, y: event.clientY }; });
  stage.addEventListener('pointerup', (event) => {
    if (!touchStart) return;
    const dx = event.clientX - touchStart.x;
    const dy = event.clientY - touchStart.y;
    touchStart = null;
    if (Math.abs(dx) > SWIPE_PIXELS && Math.abs(dx) > Math.abs(dy)) step(dx < 0 ? 1 : -1);
  });
  stage.addEventListener('pointercancel', () => { touchStart = null; });
  stage.addEventListener('dragstart', (event) => event.preventDefault()); // a drag is a swipe here
  clear(stage);
  append(stage, [prev, frame, next]);
  show();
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
