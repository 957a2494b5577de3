#!/usr/bin/env node
'use strict';
// Loopback HTTPS update server for tests and development runs.
//
//   node tests/support/update-server.js --root DIR --cert server.pem --key server.key
//        [--port N] [--host 127.0.0.1] [--exit-on-stdin-close]
//
// Prints exactly one line, "listening on https://HOST:PORT", once ready (--port 0
// picks a free port). Exits with 0 on SIGTERM or SIGINT and, with
// --exit-on-stdin-close, when its standard input ends. Bad arguments exit with 2.
//
// GET/HEAD /<file>        a file under DIR (manifest.json, archives); nothing
//                         outside DIR is served (403), symbolic links included
// GET /synthetic/<N>      exactly N bytes, byte k being k % 251, streamed
// GET /__requests         JSON array of the raw paths requested so far (control
//                         paths excluded); DELETE /__requests empties it
// POST /__control         JSON fault rule, applied to later requests:
//   "path"            exact raw path the rule applies to (default: every path;
//                     a rule for the path wins over the one for every path)
//   "status"          answer this status (200..599) with its reason phrase
//   "delayMs"         wait this long before sending headers
//   "truncateAt"      send the full Content-Length but only N bytes, then close
//   "noContentLength" true: chunked transfer, no Content-Length
//   "redirectTo"      302 to this path (or absolute URL)
//   "bytesPerSecond"  send the body at this rate: this many bytes, then a second's pause
//   "count"           apply to the next N matching requests only
//   A new rule replaces the earlier one for the same path. Unknown members or
//   wrong types give 400 {"error": ...}.
// DELETE /__control       clears every rule (?path=/x clears one); GET lists them
//
// Wrong digests or signatures need no support here: the test writes the
// manifest it wants into DIR.

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const { Readable, Transform } = require('node:stream');

const USAGE = 'usage: update-server.js --root DIR --cert FILE --key FILE [--port N] [--host ADDR] [--exit-on-stdin-close]';
const PERIOD = 251;
const BLOCK = Buffer.alloc(PERIOD * 4177, 0); // about 1 MiB, a whole number of periods
for (let i = 0; i < BLOCK.length; i += 1) BLOCK[i] = i % PERIOD;

class UsageError extends Error {}

function parseArgs(argv) {
  const opts = { port: 0, host: '127.0.0.1', exitOnStdinClose: false };
  const valued = { '--root': 'root', '--cert': 'cert', '--key': 'key', '--port': 'port', '--host': 'host' };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--exit-on-stdin-close') {
      opts.exitOnStdinClose = true;
    } else if (valued[arg]) {
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      opts[valued[arg]] = argv[++i];
    } else {
      throw new UsageError(`unknown argument ${arg}`);
    }
  }
  for (const name of ['root', 'cert', 'key']) {
    if (!opts[name]) throw new UsageError(`--${name} is required`);
  }
  if (!/^\d{1,5}$/.test(String(opts.port)) || Number(opts.port) > 65535) {
    throw new UsageError(`invalid --port ${opts.port}`);
  }
  opts.port = Number(opts.port);
  return opts;
}

// ---- faults -----------------------------------------------------------------

const RULE_CHECKS = {
  path: (v) => typeof v === 'string' && v.startsWith('/'),
  status: (v) => Number.isInteger(v) && v >= 200 && v <= 599,
  delayMs: (v) => Number.isInteger(v) && v >= 0 && v <= 600000,
  truncateAt: (v) => Number.isSafeInteger(v) && v >= 0,
  noContentLength: (v) => typeof v === 'boolean',
  redirectTo: (v) => typeof v === 'string' && (v.startsWith('/') || /^https?:\/\//.test(v)),
  count: (v) => Number.isInteger(v) && v > 0,
  bytesPerSecond: (v) => Number.isInteger(v) && v > 0,
};

function parseRule(body) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) {
    throw new Error('control body must be a JSON object');
  }
  for (const [key, value] of Object.entries(body)) {
    if (!RULE_CHECKS[key]) throw new Error(`unknown control member "${key}"`);
    if (!RULE_CHECKS[key](value)) throw new Error(`invalid value for "${key}"`);
  }
  if (body.status !== undefined && body.redirectTo !== undefined) {
    throw new Error('"status" and "redirectTo" cannot be combined');
  }
  return { ...body, path: body.path ?? '*' };
}

class Faults {
  constructor() {
    this.rules = new Map();
  }

  set(rule) {
    this.rules.set(rule.path, rule);
  }

  clear(p) {
    if (p === undefined) this.rules.clear();
    else this.rules.delete(p);
  }

  // The rule for this path, else the one for every path; uses up a counted rule.
  take(p) {
    const rule = this.rules.get(p) ?? this.rules.get('*');
    if (!rule) return {};
    if (rule.count !== undefined) {
      rule.count -= 1;
      if (rule.count === 0) this.rules.delete(rule.path);
    }
    return rule;
  }

  list() {
    return [...this.rules.values()];
  }
}

// ---- bodies -----------------------------------------------------------------

function syntheticStream(length) {
  let offset = 0;
  return new Readable({
    read() {
      if (offset >= length) {
        this.push(null);
        return;
      }
      const at = offset % BLOCK.length;
      const n = Math.min(length - offset, BLOCK.length - at);
      offset += n;
      this.push(BLOCK.subarray(at, at + n));
    },
  });
}

function contentType(file) {
  const ext = path.extname(file).toLowerCase();
  if (ext === '.json') return 'application/json';
  if (ext === '.zip') return 'application/zip';
  return 'application/octet-stream';
}

// {size, type, open(limit)} for a path, or {status, message}.
function findBody(root, urlPath) {
  const synthetic = /^\/synthetic\/(\d{1,15})$/.exec(urlPath);
  if (synthetic) {
    const size = Number(synthetic[1]);
    return { size, type: 'application/octet-stream', open: (limit) => syntheticStream(limit) };
  }
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return { status: 400, message: 'malformed path' };
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return { status: 400, message: 'malformed path' };
  const inside = (p) => p === root || p.startsWith(root + path.sep);
  const candidate = path.join(root, decoded);
  if (!inside(candidate)) return { status: 403, message: 'path outside the root' };
  let real;
  let stat;
  try {
    real = fs.realpathSync(candidate);
    stat = fs.statSync(real);
  } catch {
    return { status: 404, message: 'not found' };
  }
  if (!inside(real)) return { status: 403, message: 'path outside the root' };
  if (!stat.isFile()) return { status: 404, message: 'not found' };
  return {
    size: stat.size,
    type: contentType(real),
    open: (limit) => (limit === 0 ? Readable.from([]) : fs.createReadStream(real, { start: 0, end: limit - 1 })),
  };
}

// Passes the body on `rate` bytes a second.
function throttle(rate) {
  let timer;
  return new Transform({
    transform(chunk, _encoding, done) {
      let at = 0;
      const next = () => {
        if (at >= chunk.length) {
          done();
          return;
        }
        this.push(chunk.subarray(at, at + rate));
        at += rate;
        timer = setTimeout(next, 1000);
      };
      next();
    },
    destroy(err, callback) {
      clearTimeout(timer);
      callback(err);
    },
  });
}

// ---- responses --------------------------------------------------------------

function sendText(res, status, text, { chunked = false, headers = {} } = {}) {
  const body = Buffer.from(text, 'utf8');
  const all = { 'Content-Type': 'text/plain; charset=utf-8', ...headers };
  if (!chunked) all['Content-Length'] = body.length;
  res.writeHead(status, http.STATUS_CODES[status] ?? 'Unknown', all);
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

function sendJson(res, status, value) {
  sendText(res, status, `${JSON.stringify(value)}\n`, { headers: { 'Content-Type': 'application/json' } });
}

function delay(ms, res) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    res.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

function sendBody(req, res, found, rule) {
  const truncated = rule.truncateAt !== undefined && rule.truncateAt < found.size;
  const headers = { 'Content-Type': found.type };
  if (!rule.noContentLength) headers['Content-Length'] = found.size;
  res.writeHead(200, headers);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  const opened = found.open(truncated ? rule.truncateAt : found.size);
  opened.on('error', () => res.destroy());
  const source = rule.bytesPerSecond ? opened.pipe(throttle(rule.bytesPerSecond)) : opened;
  res.on('close', () => {
    opened.destroy();
    source.destroy();
  });
  if (!truncated) {
    source.pipe(res);
    return;
  }
  // Promise the whole body, deliver part of it, then drop the connection.
  source.pipe(res, { end: false });
  source.on('end', () => {
    const socket = res.socket;
    if (!socket) return;
    socket.end();
    setTimeout(() => socket.destroy(), 2000).unref();
  });
}

async function serveFile(req, res, ctx, urlPath) {
  const rule = ctx.faults.take(urlPath);
  if (rule.delayMs) await delay(rule.delayMs, res);
  if (res.destroyed) return;
  const chunked = rule.noContentLength === true;
  if (rule.status !== undefined) {
    sendText(res, rule.status, `${rule.status} ${http.STATUS_CODES[rule.status] ?? 'Unknown'}\n`, { chunked });
    return;
  }
  if (rule.redirectTo !== undefined) {
    sendText(res, 302, `see ${rule.redirectTo}\n`, { chunked, headers: { Location: rule.redirectTo } });
    return;
  }
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    sendText(res, 405, 'method not allowed\n', { headers: { Allow: 'GET, HEAD' } });
    return;
  }
  const found = findBody(ctx.root, urlPath);
  if (found.status) {
    sendText(res, found.status, `${found.message}\n`, { chunked });
    return;
  }
  sendBody(req, res, found, rule);
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= 65536) chunks.push(c);
    });
    req.on('end', () => {
      if (size > 65536) return reject(new Error('control body too large'));
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        return resolve(text.trim() === '' ? {} : JSON.parse(text));
      } catch (err) {
        return reject(new Error(`malformed JSON: ${err.message}`));
      }
    });
    req.on('error', reject);
  });
}

async function control(req, res, ctx, url) {
  if (url.pathname === '/__requests') {
    if (req.method === 'GET') return sendJson(res, 200, ctx.requests);
    if (req.method === 'DELETE') {
      ctx.requests.length = 0;
      return sendJson(res, 200, ctx.requests);
    }
  } else if (req.method === 'POST') {
    try {
      ctx.faults.set(parseRule(await readJson(req)));
    } catch (err) {
      return sendJson(res, 400, { error: err.message });
    }
    return sendJson(res, 200, { rules: ctx.faults.list() });
  } else if (req.method === 'DELETE') {
    ctx.faults.clear(url.searchParams.get('path') ?? undefined);
    return sendJson(res, 200, { rules: ctx.faults.list() });
  } else if (req.method === 'GET') {
    return sendJson(res, 200, { rules: ctx.faults.list() });
  }
  return sendText(res, 405, 'method not allowed\n');
}

function createHandler(ctx) {
  return (req, res) => {
    const url = new URL(req.url, 'https://update.invalid');
    const rawPath = req.url.split('?')[0];
    const run = url.pathname === '/__control' || url.pathname === '/__requests'
      ? control(req, res, ctx, url)
      : (ctx.requests.push(rawPath), serveFile(req, res, ctx, rawPath));
    run.catch((err) => {
      process.stderr.write(`update-server: ${req.method} ${req.url}: ${err.stack ?? err}\n`);
      if (!res.headersSent) sendText(res, 500, 'internal error\n');
      else res.destroy();
    });
  };
}

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`update-server: ${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  const fail = (text) => {
    process.stderr.write(`update-server: ${text}\n`);
    process.exit(1);
  };
  let ctx;
  let server;
  try {
    ctx = { root: fs.realpathSync(opts.root), faults: new Faults(), requests: [] };
    server = https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) }, createHandler(ctx));
  } catch (err) {
    fail(err.message);
  }
  server.on('error', (err) => fail(`cannot listen on ${opts.host}:${opts.port}: ${err.message}`));
  server.listen(opts.port, opts.host, () => {
    const host = opts.host.includes(':') ? `[${opts.host}]` : opts.host;
    process.stdout.write(`listening on https://${host}:${server.address().port}\n`);
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (opts.exitOnStdinClose) {
    // A harness that dies closes our standard input; nothing is left running.
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

main();
