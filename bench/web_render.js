// Board page render cost, in headless Chromium and in the shipped engine
// (WebKitGTK, through tests/webkit/page_host), side by side: 60 short clips and
// 200 clips of 65,000 characters from three devices, clipboard tab. Each case is
// timed from the event to the end of a forced style and layout pass, so filtering,
// DOM work and layout all count ("render"). "To frame" adds the work of the next
// frame (from its animation frame callback to the end of its rendering): items
// that come into view are laid out there, and the frame is painted.
//   opening                  "state" (every clip new, the view reset) then
//                            "opened", as the host sends them when the board shows
//   state, clips unchanged   a "state" event carrying the same clips as new
//                            objects (what the host sends on any change)
//   state, every clip new    a "state" event whose clips all have new ids,
//                            so no drawn item can be kept: a full rebuild
//   keystroke                one "input" event in the main search field; the
//                            queries alternate so that the kept set changes
//                            every time, one of them matches nothing (a scan
//                            of all the text)
//   keystroke after state    the same, first one after a new state payload
// The board is drawn over the desktop pictures the Linux program gives it (see measure).
// Usage: node bench/web_render.js [repeats]   (needs tests/web's npm install; the
// WebKitGTK column needs QB_PAGE_HOST=build/qb_page_host, or a build in build/)
'use strict';
const { setup, openBoard, fixtures: F } = require('../tests/web/support/board');

const REPEATS = Number(process.argv[2]) || 31;
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const WARMUP = 3;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// A picture of a busy desktop (colour ramps with fine noise), as a data URL of the
// picture format the program sends.
function desktopPicture(w, h) {
  const buf = Buffer.alloc(54 + 4 * w * h);
  buf.write('BM', 0);
  buf.writeUInt32LE(buf.length, 2); buf.writeUInt32LE(54, 10); buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(w, 18); buf.writeInt32LE(-h, 22); buf.writeUInt16LE(1, 26); buf.writeUInt16LE(32, 28);
  let seed = 7;
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const o = 54 + 4 * (y * w + x), n = seed % 40;
    buf[o] = (x * 255 / w + n) & 255; buf[o + 1] = (y * 255 / h + n) & 255; buf[o + 2] = ((x + y) & 255); buf[o + 3] = 255;
  }
  return 'data:image/bmp;base64,' + buf.toString('base64');
}

async function measure(count, length) {
  const env = await setup();
  const b = await openBoard(env, { state: F.state({ clips: [], settings: { openTab: 'clips' } }) });
  await b.page.evaluate((base) => { window.__base = base; }, F.state({ settings: { openTab: 'clips' } }));
  // What the Linux program shows behind the lists in the "light" look: the screen's
  // picture at a third of its size, blurred by the page, over the full-size picture
  // as the root's background. Painting them is part of every repaint in software.
  await b.page.evaluate(([third, full]) => {
    window.__bridge.emitRaw('backdrop', third);
    document.documentElement.style.background = 'url("' + full + '") 0 0 / 100% 100% no-repeat';
  }, [desktopPicture(533, 300), desktopPicture(1600, 900)]);
  // QB_RENDER_CSS adds a style sheet: the cost of a rule, measured by leaving it out.
  if (process.env.QB_RENDER_CSS) {
    await b.page.evaluate((css) => { const st = document.createElement('style'); st.textContent = css; document.head.append(st); }, process.env.QB_RENDER_CSS);
  }
  const result = await b.page.evaluate(async ([repeats, warmup, own, count, length]) => {
    const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor '.split(' ');
    const makeText = (seed) => {
      let s = '';
      let i = seed;
      while (s.length < length) { s += words[i % words.length] + (i % 17 === 0 ? '\n' : ' '); i += 7; }
      return s.slice(0, length);
    };
    const devices = [[own, 'OFFICE · ana'], ['desk-laptop', 'LAPTOP · ana'], ['desk-home', 'HOME · ana']];
    const now = Date.now();
    const texts = Array.from({ length: count }, (_, i) => i + ' ' + makeText(i));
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
    const out = { open: [], same: [], fresh: [], key: [], keyAfterState: [] };
    const run = async (name, prepare, fn) => {
      for (let i = 0; i < repeats + warmup; i++) {
        const arg = prepare(i);
        await frameWork();
        await settle();
        const dt = await timed(() => fn(arg));
        if (i >= warmup) out[name].push(dt);
      }
    };
    await run('open', (i) => payload('o' + i + '-'), (p) => {
      window.__bridge.emitRaw('state', p);
      window.__bridge.emitRaw('opened', null);
    });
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
  }, [REPEATS, WARMUP, F.OWN, count, length]);
  if (b.errors.length) console.error('page errors:', b.errors);
  await b.close();
  await env.close();
  return result;
}

const HISTORIES = [
  { name: '60 clips of 120 characters', count: 60, length: 120, goals: { key: 16, open: 50 } },
  { name: '200 clips of 65,000 characters', count: 200, length: 65000, goals: { key: 33, open: 120 } }
];
const ROWS = [
  ['open', 'opening ("state" + "opened")'],
  ['same', 'state with clips unchanged'],
  ['fresh', 'state with every clip new'],
  ['key', 'search keystroke'],
  ['keyAfterState', 'search keystroke, first after a state']
];

function pageHost() {
  if (process.env.QB_PAGE_HOST) return process.env.QB_PAGE_HOST;
  const built = path.resolve(__dirname, '../build/qb_page_host');
  return fs.existsSync(built) ? built : null;
}

// One engine a process: the engine is chosen when the test support loads.
if (process.env.QB_RENDER_CHILD) {
  (async () => {
    const out = {};
    for (const h of HISTORIES) out[h.name] = await measure(h.count, h.length);
    process.stdout.write(JSON.stringify(out));
  })();
} else {
  const engines = [['chromium', {}]];
  const host = pageHost();
  if (host) engines.push(['webkit', { QB_PAGE_ENGINE: 'webkit', QB_PAGE_HOST: host }]);
  else console.log('(no page host built: WebKitGTK left out; set QB_PAGE_HOST)');
  const results = {};
  for (const [engine, extra] of engines) {
    const r = spawnSync(process.execPath, [__filename, String(REPEATS)], {
      env: { ...process.env, ...extra, QB_RENDER_CHILD: '1' }, maxBuffer: 1 << 26, encoding: 'utf8'
    });
    if (r.status !== 0) {
      console.log(`${engine}: failed\n${r.stderr}`);
      process.exitCode = 1;
      continue;
    }
    results[engine] = JSON.parse(r.stdout);
  }
  const med = (xs) => median(xs).toFixed(1).padStart(7);
  console.log(`ms, medians of ${REPEATS} runs after ${WARMUP} warm-ups: render / to frame`);
  for (const h of HISTORIES) {
    console.log(`\n${h.name} (goals in the shipped engine, to frame: keystroke <= ${h.goals.key}, opening <= ${h.goals.open})`);
    console.log(''.padEnd(40) + Object.keys(results).map((e) => e.padStart(18)).join(''));
    for (const [key, label] of ROWS) {
      const cells = Object.keys(results).map((e) => {
        const xs = results[e][h.name][key];
        return `${med(xs.map((p) => p[0]))} /${med(xs.map((p) => p[1]))}`.padStart(18);
      });
      const goal = key === 'open' ? h.goals.open : key.startsWith('key') ? h.goals.key : null;
      const w = results.webkit && results.webkit[h.name][key];
      const verdict = goal && w ? (median(w.map((p) => p[1])) <= goal ? '  met' : '  not met') : '';
      console.log(label.padEnd(40) + cells.join('') + verdict);
    }
  }
}
