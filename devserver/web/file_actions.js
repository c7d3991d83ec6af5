// What can be done to files: new folders, renames, moves and copies, deletes, refreshes, clean-ups.
import { api } from './api.js';
import { enc, quoted } from './dom.js';
import { quietly, runCommand } from './commands.js';
import { askText, checkName, confirmAction, pickFolder } from './dialogs.js';
import { baseName, joinPath, parentOf, sameName, state } from './model.js';
import { restoreItem } from './trash.js';

// The names in a folder as the page shows them, when it shows that folder.
function namesIn(folder) {
  return state.listing && state.listing.path === folder && !state.listing.search ? state.listing.entries.map((entry) => entry.name) : [];
}

function checkNew(device, folder, except) {
  const names = namesIn(folder);
  return (name) => checkName(name) ||
    (names.some((other) => sameName(device, other, name) && other !== except) ? 'There is already an item named ' + name + ' here.' : null);
}

export async function createFolder(device, folder) {
  let proposal = 'New folder';
  const names = namesIn(folder);
  for (let n = 2; names.some((name) => sameName(device, name, proposal)); n += 1) proposal = 'New folder ' + n;
  const name = await askText({ title: 'New folder', label: 'Name', value: proposal, action: 'Create', check: checkNew(device, folder) });
  if (!name) return;
  quietly(runCommand(device, 'mkdir', { path: joinPath(device, folder, name) }, {
    working: 'Creating ' + quoted(name), done: () => 'Folder ' + quoted(name) + ' created', failed: "Couldn't create " + quoted(name),
  }));
}

export async function renameEntry(device, entry) {
  const free = checkNew(device, parentOf(device, entry.path), entry.name);
  const newName = await askText({
    title: 'Rename', label: 'New name', value: entry.name, action: 'Rename',
    check: (name) => (name === entry.name ? 'Enter a different name.' : free(name)),
  });
  if (!newName) return;
  quietly(runCommand(device, 'rename', { path: entry.path, newName }, {
    working: 'Renaming ' + quoted(entry.name), done: () => 'Renamed to ' + quoted(newName), failed: "Couldn't rename " + quoted(entry.name),
  }));
}

export async function moveOrCopy(device, entry, type) {
  const verb = type === 'move' ? 'Move' : 'Copy';
  const folder = await pickFolder(device, entry, { title: verb + ' ' + quoted(entry.name), action: verb + ' here', verb: type });
  if (!folder) return;
  const to = joinPath(device, folder, entry.name);
  quietly(runCommand(device, type, { from: entry.path, to }, {
    working: (type === 'move' ? 'Moving ' : 'Copying ') + quoted(entry.name),
    done: () => (type === 'move' ? 'Moved ' : 'Copied ') + quoted(entry.name) + ' to ' + baseName(folder),
    failed: "Couldn't " + type + ' ' + quoted(entry.name),
  }));
}

export async function deleteEntry(device, entry) {
  const sure = await confirmAction({
    title: 'Delete ' + quoted(entry.name) + '?',
    text: (entry.isFolder ? 'The folder and everything in it go' : 'The file goes') + ' to the trash on ' + device.name +
      '. You can restore ' + (entry.isFolder ? 'them' : 'it') + ' from the Trash tab.',
    action: 'Delete', danger: true,
  });
  if (!sure) return;
  quietly(runCommand(device, 'delete', { path: entry.path }, {
    working: 'Deleting ' + quoted(entry.name),
    done: () => quoted(entry.name) + ' moved to the trash',
    undo: (result) => restoreDeleted(device, entry, result),
    failed: "Couldn't delete " + quoted(entry.name),
  }));
}

// Brings back what a delete just put in the trash, through the trash list.
async function restoreDeleted(device, entry, result) {
  try {
    const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/trash');
    const item = answer.items.find((candidate) => (typeof result.trashedAs === 'string'
      ? candidate.trashedAs === result.trashedAs : candidate.path === entry.path));
    if (item) {
      restoreItem(device, item);
      return;
    }
  } catch (error) {
    // Fall back to asking the device directly.
  }
  const payload = { path: entry.path };
  if (typeof result.trashedAs === 'string') payload.trashedAs = result.trashedAs;
  quietly(runCommand(device, 'restore', payload, {
    working: 'Restoring ' + quoted(entry.name), done: () => quoted(entry.name) + ' restored', failed: "Couldn't restore " + quoted(entry.name),
  }));
}

export function refreshFolder(device, path) {
  quietly(runCommand(device, 'list', path ? { path, recursive: false } : { path: '*' }, {
    working: path ? 'Refreshing ' + quoted(baseName(path)) : 'Rescanning every shared folder',
    done: () => (path ? quoted(baseName(path)) + ' is up to date' : 'Shared folders rescanned'),
    failed: "Couldn't refresh",
  }));
}

export function pruneFolder(device, path) {
  quietly(runCommand(device, 'prune', { path }, {
    working: 'Cleaning up empty folders in ' + quoted(baseName(path)),
    done: (result) => (result.removed ? 'Removed ' + result.removed + ' empty folder' + (result.removed === 1 ? '' : 's') : 'No empty folders to remove'),
    failed: "Couldn't clean up " + quoted(baseName(path)),
  }));
}
