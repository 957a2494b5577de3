'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ActivityStore, StoreFullError } = require('../lib/store');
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

test('a snapshot whose counted figures drop continues the bucket instead of replacing it', (t) => {
  const dir = tempHome(t);
  const store = new ActivityStore(dir, { compactMin: 2, log: quiet });
  const seg = (trackedSeconds, keyboardCount, mouseTotalDistance, botRiskScore) => bucket({
    trackedSeconds, activeSeconds: trackedSeconds, keyboardCount, mouseCount: keyboardCount, mouseTotalDistance,
    activityRate: 0.5, botRiskScore,
  });
  // 120 s counted, then a clock step: the fresh bucket comes at once, empty, and grows again.
  const how = [seg(110, 30, 900, 0.2), seg(120, 35, 1000, 0.2), seg(0, 0, 0, 0), seg(50, 10, 300, 0.8)]
    .map((b) => store.add({ bucket: b })[0]);
  assert.deepEqual(how.map((r) => [r.replaced, r.merged ?? false]),
    [[false, false], [true, false], [false, true], [true, false]]);
  // A second step, where only the distance shows it: the tracked time has caught up.
  assert.equal(store.add({ bucket: seg(170, 20, 10, 0.5) })[0].merged, true);

  const expected = {
    ...seg(340, 65, 1310, (0.2 * 120 + 0.8 * 50 + 0.5 * 170) / 340), activityRate: 0.5,
  };
  for (const reader of [store, new ActivityStore(dir, { log: quiet })]) {
    const [held] = reader.read(DAY).buckets;
    assert.deepEqual({ ...held, botRiskScore: Number(held.botRiskScore.toFixed(12)) },
      { ...expected, botRiskScore: Number(expected.botRiskScore.toFixed(12)) });
  }
  // Compaction keeps the earlier segments apart from the latest, which later snapshots replace.
  for (let i = 1; i <= 6; i += 1) store.add({ bucket: seg(170 + i, 20, 10, 0.5) });
  assert.ok(lines(dir).length <= 4, `file still holds ${lines(dir).length} lines`);
  for (const reader of [store, new ActivityStore(dir, { log: quiet })]) {
    const [held] = reader.read(DAY).buckets;
    assert.equal(held.trackedSeconds, 346);
    assert.equal(held.keyboardCount, 65);
  }
  assert.equal(new ActivityStore(dir, { log: quiet }).add({ bucket: seg(200, 20, 10, 0.5) })[0].replaced, true);
});

test('a day at its size limit refuses more with StoreFullError and keeps what it holds', (t) => {
  const dir = tempHome(t);
  const store = new ActivityStore(dir, { dayLimit: 2000, log: quiet });
  let stored = 0;
  assert.throws(() => {
    for (;;) {
      store.add({ window: windowSample({ windowTitle: `title ${stored}` }) });
      stored += 1;
    }
  }, (err) => err instanceof StoreFullError && /2025-03-04 has reached its limit of 2000 bytes/.test(err.message));
  assert.ok(stored > 0);
  assert.ok(fs.statSync(path.join(dir, `${DAY}.jsonl`)).size <= 2000);
  const reread = new ActivityStore(dir, { dayLimit: 2000, log: quiet });
  assert.equal(reread.read(DAY).windows.length, stored);
  assert.throws(() => reread.add({ window: windowSample() }), StoreFullError);
  // Superseded snapshots make room before anything is refused.
  const other = new ActivityStore(tempHome(t), { dayLimit: 1500, compactMin: 1000, log: quiet });
  for (let i = 0; i < 50; i += 1) other.add({ bucket: bucket({ trackedSeconds: i }) });
  assert.deepEqual(other.read(DAY).buckets.map((b) => b.trackedSeconds), [49]);
});

// node:fs where a call fails with the error code `fault(name, file)` answers; `file` is the
// path the call names, or for calls on a descriptor the path it was opened with.
function faultyFs(fault) {
  const opened = new Map();
  return new Proxy(fs, {
    get(target, name) {
      const real = target[name];
      if (typeof real !== 'function') return real;
      return (...args) => {
        const file = typeof args[0] === 'number' ? opened.get(args[0]) : args[0];
        const code = fault(name, String(file));
        if (code) throw Object.assign(new Error(`${code}: injected by the test`), { code });
        const result = real.apply(target, args);
        if (name === 'openSync') opened.set(result, String(args[0]));
        return result;
      };
    },
  });
}

function leftovers(dir) {
  return fs.readdirSync(dir).filter((name) => name.endsWith('.tmp'));
}

test('a failing compaction after an append answers what was stored, leaves no temporary file and waits to retry', (t) => {
  const dir = tempHome(t);
  let broken = true;
  let tries = 0;
  const files = faultyFs((name, file) => {
    if (!file.endsWith('.tmp')) return null;
    if (name === 'openSync') tries += 1;
    return broken && name === 'writeSync' ? 'ENOSPC' : null;
  });
  const logged = [];
  const store = new ActivityStore(dir, { compactMin: 4, fs: files, log: (l) => logged.push(l) });
  store.add({ window: windowSample() });
  const answers = [];
  for (let i = 1; i <= 12; i += 1) answers.push(store.add({ bucket: bucket({ trackedSeconds: i }) })[0]);
  assert.deepEqual(answers.map((a) => a.replaced), [false, ...Array(11).fill(true)]);
  assert.deepEqual(leftovers(dir), []);
  assert.equal(tries, 2, 'a failed compaction waits for as many lines again');
  assert.match(logged.join('\n'), /compacting .* failed: ENOSPC/);
  assert.equal(store.refusing, false);
  assert.match(store.lastWriteError.message, /compacting 2025-03-04 failed/);

  broken = false;
  for (let i = 13; i <= 20; i += 1) store.add({ bucket: bucket({ trackedSeconds: i }) });
  assert.ok(lines(dir).length < 10, 'the compaction went through once the disk had room');
  const reread = new ActivityStore(dir, { log: quiet }).read(DAY);
  assert.deepEqual(reread.windows, [windowSample()]);
  assert.deepEqual(reread.buckets.map((b) => b.trackedSeconds), [20]);
});

test('a compaction failing while making room keeps the record, within twice the day limit', (t) => {
  const dir = tempHome(t);
  let renames = 0;
  const files = faultyFs((name) => {
    if (name !== 'renameSync') return null;
    renames += 1;
    return 'EIO';
  });
  const store = new ActivityStore(dir, { dayLimit: 1500, compactMin: 20, fs: files, log: quiet });
  let stored = 0;
  assert.throws(() => {
    for (; stored < 100; stored += 1) store.add({ bucket: bucket({ trackedSeconds: stored }) });
  }, (err) => err instanceof StoreFullError && /reached its limit of 1500 bytes/.test(err.message));
  const size = fs.statSync(path.join(dir, `${DAY}.jsonl`)).size;
  assert.ok(size > 1500 && size <= 3000, `the day holds ${size} bytes`);
  assert.deepEqual(leftovers(dir), []);
  assert.ok(renames < stored / 2, `${renames} compactions tried for ${stored} records`);
  assert.deepEqual(new ActivityStore(dir, { log: quiet }).read(DAY).buckets.map((b) => b.trackedSeconds), [stored - 1]);
  assert.equal(store.refusing, true);
  assert.equal(store.lastWriteError.refused, true);

  // Windows are live lines: once they fill the day, nothing beyond the limit is taken.
  const windows = new ActivityStore(tempHome(t), { dayLimit: 1500, fs: files, log: quiet });
  assert.throws(() => {
    for (let i = 0; i < 20; i += 1) windows.add({ window: windowSample({ app: `App ${i}` }) });
  }, StoreFullError);
});

test('a full disk refuses the record as StoreFullError; the next stored record ends the refusal', (t) => {
  const dir = tempHome(t);
  let full = false;
  const files = faultyFs((name) => (full && name === 'writeSync' ? 'ENOSPC' : null));
  const store = new ActivityStore(dir, { fs: files, log: quiet, now: () => new Date('2025-03-04T08:00:00Z') });
  store.add({ window: windowSample({ app: 'A' }) });
  full = true;
  assert.throws(() => store.add({ window: windowSample({ app: 'B' }) }),
    (err) => err instanceof StoreFullError && /the disk is full/.test(err.message));
  assert.equal(store.refusing, true);
  assert.deepEqual(store.lastWriteError, {
    at: '2025-03-04T08:00:00.000Z', message: 'the disk is full: ENOSPC: injected by the test', refused: true,
  });
  full = false;
  store.add({ window: windowSample({ app: 'C' }) });
  assert.equal(store.refusing, false);
  // Any other failed write leaves the record unstored as well: the page hears of it too.
  const broken = new ActivityStore(tempHome(t), { fs: faultyFs((name) => (name === 'openSync' ? 'EACCES' : null)), log: quiet });
  assert.throws(() => broken.add({ window: windowSample() }), /EACCES/);
  assert.equal(broken.refusing, true);
  assert.deepEqual(new ActivityStore(dir, { log: quiet }).read(DAY).windows.map((w) => w.app), ['A', 'C']);
});
