// Devices: the list beside the page, the overview cards, and the head of a device's pages.
import { append, button, clear, enc, formatBytes, h, icon, timeAgo } from './dom.js';
import { openConnect } from './connect.js';
import { deviceById, state } from './model.js';

// The device's real state: online, not connected (with when it was last seen), or unpaired.
export function statusText(device) {
  if (device.state === 'online') return 'Online';
  if (device.state === 'revoked') return 'Unpaired';
  return 'Not connected \u00b7 last seen ' + timeAgo(device.lastSeenAt);
}

// How long ago the device was last seen (or another time of it): kept current by refreshSeen().
export function seen(device, field = 'lastSeenAt') {
  return h('span', { 'data-seen': device.id, 'data-field': field }, timeAgo(device[field]));
}

export function refreshSeen() {
  for (const element of document.querySelectorAll('[data-seen]')) {
    const device = deviceById(element.getAttribute('data-seen'));
    if (device) element.textContent = timeAgo(device[element.getAttribute('data-field')]);
  }
}

export function statusChip(device) {
  if (device.state === 'online') return h('span', { class: 'chip good' }, h('span', { class: 'dot online' }), 'Online');
  if (device.state === 'revoked') return h('span', { class: 'chip bad' }, 'Unpaired');
  return h('span', { class: 'chip', title: 'Last seen ' + timeAgo(device.lastSeenAt) }, h('span', { class: 'dot offline' }), 'Not connected');
}

export function platformName(device) {
  const names = { linux: 'Linux', windows: 'Windows', android: 'Android', macos: 'macOS' };
  return names[device.platform] || device.platform;
}

function spaceMeter(device) {
  if (!device.totalBytes) return h('div', { class: 'muted small' }, 'Free space not reported yet');
  const used = Math.min(1, Math.max(0, 1 - device.freeBytes / device.totalBytes));
  return [
    h('div', { class: 'meter' + (used > 0.9 ? ' full' : '') }, h('span', { style: 'width:' + Math.round(used * 100) + '%' })),
    h('div', { class: 'muted small' }, formatBytes(device.freeBytes) + ' free of ' + formatBytes(device.totalBytes)),
  ];
}

export function renderNav() {
  const nav = clear(document.getElementById('device-nav'));
  if (!state.devices.length) {
    append(nav, h('div', { class: 'nav-empty' }, 'No devices yet.'));
    return;
  }
  for (const device of state.devices) {
    const active = state.route.deviceId === device.id;
    append(nav, h('a', { class: 'nav-device' + (active ? ' active' : ''), href: '#/devices/' + enc(device.id) + '/files' },
      h('span', { class: 'dot ' + device.state }),
      h('div', { style: 'min-width:0' },
        h('div', { class: 'name' }, device.name),
        h('div', { class: 'sub' }, device.state === 'online' ? platformName(device) + ' \u00b7 online' : statusText(device)))));
  }
}

export function renderOverview(main) {
  append(main, h('div', { class: 'page-head' },
    h('div', {}, h('h1', {}, 'Devices'), h('div', { class: 'muted' }, 'Computers connected to ' + (state.server ? state.server.workspaceName : 'this workspace')))));
  if (!state.devices.length) {
    append(main, h('div', { class: 'empty' },
      icon('computer', 'big'),
      h('h2', {}, 'Connect your first computer'),
      h('p', {}, 'Pellomar reaches the files of your own computers. Install Quillbox on a computer, then connect it with a pairing code.'),
      button('Connect this computer', { kind: 'primary', iconName: 'link', onclick: openConnect })));
    return;
  }
  const cards = h('div', { class: 'cards' });
  for (const device of state.devices) {
    const waiting = device.pendingCommands ? device.pendingCommands + ' waiting' : '';
    append(cards, h('a', { class: 'card link', href: '#/devices/' + enc(device.id) + '/files' },
      h('div', { class: 'card-head' },
        h('div', { class: 'device-icon' }, icon('computer')),
        h('div', { class: 'card-title' }, h('h2', { title: device.name }, device.name),
          h('div', { class: 'muted small' }, platformName(device) + ' \u00b7 Quillbox ' + device.agentVersion))),
      spaceMeter(device),
      h('ul', { class: 'root-list' }, device.roots.length
        ? device.roots.map((root) => h('li', {},
          h('span', { class: root.available ? 'chip good' : 'chip warn' }, root.available ? 'Shared' : 'Unplugged'),
          h('span', { class: 'path mono small', title: root.path }, root.path)))
        : h('li', { class: 'muted small' }, 'No shared folders yet')),
      h('div', { class: 'card-foot' }, statusChip(device),
        h('span', { class: 'muted small' }, device.state === 'offline' ? ['last seen ', seen(device)] : null,
          device.state === 'offline' && waiting ? ' \u00b7 ' : null, waiting))));
  }
  append(main, cards);
}

export function deviceHeader(main, device, tab) {
  append(main, h('div', { class: 'page-head' },
    h('div', { class: 'device-icon' }, icon('computer')),
    h('div', { class: 'device-title' },
      h('h1', {}, device.name),
      h('div', { class: 'muted' }, [platformName(device), 'Quillbox ' + device.agentVersion,
        device.totalBytes ? formatBytes(device.freeBytes) + ' free' : null].filter(Boolean).join(' \u00b7 '))),
    statusChip(device)));
  if (device.state === 'offline') {
    append(main, h('div', { class: 'notice' }, icon('cloudOff'),
      h('span', {}, device.name + ' is not connected (last seen ', seen(device), '). What you ask of it waits until it is back.')));
  }
  const tabLink = (name, label) => h('a', { class: 'tab' + (tab === name ? ' active' : ''), href: '#/devices/' + enc(device.id) + '/' + name }, label);
  append(main, h('nav', { class: 'tabs', 'aria-label': 'Device pages' }, tabLink('files', 'Files'), tabLink('activity', 'Activity'),
    tabLink('trash', 'Trash'), tabLink('diagnostics', 'Diagnostics')));
}
