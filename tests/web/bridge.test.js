// The bridge script (web/bridge.js) over a channel that carries text only: what
// it posts, and how it takes the answers and events the host sends as scripts.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// Values made in the page's realm, compared by their JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));

const BRIDGE = fs.readFileSync(path.resolve(__dirname, '../../web/bridge.js'), 'utf8');

// A window whose engine posts text messages and runs the host's scripts. Its fetch
// answers each address when the test says so: serve(url, value) or fail(url).
function page() {
  const posted = [];
  const fetches = new Map();
  const fetch = (url) =>
    new Promise((resolve, reject) => {
      fetches.set(url, {
        serve: (v) => resolve({ ok: true, status: 200, json: () => Promise.resolve(v) }),
        fail: () => resolve({ ok: false, status: 404, json: () => Promise.reject(new Error('no body')) }),
        refuse: () => reject(new TypeError('Load failed')),
      });
    });
  const window = { chrome: { webview: { postMessage: (m) => posted.push(m) } }, fetch };
  window.window = window;
  const ctx = vm.createContext(window);
  vm.runInContext(BRIDGE, ctx);
  const settle = () => new Promise((r) => setImmediate(r));
  return { window, posted, fetches, settle, run: (script) => vm.runInContext(script, ctx) };
}

test('bridge over a text channel', async (t) => {
  await t.test('a call goes out as text and its answer, script or text, settles it once', async () => {
    const p = page();
    const echoed = p.window.quill.invoke('echo', { a: [1, 'x'] });
    const failed = p.window.quill.invoke('fail');
    const texted = p.window.quill.invoke('late', null);
    assert.deepEqual(p.posted.map((m) => JSON.parse(m)), [
      { cmd: 'echo', args: '{"a":[1,"x"]}', call: 1 },
      { cmd: 'fail', args: '{}', call: 2 },
      { cmd: 'late', args: '{}', call: 3 },
    ]);
    // The host's answer scripts hand the answer as an object; a long answer as text.
    p.run('window.__quillAnswer && window.__quillAnswer(1,{"ok":true,"value":{"a":[1,"x"]}});');
    p.run('window.__quillAnswer && window.__quillAnswer(2,{"ok":false,"error":"nope"});');
    p.window.__quillAnswer(3, '{"ok":true,"value":"from text"}');
    // A second answer for a settled call changes nothing.
    p.run('window.__quillAnswer(1,{"ok":true,"value":"again"});');
    assert.deepEqual(plain(await echoed), { a: [1, 'x'] });
    await assert.rejects(failed, (e) => e === 'nope');
    assert.equal(await texted, 'from text');
  });

  await t.test('arguments that are not JSON reject before anything is posted', async () => {
    const p = page();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(p.window.quill.invoke('x', cyclic), (e) => typeof e === 'string');
    assert.equal(p.posted.length, 0);
  });

  await t.test('events reach their listeners until unlistened', async () => {
    const p = page();
    const heard = [];
    const stop = await p.window.quill.listen('state', (v) => heard.push(v));
    p.run('window.__quillDispatch && window.__quillDispatch("state",{"n":1});');
    p.run('window.__quillDispatch && window.__quillDispatch("other",{"n":2});');
    stop();
    p.run('window.__quillDispatch && window.__quillDispatch("state",{"n":3});');
    assert.deepEqual(plain(heard), [{ n: 1 }]);
  });

  await t.test('an event handed over as data is fetched, parsed, and keeps its place', async () => {
    const p = page();
    const heard = [];
    for (const name of ['state', 'toast', 'opened'])
      await p.window.quill.listen(name, (v) => heard.push([name, plain(v)]));
    p.run('window.__quillDispatch("toast",{"n":1});');
    const first = p.window.__quillDispatchFrom('state', 'ipc://localhost/1');
    p.run('window.__quillDispatch("toast",{"n":2});');
    const second = p.window.__quillDispatchFrom('state', 'ipc://localhost/2');
    p.run('window.__quillDispatch("opened",null);');
    // A wait for the page's frame waits for all of them.
    let allDelivered = false;
    p.window.__quillAfterEvents().then(() => (allDelivered = heard.length === 5));
    // Nothing after the first fetched event overtakes it, however the fetches end.
    await p.settle();
    assert.deepEqual(heard, [['toast', { n: 1 }]]);
    assert.ok(!p.fetches.has('ipc://localhost/2'));  // one at a time
    p.fetches.get('ipc://localhost/1').serve({ s: 1 });
    let done = false;
    first.then(() => (done = true));
    await p.settle();
    assert.equal(done, true);
    assert.deepEqual(heard, [['toast', { n: 1 }], ['state', { s: 1 }], ['toast', { n: 2 }]]);
    assert.ok(p.fetches.has('ipc://localhost/2'));
    p.fetches.get('ipc://localhost/2').serve({ s: 2 });
    await second;
    assert.deepEqual(heard.slice(3), [['state', { s: 2 }], ['opened', null]]);
    await p.settle();
    assert.equal(allDelivered, true);
    // With nothing on its way, events are heard at once again.
    p.run('window.__quillDispatch("toast",{"n":3});');
    assert.deepEqual(heard[heard.length - 1], ['toast', { n: 3 }]);
  });

  await t.test('an event whose fetch fails is dropped and the ones after it still come', async () => {
    for (const how of ['fail', 'refuse']) {
      const p = page();
      const heard = [];
      await p.window.quill.listen('state', (v) => heard.push(plain(v)));
      await p.window.quill.listen('toast', (v) => heard.push(plain(v)));
      const lost = p.window.__quillDispatchFrom('state', 'ipc://localhost/9');
      p.run('window.__quillDispatch("toast","after");');
      await p.settle();
      p.fetches.get('ipc://localhost/9')[how]();
      await lost;
      await p.settle();
      assert.deepEqual(heard, ['after'], how);
    }
  });

  await t.test('a long answer handed over as data settles its call', async () => {
    const p = page();
    const long = p.window.quill.invoke('get_state');
    const failing = p.window.quill.invoke('get_state');
    const refused = p.window.quill.invoke('other');
    p.window.__quillAnswerFrom(1, 'ipc://localhost/5');
    p.window.__quillAnswerFrom(2, 'ipc://localhost/6');
    p.window.__quillAnswerFrom(3, 'ipc://localhost/7');
    p.fetches.get('ipc://localhost/5').serve({ ok: true, value: { clips: ['x'] } });
    p.fetches.get('ipc://localhost/6').fail();
    p.fetches.get('ipc://localhost/7').serve({ ok: false, error: 'nope' });
    assert.deepEqual(plain(await long), { clips: ['x'] });
    await assert.rejects(failing, (e) => typeof e === 'string');
    await assert.rejects(refused, (e) => e === 'nope');
  });
});
