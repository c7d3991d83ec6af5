// What the user just did shows in the list at once (gone, or under its new name) while the device
// carries it out; the command's outcome puts it right: the listing is loaded again when it ends.
import { app } from './model.js';

const hidden = new Map(); // path -> how many unfinished actions removed it from view
const renamed = new Map(); // path -> the name it gets
const added = new Map(); // path -> the entry that is being made

export function pendingVersion() {
  return JSON.stringify([[...hidden.keys()], [...renamed.entries()], [...added.keys()]]);
}

// The entries of `folder` (null in a search) as the user expects them once the unfinished actions
// are done.
export function withPending(entries, folder) {
  if (!hidden.size && !renamed.size && !added.size) return entries;
  const shown = entries.filter((entry) => !hidden.has(entry.path))
    .map((entry) => (renamed.has(entry.path) ? Object.assign({}, entry, { name: renamed.get(entry.path) }) : entry));
  const paths = new Set(shown.map((entry) => entry.path));
  for (const entry of added.values()) {
    if (folder === null || entry.parentPath !== folder || paths.has(entry.path)) continue;
    // Folders come first, by name, as the server lists them.
    const at = shown.findIndex((other) => (entry.isFolder && !other.isFolder) ||
      (other.isFolder === entry.isFolder && other.name.localeCompare(entry.name) > 0));
    shown.splice(at < 0 ? shown.length : at, 0, entry);
  }
  return shown;
}

// Shows `entry` in its folder until `promise` ends.
export function addWhile(entry, promise) {
  added.set(entry.path, entry);
  app.redrawListing();
  const settle = () => {
    if (added.get(entry.path) === entry) added.delete(entry.path);
    app.redrawListing(true);
  };
  promise.then(settle, settle);
  return promise;
}

// Hides the paths until `promise` ends; then the listing is loaded again.
export function hideWhile(paths, promise) {
  for (const path of paths) hidden.set(path, (hidden.get(path) || 0) + 1);
  app.redrawListing();
  const settle = () => {
    for (const path of paths) {
      const left = (hidden.get(path) || 1) - 1;
      if (left) hidden.set(path, left);
      else hidden.delete(path);
    }
    app.redrawListing(true);
  };
  promise.then(settle, settle);
  return promise;
}

export function renameWhile(path, name, promise) {
  renamed.set(path, name);
  app.redrawListing();
  const settle = () => {
    if (renamed.get(path) === name) renamed.delete(path);
    app.redrawListing(true);
  };
  promise.then(settle, settle);
  return promise;
}
