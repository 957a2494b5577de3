'use strict';
// Request routing for the engine server.

const { HttpError, sendJson, sendError, readBody, isJsonType } = require('./http-util');
const { ValidationError, parseIngestBody, isDay } = require('./validate');
const { summarizeDay } = require('./summary');
const { serveStatic } = require('./static');

const BODY_LIMIT = 1024 * 1024;

function localToday(now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function hostName(header) {
  if (header.startsWith('[')) return header.slice(0, header.indexOf(']') + 1).toLowerCase();
  return header.split(':')[0].toLowerCase();
}

async function ingest(req, res, ctx) {
  if (!isJsonType(req.headers['content-type'])) {
    throw new HttpError(415, 'Content-Type must be application/json');
  }
  const raw = await readBody(req, ctx.bodyLimit);
  let body;
  try {
    body = JSON.parse(raw.toString('utf8'));
  } catch (err) {
    throw new HttpError(400, `malformed JSON: ${err.message}`);
  }
  let records;
  try {
    records = parseIngestBody(body);
  } catch (err) {
    if (err instanceof ValidationError) throw new HttpError(400, err.message);
    throw err;
  }
  let stored;
  try {
    stored = ctx.store.add(records);
  } catch (err) {
    throw new HttpError(500, `could not store the record: ${err.message}`);
  }
  const created = stored.some((s) => !s.replaced);
  sendJson(res, created ? 201 : 200, { data: { stored } });
}

function activity(req, res, ctx, url) {
  const day = url.searchParams.get('day') ?? localToday();
  if (!isDay(day)) throw new HttpError(400, '"day" must be a date as YYYY-MM-DD');
  sendJson(res, 200, { data: summarizeDay(day, ctx.store.read(day)) });
}

function health(req, res, ctx) {
  sendJson(res, 200, { data: { app: 'mirt', bundleVersion: ctx.bundleVersion } });
}

const API = {
  '/api/health': { GET: health },
  '/api/ingest': { POST: ingest },
  '/api/activity': { GET: activity },
};

async function route(req, res, ctx) {
  const host = req.headers.host;
  // Refuses pages that reach the loopback port under a foreign name (DNS rebinding).
  if (host !== undefined && !ctx.allowedHosts.has(hostName(host))) {
    throw new HttpError(403, 'host not allowed');
  }
  const url = new URL(req.url, 'http://engine.invalid');
  const methods = API[url.pathname];
  if (methods) {
    const handler = methods[req.method] ?? (req.method === 'HEAD' ? methods.GET : undefined);
    if (!handler) throw new HttpError(405, 'method not allowed', { Allow: Object.keys(methods).join(', ') });
    await handler(req, res, ctx, url);
    return;
  }
  if (url.pathname.startsWith('/api/')) throw new HttpError(404, 'no such endpoint');
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    throw new HttpError(405, 'method not allowed', { Allow: 'GET, HEAD' });
  }
  await serveStatic(req, res, ctx.publicDir, url.pathname);
}

// ctx: {store, publicDir (real path), bundleVersion, hostname, bodyLimit?, log?}
function createHandler(options) {
  const ctx = {
    bodyLimit: BODY_LIMIT,
    log: (text) => console.error(text),
    ...options,
    allowedHosts: new Set(['127.0.0.1', 'localhost', '[::1]', String(options.hostname ?? '').toLowerCase()]),
  };
  return (req, res) => {
    route(req, res, ctx).catch((err) => {
      const status = err instanceof HttpError ? err.status : 500;
      if (status >= 500) ctx.log(`engine: ${req.method} ${req.url}: ${err.stack ?? err}`);
      if (res.headersSent) {
        res.destroy();
        return;
      }
      sendError(res, status, err instanceof HttpError ? err.message : 'internal error', err.headers ?? {});
      if (status === 413) req.resume();
    });
  };
}

module.exports = { createHandler, localToday, BODY_LIMIT };
