// Notes in the corner: what is under way, what went well, what failed and why.
import { append, button, clear, h, icon } from './dom.js';

export function toast(options) {
  const root = document.getElementById('toasts');
  const element = h('div', { class: 'toast', role: 'status' });
  let timer = null;
  const handle = {
    options: {},
    update(changes) {
      Object.assign(handle.options, changes);
      const o = handle.options;
      element.className = 'toast ' + (o.kind || '');
      clear(element);
      let lead = null;
      if (o.spinner) lead = h('div', { class: 'spinner' });
      else if (o.kind === 'good') lead = icon('check', 'good-icon');
      else if (o.kind === 'bad') lead = icon('error', 'bad-icon');
      else if (o.kind === 'warn') lead = icon('schedule', 'warn-icon');
      const body = h('div', { class: 'body' },
        h('div', { class: 'title' }, o.title || ''),
        o.detail ? h('div', { class: 'detail' }, o.detail) : null,
        typeof o.progress === 'number'
          ? h('div', { class: 'progress' }, h('span', { style: 'width:' + Math.round(o.progress * 100) + '%' }))
          : null,
        o.actions && o.actions.length
          ? h('div', { class: 'toast-actions' },
            o.actions.map((action) => button(action.label, { kind: 'ghost', onclick: () => action.run(handle) })))
          : null);
      append(element, [lead, body, h('button', {
        class: 'button ghost icon-only', type: 'button', title: 'Dismiss', 'aria-label': 'Dismiss',
        onclick: () => handle.close(),
      }, icon('close'))]);
      clearTimeout(timer);
      if (o.timeout) timer = setTimeout(() => handle.close(), o.timeout);
      return handle;
    },
    close() {
      clearTimeout(timer);
      element.remove();
    },
  };
  root.appendChild(element);
  return handle.update(options);
}

export function toastError(title, error) {
  toast({ title, detail: error instanceof Error ? error.message : String(error), kind: 'bad', timeout: 12000 });
}
