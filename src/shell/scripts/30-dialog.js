// The page's alert and confirm boxes go to the dialog facility's message command.
(() => {
  'use strict';
  const message = (text, kind) =>
    window.__DUNMARROW__.invoke('plugin:dialog|message', { message: String(text), kind });
  window.alert = (text) => { message(text, 'info').catch(() => {}); };
  window.confirm = (text) => message(text, 'info');
})();
