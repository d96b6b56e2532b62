// A left press on an element marked as drag region moves the frameless window; a double press
// asks to toggle maximise. Presses on the marked element's children are the children's own.
(() => {
  'use strict';
  document.addEventListener('mousedown', (e) => {
    const el = e.target;
    if (e.button !== 0 || !(el instanceof Element) || !el.hasAttribute('data-dm-drag-region')) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    window.__DUNMARROW__.invoke(cmd).catch(() => {});
  });
})();
