// What the page knows: the server, its devices, the view on show; and the rules of device paths.

export const state = {
  server: null,
  devices: [],
  route: { view: 'overview' },
  listing: null,      // { key, path, entries } of the folder shown
  search: '',
  layout: localStorage.getItem('pellomar.layout') === 'grid' ? 'grid' : 'list',
  thumbs: new Map(),  // path|modifiedAt -> data URL, or null when the file has no preview
  thumbsPending: new Set(),
  diagnostics: new Map(), // deviceId -> { result, at }
  selection: new Set(), // paths of the items chosen in the list on show
  anchor: null,          // the item a Shift-click ranges from
  openMenu: null,
  modalOpen: false,
};

// What other parts of the page call back into; the start-up code fills it in.
export const app = {
  render() {},
  scheduleRefresh() {},
  redrawListing() {},
  async refreshDevices() {},
};

export const FINISHED = ['succeeded', 'failed', 'canceled'];

export function deviceById(id) {
  return state.devices.find((device) => device.id === id) || null;
}

export function separatorOf(device) {
  return device && device.platform === 'windows' ? '\\' : '/';
}

export function joinPath(device, folder, name) {
  const sep = separatorOf(device);
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

export function baseName(path) {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut < 0 ? path : trimmed.slice(cut + 1) || path;
}

export function parentOf(device, path) {
  const sep = separatorOf(device);
  const cut = path.lastIndexOf(sep);
  if (cut <= 0) return sep === '/' ? '/' : path;
  return path.slice(0, cut) + (path.slice(0, cut).endsWith(':') ? sep : '');
}

// Whether `path` is `folder` or lies inside it.
export function isWithin(device, path, folder) {
  const sep = separatorOf(device);
  const prefix = folder.endsWith(sep) ? folder : folder + sep;
  return path === folder || path.startsWith(prefix);
}

// Whether two names are the same name on the device (Windows ignores letter case).
export function sameName(device, a, b) {
  return device.platform === 'windows' ? a.toLowerCase() === b.toLowerCase() : a === b;
}

// The shared root that holds the path, the longest one that matches.
export function rootOf(device, path) {
  let best = null;
  for (const root of device.roots.map((r) => r.path)) {
    if (isWithin(device, path, root) && (!best || root.length > best.length)) best = root;
  }
  return best;
}

// The shared root that holds the path when the device reports it as not plugged in, else null.
export function unpluggedRootOf(device, path) {
  const root = rootOf(device, path);
  const known = device.roots.find((candidate) => candidate.path === root);
  return known && !known.available ? root : null;
}

// The shared root that holds the path when the device shares it read-only (it refuses every
// change there), else null.
export function readOnlyRootOf(device, path) {
  const root = rootOf(device, path);
  const known = device.roots.find((candidate) => candidate.path === root);
  return known && known.readOnly ? root : null;
}

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'heic', 'heif'];
const TEXT_EXTENSIONS = ['txt', 'md', 'markdown', 'csv', 'tsv', 'log', 'json', 'xml', 'yaml', 'yml', 'toml', 'ini',
  'cfg', 'conf', 'sh', 'py', 'js', 'ts', 'c', 'h', 'cpp', 'hpp', 'cc', 'rs', 'go', 'java', 'kt', 'rb', 'pl', 'css',
  'html', 'htm', 'sql', 'tex', 'srt', 'vtt', 'rst', 'org'];

export function isImage(entry) {
  if (entry.isFolder) return false;
  if (typeof entry.mimeType === 'string' && entry.mimeType.startsWith('image/')) return true;
  return IMAGE_EXTENSIONS.includes(extensionOf(entry.name));
}

export function isText(entry) {
  if (entry.isFolder) return false;
  if (typeof entry.mimeType === 'string' && (entry.mimeType.startsWith('text/') || entry.mimeType === 'application/json')) return true;
  return TEXT_EXTENSIONS.includes(extensionOf(entry.name));
}
