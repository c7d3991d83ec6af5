// Connecting a computer: a new pairing code, and the Quillbox window's bridge when it is there. The
// dialog reports success only for the device that used its own code.
import { api } from './api.js';
import { append, button, clear, enc, h, icon } from './dom.js';
import { openModal } from './dialogs.js';
import { app, state } from './model.js';

function insideQuillbox() {
  return typeof window.QuillboxApp === 'object' && window.QuillboxApp !== null &&
    typeof window.QuillboxApp.postMessage === 'function';
}

let bridgeListener = null;

window.addEventListener('quillbox-app', (event) => {
  const detail = event.detail;
  if (bridgeListener && detail && typeof detail === 'object') bridgeListener(detail);
});

export async function openConnect() {
  const body = h('div', { class: 'connect' });
  let countdown = null;
  let watch = null;
  let generation = 0; // a code's timers stop when the dialog closes or makes a new code
  const stopTimers = () => {
    clearInterval(countdown);
    clearTimeout(watch);
    generation += 1;
  };
  const dialog = openModal(body, {
    onClose: () => {
      stopTimers();
      bridgeListener = null;
    },
  });

  const showSuccess = (title, text, device) => {
    stopTimers();
    clear(body);
    append(body, h('div', { class: 'success-state' },
      icon('check', 'big'),
      h('h2', {}, title),
      h('p', {}, text),
      h('div', { class: 'actions center' },
        device ? button('Browse its files', { kind: 'primary', onclick: () => { dialog.close(); location.hash = '#/devices/' + enc(device.id) + '/files'; } }) : null,
        button('Done', { onclick: () => dialog.close() }))));
    app.refreshDevices().then(() => app.render()).catch(() => {});
  };

  const load = async () => {
    stopTimers();
    const mine = generation;
    clear(body);
    append(body, h('h2', {}, 'Connect this computer'), h('div', { class: 'spinner', style: 'margin:24px auto' }));
    let issued;
    try {
      issued = await api('POST', '/api/admin/pairing-codes');
    } catch (error) {
      clear(body);
      append(body, h('h2', {}, 'Connect this computer'), h('p', { class: 'error-text' }, error.message),
        h('div', { class: 'actions' }, button('Close', { onclick: () => dialog.close() }), button('Try again', { kind: 'primary', onclick: load })));
      return;
    }
    if (mine !== generation) return;
    const expires = new Date(issued.expiresAt).getTime();
    const timer = h('span', {});
    const status = h('div', { class: 'error-text', role: 'status' });
    const tick = () => {
      const left = Math.max(0, Math.round((expires - Date.now()) / 1000));
      timer.textContent = left > 0 ? 'Expires in ' + Math.floor(left / 60) + ':' + String(left % 60).padStart(2, '0') : 'This code has expired. Make a new one.';
      if (left === 0) clearInterval(countdown);
    };
    countdown = setInterval(tick, 1000);
    tick();

    // Whether a device has used this code.
    const look = async () => {
      try {
        const answer = await api('GET', '/api/admin/pairing-codes/' + enc(issued.code));
        if (mine !== generation) return;
        if (answer.state === 'used' && answer.device) {
          showSuccess(answer.device.name + ' is connected', 'Now choose in Quillbox which folders Pellomar may see.', answer.device);
          return;
        }
      } catch (error) {
        // The banner tells when the server is away; look again.
      }
      if (mine === generation) watch = setTimeout(look, 1000);
    };
    watch = setTimeout(look, 1000);

    const connectHere = insideQuillbox()
      ? button('Connect this computer', {
        kind: 'primary', iconName: 'link',
        onclick: (event) => {
          const trigger = event.currentTarget;
          trigger.disabled = true;
          status.className = 'muted';
          status.textContent = 'Connecting\u2026';
          bridgeListener = (detail) => {
            if (detail.type === 'paired') {
              showSuccess('This computer is connected', 'Quillbox will now ask which folders Pellomar may see.', null);
            } else if (detail.type === 'pairFailed') {
              trigger.disabled = false;
              status.className = 'error-text';
              status.textContent = typeof detail.message === 'string' ? detail.message : 'Pairing failed.';
            }
          };
          window.QuillboxApp.postMessage({ type: 'pair', code: issued.code });
        },
      })
      : null;

    clear(body);
    append(body,
      h('h2', {}, 'Connect this computer'),
      h('p', {}, 'This code links a computer to ' + (state.server ? state.server.workspaceName : 'your workspace') + '. It works once.'),
      h('div', { class: 'code', 'aria-label': 'Pairing code' }, issued.code),
      h('div', { class: 'muted small', style: 'text-align:center' }, timer),
      insideQuillbox()
        ? h('p', { style: 'margin-top:14px' }, 'You are in the Quillbox window: connect this computer with one click.')
        : h('ol', { class: 'steps' },
          h('li', {}, 'Open Quillbox on the computer and choose Pair.'),
          h('li', {}, 'Enter the code above.'),
          h('li', {}, 'Without a screen, run ', h('code', {}, 'quillbox_cli pair ' + issued.code), '.')),
      status,
      h('div', { class: 'actions' },
        button('New code', { onclick: load }),
        connectHere || button('Done', { kind: 'primary', onclick: () => dialog.close() })));
  };
  load();
}
