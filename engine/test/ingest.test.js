'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { createHandler } = require('../lib/app');
const { ActivityStore } = require('../lib/store');
const {
  TOKEN, tempHome, startEngine, request, postJson, windowSample, bucket,
} = require('./helpers');

async function activity(port, day = '2025-03-04') {
  const res = await request(port, { path: `/api/activity?day=${day}` });
  assert.equal(res.status, 200);
  return res.json.data;
}

test('window samples are stored and summed per application', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const samples = [
    windowSample({ app: 'Terminal', timestamp: '2025-03-04T09:00:00+01:00' }),
    windowSample({ app: 'Firefox', timestamp: '2025-03-04T09:00:15+01:00', windowId: null }),
    windowSample({ app: 'Terminal', timestamp: '2025-03-04T09:00:30.5+01:00', windowTitle: '' }),
    windowSample({ app: 'Terminal', timestamp: '2025-03-04T09:00:45+01:00', idle: true }),
    windowSample({ app: 'KeePassXC', timestamp: '2025-03-04T09:01:00+01:00', windowTitle: '', redacted: 'Password managers' }),
    windowSample({ app: 'Terminal', timestamp: '2025-03-05T00:00:00+01:00' }),
  ];
  for (const s of samples) {
    const res = await postJson(engine.port, { window: s });
    assert.equal(res.status, 201);
    assert.deepEqual(res.json, { data: { stored: [{ kind: 'window', replaced: false }] } });
  }
  const day = await activity(engine.port);
  assert.deepEqual(day.windows, samples.slice(0, 5));
  assert.deepEqual(day.apps.map((a) => [a.app, a.seconds, a.activeSeconds, a.samples]),
    [['Terminal', 45, 30, 3], ['Firefox', 15, 15, 1], ['KeePassXC', 15, 15, 1]]);
  // Time away from the machine counts as window time but not as active window time.
  assert.equal(day.totals.windowSeconds, 75);
  assert.equal(day.totals.activeWindowSeconds, 60);
  assert.equal((await activity(engine.port, '2025-03-05')).windows.length, 1);
});

test('a bucket snapshot replaces the earlier one with the same start, or continues it', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const first = await postJson(engine.port, { bucket: bucket({ trackedSeconds: 10, keyboardCount: 1 }) });
  assert.equal(first.status, 201);
  const second = await postJson(engine.port, { bucket: bucket({ trackedSeconds: 20, keyboardCount: 5 }) });
  assert.equal(second.status, 200);
  assert.deepEqual(second.json.data.stored, [{ kind: 'bucket', replaced: true }]);
  await postJson(engine.port, { bucket: bucket({ bucketStart: '2025-03-04T09:10:00+01:00', trackedSeconds: 300 }) });

  const day = await activity(engine.port);
  assert.deepEqual(day.buckets.map((b) => [b.bucketStart, b.trackedSeconds]), [
    ['2025-03-04T09:10:00+01:00', 300],
    ['2025-03-04T09:15:00+01:00', 20],
  ]);
  assert.equal(day.totals.trackedSeconds, 320);
  assert.equal(day.totals.keyboardCount, 17);

  // A fresh bucket with the same start (its figures went down) adds to it.
  const fresh = await postJson(engine.port, { bucket: bucket({ trackedSeconds: 0, keyboardCount: 0 }) });
  assert.equal(fresh.status, 201);
  assert.deepEqual(fresh.json.data.stored, [{ kind: 'bucket', replaced: false, merged: true }]);
  await postJson(engine.port, { bucket: bucket({ trackedSeconds: 15, keyboardCount: 3 }) });
  const after = await activity(engine.port);
  assert.deepEqual(after.buckets.map((b) => [b.trackedSeconds, b.keyboardCount]), [[300, 12], [35, 8]]);
});

test('a body carrying both members stores both', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const res = await postJson(engine.port, { window: windowSample(), bucket: bucket(), extra: 1 });
  assert.equal(res.status, 201);
  assert.deepEqual(res.json.data.stored.map((s) => s.kind), ['window', 'bucket']);
  const day = await activity(engine.port);
  assert.equal(day.windows.length, 1);
  assert.equal(day.buckets.length, 1);
});

test('bad bodies are refused with 400 and a reason, and nothing is stored', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const cases = [
    ['malformed JSON', '{"window":', /malformed JSON/],
    ['not an object', '[1,2]', /JSON object/],
    ['neither member', { something: {} }, /"window" or "bucket"/],
    ['window is null', { window: null }, /"window" must be an object/],
    ['missing member', { window: { ...windowSample(), app: undefined } }, /"window\.app" is missing/],
    ['windowId as text', { window: windowSample({ windowId: '4711' }) }, /"window\.windowId"/],
    ['negative duration', { window: windowSample({ durationSeconds: -15 }) }, /"window\.durationSeconds"/],
    ['title as number', { window: windowSample({ windowTitle: 5 }) }, /"window\.windowTitle"/],
    ['idle as text', { window: windowSample({ idle: 'yes' }) }, /"window\.idle" must be true or false/],
    ['redacted as null', { window: windowSample({ redacted: null }) }, /"window\.redacted" must be a string/],
    ['timestamp without offset', { window: windowSample({ timestamp: '2025-03-04T09:16:12' }) }, /RFC 3339/],
    ['impossible date', { window: windowSample({ timestamp: '2025-02-30T09:16:12+01:00' }) }, /RFC 3339/],
    ['fractional count', { bucket: bucket({ keyboardCount: 1.5 }) }, /"bucket\.keyboardCount"/],
    ['rate as text', { bucket: bucket({ activityRate: '0.5' }) }, /"bucket\.activityRate"/],
    ['good window, bad bucket', { window: windowSample(), bucket: bucket({ botRiskScore: null }) }, /botRiskScore/],
  ];
  for (const [name, body, reason] of cases) {
    const res = await postJson(engine.port, body);
    assert.equal(res.status, 400, name);
    assert.match(res.json.error, reason, name);
  }
  const day = await activity(engine.port);
  assert.equal(day.windows.length + day.buckets.length, 0);
});

test('ingest needs a JSON content type and a body of at most 1 MiB', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  const plain = await request(engine.port, {
    method: 'POST', path: '/api/ingest', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ window: windowSample() }),
  });
  assert.equal(plain.status, 415);

  const padded = (size) => {
    const base = JSON.stringify({ window: windowSample(), pad: '' });
    return base.replace('"pad":""', `"pad":"${'x'.repeat(size - base.length)}"`);
  };
  assert.equal((await postJson(engine.port, padded(1024 * 1024))).status, 201);
  const big = await postJson(engine.port, padded(1024 * 1024 + 1));
  assert.equal(big.status, 413);
  assert.equal((await activity(engine.port)).windows.length, 1);
});

test('records survive a restart of the server', async (t) => {
  const home = tempHome(t);
  const before = await startEngine(t, { home });
  await postJson(before.port, { window: windowSample() });
  await postJson(before.port, { bucket: bucket({ trackedSeconds: 10 }) });
  await postJson(before.port, { bucket: bucket({ trackedSeconds: 40 }) });
  await before.stop();

  const after = await startEngine(t, { home });
  t.after(() => after.stop());
  const day = await activity(after.port);
  assert.deepEqual(day.windows, [windowSample()]);
  assert.deepEqual(day.buckets, [bucket({ trackedSeconds: 40 })]);
});

test('the activity day must be a real date', async (t) => {
  const engine = await startEngine(t, { home: tempHome(t) });
  t.after(() => engine.stop());
  for (const day of ['2025-3-4', '2025-02-29', 'today', '../etc']) {
    const res = await request(engine.port, { path: `/api/activity?day=${encodeURIComponent(day)}` });
    assert.equal(res.status, 400, day);
  }
  const today = await request(engine.port, { path: '/api/activity' });
  assert.equal(today.status, 200);
  assert.match(today.json.data.day, /^\d{4}-\d{2}-\d{2}$/);
});

test('a full day answers 507 and keeps what it holds', async (t) => {
  const home = tempHome(t);
  const store = new ActivityStore(home, { dayLimit: 600, log: () => {} });
  const server = http.createServer(createHandler({
    store, publicDir: home, bundleVersion: '0.1.0', hostname: '127.0.0.1', token: TOKEN,
  }));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const { port } = server.address();
  const statuses = [];
  for (let i = 0; i < 6; i += 1) {
    statuses.push((await postJson(port, { window: windowSample({ app: `App ${i}` }) })).status);
  }
  assert.deepEqual(statuses.slice(0, 2), [201, 201]);
  const refused = await postJson(port, { window: windowSample({ app: 'Late' }) });
  assert.equal(refused.status, 507);
  assert.match(refused.json.error, /2025-03-04 has reached its limit of 600 bytes/);
  const kept = (await activity(port)).windows.map((w) => w.app);
  assert.deepEqual(kept, statuses.filter((s) => s === 201).map((_, i) => `App ${i}`));
  // The page learns of the refusal from the storage report, until a record is stored again.
  const report = async () => (await request(port, { path: '/api/storage' })).json.data;
  assert.deepEqual(await report(), {
    folder: home, bytes: fs.statSync(path.join(home, '2025-03-04.jsonl')).size, days: 1, oldestDay: '2025-03-04', retentionDays: null,
    lastWriteError: { at: store.lastWriteError.at, message: refused.json.error, refused: true }, refusing: true,
  });
  assert.equal((await postJson(port, { window: windowSample({ timestamp: '2025-03-05T09:00:00+01:00' }) })).status, 201);
  assert.equal((await report()).refusing, false);
});
