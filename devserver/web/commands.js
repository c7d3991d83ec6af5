// Commands: queue one for a device, follow it to its end, and tell the user how it went and, while
// it waits, what it waits for.
import { api } from './api.js';
import { enc, sleep, timeAgo } from './dom.js';
import { app, deviceById, FINISHED } from './model.js';
import { toast, toastError } from './toasts.js';

// A browser opens only a few connections to one server, so only two followers at a time hold a
// request open on the server; the others look again every second.
const MAX_HELD_WAITS = 2;
let heldWaits = 0;

export async function followCommand(command, onChange) {
  let current = command;
  while (!FINISHED.includes(current.state)) {
    if (onChange) onChange(current);
    if (heldWaits < MAX_HELD_WAITS && !current.waitingFor) {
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

// Whether the command cannot run now for a reason that the user should see.
export function isWaiting(command) {
  return Boolean(command.waitingFor) || command.state === 'deferred';
}

export function waitingText(device, command) {
  const live = deviceById(device.id) || device;
  if (command.waitingFor) {
    return command.waitingFor + (live.state === 'online' ? '' : ' (last seen ' + timeAgo(live.lastSeenAt) + ')');
  }
  if (command.state === 'deferred') return command.error || 'Waiting to run';
  if (command.state === 'queued') return 'Queued on ' + live.name;
  return 'Running on ' + live.name;
}

// Runs a command with a toast: `texts` holds working, done (a function of the result) and failed.
export async function runCommand(device, type, payload, texts) {
  const note = texts.quiet ? null : toast({ title: texts.working, detail: 'Sending to ' + device.name, spinner: true });
  try {
    const queued = await api('POST', '/api/admin/devices/' + enc(device.id) + '/commands', { type, payload });
    const finished = await followUp(device, queued, note);
    if (note) {
      note.update({ title: texts.done(finished.result || {}), detail: '', kind: 'good', spinner: false,
        actions: texts.undo ? [{ label: 'Undo', run: (handle) => { handle.close(); texts.undo(finished.result || {}); } }] : [],
        timeout: texts.undo ? 9000 : 4500 });
    }
    app.scheduleRefresh();
    return finished.result || {};
  } catch (error) {
    if (note) {
      note.update({ title: texts.failed, detail: error.message, kind: 'bad', spinner: false, actions: [], timeout: 15000 });
    } else {
      toastError(texts.failed, error);
    }
    app.scheduleRefresh();
    throw error;
  }
}

// Follows a queued command with its note; fails when the command did not succeed.
export async function followUp(device, command, note) {
  const finished = await followCommand(command, (current) => {
    if (!note) return;
    const cancelable = current.state === 'queued' || current.state === 'deferred';
    note.update({
      detail: waitingText(device, current),
      kind: isWaiting(current) ? 'warn' : '',
      spinner: !isWaiting(current),
      actions: cancelable ? [{ label: 'Cancel', run: () => cancelCommand(current.id) }] : [],
    });
  });
  if (finished.state !== 'succeeded') {
    const failure = new Error(finished.error || (finished.state === 'canceled' ? 'Canceled.' : 'The command failed.'));
    failure.command = finished;
    throw failure;
  }
  return finished;
}

export async function cancelCommand(commandId) {
  try {
    await api('POST', '/api/admin/commands/' + enc(commandId) + '/cancel');
  } catch (error) {
    toastError("Couldn't cancel", error);
  }
}

export function quietly(promise) {
  promise.catch(() => {});
}
