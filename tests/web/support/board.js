// Opens the board page in headless Chromium with the scripted bridge.
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const { installBridge } = require('./bridge');
const { startPageServer, startReportServer } = require('./servers');
const fixtures = require('./fixtures');
const webkit = require('./webkit');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('chromium not found on PATH');
}

// QB_PAGE_ENGINE=webkit runs the same tests in the shipped engine (./webkit.js).
const ENGINE = process.env.QB_PAGE_ENGINE || 'chromium';

// One browser and one pair of servers per test file.
async function setup() {
  if (ENGINE === 'webkit') return setupWebKit();
  const report = await startReportServer();
  const pages = await startPageServer(report.origin);
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true });
  return {
    browser, report, pages,
    async close() { await browser.close(); await pages.close(); await report.close(); }
  };
}

// Items new to the page skip rendering until the next frame has placed them
// (they read as empty text until then); reads of drawn text wait for it.
const afterFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

// What the scripted bridge answers with.
function bridgeConfig(env, opts) {
  return {
    state: opts.state === undefined ? fixtures.state() : opts.state,
    context: opts.context || { ...fixtures.context, apiBase: env.report.origin + '/api/quillboard' },
    answers: opts.answers || {}
  };
}

// An open board: the page, its errors, and the scripted bridge's record and controls.
function board(page, errors, close) {
  return {
    page,
    errors,
    calls: (command) => page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.command === c), command),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload === undefined ? null : payload]),
    answer: (command, spec) => page.evaluate(([c, s]) => { window.__bridge.answers[c] = s; }, [command, spec]),
    settle: (index, ok, value) => page.evaluate(([i, o, v]) => window.__bridge.settle(i, o, v), [index, ok, value]),
    text: async (selector) => { await afterFrame(page); return page.locator(selector).innerText(); },
    toast: () => page.locator('#toast').innerText(),
    close
  };
}

async function openBoard(env, opts = {}) {
  if (env.engine === 'webkit') return openBoardWebKit(env, opts);
  const context = await env.browser.newContext({ viewport: opts.viewport || { width: 1600, height: 900 } });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const config = bridgeConfig(env, opts);
  await page.addInitScript(installBridge, config);
  await page.goto(env.pages.origin + (opts.path || '/index.html'));
  if (opts.wait !== false) await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === 'get_state'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return board(page, errors, () => context.close());
}

// ---- the shipped engine -----------------------------------------------------------

// Errors the page throws, kept where the adapter collects them.
const ERROR_CAPTURE = `window.__pageErrors = [];
addEventListener('error', (e) => window.__pageErrors.push(String(e.message)));
addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));
addEventListener('securitypolicyviolation', (e) => window.__pageErrors.push('policy: ' + e.violatedDirective));
window.__inputsUp = 0;
for (const type of ['keyup', 'mouseup']) addEventListener(type, (e) => { if (!/^(Shift|Control|Alt|Meta)$/.test(e.key || '')) window.__inputsUp++; }, true);`;

async function setupWebKit() {
  const report = await startReportServer();
  const host = await webkit.startHost();
  return {
    engine: 'webkit', host, report,
    async close() { await host.close(); await report.close(); }
  };
}

// One host per test file: each board is the page loaded again at the asked size.
async function openBoardWebKit(env, opts = {}) {
  const page = new webkit.Page(env.host);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const config = bridgeConfig(env, opts);
  const viewport = opts.viewport || { width: 1600, height: 900 };
  await env.host.send('resize', viewport);
  await env.host.send('load', { init: ERROR_CAPTURE + `\n(${installBridge})(${JSON.stringify(config)});` });
  if (opts.wait !== false) await page.waitForFunction(() => window.__bridge && window.__bridge.calls.some((c) => c.command === 'get_state'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return board(page, errors, () => page.drainErrors());
}

module.exports = { setup, openBoard, afterFrame, fixtures, engine: ENGINE };
