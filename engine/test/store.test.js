'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ActivityStore } = require('../lib/store');
const { tempHome, windowSample, bucket } = require('./helpers');

const DAY = '2025-03-04';
const quiet = () => {};

function lines(dir) {
  return fs.readFileSync(path.join(dir, `${DAY}.jsonl`), 'utf8').split('\n').filter(Boolean);
}

test('superseded snapshots are compacted away without losing the latest', (t) => {
  const dir = tempHome(t);
  const store = new ActivityStore(dir, { compactMin: 10, log: quiet });
  store.add({ window: windowSample() });
  for (let i = 1; i <= 40; i += 1) {
    store.add({ bucket: bucket({ trackedSeconds: i }) });
    store.add({ bucket: bucket({ bucketStart: '2025-03-04T09:20:00+01:00', trackedSeconds: i * 2 }) });
  }
  assert.ok(lines(dir).length < 25, `file still holds ${lines(dir).length} lines`);
  for (const reader of [store, new ActivityStore(dir, { log: quiet })]) {
    const { windows, buckets } = reader.read(DAY);
    assert.deepEqual(windows, [windowSample()]);
    assert.deepEqual(buckets.map((b) => b.trackedSeconds), [40, 80]);
  }
  assert.ok(!fs.existsSync(path.join(dir, `${DAY}.jsonl.tmp`)));
});

test('a line cut short by a crash is kept aside and later records still read', (t) => {
  const dir = tempHome(t);
  const complete = JSON.stringify({ window: windowSample({ app: 'A' }) });
  fs.writeFileSync(path.join(dir, `${DAY}.jsonl`), `${complete}\n{"window":{"timest`);
  const logged = [];
  const store = new ActivityStore(dir, { compactMin: 1, log: (l) => logged.push(l) });
  store.add({ window: windowSample({ app: 'B' }) });
  for (let i = 1; i <= 8; i += 1) store.add({ bucket: bucket({ trackedSeconds: i }) });
  assert.ok(lines(dir).length <= 6, 'the file was compacted');

  const reread = new ActivityStore(dir, { log: quiet }).read(DAY);
  assert.deepEqual(reread.windows.map((w) => w.app), ['A', 'B']);
  assert.deepEqual(reread.buckets.map((b) => b.trackedSeconds), [8]);
  assert.ok(lines(dir).includes('{"window":{"timest'), 'the unreadable line is kept');
  assert.equal(logged.length, 1);
});

test('buckets are ordered by instant, across offsets', (t) => {
  const store = new ActivityStore(tempHome(t), { log: quiet });
  // Autumn clock change: 02:55+02:00 comes before 02:00+01:00.
  const starts = ['2025-10-26T02:00:00+01:00', '2025-10-26T02:55:00+02:00', '2025-10-26T01:00:00+02:00'];
  for (const s of starts) store.add({ bucket: bucket({ bucketStart: s }) });
  assert.deepEqual(store.read('2025-10-26').buckets.map((b) => b.bucketStart), [starts[2], starts[1], starts[0]]);
});
