'use strict';
// Serves the end-to-end test pages on 127.0.0.1 (a free port, printed on the first line).
// Pages under /strict/ carry a Content-Security-Policy as strict as the engine's.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};
const STRICT = "default-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const rel = url.pathname.replace(/^\/strict\//, '/');
  const file = path.join(__dirname, path.normalize(rel));
  if (!file.startsWith(__dirname + path.sep) || !fs.existsSync(file)) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
    'Cache-Control': 'no-store' };
  if (url.pathname.startsWith('/strict/')) headers['Content-Security-Policy'] = STRICT;
  res.writeHead(200, headers);
  fs.createReadStream(file).pipe(res);
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
// Open keep-alive connections would hold a graceful close: end at once.
process.on('SIGTERM', () => process.exit(0));
