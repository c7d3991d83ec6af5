// Files between the browser and a device, through the server: downloads, uploads and text previews.
import { api } from './api.js';
import { enc, formatBytes, quoted, sleep } from './dom.js';
import { runBatch, runQuiet } from './batch.js';
import { followCommand, waitingText } from './commands.js';
import { placeInFolder } from './conflicts.js';
import { checkName } from './dialogs.js';
import { app, baseName, joinPath } from './model.js';
import { toast, toastError } from './toasts.js';

// Has the device send a file to the server; resolves with the transfer once every byte is there.
// `onProgress(detail, share)` hears how it goes.
export async function fetchToServer(device, entry, onProgress) {
  const started = await api('POST', '/api/admin/devices/' + enc(device.id) + '/downloads', { path: entry.path });
  const transferId = started.transfer.id;
  let finished = null;
  const command = followCommand(started.command, (current) => onProgress(waitingText(device, current), null))
    .then((result) => { finished = result; }, (error) => { finished = { state: 'failed', error: error.message }; });
  // The file is complete on the server before the device reports back.
  for (;;) {
    const transfer = await api('GET', '/api/admin/transfers/' + enc(transferId));
    if (transfer.state === 'complete') return transfer;
    if (transfer.state === 'failed' || transfer.state === 'canceled') throw new Error(transfer.error || 'The transfer ended early.');
    if (finished && finished.state !== 'succeeded') throw new Error(finished.error || 'The device could not send the file.');
    if (transfer.state === 'active') {
      onProgress(formatBytes(transfer.transferredBytes) + ' of ' + formatBytes(transfer.totalBytes),
        transfer.totalBytes ? transfer.transferredBytes / transfer.totalBytes : 1);
    }
    await Promise.race([command, sleep(400)]);
  }
}

export function contentUrl(transferId) {
  return '/api/admin/transfers/' + enc(transferId) + '/content';
}

// Hands a file that reached the server to the browser's downloads.
export function saveTransfer(transferId, name) {
  const link = document.createElement('a');
  link.href = contentUrl(transferId);
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

export async function downloadFile(device, entry) {
  const note = toast({ title: 'Getting ' + quoted(entry.name), detail: 'Asking ' + device.name + ' for the file', spinner: true });
  try {
    const transfer = await fetchToServer(device, entry, (detail, share) => note.update({ detail, progress: share }));
    saveTransfer(transfer.id, entry.name);
    note.update({ title: quoted(entry.name) + ' downloaded', detail: formatBytes(transfer.totalBytes), kind: 'good', spinner: false, progress: null, timeout: 4500 });
  } catch (error) {
    note.update({ title: "Couldn't download " + quoted(entry.name), detail: error.message, kind: 'bad', spinner: false, progress: null, timeout: 15000 });
  }
}

// Downloads the files among `entries` one after another, with one note for all of them. Folders
// are left out: a download is one file.
export async function downloadItems(device, entries) {
  const files = entries.filter((entry) => !entry.isFolder);
  const folders = entries.length - files.length;
  if (!files.length) {
    toastError("Couldn't download", new Error('Folders can\u2019t be downloaded as one file: open them and download their files.'));
    return;
  }
  if (files.length === 1 && !folders) {
    await downloadFile(device, files[0]);
    return;
  }
  await runBatch(files, async (entry) => {
    const transfer = await fetchToServer(device, entry, () => {});
    await saveSpaced(transfer.id, entry.name);
  }, {
    working: 'Downloading ' + files.length + ' files',
    done: (count) => count + ' files downloaded',
    doneDetail: folders ? (folders === 1 ? 'The folder was' : 'The ' + folders + ' folders were') + ' left out.' : '',
    partial: (done, total) => done + ' of ' + total + ' files downloaded',
    failed: (entry) => quoted(entry.name),
  }, { inFlight: 2 });
}

// Browsers hold back a page that starts many downloads in a rush; a batch hands its files over one
// at a time, a little apart.
const SAVE_SPACING_MS = 400;
let lastSave = Promise.resolve();

function saveSpaced(transferId, name) {
  const turn = lastSave.then(async () => {
    saveTransfer(transferId, name);
    await sleep(SAVE_SPACING_MS);
  });
  lastSave = turn;
  return turn;
}

let uploadTarget = null;

export function chooseUploads(device, folder) {
  uploadTarget = { device, folder };
  const input = document.getElementById('file-input');
  input.value = '';
  input.click();
}

document.getElementById('file-input').addEventListener('change', (event) => {
  const files = Array.from(event.target.files || []);
  if (!uploadTarget) return;
  uploadFiles(uploadTarget.device, uploadTarget.folder, files);
});

// Files whose names are taken in the folder ask once whether to replace those items (they go to the
// trash first) or to keep both.
async function uploadFiles(device, folder, files) {
  const named = files.filter((file) => {
    const problem = checkName(file.name);
    if (problem) toastError("Couldn't upload " + quoted(file.name), new Error(problem));
    return !problem;
  });
  if (!named.length) return;
  let plan;
  try {
    plan = await placeInFolder(device, named, folder, { verb: 'upload' });
  } catch (error) {
    toastError("Couldn't upload", error);
    return;
  }
  if (!plan) return;
  for (const { item, name, replaces } of plan) {
    (async () => {
      if (replaces) {
        try {
          await runQuiet(device, 'delete', { path: joinPath(device, folder, replaces) });
        } catch (error) {
          toastError("Couldn't replace " + quoted(replaces), error);
          return;
        }
      }
      await uploadFile(device, folder, item, name);
    })();
  }
}

// The browser sends the file to the server, which relays it to the device as it arrives.
function sendFile(device, folder, file, name, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', '/api/admin/devices/' + enc(device.id) + '/uploads?folder=' + enc(folder) + '&name=' + enc(name));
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

async function uploadFile(device, folder, file, name) {
  const note = toast({ title: 'Uploading ' + quoted(name), detail: formatBytes(file.size), spinner: true, progress: 0 });
  try {
    const started = await sendFile(device, folder, file, name, (share) => note.update({ progress: share }));
    note.update({ detail: 'Handing it to ' + device.name, progress: null });
    const finished = await followCommand(started.command, (current) => note.update({ detail: waitingText(device, current) }));
    if (finished.state !== 'succeeded') throw new Error(finished.error || 'The device could not receive the file.');
    const saved = finished.result && typeof finished.result.path === 'string' ? baseName(finished.result.path) : name;
    note.update({ title: quoted(saved) + ' uploaded', detail: 'To ' + baseName(folder) + ' on ' + device.name, kind: 'good', spinner: false, timeout: 4500 });
    app.scheduleRefresh();
  } catch (error) {
    note.update({ title: "Couldn't upload " + quoted(name), detail: error.message, kind: 'bad', spinner: false, progress: null, timeout: 15000 });
  }
}
