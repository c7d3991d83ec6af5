// The trail of folders above the one on show. On a narrow screen only a way back and the current
// folder's name are shown.
import { h, icon } from './dom.js';
import { baseName, joinPath, parentOf, rootOf, separatorOf } from './model.js';

export function crumbTrail(device, path, go) {
  const items = [];
  const link = (label, target, title) => h('a', { href: '#', title, onclick: (event) => { event.preventDefault(); go(target); } }, label);
  const sep = () => h('span', { class: 'sep' }, icon('chevron'));
  const current = (label, title) => h('span', { class: 'current', title }, label);
  if (!path) {
    items.push(current('Shared folders'));
    return items;
  }
  const root = rootOf(device, path);
  const up = root && path !== root ? parentOf(device, path) : null;
  items.push(h('a', {
    class: 'crumb-back', href: '#', 'aria-label': 'Back to ' + (up ? baseName(up) : 'Shared folders'),
    onclick: (event) => { event.preventDefault(); go(up); },
  }, icon('back')));
  items.push(link('Shared folders', null));
  if (!root) {
    items.push(sep(), current(path));
    return items;
  }
  const rest = path.slice(root.length).split(separatorOf(device)).filter(Boolean);
  items.push(sep(), rest.length ? link(root, root) : current(h('span', {}, h('span', { class: 'wide-only' }, root),
    h('span', { class: 'narrow-only' }, baseName(root))), root));
  let at = root;
  rest.forEach((part, index) => {
    at = joinPath(device, at, part);
    items.push(sep(), index === rest.length - 1 ? current(part, at) : link(part, at));
  });
  return items;
}
