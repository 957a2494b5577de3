'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const {
  TOKEN, tempHome, startEngine, request, postJson, windowSample,
} = require('./helpers');

test('health names the product and the bundle version from the environment', async (t) => {
  const home = tempHome(t);
  const cases = [
    { env: { MIRT_BUNDLE_VERSION: '1.2.3-beta.1' }, expected: '1.2.3-beta.1' },
    { env: { MIRT_BUNDLE_VERSION: undefined }, expected: null },
  ];
  for (const { env, expected } of cases) {
    const engine = await startEngine(t, { home, env });
    const res = await request(engine.port, { path: '/api/health' });
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^application\/json/);
    assert.deepEqual(res.json, { data: { app: 'mirt', bundleVersion: expected } });
    assert.deepEqual(await engine.stop(), { code: 0, signal: null });
  }
});

test('SIGTERM ends the server with status 0 even with a client connected', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  const socket = net.connect(engine.port, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write('GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
  await new Promise((resolve) => socket.once('data', resolve));
  assert.deepEqual(await engine.stop(), { code: 0, signal: null });
  socket.destroy();
});

test('closing standard input stops the server, as the shell does', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  const exited = new Promise((resolve) => engine.child.once('exit', (code) => resolve(code)));
  engine.child.stdin.end();
  assert.equal(await exited, 0);
});

test('requests under a foreign host name are refused', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  for (const [host, status] of [['evil.example:47340', 403], ['localhost:47340', 200], ['127.0.0.1', 200]]) {
    const res = await request(engine.port, { path: '/api/health', headers: { Host: host } });
    assert.equal(res.status, status, host);
  }
});

test('unknown API paths and wrong methods get JSON errors', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const cases = [
    { method: 'GET', path: '/api/nothing', status: 404 },
    { method: 'GET', path: '/api/ingest', status: 405, allow: 'POST' },
    { method: 'PUT', path: '/api/activity', status: 405, allow: 'GET, DELETE' },
    { method: 'POST', path: '/', status: 405, allow: 'GET, HEAD' },
  ];
  for (const c of cases) {
    const res = await request(engine.port, { method: c.method, path: c.path });
    assert.equal(res.status, c.status, `${c.method} ${c.path}`);
    assert.equal(typeof res.json.error, 'string');
    if (c.allow) assert.equal(res.headers.allow, c.allow);
  }
});

test('the API answers only holders of the engine token; health and pages stay open', async (t) => {
  const home = tempHome(t);
  const engine = await startEngine(t, { home });
  t.after(() => engine.stop());
  const cookie = (value) => ({ Cookie: `theme=dark; mirt_engine_token=${value}` });
  const cases = [
    { name: 'no token', path: '/api/activity', token: null, status: 401 },
    { name: 'wrong token', path: '/api/activity', token: 'f'.repeat(64), status: 401 },
    { name: 'token prefix', path: '/api/activity', token: TOKEN.slice(0, 10), status: 401 },
    { name: 'bearer token', path: '/api/activity', status: 200 },
    { name: 'cookie', path: '/api/activity', token: null, headers: cookie(TOKEN), status: 200 },
    { name: 'wrong cookie', path: '/api/activity', token: null, headers: cookie('x'), status: 401 },
    { name: 'unknown endpoint', path: '/api/nothing', token: null, status: 401 },
    { name: 'health', path: '/api/health', token: null, status: 200 },
    { name: 'page', path: '/', token: null, status: 200 },
  ];
  for (const c of cases) {
    const res = await request(engine.port, { path: c.path, token: c.token, headers: c.headers });
    assert.equal(res.status, c.status, c.name);
    if (c.status === 401) assert.equal(res.headers['www-authenticate'], 'Bearer', c.name);
  }
  const posted = await postJson(engine.port, { window: windowSample() }, { token: null });
  assert.equal(posted.status, 401);
  assert.ok(!fs.existsSync(path.join(home, 'engine', 'activity')), 'a refused post stored something');
});

test('without a configured token the API is closed to everyone', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t), env: { MIRT_ENGINE_TOKEN: '' } });
  t.after(() => engine.stop());
  assert.equal((await request(engine.port, { path: '/api/activity' })).status, 401);
  assert.equal((await request(engine.port, { path: '/api/health' })).status, 200);
  assert.match(engine.stderr(), /MIRT_ENGINE_TOKEN is not set/);
});

test('an address that does not parse is a 400 without a stack trace', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  for (const p of ['//', '//x:y@']) {
    const res = await request(engine.port, { path: p });
    assert.equal(res.status, 400, p);
    assert.deepEqual(res.json, { error: 'malformed request address' }, p);
  }
  assert.equal(engine.stderr(), '', 'the refusal was logged');
});
