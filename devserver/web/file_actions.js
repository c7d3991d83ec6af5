// What can be done to files: new folders, renames, moves and copies, deletes, refreshes, clean-ups;
// moves, copies and deletes of one item or of many.
import { api } from './api.js';
import { enc, quoted } from './dom.js';
import { runBatch, runQuiet } from './batch.js';
import { quietly, runCommand } from './commands.js';
import { placeInFolder } from './conflicts.js';
import { askText, checkName, confirmAction, pickFolder } from './dialogs.js';
import { baseName, joinPath, parentOf, sameName, state } from './model.js';
import { addWhile, hideWhile, renameWhile } from './optimistic.js';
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
  const path = joinPath(device, folder, name);
  quietly(addWhile({ path, name, parentPath: folder, isFolder: true, sizeBytes: 0, modifiedAt: null, mimeType: null },
    runCommand(device, 'mkdir', { path }, {
      working: 'Creating ' + quoted(name), done: () => 'Folder ' + quoted(name) + ' created', failed: "Couldn't create " + quoted(name),
    })));
}

export async function renameEntry(device, entry) {
  const free = checkNew(device, parentOf(device, entry.path), entry.name);
  const newName = await askText({
    title: 'Rename', label: 'New name', value: entry.name, action: 'Rename',
    check: (name) => (name === entry.name ? 'Enter a different name.' : free(name)),
  });
  if (!newName) return;
  const renaming = runCommand(device, 'rename', { path: entry.path, newName }, {
    working: 'Renaming ' + quoted(entry.name), done: () => 'Renamed to ' + quoted(newName), failed: "Couldn't rename " + quoted(entry.name),
  });
  quietly(renameWhile(entry.path, newName, renaming));
}

function countOf(items) {
  const folders = items.filter((item) => item.isFolder).length;
  if (!folders) return items.length === 1 ? '1 file' : items.length + ' files';
  if (folders === items.length) return items.length === 1 ? '1 folder' : items.length + ' folders';
  return items.length + ' items';
}

function subjectOf(items) {
  return items.length === 1 ? quoted(items[0].name) : countOf(items);
}

// Moves or copies the items into a folder that the user picks; a name that is taken there asks
// once for the whole batch whether to replace or keep both.
export async function moveOrCopy(device, items, type) {
  const verb = type === 'move' ? 'Move' : 'Copy';
  const picked = await pickFolder(device, items, { title: verb + ' ' + subjectOf(items), action: verb + ' here', verb: type });
  if (!picked) return;
  const { folder } = picked;
  const plan = await placeInFolder(device, items, folder, { verb: type, existing: picked.names });
  if (!plan) return;
  const renamedTo = plan.length === 1 && plan[0].name !== items[0].name ? ' as ' + quoted(plan[0].name) : '';
  const step = async ({ item, name, replaces }) => {
    if (replaces) await runQuiet(device, 'delete', { path: joinPath(device, folder, replaces) });
    await runQuiet(device, type, { from: item.path, to: joinPath(device, folder, name) });
  };
  const running = runBatch(plan, step, {
    working: (type === 'move' ? 'Moving ' : 'Copying ') + subjectOf(items),
    done: () => (type === 'move' ? 'Moved ' : 'Copied ') + subjectOf(items) + ' to ' + baseName(folder) + renamedTo,
    doneDetail: plan.some((placed) => placed.replaces) ? 'What was there went to the trash on ' + device.name + '.' : '',
    partial: (done, total) => (type === 'move' ? 'Moved ' : 'Copied ') + done + ' of ' + total + ' items to ' + baseName(folder),
    failed: (placed) => (plan.length === 1 ? "Couldn't " + type + ' ' : '') + quoted(placed.item.name),
  });
  if (type === 'move') hideWhile(items.map((item) => item.path), running);
  await running;
}

export async function deleteEntry(device, entry) {
  const sure = await confirmAction({
    title: 'Delete ' + quoted(entry.name) + '?',
    text: (entry.isFolder ? 'The folder and everything in it go' : 'The file goes') + ' to the trash on ' + device.name +
      '. You can restore ' + (entry.isFolder ? 'them' : 'it') + ' from the Trash tab.',
    action: 'Delete', danger: true,
  });
  if (!sure) return;
  quietly(hideWhile([entry.path], runCommand(device, 'delete', { path: entry.path }, {
    working: 'Deleting ' + quoted(entry.name),
    done: () => quoted(entry.name) + ' moved to the trash',
    undo: (result) => restoreDeleted(device, entry, result),
    failed: "Couldn't delete " + quoted(entry.name),
  })));
}

// Deletes many items after one question; each goes to the trash with a command of its own.
export async function deleteItems(device, items) {
  if (items.length === 1) {
    await deleteEntry(device, items[0]);
    return true;
  }
  const sure = await confirmAction({
    title: 'Delete ' + countOf(items) + '?',
    text: 'They go to the trash on ' + device.name + '. You can restore them from the Trash tab.',
    action: 'Delete', danger: true,
  });
  if (!sure) return false;
  const running = runBatch(items, (item) => runQuiet(device, 'delete', { path: item.path }), {
    working: 'Deleting ' + countOf(items),
    done: (count) => countOf(items) + ' moved to the trash',
    partial: (done, total) => done + ' of ' + total + ' items moved to the trash',
    failed: (item) => quoted(item.name),
  });
  hideWhile(items.map((item) => item.path), running);
  await running;
  return true;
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
