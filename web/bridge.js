// window.quill, the page's way to its host, run by the host before any script of
// the page (so the page's policy, which forbids inline script, does not apply):
// invoke(cmd, args) -> Promise of the command's answer (rejected with its error
// text); listen(event, fn) -> Promise of the function that stops listening.
// A call goes out as { cmd, args (JSON text), call (its number) }. An answer comes
// back as the channel's reply, or through __quillAnswer(call, answer) when it is
// long or the channel has no replies; events come through __quillDispatch. A host
// may hand a long answer or an event over as data instead, an address to fetch
// (__quillAnswerFrom(call, url), __quillDispatchFrom(event, url)): it is then
// parsed as JSON, never compiled, and events keep their order around it.
(() => {
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quill;
  // A channel with replies (a promise of the answer's text, or of null when the
  // answer takes the other way), else one that carries text only.
  const post = webkit
    ? (message) => webkit.postMessage(message)
    : (message) => {
        window.chrome.webview.postMessage(JSON.stringify(message));
        return Promise.resolve(null);
      };
  const listeners = new Map();
  let nextId = 1;
  const waiting = new Map();
  let nextCall = 1;
  const answer = (call, reply) => {
    const w = waiting.get(call);
    if (!w) return;
    waiting.delete(call);
    let a = reply;
    if (typeof reply === 'string') {
      try {
        a = JSON.parse(reply);
      } catch (e) {
        w.reject(String(e));
        return;
      }
    }
    if (a && a.ok) w.resolve(a.value);
    else w.reject(a ? a.error : 'no answer');
  };
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    const call = nextCall++;
    return new Promise((resolve, reject) => {
      waiting.set(call, { resolve, reject });
      post({ cmd: String(cmd), args: text, call }).then((reply) => {
        if (typeof reply === 'string') answer(call, reply);
      }, (e) => {
        waiting.delete(call);
        reject(e);
      });
    });
  };
  Object.defineProperty(window, '__quillAnswer', { value: answer });
  const listen = (event, fn) => {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, fn);
    return Promise.resolve(() => {
      const m = listeners.get(name);
      if (m) m.delete(id);
    });
  };
  const deliver = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return;
    for (const fn of Array.from(m.values())) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  // While an event is being fetched, the events after it wait behind it.
  let behind = null;
  const after = (step) => {
    const mine = (behind || Promise.resolve()).then(step);
    behind = mine;
    return mine.then(() => {
      if (behind === mine) behind = null;
    });
  };
  const dispatch = (event, payload) => {
    if (behind) after(() => deliver(event, payload));
    else deliver(event, payload);
  };
  const fetched = (url) => fetch(url).then((r) => (r.ok ? r.json() : Promise.reject(r.status)));
  const dispatchFrom = (event, url) =>
    after(() => fetched(url).then((v) => deliver(event, v), (e) => console.error(String(e))));
  const answerFrom = (call, url) =>
    fetched(url).then((a) => answer(call, a), (e) => answer(call, { ok: false, error: String(e) }));
  Object.defineProperty(window, '__quillDispatchFrom', { value: dispatchFrom });
  // Settles once every event handed over so far has been delivered.
  Object.defineProperty(window, '__quillAfterEvents', { value: () => behind || Promise.resolve() });
  Object.defineProperty(window, '__quillAnswerFrom', { value: answerFrom });
  Object.defineProperty(window, '__quillDispatch', { value: dispatch });
  Object.defineProperty(window, 'quill', { value: Object.freeze({ invoke, listen }) });
})();
