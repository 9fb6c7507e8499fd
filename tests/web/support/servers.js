// Local servers for the page tests: the page's own files under the board's
// content security policy, and a fake product server for problem reports.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const WEB_DIR = path.resolve(__dirname, '../../../web');
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png' };

function csp(serverOrigin) {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
    "media-src 'self' blob:; script-src 'self'; connect-src ipc: http://ipc.localhost " + serverOrigin;
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Serves web/ plus any extra files (a test page with an inline script, say).
async function startPageServer(serverOrigin, extra = {}) {
  const policy = csp(serverOrigin);
  const server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (name === '/') name = '/index.html';
    let body = extra[name];
    if (body === undefined) {
      const file = path.join(WEB_DIR, path.normalize(name));
      if (!file.startsWith(WEB_DIR) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404).end();
        return;
      }
      body = fs.readFileSync(file);
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream', 'Content-Security-Policy': policy });
    res.end(body);
  });
  const port = await listen(server);
  return { server, origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// Records every report it receives; the reply is set per test.
async function startReportServer() {
  const received = [];
  const state = { reply: { status: 200, body: '{"ok":true}' } };
  const server = http.createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Allow-Methods': 'POST'
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors).end(); return; }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.writeHead(state.reply.status, { ...cors, 'Content-Type': 'application/json' });
      res.end(state.reply.body);
    });
  });
  const port = await listen(server);
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    received,
    reply(status, body) { state.reply = { status, body }; },
    // Parses a received multipart body into [name, value | {name, type, size, bytes}] in order.
    async parts(request) {
      const form = await new Request('http://x/', {
        method: 'POST', headers: { 'content-type': request.headers['content-type'] }, body: request.body
      }).formData();
      const out = [];
      for (const [name, value] of form.entries()) {
        if (typeof value === 'string') out.push([name, value]);
        else out.push([name, { name: value.name, type: value.type, size: value.size }]);
      }
      return out;
    },
    close: () => new Promise((r) => server.close(r))
  };
}

module.exports = { startPageServer, startReportServer, csp };
