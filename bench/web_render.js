// Board page render cost in headless Chromium: 200 clips of 64 KB from three
// devices, clipboard tab. Each case is timed from the event to the end of a
// forced style and layout pass, so filtering, DOM work and layout all count
// ("render"). "To frame" adds the work of the next frame (from its animation
// frame callback to the end of its rendering): items that come into view are
// laid out there, and the frame is painted.
//   state, clips unchanged   a "state" event carrying the same clips as new
//                            objects (what the host sends on any change)
//   state, every clip new    a "state" event whose 200 clips all have new ids,
//                            so no drawn item can be kept: a full rebuild
//   keystroke                one "input" event in the main search field; the
//                            queries alternate so that the kept set changes
//                            every time, one of them matches nothing (a scan
//                            of all 12.8 MB)
//   keystroke after state    the same, first one after a new state payload
// Usage: node bench/web_render.js [repeats]   (needs tests/web's npm install)
'use strict';
const { setup, openBoard, fixtures: F } = require('../tests/web/support/board');

const REPEATS = Number(process.argv[2]) || 31;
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
    const texts = Array.from({ length: 200 }, (_, i) => i + ' ' + makeText(i));
    // The host hands the page parsed JSON: flat strings, as JSON.parse makes them.
    const payload = (idPrefix) => JSON.parse(JSON.stringify({
      ...window.__base,
      clips: texts.map((text, i) => ({
        clientId: idPrefix + i, text, createdAt: now - i * 3600000,
        deviceId: devices[i % 3][0], deviceName: devices[i % 3][1], pinned: i < 20, title: i < 20 ? 'Title ' + i : '',
        pinOrder: i, synced: true, metaDirty: false
      }))
    }));
    const settle = () => new Promise((r) => setTimeout(r, 20));
    const frameWork = () => new Promise((resolve) => requestAnimationFrame(() => {
      const t = performance.now();
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now() - t);
      ch.port2.postMessage(0);
    }));
    const timed = async (fn) => {
      const t0 = performance.now();
      fn();
      void document.body.offsetHeight;
      const dt = performance.now() - t0;
      return [dt, dt + await frameWork()];
    };
    const search = document.getElementById('search');
    const queries = ['lo', '1', '12', 'l', 'qz', '2', 'lor', '7 '];
    let qi = 0;
    const type = () => {
      search.value = queries[qi++ % queries.length];
      search.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const clearSearch = () => { search.value = ''; search.dispatchEvent(new Event('input', { bubbles: true })); };
    const out = { same: [], fresh: [], key: [], keyAfterState: [] };
    const run = async (name, prepare, fn) => {
      for (let i = 0; i < repeats + warmup; i++) {
        const arg = prepare(i);
        await frameWork();
        await settle();
        const dt = await timed(() => fn(arg));
        if (i >= warmup) out[name].push(dt);
      }
    };
    window.__bridge.emitRaw('state', payload('c'));
    await run('same', () => payload('c'), (p) => window.__bridge.emitRaw('state', p));
    await run('fresh', (i) => payload('n' + i + '-'), (p) => window.__bridge.emitRaw('state', p));
    window.__bridge.emitRaw('state', payload('c'));
    await run('key', () => null, type);
    await run('keyAfterState', () => { clearSearch(); window.__bridge.emitRaw('state', payload('c')); }, type);
    clearSearch();
    return {
      ...out,
      drawn: document.querySelectorAll('.clip').length,
      bytes: texts.reduce((n, t) => n + t.length, 0)
    };
  }, [REPEATS, WARMUP, F.OWN]);
  if (b.errors.length) console.log('page errors:', b.errors);
  await b.close();
  await env.close();
  const col = (xs) => `${median(xs).toFixed(1).padStart(6)} ${Math.min(...xs).toFixed(1).padStart(6)} ${Math.max(...xs).toFixed(1).padStart(6)}`;
  const row = (label, pairs) => console.log(`${label.padEnd(40)}${col(pairs.map((p) => p[0]))}   ${col(pairs.map((p) => p[1]))}`);
  console.log(`200 clips, ${(result.bytes / 1048576).toFixed(1)} MB of text, ${result.drawn} items drawn, ${REPEATS} runs after ${WARMUP} warm-ups; ms, goal: median <= 16`);
  console.log(`${''.padEnd(40)}${'render'.padEnd(23)}to frame`);
  console.log(`${''.padEnd(40)}${' median    min    max'}   ${' median    min    max'}`);
  row('full render, state with clips unchanged', result.same);
  row('full render, state with every clip new', result.fresh);
  row('search keystroke (filter + render)', result.key);
  row('search keystroke, first after a state', result.keyAfterState);
})();
