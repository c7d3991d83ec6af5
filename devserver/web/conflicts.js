// When a move, a copy or an upload meets an item of the same name: replace it (the item there goes to
// the trash first, through the device's delete, so nothing is lost), keep both (the newcomer takes the
// next free "name (n)"), or cancel. One answer holds for every conflict of a batch.
import { api } from './api.js';
import { button, enc, formatCount, h, quoted } from './dom.js';
import { openModal } from './dialogs.js';
import { baseName, sameName } from './model.js';

// The names in a folder on the device, as the index has them.
export async function namesIn(device, folder) {
  const answer = await api('GET', '/api/admin/devices/' + enc(device.id) + '/index?parent=' + enc(folder));
  return answer.entries.map((entry) => entry.name);
}

// The first of "name (1).ext", "name (2).ext", ... that no name in `taken` holds, as the device
// numbers names itself; the extension starts at the last dot unless that dot leads the name.
export function freeName(device, name, taken) {
  const isTaken = (candidate) => taken.some((other) => sameName(device, other, candidate));
  if (!isTaken(name)) return name;
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : '';
  for (let n = 1; ; n += 1) {
    const candidate = stem + ' (' + n + ')' + extension;
    if (!isTaken(candidate)) return candidate;
  }
}

// Asks what to do about `clashes` (the names that exist already in `folder`): 'replace', 'keep'
// or null (cancel: nothing of the batch is done). `count` is the size of the whole batch.
export function askConflict(device, { clashes, folder, count, verb }) {
  return new Promise((resolve) => {
    let result = null;
    const one = clashes.length === 1;
    const title = one
      ? quoted(clashes[0]) + ' is already in ' + baseName(folder)
      : formatCount(clashes.length, 'item is', 'items are') + ' already in ' + baseName(folder);
    const others = count - clashes.length;
    const text = (one ? 'Replace it, or keep both?' : 'Replace them, or keep both of each?') +
      ' What is replaced goes to the trash on ' + device.name + ' first, so nothing is lost.' +
      (others > 0 ? ' The answer holds for every item of this ' + verb + ' that has a namesake there.' : '');
    const choose = (answer) => () => {
      result = answer;
      dialog.close();
    };
    const dialog = openModal([
      h('h2', {}, title),
      h('p', {}, text),
      one ? null : h('ul', { class: 'clash-list muted small' }, clashes.slice(0, 5).map((name) => h('li', { title: name }, name)),
        clashes.length > 5 ? h('li', {}, 'and ' + formatCount(clashes.length - 5, 'other', 'others')) : null),
      h('div', { class: 'actions' },
        button('Cancel', { onclick: () => dialog.close() }),
        button('Keep both', { onclick: choose('keep') }),
        button('Replace', { kind: 'primary', onclick: choose('replace') })),
    ], { onClose: () => resolve(result) });
  });
}

// Where each item goes in `folder`: gives [{ item, name, replaces }] (replaces: the name of the item
// that goes to the trash first), or null when the user canceled. `nameOf(item)` is the item's name.
export async function placeInFolder(device, items, folder, { verb, nameOf = (item) => item.name, existing }) {
  const names = existing || await namesIn(device, folder);
  const clashes = items.map(nameOf).filter((name) => names.some((other) => sameName(device, other, name)));
  let choice = 'keep';
  if (clashes.length) {
    choice = await askConflict(device, { clashes, folder, count: items.length, verb });
    if (!choice) return null;
  }
  // Every name of the batch counts as taken, so that a numbered name never takes one of those.
  const taken = names.concat(items.map(nameOf));
  const claimed = []; // the names that items of this batch go to
  const plan = [];
  for (const item of items) {
    const name = nameOf(item);
    const clash = names.find((other) => sameName(device, other, name));
    const sibling = claimed.some((other) => sameName(device, other, name));
    let placed;
    if (!clash && !sibling) {
      placed = { item, name, replaces: null };
    } else if (choice === 'replace' && !sibling) {
      placed = { item, name, replaces: clash };
    } else {
      // Keep both, and never replace what another item of the same batch brought.
      const free = freeName(device, name, taken);
      taken.push(free);
      placed = { item, name: free, replaces: null };
    }
    claimed.push(placed.name);
    plan.push(placed);
  }
  return plan;
}
