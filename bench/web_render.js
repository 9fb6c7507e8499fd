// Board page render cost in headless Chromium: 200 clips of 64 KB from three
// devices. Measures a full render (a "state" event on the clipboard tab) and
// one search keystroke (filter + render), each up to forced style and layout.
// Usage: node bench/web_render.js   (needs tests/web's npm install)
'use strict';
const { setup, openBoard, fixtures: F } = require('../tests/web/support/board');

const REPEATS = 25;
const WARMUP = 3;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

(async () => {
  const env = await setup();
  const b = await openBoard(env, { state: F.state({ clips: [], settings: { openTab: 'clips' } }) });
  await b.page.evaluate((base) => { window.__base = base; }, F.state({ settings: { openTab: 'clips' } }));
  const result = await b.page.evaluate(async ([repeats, warmup, own]) => {
    const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor '.split(' ');
    const makeText = (seed) => {
      let s = '';
      let i = seed;
      while (s.length < 65000) { s += words[i % words.length] + (i % 17 === 0 ? '\n' : ' '); i += 7; }
      return s.slice(0, 65000);
    };
    const devices = [[own, 'OFFICE · ana'], ['desk-laptop', 'LAPTOP · ana'], ['desk-home', 'HOME · ana']];
    const now = Date.now();
    // The host hands the page parsed JSON: flat strings, as JSON.parse makes them.
    const payload = () => JSON.parse(JSON.stringify(build()));
    const build = () => ({
      ...window.__base,
      clips: Array.from({ length: 200 }, (_, i) => ({
        clientId: 'c' + i, text: i + ' ' + makeText(i), createdAt: now - i * 3600000,
        deviceId: devices[i % 3][0], deviceName: devices[i % 3][1], pinned: i < 20, title: i < 20 ? 'Title ' + i : '',
        pinOrder: i, synced: true, metaDirty: false
      }))
    });
    const settle = () => new Promise((r) => setTimeout(r, 20));
    const renderTimes = [];
    for (let i = 0; i < repeats + warmup; i++) {
      const p = payload();
      await settle();
      const t0 = performance.now();
      window.__bridge.emitRaw('state', p);
      void document.body.offsetHeight;
      const dt = performance.now() - t0;
      if (i >= warmup) renderTimes.push(dt);
    }
    const search = document.getElementById('search');
    const keyTimes = [];
    const queries = ['lo', 'lor', 'lore', 'l'];
    for (let i = 0; i < repeats + warmup; i++) {
      await settle();
      const t0 = performance.now();
      search.value = queries[i % queries.length];
      search.dispatchEvent(new Event('input', { bubbles: true }));
      void document.body.offsetHeight;
      const dt = performance.now() - t0;
      if (i >= warmup) keyTimes.push(dt);
    }
    return {
      renderTimes, keyTimes,
      drawn: document.querySelectorAll('.clip').length,
      bytes: payload().clips.reduce((n, c) => n + c.text.length, 0)
    };
  }, [REPEATS, WARMUP, F.OWN]);
  if (b.errors.length) console.log('page errors:', b.errors);
  await b.close();
  await env.close();
  const fmt = (xs) => `median ${median(xs).toFixed(2)} ms, min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)}`;
  console.log(`200 clips, ${(result.bytes / 1048576).toFixed(1)} MB of text, ${result.drawn} items drawn, ${REPEATS} runs after ${WARMUP} warm-ups`);
  console.log(`full render (state event, clipboard tab): ${fmt(result.renderTimes)}  [goal <= 16 ms]`);
  console.log(`search keystroke (filter + render):       ${fmt(result.keyTimes)}  [goal <= 16 ms]`);
})();
