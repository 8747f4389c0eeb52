// The operator's input on the map: the terminal map's keys anywhere on the
// page (but in a text field), and a click or tap on a switch's mark.

import { switchAt } from './drawing.js';

function typingInto(target) {
  return target instanceof HTMLElement && (target.isContentEditable || target.matches('input, textarea, select'));
}

// `onKey(key)` returns whether it used the key; `onSwitch(id)` is called for a
// click on switch `id`; `switches()` gives the switches of the last snapshot.
export function installControls({ canvas, switches, onKey, onSwitch }) {
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
    if (typingInto(event.target)) return;
    const activates = event.key === ' ' || event.key === 'Enter';
    if (activates && event.target instanceof HTMLElement && event.target.matches('button, a[href]')) return;
    if (onKey(event.key)) event.preventDefault();
  });

  const pointAt = (event) => {
    const box = canvas.getBoundingClientRect();
    return switchAt(switches(), box.width, box.height, event.clientX - box.left, event.clientY - box.top);
  };

  canvas.addEventListener('click', (event) => {
    const item = pointAt(event);
    if (item) onSwitch(item.Id);
  });

  canvas.addEventListener('pointermove', (event) => {
    canvas.classList.toggle('over-switch', pointAt(event) !== null);
  });
}
