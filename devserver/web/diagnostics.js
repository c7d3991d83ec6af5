// A device's diagnostics and its connection: what it reports about itself, unpairing and removal.
import { api } from './api.js';
import { append, button, clear, enc, formatBytes, formatDate, h, quoted, timeAgo } from './dom.js';
import { runCommand } from './commands.js';
import { confirmAction } from './dialogs.js';
import { deviceHeader, platformName, seen, statusChip } from './devices.js';
import { app, state } from './model.js';
import { toast, toastError } from './toasts.js';

// Names for the facts of a diagnostics report; other keys are spelt out from their camel case.
const REPORT_LABELS = { appVersion: 'Quillbox', os: 'System', qtVersion: 'Qt' };

function labelOf(key) {
  if (REPORT_LABELS[key]) return REPORT_LABELS[key];
  const words = key.replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function facts(pairs) {
  return h('dl', { class: 'facts' }, pairs.filter((pair) => pair[1] !== null && pair[1] !== undefined && pair[1] !== '')
    .map(([label, value]) => [h('dt', {}, label), h('dd', {}, value)]));
}

export function renderDiagnostics(main, device) {
  deviceHeader(main, device, 'diagnostics');
  const report = h('div', {});
  const last = state.diagnostics.get(device.id);
  const showReport = (result, at) => {
    clear(report);
    const others = Object.keys(result).filter((key) => key !== 'roots');
    append(report,
      facts(others.map((key) => [labelOf(key), typeof result[key] === 'string' ? result[key] : JSON.stringify(result[key])])),
      h('h3', { style: 'margin-top:16px' }, 'Shared folders'),
      Array.isArray(result.roots) && result.roots.length
        ? h('div', { class: 'list' }, result.roots.map((root) => h('div', { class: 'list-row' },
          h('span', { class: root.present ? 'chip good' : 'chip warn' }, root.present ? 'Present' : 'Missing'),
          h('div', { class: 'grow' }, h('div', { class: 'mono small', title: root.path }, root.path),
            root.present && root.totalBytes ? h('div', { class: 'muted small' }, formatBytes(root.freeBytes) + ' free of ' + formatBytes(root.totalBytes)) : null))))
        : h('div', { class: 'muted' }, 'No shared folders'),
      h('div', { class: 'muted small', style: 'margin-top:10px' }, 'Collected ' + timeAgo(at)));
  };
  if (last) showReport(last.result, last.at);
  else append(report, h('p', { class: 'muted', style: 'margin:0' }, 'Ask ' + device.name + ' to report its version, system and shared folders.'));

  const run = button('Run diagnostics', { kind: 'primary', iconName: 'chart', disabled: device.state === 'revoked' });
  run.addEventListener('click', () => {
    run.disabled = true;
    runCommand(device, 'diagnostics', {}, {
      working: 'Running diagnostics', done: () => 'Diagnostics of ' + device.name + ' are ready', failed: "Couldn't run diagnostics",
    }).then((result) => {
      const at = new Date().toISOString();
      state.diagnostics.set(device.id, { result, at });
      showReport(result, at);
    }).catch(() => {}).finally(() => { run.disabled = false; });
  });

  const unpair = button('Unpair this device', { kind: 'danger', disabled: device.state === 'revoked' });
  unpair.addEventListener('click', async () => {
    const sure = await confirmAction({
      title: 'Unpair ' + quoted(device.name) + '?',
      text: 'Its pairing stops working at once and waiting commands are canceled. Quillbox on the device will ask to be paired again.',
      action: 'Unpair', danger: true,
    });
    if (!sure) return;
    try {
      await api('POST', '/api/admin/devices/' + enc(device.id) + '/revoke');
      toast({ title: quoted(device.name) + ' unpaired', kind: 'good', timeout: 4500 });
      await app.refreshDevices();
      app.render();
    } catch (error) {
      toastError("Couldn't unpair " + quoted(device.name), error);
    }
  });

  const removable = device.state !== 'online';
  const remove = button('Remove from the list', { kind: 'danger', disabled: !removable });
  remove.addEventListener('click', async () => {
    const sure = await confirmAction({
      title: 'Remove ' + quoted(device.name) + '?',
      text: 'It leaves this list with its index, activity and trash list' + (device.state === 'revoked' ? '' : ', and its pairing stops working') +
        '. Its files stay where they are; pair it again to see them here.',
      action: 'Remove', danger: true,
    });
    if (!sure) return;
    try {
      await api('DELETE', '/api/admin/devices/' + enc(device.id));
      toast({ title: quoted(device.name) + ' removed', kind: 'good', timeout: 4500 });
      await app.refreshDevices();
      location.hash = '#/';
    } catch (error) {
      toastError("Couldn't remove " + quoted(device.name), error);
    }
  });

  append(main, h('div', { class: 'cards diagnostics' },
    h('div', { class: 'card' }, h('h3', {}, 'This device'), facts([
      ['Status', h('span', {}, statusChip(device), device.state === 'offline' ? h('div', { class: 'muted small' }, 'Last seen ', seen(device)) : null)],
      ['Device ID', h('span', { class: 'mono small' }, device.id)],
      ['Platform', platformName(device)],
      ['Quillbox', device.agentVersion],
      ['Paired', formatDate(device.pairedAt)],
      ['Last heartbeat', device.lastHeartbeatAt ? seen(device, 'lastHeartbeatAt') : 'none yet'],
      ['Free space', device.totalBytes ? formatBytes(device.freeBytes) + ' of ' + formatBytes(device.totalBytes) : null],
      ['Waiting commands', String(device.pendingCommands)],
      ['Indexed items', String(device.indexedEntries)],
    ])),
    h('div', { class: 'card' }, h('div', { class: 'card-head', style: 'margin-bottom:10px' }, h('h3', { style: 'margin:0;flex:1' }, 'Diagnostics'), run), report),
    h('div', { class: 'card' }, h('h3', {}, 'Connection'),
      h('p', { class: 'muted', style: 'margin-top:0' }, 'Unpairing refuses the device\u2019s token. Pair it again to reconnect.'), unpair,
      h('p', { class: 'muted', style: 'margin:16px 0 8px' }, removable
        ? 'Removing takes the device off this list.'
        : 'A device can be removed from the list once it is not connected, or after unpairing it.'), remove)));
}
