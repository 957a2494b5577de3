'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const SUPPORT = path.resolve(__dirname, '..');
const SERVER = path.join(SUPPORT, 'update-server.js');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirt-update-server-test-'));
const tls = path.join(work, 'tls');
const root = path.join(work, 'root');
let ca;

test.before(() => {
  execFileSync(path.join(SUPPORT, 'make-test-ca.sh'), [tls]);
  ca = fs.readFileSync(path.join(tls, 'ca.pem'));
  fs.mkdirSync(path.join(root, 'archives'), { recursive: true });
  fs.writeFileSync(path.join(root, 'manifest.json'), '{"version":"0.2.0"}\n');
  fs.writeFileSync(path.join(root, 'archives', 'engine.zip'), Buffer.alloc(4096, 7));
  fs.writeFileSync(path.join(work, 'secret.txt'), 'secret outside the root');
  fs.symlinkSync(path.join(work, 'secret.txt'), path.join(root, 'link.txt'));
});
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function waitForExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

async function startServer(t, extra = []) {
  const args = [SERVER, '--root', root, '--cert', path.join(tls, 'server.pem'),
    '--key', path.join(tls, 'server.key'), '--port', '0', ...extra];
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
  });
  let stdout = '';
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^listening on https:\/\/127\.0\.0\.1:(\d+)\n/.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`update server exited with ${code}`)));
  });
  return { port, child, stdout: () => stdout };
}

// One request through Node's https trusting only the test CA.
function get(port, p, { method = 'GET', body, servername } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port, path: p, method, ca, servername, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', () => {});
      res.on('close', () => resolve({
        status: res.statusCode,
        reason: res.statusMessage,
        headers: res.headers,
        body: Buffer.concat(chunks),
        complete: res.complete,
      }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const control = (port, rule) => get(port, '/__control', { method: 'POST', body: JSON.stringify(rule) });

test('serves the manifest and archives over TLS for 127.0.0.1 and localhost', async (t) => {
  const { port, stdout } = await startServer(t);
  const manifest = await get(port, '/manifest.json');
  assert.equal(manifest.status, 200);
  assert.equal(manifest.headers['content-type'], 'application/json');
  assert.equal(manifest.body.toString(), '{"version":"0.2.0"}\n');
  const zip = await get(port, '/archives/engine.zip', { servername: 'localhost' });
  assert.equal(zip.headers['content-type'], 'application/zip');
  assert.equal(zip.headers['content-length'], '4096');
  assert.deepEqual(zip.body, Buffer.alloc(4096, 7));
  assert.equal((await get(port, '/missing.zip')).status, 404);

  assert.deepEqual(JSON.parse((await get(port, '/__requests')).body), ['/manifest.json', '/archives/engine.zip', '/missing.zip']);
  await get(port, '/__requests', { method: 'DELETE' });
  assert.deepEqual(JSON.parse((await get(port, '/__requests')).body), []);
  assert.equal(stdout().split('\n').length, 2, 'exactly one line on standard output');
});

test('synthetic bodies have the exact length and the deterministic pattern', async (t) => {
  const { port } = await startServer(t);
  const size = 3 * 1048576 + 7; // crosses the internal block boundaries
  for (const noContentLength of [false, true]) {
    await control(port, { noContentLength });
    const res = await get(port, `/synthetic/${size}`);
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-length'], noContentLength ? undefined : String(size));
    assert.equal(res.headers['transfer-encoding'], noContentLength ? 'chunked' : undefined);
    assert.equal(res.body.length, size);
    const wrong = res.body.findIndex((byte, k) => byte !== k % 251);
    assert.equal(wrong, -1, `byte ${wrong} breaks the pattern`);
  }
  assert.equal((await get(port, '/synthetic/0')).body.length, 0);
});

test('faults apply to their path, with their reason phrase, and clear', async (t) => {
  const { port } = await startServer(t);
  await control(port, { path: '/manifest.json', status: 503 });
  const failed = await get(port, '/manifest.json');
  assert.equal(failed.status, 503);
  assert.equal(failed.reason, 'Service Unavailable');
  assert.equal((await get(port, '/archives/engine.zip')).status, 200, 'other paths are untouched');

  await control(port, { redirectTo: '/archives/engine.zip' });
  const moved = await get(port, '/manifest.json');
  assert.equal(moved.status, 503, 'the path rule wins over the global one');
  const redirected = await get(port, '/anything');
  assert.equal(redirected.status, 302);
  assert.equal(redirected.headers.location, '/archives/engine.zip');

  await get(port, '/__control', { method: 'DELETE' });
  assert.equal((await get(port, '/manifest.json')).status, 200);

  await control(port, { status: 404, count: 1 });
  assert.deepEqual([(await get(port, '/manifest.json')).status, (await get(port, '/manifest.json')).status], [404, 200]);
});

test('a truncated body promises the full length and stops after N bytes', async (t) => {
  const { port } = await startServer(t);
  await control(port, { truncateAt: 1000 });
  for (const [p, full] of [['/synthetic/100000', '100000'], ['/archives/engine.zip', '4096']]) {
    const res = await get(port, p);
    assert.equal(res.status, 200, p);
    assert.equal(res.headers['content-length'], full, p);
    assert.equal(res.body.length, 1000, p);
    assert.equal(res.complete, false, p);
  }
});

test('a delay holds back the headers', async (t) => {
  const { port } = await startServer(t);
  await control(port, { path: '/manifest.json', delayMs: 700 });
  const started = process.hrtime.bigint();
  const res = await get(port, '/manifest.json');
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(res.status, 200);
  assert.ok(elapsedMs >= 650, `answered after ${elapsedMs} ms`);
});

test('a rate sends the body that many bytes a second', async (t) => {
  const { port } = await startServer(t);
  await control(port, { path: '/synthetic/6', bytesPerSecond: 2 });
  const started = process.hrtime.bigint();
  const res = await get(port, '/synthetic/6');
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(res.status, 200);
  assert.deepEqual([...res.body], [0, 1, 2, 3, 4, 5]);
  assert.ok(elapsedMs >= 1900, `three pieces, two pauses: answered after ${elapsedMs} ms`);
});

test('bad control bodies are refused', async (t) => {
  const { port } = await startServer(t);
  for (const body of ['{"status":"503"}', '{"statuss":503}', '{"truncateAt":-1}', '{"path":"manifest.json","status":500}',
    '{"status":500,"redirectTo":"/x"}', '{"bytesPerSecond":0}', 'not json', '[]']) {
    const res = await get(port, '/__control', { method: 'POST', body });
    assert.equal(res.status, 400, body);
    assert.equal(typeof JSON.parse(res.body).error, 'string', body);
  }
  assert.deepEqual(JSON.parse((await get(port, '/__control')).body), { rules: [] });
});

test('nothing outside the root is served', async (t) => {
  const { port } = await startServer(t);
  for (const p of ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt', '/archives/..%2F..%2Fsecret.txt',
    '/link.txt', '/..%5csecret.txt', '/archives']) {
    const res = await get(port, p);
    assert.ok([400, 403, 404].includes(res.status), `${p} gave ${res.status}`);
    assert.ok(!res.body.toString().includes('secret outside'), p);
  }
});

test('stops on SIGTERM, and on the end of standard input when asked to', async (t) => {
  const plain = await startServer(t);
  plain.child.stdin.end();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await get(plain.port, '/manifest.json')).status, 200, 'still serving without the flag');
  process.kill(plain.child.pid, 'SIGTERM');
  assert.equal(await waitForExit(plain.child), 0);

  const watched = await startServer(t, ['--exit-on-stdin-close']);
  watched.child.stdin.end();
  assert.equal(await waitForExit(watched.child), 0);
});

test('bad command lines exit with status 2 and a usage text', () => {
  for (const args of [[], ['--root', root], ['--root', root, '--cert', 'c', '--key', 'k', '--port', 'x'], ['--bogus']]) {
    let status = 0;
    let stderr = '';
    try {
      execFileSync(process.execPath, [SERVER, ...args], { stdio: 'pipe' });
    } catch (err) {
      status = err.status;
      stderr = err.stderr.toString();
    }
    assert.equal(status, 2, args.join(' '));
    assert.match(stderr, /usage: update-server\.js/);
  }
});
