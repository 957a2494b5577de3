'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempHome, startEngine, request, ENGINE_DIR } = require('./helpers');
const { resolvePublicFile } = require('../lib/static');

test('the pages are served with their content types', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const cases = [
    ['/', /^text\/html; charset=utf-8$/, 'index.html'],
    ['/app.js', /^text\/javascript/, 'app.js'],
    ['/app.css', /^text\/css/, 'app.css'],
  ];
  for (const [p, type, file] of cases) {
    const res = await request(engine.port, { path: p });
    assert.equal(res.status, 200, p);
    assert.match(res.headers['content-type'], type, p);
    assert.equal(res.text, fs.readFileSync(path.join(ENGINE_DIR, 'public', file), 'utf8'), p);
  }
  const page = await request(engine.port, { path: '/' });
  assert.match(page.text, /data-mirt-drag-region/);
  assert.match(page.headers['content-security-policy'], /default-src 'self'/);
  const head = await request(engine.port, { method: 'HEAD', path: '/app.js' });
  assert.equal(head.status, 200);
  assert.equal(head.text, '');
  assert.equal((await request(engine.port, { path: '/missing.html' })).status, 404);
});

test('paths that leave the public directory are refused', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const server = fs.readFileSync(path.join(ENGINE_DIR, 'server.js'), 'utf8');
  const attempts = [
    ['/..%2fserver.js', 403],
    ['/..%2F..%2F..%2F..%2Fetc%2Fpasswd', 403],
    ['/%2e%2e%2fserver.js', 403],
    ['/../server.js', 404], // the URL parser already folds the dots away
    ['/..%5cserver.js', 400],
    ['/app.js%00.html', 400],
    ['/%E0%A4%A', 400],
  ];
  for (const [p, status] of attempts) {
    const res = await request(engine.port, { path: p });
    assert.equal(res.status, status, p);
    assert.ok(!res.text.includes(server.slice(0, 200)), p);
    assert.ok(!res.text.includes('root:'), p);
  }
});

test('a symbolic link out of the public directory is not followed', async (t) => {
  const dir = tempHome(t);
  const root = path.join(dir, 'public');
  fs.mkdirSync(root);
  fs.writeFileSync(path.join(dir, 'secret.txt'), 'secret');
  fs.writeFileSync(path.join(root, 'page.html'), 'page');
  fs.symlinkSync(path.join(dir, 'secret.txt'), path.join(root, 'link.txt'));
  fs.writeFileSync(path.join(root, '.hidden'), 'x');

  assert.equal((await resolvePublicFile(root, '/page.html')).file, path.join(root, 'page.html'));
  assert.equal((await resolvePublicFile(root, '/link.txt')).status, 403);
  assert.equal((await resolvePublicFile(root, '/.hidden')).status, 404);
});
