// The header's "Add storage" menu: the kinds of storage that can join this account. A computer
// joins with a code that its Quillbox window or quillbox_cli asks for.
import { h, icon } from './dom.js';
import { openConnect } from './connect.js';

export function setUpAddStorage(button) {
  button.append(icon('add'), h('span', { class: 'label' }, 'Add storage'));
  button.setAttribute('aria-label', 'Add storage');
  button.setAttribute('aria-haspopup', 'menu');
  button.setAttribute('aria-expanded', 'false');
  let menu = null;
  const close = () => {
    if (!menu) return;
    menu.remove();
    menu = null;
    button.setAttribute('aria-expanded', 'false');
  };
  const choose = () => { close(); openConnect(); };
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (menu) { close(); return; }
    const computer = h('button', { type: 'button', role: 'menuitem', id: 'add-computer', onclick: choose },
      icon('computer'), 'A computer');
    menu = h('div', { class: 'menu', role: 'menu', 'aria-label': 'Add storage' }, computer);
    document.body.appendChild(menu);
    const box = button.getBoundingClientRect();
    menu.style.left = Math.max(8, Math.min(box.right - menu.offsetWidth, window.innerWidth - menu.offsetWidth - 8)) + 'px';
    menu.style.top = (box.bottom + 4) + 'px';
    button.setAttribute('aria-expanded', 'true');
    computer.focus();
  });
  document.addEventListener('click', (event) => { if (menu && !menu.contains(event.target)) close(); }, true);
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape' && menu) { close(); button.focus(); } });
  window.addEventListener('resize', close);
}
