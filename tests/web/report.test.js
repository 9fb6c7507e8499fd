// The problem report form and the multipart request it posts itself.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

async function openForm(opts) {
  const b = await openBoard(env, opts);
  await b.page.click('#settingsBtn');
  await b.page.click('#reportBtn');
  await b.page.waitForFunction(() => document.activeElement.id === 'reportMessage');
  return b;
}

async function choose(b, file) {
  const [chooser] = await Promise.all([b.page.waitForEvent('filechooser'), b.page.click('#drop')]);
  await chooser.setFiles(file, { timeout: 30000 });
}

async function send(b) {
  const before = env.report.received.length;
  await b.page.click('#reportSend');
  await b.page.waitForFunction(() => !document.querySelector('#reportSend').disabled && !document.querySelector('#toast').hidden);
  return env.report.received.slice(before);
}

// A file chooser opens only from the user's own press: the input's click must
// run inside the click or key event, not after a round trip to the host.
test('"choose a file" asks for the chooser within the press, by click and by Enter', async () => {
  const b = await openForm();
  const { page } = b;
  await page.evaluate(() => {
    window.__inPress = false;
    window.__asked = [];
    for (const type of ['click', 'keydown']) {
      window.addEventListener(type, () => { window.__inPress = true; }, true);
      window.addEventListener(type, () => { window.__inPress = false; });
    }
    const click = HTMLInputElement.prototype.click;
    HTMLInputElement.prototype.click = function () { window.__asked.push(window.__inPress); return click.call(this); };
    // The host answers in a later task, as over its message channel.
    const invoke = window.quill.invoke;
    window.quill.invoke = (c, a) => new Promise((resolve, reject) => setTimeout(() => invoke(c, a).then(resolve, reject), 0));
  });
  const presses = [() => page.click('#drop'), async () => { await page.focus('#drop'); await page.keyboard.press('Enter'); }];
  for (const press of presses) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), press()]);
    await chooser.setFiles({ name: 'a.png', mimeType: 'image/png', buffer: PNG });
  }
  assert.deepEqual(await page.evaluate(() => window.__asked), [true, true]);
  await b.close();
});

test('validation and attachments', async (t) => {
  const b = await openForm();
  const { page } = b;
  assert.ok(await page.locator('#settingsVeil').isHidden());
  assert.equal(await page.locator('#reportInfo').isChecked(), true);
  await t.test('a message under five letters is refused and nothing is sent', async () => {
    await page.fill('#reportMessage', '  abcd   ');
    // The page asks for the context once at its start, to learn the system.
    const asked = (await b.calls('report_context')).length;
    assert.deepEqual(await send(b), []);
    assert.equal(await b.toast(), 'Please describe the problem in a few words.');
    assert.equal((await b.calls('report_context')).length, asked);
  });
  await t.test('choosing a file does not hold the board open: the chooser is its own dialog', async () => {
    await choose(b, { name: 'shot <b>1</b>.png', mimeType: 'image/png', buffer: PNG });
    const keep = (await b.calls('keep_open')).map((c) => c.args.on);
    assert.equal(keep.includes(true), false);
    assert.equal(await b.text('#drop'), '📎 shot <b>1</b>.png · 0.0 MB change');
    assert.ok(await page.locator('#drop.has').count());
    await choose(b, { name: 'shot <b>1</b>.png', mimeType: 'image/png', buffer: PNG });
    assert.equal((await b.calls('keep_open')).filter((c) => c.args.on === false).length >= 2, true, 'the same file is taken again');
  });
  await t.test('wrong type and oversize files are refused; the chosen one stays', async () => {
    await choose(b, { name: 'anim.gif', mimeType: 'image/gif', buffer: PNG });
    assert.equal(await b.toast(), 'Only PNG, JPG, MP4 or WEBM files.');
    await choose(b, { name: 'big.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(25 * 1024 * 1024) });
    assert.equal(await b.toast(), 'That file is over 20 MB. Please paste a video link instead.');
    assert.match(await b.text('#drop'), /shot <b>1<\/b>\.png/);
  });
  await t.test('a dropped file is taken', async () => {
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(1572864)], 'clip.webm', { type: 'video/webm' }));
      const drop = document.getElementById('drop');
      drop.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      window.__over = drop.classList.contains('over');
      drop.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    assert.equal(await page.evaluate(() => window.__over), true);
    assert.equal(await b.text('#drop'), '📎 clip.webm · 1.5 MB change');
    assert.equal(await page.locator('#drop.over').count(), 0);
  });
  await b.close();
});

test('the request: parts in order, bearer token, file', async () => {
  env.report.reply(200, '{"ok":true}');
  const b = await openForm();
  const { page } = b;
  await page.locator('#kinds [data-kind=suggestion]').click();
  await page.fill('#reportMessage', '  The board opens slowly.  ');
  await page.fill('#reportLink', ' https://v.example/1 ');
  await choose(b, { name: 'shot.png', mimeType: 'image/png', buffer: PNG });
  const got = await send(b);
  assert.equal(got.length, 1);
  const req = got[0];
  assert.equal(req.method, 'POST');
  assert.equal(req.url, '/api/quillboard/v1/reports');
  assert.equal(req.headers.authorization, 'Bearer tok-123');
  assert.match(req.headers['content-type'], /^multipart\/form-data; boundary=/);
  const parts = await env.report.parts(req);
  assert.deepEqual(parts.map((p) => p[0]), ['kind', 'message', 'videoLink', 'appInfo', 'file']);
  assert.deepEqual(parts.slice(0, 3), [['kind', 'suggestion'], ['message', 'The board opens slowly.'], ['videoLink', 'https://v.example/1']]);
  assert.equal(parts[3][1], JSON.stringify(F.context.appInfo));
  assert.deepEqual(parts[4][1], { name: 'shot.png', type: 'image/png', size: PNG.length });
  assert.equal(await b.toast(), 'Thank you! Your report was sent.');
  assert.ok(await page.locator('#reportVeil').isHidden());
  await b.close();
});

test('no token, no app info, and failures', async (t) => {
  const context = { ...F.context, apiBase: env.report.origin + '/api/quillboard', token: '' };
  const b = await openForm({ context });
  const { page } = b;
  await t.test('without a token there is no Authorization header; unticked info sends {}', async () => {
    env.report.reply(200, 'not json');
    await page.fill('#reportMessage', 'Something broke');
    await page.locator('#reportInfo').uncheck();
    const [req] = await send(b);
    assert.equal(req.headers.authorization, undefined);
    const parts = await env.report.parts(req);
    assert.deepEqual(parts.map((p) => p[0]), ['kind', 'message', 'videoLink', 'appInfo']);
    assert.deepEqual(parts[2], ['videoLink', '']);
    assert.deepEqual(parts[3], ['appInfo', '{}']);
  });
  const failures = [
    ['a 400 with a message shows it', 400, '{"message":"Message too short for us."}', 'Message too short for us.'],
    ['a 500 without one', 500, '<html>oops</html>', 'Could not send the report. Check your internet and try again.']
  ];
  for (const [name, status, body, toast] of failures) {
    await t.test(name, async () => {
      if (await page.locator('#reportVeil').isHidden()) {
        await page.click('#settingsBtn');
        await page.click('#reportBtn');
      }
      await page.fill('#reportMessage', 'Something broke');
      env.report.reply(status, body);
      await send(b);
      assert.equal(await b.toast(), toast);
      assert.ok(await page.locator('#reportVeil').isVisible());
      assert.equal(await page.inputValue('#reportMessage'), 'Something broke', 'everything stays entered');
      assert.equal(await b.text('#reportSend'), 'Send report');
    });
  }
  await t.test('offline', async () => {
    await page.context().setOffline(true);
    await send(b);
    assert.equal(await b.toast(), 'Could not send the report. Check your internet and try again.');
    await page.context().setOffline(false);
  });
  await t.test('a failing context call shows its text', async () => {
    await b.answer('report_context', { reject: 'Could not read the app state.' });
    await send(b);
    assert.equal(await b.toast(), 'Could not read the app state.');
  });
  await t.test('Esc in the message closes the dialog', async () => {
    await page.locator('#reportMessage').focus();
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#reportVeil').isHidden());
  });
  await b.close();
});
