// A main-button click on a link that would open a new window opens its address in the system's
// default handler instead, for web, mail and telephone addresses.
(() => {
  'use strict';
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const start = e.target instanceof Element ? e.target : null;
    const a = start && start.closest('a');
    if (!a || !a.href) return;
    const base = document.querySelector('base[target]');
    const target = a.target || (base ? base.target : '');
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(a.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    window.__DUNMARROW__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
