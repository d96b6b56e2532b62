// The shell's bridge object: calls from the page to the native side, callbacks from it back.
(() => {
  'use strict';
  if (window.__DUNMARROW__) return;
  const port = window.webkit.messageHandlers.dunmarrow;
  const callbacks = new Map();
  let nextId = 1;

  function registerCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, once ? (data) => { callbacks.delete(id); return fn(data); } : fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const fn = callbacks.get(id);
    if (fn) fn(data);
  }

  // Several callbacks in one go, in order, as [[id, data], …]; one that throws stops none of the
  // others, and its error is reported after.
  function runCallbacks(calls) {
    for (const [id, data] of calls) {
      try {
        runCallback(id, data);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  // The same calls as one JSON text: reading JSON costs the engine far less than compiling the
  // same values written as a script.
  const parseJson = JSON.parse;
  function runCallbacksJson(text) {
    runCallbacks(parseJson(text));
  }

  // Resolves with the command's JSON result, rejects with its error value (a text).
  function invoke(cmd, args = {}) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    // The native side answers every message with plain text, {"ok":…,"value"|"error":…}, which
    // arrives as the reason of a rejection; anything else is a failure of the channel itself.
    return port.postMessage(message).then(
      () => { throw 'the launcher gave no answer'; },
      (e) => {
        const text = String(e && e.message !== undefined ? e.message : e);
        let answer;
        try {
          answer = JSON.parse(text);
        } catch {
          throw text;
        }
        if (answer === null || typeof answer !== 'object' || typeof answer.ok !== 'boolean') throw text;
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  }

  Object.defineProperty(window, '__DUNMARROW__', {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback,
      runCallback,
      runCallbacks,
      runCallbacksJson,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: 'main' }) }),
    }),
  });
})();
