// Pellomar dashboard of the development server. It speaks only to the server's admin API, and it
// writes every text that comes from a device (names, paths, messages) as text, never as markup.
import { api } from './api.js';
import { append, clear, h, icon } from './dom.js';
import { renderActivity, updateActivity } from './activity.js';
import { setUpAddStorage } from './add_storage.js';
import { refreshSeen, renderNav, renderOverview } from './devices.js';
import { renderDiagnostics } from './diagnostics.js';
import { closeMenu, redrawListing, renderFiles, updateListing } from './files.js';
import { app, deviceById, state } from './model.js';
import { renderTrash, updateTrash } from './trash.js';

const VIEWS = ['files', 'activity', 'trash', 'diagnostics'];

function parseRoute() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  if (parts[0] === 'devices' && parts[1]) {
    const view = VIEWS.includes(parts[2]) ? parts[2] : 'files';
    let path = null;
    if (view === 'files' && parts.length > 3) {
      try {
        path = decodeURIComponent(parts.slice(3).join('/'));
      } catch (error) {
        path = null;
      }
    }
    return { view, deviceId: decodeURIComponent(parts[1]), path };
  }
  return { view: 'overview' };
}

function render() {
  closeMenu();
  const main = clear(document.getElementById('main'));
  renderNav();
  const route = state.route;
  if (route.view === 'overview') {
    renderOverview(main);
    return;
  }
  const device = deviceById(route.deviceId);
  if (!device) {
    append(main, h('div', { class: 'empty' }, icon('computer', 'big'), h('h2', {}, 'Unknown device'),
      h('p', {}, 'This device is not connected to this server, or it was removed.'),
      h('a', { class: 'button', href: '#/' }, 'All devices')));
    return;
  }
  if (route.view === 'files') renderFiles(main, device);
  else if (route.view === 'activity') renderActivity(main, device);
  else if (route.view === 'trash') renderTrash(main, device);
  else renderDiagnostics(main, device);
}

window.addEventListener('hashchange', () => {
  const next = parseRoute();
  if (next.deviceId !== state.route.deviceId || next.path !== state.route.path) {
    state.search = '';
    state.selection.clear();
  }
  state.route = next;
  state.listing = null;
  render();
});

async function refreshDevices() {
  const answer = await api('GET', '/api/admin/devices');
  const before = JSON.stringify(state.devices.map(({ lastSeenAt, lastHeartbeatAt, ...stable }) => stable));
  state.devices = answer.devices;
  return before !== JSON.stringify(state.devices.map(({ lastSeenAt, lastHeartbeatAt, ...stable }) => stable));
}

// What a device's pages are drawn from; a change of it draws the page again.
function shapeOf(devices) {
  return JSON.stringify(devices.map((device) => [device.id, device.name, device.state, device.roots]));
}

let refreshTimer = null;

function scheduleRefresh() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(tick, 600);
}

let ticking = false;
let tickAgain = false;

// Keeps the page current: devices always, the view on show too.
async function tick() {
  clearTimeout(refreshTimer);
  if (ticking) {
    tickAgain = true;
    return;
  }
  ticking = true;
  try {
    const shape = shapeOf(state.devices);
    const changed = await refreshDevices();
    const view = state.route.view;
    if (state.modalOpen || state.openMenu) {
      renderNav();
    } else if (shapeOf(state.devices) !== shape || (changed && (view === 'overview' || view === 'diagnostics'))) {
      render();
    } else {
      renderNav();
      if (view === 'files') await updateListing(false);
      else if (view === 'activity') await updateActivity();
      else if (view === 'trash') await updateTrash();
    }
  } catch (error) {
    // The banner says so; try again on the next tick.
  }
  refreshSeen();
  ticking = false;
  refreshTimer = setTimeout(tick, tickAgain ? 300 : state.route.view === 'overview' || state.route.view === 'files' ? 4000 : 2500);
  tickAgain = false;
}

async function start() {
  app.render = render;
  app.scheduleRefresh = scheduleRefresh;
  app.redrawListing = redrawListing;
  app.refreshDevices = refreshDevices;
  setUpAddStorage(document.getElementById('connect-button'));
  try {
    state.server = await api('GET', '/api/admin/server');
    document.getElementById('workspace').textContent = state.server.workspaceName;
    await refreshDevices();
  } catch (error) {
    // Rendered below with what there is; the banner tells the user.
  }
  state.route = parseRoute();
  render();
  refreshTimer = setTimeout(tick, 2000);
}

start();
