'use strict';
// Export, delete and retention: what the user can take out of the store and remove from it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ActivityStore } = require('../lib/store');
const { csvCell } = require('../lib/export');
const {
  tempHome, startEngine, request, postJson, windowSample, bucket,
} = require('./helpers');

const quiet = () => {};

// Two days of records, each window with a title of its own so the bytes can be found on disk.
const WINDOWS = [
  windowSample({ timestamp: '2025-03-03T22:00:00+01:00', windowTitle: 'title-monday-late' }),
  windowSample({ timestamp: '2025-03-04T09:00:00+01:00', windowTitle: 'title-tuesday-0900' }),
  windowSample({ timestamp: '2025-03-04T09:20:00+01:00', windowTitle: 'title-tuesday-0920', idle: true }),
  windowSample({ timestamp: '2025-03-04T09:40:00+01:00', windowTitle: '', redacted: 'Private windows' }),
];
const BUCKETS = [
  bucket({ bucketStart: '2025-03-04T09:10:00+01:00' }),
  bucket({ bucketStart: '2025-03-04T09:30:00+01:00' }),
];

async function filledEngine(t) {
  const home = tempHome(t);
  const engine = await startEngine(t, { home });
  t.after(() => engine.stop());
  for (const w of WINDOWS) assert.equal((await postJson(engine.port, { window: w })).status, 201);
  for (const b of BUCKETS) assert.equal((await postJson(engine.port, { bucket: b })).status, 201);
  return { engine, dir: path.join(home, 'engine', 'activity') };
}

// Every byte of every file in the activity folder.
function diskText(dir) {
  return fs.readdirSync(dir).map((name) => fs.readFileSync(path.join(dir, name), 'utf8')).join('\n');
}

test('export hands out the records of a range as a JSON or CSV file', async (t) => {
  const { engine } = await filledEngine(t);
  const all = await request(engine.port, { path: '/api/export?format=json' });
  assert.equal(all.status, 200);
  assert.match(all.headers['content-disposition'], /^attachment; filename="mirt-activity-\d{4}-\d{2}-\d{2}\.json"$/);
  assert.deepEqual(all.json.records, [
    ...WINDOWS.slice(0, 1).map((w) => ({ window: w })),
    ...WINDOWS.slice(1).map((w) => ({ window: w })),
    ...BUCKETS.map((b) => ({ bucket: b })),
  ]);
  assert.deepEqual([all.json.from, all.json.to], [null, null]);

  // 08:15Z to 08:35Z: the 09:20 window, and the bucket whose five minutes run past 09:15.
  const range = 'from=2025-03-04T08:15:00Z&to=2025-03-04T09:35:00%2B01:00';
  const csv = await request(engine.port, { path: `/api/export?format=csv&${range}` });
  assert.equal(csv.status, 200);
  assert.match(csv.headers['content-type'], /^text\/csv; charset=utf-8/);
  assert.match(csv.headers['content-disposition'], /filename="mirt-activity-\d{4}-\d{2}-\d{2}\.csv"$/);
  assert.deepEqual(csv.text.split('\r\n'), [
    'kind,time,app,windowTitle,windowId,durationSeconds,idle,redacted,trackedSeconds,activeSeconds,'
      + 'keyboardCount,mouseCount,mouseTotalDistance,activityRate,botRiskScore',
    'window,2025-03-04T09:20:00+01:00,TextEdit,title-tuesday-0920,4711,15,true,,,,,,,,',
    'bucket,2025-03-04T09:30:00+01:00,,,,,,,60,60,12,40,5120,0.6213333333333333,0',
    '',
  ]);

  const cases = [
    ['format=xml', /"format" must be json or csv/],
    ['from=yesterday', /"from" must be an instant as RFC 3339/],
    ['to=2025-03-04T09:00:00', /"to" must be an instant/],
    ['from=2025-03-05T00:00:00Z&to=2025-03-04T00:00:00Z', /"from" must not come after "to"/],
  ];
  for (const [query, reason] of cases) {
    const res = await request(engine.port, { path: `/api/export?${query}` });
    assert.equal(res.status, 400, query);
    assert.match(res.json.error, reason, query);
  }
  assert.equal((await request(engine.port, { path: '/api/export', token: null })).status, 401);
});

test('CSV cells are quoted as RFC 4180 says and never start a spreadsheet formula', () => {
  const cases = [
    ['Terminal', 'Terminal'],
    ['a, b', '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'],
    ['+1', "'+1"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tcmd', "'\tcmd"],
    ['a=b', 'a=b'],
    [-5, '-5'],
    [0.25, '0.25'],
    [true, 'true'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [value, expected] of cases) assert.equal(csvCell(value), expected, JSON.stringify(value));
});

test('delete removes the records of a range from disk and answers what it removed', async (t) => {
  const { engine, dir } = await filledEngine(t);
  const forget = (query, options) => request(engine.port, { method: 'DELETE', path: `/api/activity?${query}`, ...options });

  assert.equal((await forget('', { token: null })).status, 401);
  const bare = await forget('');
  assert.equal(bare.status, 400);
  assert.match(bare.json.error, /"all=true" for everything/);
  assert.equal((await forget('from=soon')).status, 400);

  // A crash's leftover of a compaction holds the titles too.
  fs.writeFileSync(path.join(dir, '2025-03-03.jsonl.tmp'), JSON.stringify({ window: WINDOWS[2] }));
  // The last half hour of Tuesday morning: a partial day, rewritten.
  const partial = await forget('from=2025-03-04T09:12:00%2B01:00&to=2025-03-04T09:45:00%2B01:00');
  assert.equal(partial.status, 200);
  assert.deepEqual(partial.json.data, { windows: 2, buckets: 2, days: ['2025-03-04'] });
  let text = diskText(dir);
  assert.ok(!text.includes('title-tuesday-0920'), 'the deleted title is still on disk');
  assert.ok(!text.includes('Private windows'), 'the deleted sample is still on disk');
  assert.ok(!text.includes('09:30:00'), 'the deleted bucket is still on disk');
  assert.ok(text.includes('title-tuesday-0900') && text.includes('title-monday-late'));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['2025-03-03.jsonl', '2025-03-04.jsonl']);
  const day = (await request(engine.port, { path: '/api/activity?day=2025-03-04' })).json.data;
  assert.deepEqual(day.windows.map((w) => w.windowTitle), ['title-tuesday-0900']);
  assert.deepEqual(day.buckets, []);

  // Nothing in range: nothing touched.
  assert.deepEqual((await forget('to=2025-01-01T00:00:00Z')).json.data, { windows: 0, buckets: 0, days: [] });

  // Everything since Monday evening: both days.
  const since = await forget('from=2025-03-03T20:00:00Z');
  assert.deepEqual(since.json.data, { windows: 2, buckets: 0, days: ['2025-03-03', '2025-03-04'] });
  assert.deepEqual(fs.readdirSync(dir), [], 'a day emptied by a range that covers it all is removed');

  await postJson(engine.port, { window: windowSample({ windowTitle: 'title-again' }) });
  assert.deepEqual((await forget('all=true')).json.data, { windows: 1, buckets: 0, days: ['2025-03-04'] });
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('retention prunes old days and stale temporary files, as of the clock', (t) => {
  const dir = tempHome(t);
  let now = new Date('2025-06-15T12:00:00');
  const open = () => new ActivityStore(dir, { log: quiet, now: () => now });
  const store = open();
  const days = ['2024-06-01', '2025-03-01', '2025-05-15', '2025-05-16', '2025-06-15'];
  for (const d of days) store.add({ window: windowSample({ timestamp: `${d}T09:00:00+02:00` }) });
  const stale = path.join(dir, '2025-06-14.jsonl.tmp');
  const fresh = path.join(dir, '2025-06-15.jsonl.tmp');
  for (const f of [stale, fresh]) fs.writeFileSync(f, 'x');
  const eleven = new Date(now - 11 * 60 * 1000);
  fs.utimesSync(stale, eleven, eleven);

  // Keeping everything (the default) removes no day; the crash's leftover goes all the same.
  assert.deepEqual(store.prune(), { days: [], temporaryFiles: 1 });
  assert.ok(fs.existsSync(fresh) && !fs.existsSync(stale));

  assert.deepEqual(store.setRetention(30), { days: ['2024-06-01', '2025-03-01', '2025-05-15'], temporaryFiles: 0 });
  assert.deepEqual(store.storedDays(), ['2025-05-16', '2025-06-15']);
  assert.equal(open().retentionDays, 30, 'the choice is kept');

  now = new Date('2025-06-17T12:00:00');
  assert.deepEqual(open().prune().days, ['2025-05-16']);
  assert.throws(() => store.setRetention(7), /one of 30, 90, 365 or null/);

  // A damaged settings file keeps everything.
  fs.writeFileSync(path.join(dir, 'settings.json'), '{"retentionDays": 1');
  const damaged = open();
  assert.equal(damaged.retentionDays, null);
  now = new Date('2026-06-17T12:00:00');
  assert.deepEqual(damaged.prune().days, []);
});

test('the retention is chosen over HTTP and the storage report shows it', async (t) => {
  const home = tempHome(t);
  const engine = await startEngine(t, { home });
  t.after(() => engine.stop());
  const put = (body) => request(engine.port, {
    method: 'PUT', path: '/api/storage', headers: { 'Content-Type': 'application/json' }, body,
  });
  for (const body of ['{"retentionDays": 7}', '{"retentionDays": "30"}', '{}', '[']) {
    const res = await put(body);
    assert.equal(res.status, 400, body);
  }
  const set = await put('{"retentionDays": 90}');
  assert.equal(set.status, 200);
  assert.equal(set.json.data.retentionDays, 90);
  assert.deepEqual(set.json.data.pruned, { days: [], temporaryFiles: 0 });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(home, 'engine', 'settings.json'), 'utf8')), { retentionDays: 90 });
  const report = (await request(engine.port, { path: '/api/storage' })).json.data;
  assert.deepEqual(report, {
    folder: path.join(home, 'engine', 'activity'), bytes: 0, days: 0, oldestDay: null, retentionDays: 90,
    lastWriteError: null, refusing: false,
  });
});

test('the server prunes by the kept retention as it starts', async (t) => {
  const home = tempHome(t);
  const dir = path.join(home, 'engine', 'activity');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(home, 'engine', 'settings.json'), '{"retentionDays": 30}\n');
  const line = (timestamp) => `${JSON.stringify({ window: windowSample({ timestamp }) })}\n`;
  fs.writeFileSync(path.join(dir, '2001-01-01.jsonl'), line('2001-01-01T09:00:00Z'));
  const recent = new Date(Date.now() - 2 * 86400000).toISOString().slice(0, 10);
  fs.writeFileSync(path.join(dir, `${recent}.jsonl`), line(`${recent}T12:00:00Z`));
  const leftover = path.join(dir, `${recent}.jsonl.tmp`);
  fs.writeFileSync(leftover, 'partial');
  const hourAgo = new Date(Date.now() - 3600000);
  fs.utimesSync(leftover, hourAgo, hourAgo);

  const engine = await startEngine(t, { home });
  t.after(() => engine.stop());
  assert.deepEqual(fs.readdirSync(dir), [`${recent}.jsonl`]);
});
