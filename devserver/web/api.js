// The admin API of the development server, the only thing this page speaks to.
import { append, clear, icon } from './dom.js';

export async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    setServerReachable(false);
    throw new Error("Can't reach the development server.");
  }
  setServerReachable(true);
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (error) {
    data = null;
  }
  if (!response.ok) {
    throw new Error(data && typeof data.error === 'string' ? data.error : 'The server answered with error ' + response.status + '.');
  }
  return data;
}

export function setServerReachable(reachable) {
  const banner = document.getElementById('offline-banner');
  if (reachable === !banner.classList.contains('hidden')) {
    clear(banner);
    if (!reachable) append(banner, [icon('cloudOff'), "Can't reach the development server. This page reconnects by itself."]);
    banner.classList.toggle('hidden', reachable);
  }
}
