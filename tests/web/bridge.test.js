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

// A window whose engine posts text messages and runs the host's scripts.
function page() {
  const posted = [];
  const window = { chrome: { webview: { postMessage: (m) => posted.push(m) } } };
  window.window = window;
  const ctx = vm.createContext(window);
  vm.runInContext(BRIDGE, ctx);
  return { window, posted, run: (script) => vm.runInContext(script, ctx) };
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
});
