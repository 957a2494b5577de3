'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { tempHome, startEngine, request } = require('./helpers');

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
    { method: 'DELETE', path: '/api/activity', status: 405, allow: 'GET' },
    { method: 'POST', path: '/', status: 405, allow: 'GET, HEAD' },
  ];
  for (const c of cases) {
    const res = await request(engine.port, { method: c.method, path: c.path });
    assert.equal(res.status, c.status, `${c.method} ${c.path}`);
    assert.equal(typeof res.json.error, 'string');
    if (c.allow) assert.equal(res.headers.allow, c.allow);
  }
});
