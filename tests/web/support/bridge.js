// The scripted bridge, injected before the page's own scripts as the host
// would inject it. It records every call and answers from a script:
//   answers[command] = { value } | { reject: text } | { hold: true } | [ ...one per call ]
// "hold" keeps the call pending until the test settles it.
'use strict';

function installBridge(config) {
  const listeners = {};
  const calls = [];
  const holds = [];
  const answers = config.answers || {};
  const defaults = {
    get_state: { value: config.state },
    report_context: { value: config.context }
  };
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__bridge = {
    calls,
    answers,
    holds,
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler(copy(payload));
    },
    // Hands the payload over as is (for measuring the page, not the copy).
    emitRaw(event, payload) {
      for (const handler of listeners[event] || []) handler(payload);
    },
    settle(index, ok, value) {
      const h = holds[index];
      if (ok) h.resolve(value === undefined ? null : value); else h.reject(value);
    }
  };
  window.quill = {
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      let a = command in answers ? answers[command] : defaults[command];
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      if (a && a.hold) return new Promise((resolve, reject) => holds.push({ command, resolve, reject }));
      if (a && 'reject' in a) return Promise.reject(a.reject);
      if (a && 'value' in a) return Promise.resolve(copy(a.value));
      return Promise.resolve(null);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    }
  };
}

module.exports = { installBridge };
