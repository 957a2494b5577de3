'use strict';
// Request routing for the engine server.

const crypto = require('node:crypto');
const { once } = require('node:events');
const { HttpError, sendJson, sendError, readBody, isJsonType } = require('./http-util');
const {
  ValidationError, parseIngestBody, isDay, isTimestamp,
} = require('./validate');
const { summarizeDay } = require('./summary');
const { serveStatic } = require('./static');
const { StoreFullError, RETENTION_CHOICES } = require('./store');
const { EXPORT_FORMATS } = require('./export');
const { localDay } = require('../public/format');

const BODY_LIMIT = 1024 * 1024;
const TOKEN_COOKIE = 'mirt_engine_token';

function hostName(header) {
  if (header.startsWith('[')) return header.slice(0, header.indexOf(']') + 1).toLowerCase();
  return header.split(':')[0].toLowerCase();
}

async function readJson(req, ctx) {
  if (!isJsonType(req.headers['content-type'])) {
    throw new HttpError(415, 'Content-Type must be application/json');
  }
  const raw = await readBody(req, ctx.bodyLimit);
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch (err) {
    throw new HttpError(400, `malformed JSON: ${err.message}`);
  }
}

async function ingest(req, res, ctx) {
  const body = await readJson(req, ctx);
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
    if (err instanceof StoreFullError) throw new HttpError(507, err.message);
    throw new HttpError(500, `could not store the record: ${err.message}`);
  }
  const created = stored.some((s) => !s.error && !s.replaced);
  sendJson(res, created ? 201 : 200, { data: { stored } });
}

function activity(req, res, ctx, url) {
  const day = url.searchParams.get('day') ?? localDay(new Date());
  if (!isDay(day)) throw new HttpError(400, '"day" must be a date as YYYY-MM-DD');
  sendJson(res, 200, { data: summarizeDay(day, ctx.store.read(day)) });
}

// The instants of `from` and `to` (either may be left out: an open end) as epoch milliseconds.
function rangeOf(url) {
  const range = { from: -Infinity, to: Infinity };
  for (const key of ['from', 'to']) {
    const text = url.searchParams.get(key);
    if (text === null) continue;
    const instant = isTimestamp(text) ? Date.parse(text) : NaN;
    if (Number.isNaN(instant)) {
      throw new HttpError(400, `"${key}" must be an instant as RFC 3339, such as 2025-03-04T09:00:00Z`);
    }
    range[key] = instant;
  }
  if (range.from > range.to) throw new HttpError(400, '"from" must not come after "to"');
  return range;
}

async function exportActivity(req, res, ctx, url) {
  const name = url.searchParams.get('format') ?? 'json';
  const format = EXPORT_FORMATS[name];
  if (!format) throw new HttpError(400, '"format" must be json or csv');
  const range = rangeOf(url);
  const now = ctx.store.now();
  res.writeHead(200, {
    'Content-Type': format.type,
    'Content-Disposition': `attachment; filename="mirt-activity-${localDay(now)}.${name}"`,
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  const instant = (key) => url.searchParams.get(key);
  const chunks = format.write(ctx.store.recordsIn(range), {
    exportedAt: now.toISOString(), from: instant('from'), to: instant('to'),
  });
  for (const chunk of chunks) {
    if (!res.write(chunk)) await once(res, 'drain');
  }
  res.end();
}

// Deleting needs a range or an explicit "all=true": a bare DELETE never empties the store.
function forgetActivity(req, res, ctx, url) {
  const ranged = url.searchParams.has('from') || url.searchParams.has('to');
  if (!ranged && url.searchParams.get('all') !== 'true') {
    throw new HttpError(400, 'say what to delete: "from" and/or "to", or "all=true" for everything');
  }
  sendJson(res, 200, { data: ctx.store.forget(rangeOf(url)) });
}

function storage(req, res, ctx) {
  sendJson(res, 200, { data: ctx.store.info() });
}

async function setRetention(req, res, ctx) {
  const body = await readJson(req, ctx);
  const days = body?.retentionDays;
  if (!RETENTION_CHOICES.includes(days)) {
    throw new HttpError(400, '"retentionDays" must be 30, 90, 365 or null (keep everything)');
  }
  const pruned = ctx.store.setRetention(days);
  sendJson(res, 200, { data: { ...ctx.store.info(), pruned } });
}

function health(req, res, ctx) {
  sendJson(res, 200, { data: { app: 'mirt', bundleVersion: ctx.bundleVersion } });
}

const API = {
  '/api/health': { GET: health },
  '/api/ingest': { POST: ingest },
  '/api/activity': { GET: activity, DELETE: forgetActivity },
  '/api/export': { GET: exportActivity },
  '/api/storage': { GET: storage, PUT: setRetention },
};

// The token from "Authorization: Bearer …" or, for the shell's own web view, the cookie.
function presentedToken(req) {
  const bearer = /^Bearer\s+(\S+)\s*$/i.exec(String(req.headers.authorization ?? ''));
  if (bearer) return bearer[1];
  for (const part of String(req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === TOKEN_COOKIE) return part.slice(eq + 1).trim();
  }
  return undefined;
}

function sameSecret(expected, given) {
  if (typeof given !== 'string') return false;
  const a = crypto.createHash('sha256').update(expected).digest();
  const b = crypto.createHash('sha256').update(given).digest();
  return crypto.timingSafeEqual(a, b);
}

// Any local user can reach the loopback port: the API (health aside) serves only holders of
// the shell's per-run token. Without a token configured nobody gets in.
function authorize(req, ctx, pathname) {
  if (pathname === '/api/health') return;
  if (ctx.token && sameSecret(ctx.token, presentedToken(req))) return;
  throw new HttpError(401, 'missing or wrong engine token', { 'WWW-Authenticate': 'Bearer' });
}

function parseAddress(req) {
  try {
    return new URL(req.url, 'http://engine.invalid');
  } catch {
    throw new HttpError(400, 'malformed request address');
  }
}

async function route(req, res, ctx) {
  const host = req.headers.host;
  // Refuses pages that reach the loopback port under a foreign name (DNS rebinding).
  if (host !== undefined && !ctx.allowedHosts.has(hostName(host))) {
    throw new HttpError(403, 'host not allowed');
  }
  const url = parseAddress(req);
  if (url.pathname.startsWith('/api/')) authorize(req, ctx, url.pathname);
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

// ctx: {store, publicDir (real path), bundleVersion, hostname, token, bodyLimit?, log?}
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

module.exports = { createHandler, BODY_LIMIT, TOKEN_COOKIE };
