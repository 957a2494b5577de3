'use strict';
// A zone with daylight saving, so day arithmetic is tested across the changes.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const F = require('../public/format');

test('day navigation steps whole calendar days across clock changes', () => {
  const cases = [
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-03-31', -1, '2025-03-30'],
    ['2025-10-26', 1, '2025-10-27'],
    ['2025-10-27', -1, '2025-10-26'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2024-03-01', -1, '2024-02-29'],
  ];
  for (const [day, delta, expected] of cases) assert.equal(F.shiftDay(day, delta), expected, `${day} ${delta}`);
});

test('the chart covers every bucket in whole hours, at least six, within the day', () => {
  const cases = [
    [[], { from: 0, to: 24 }],
    [[9 * 60 + 15], { from: 7, to: 13 }],
    [[23 * 60 + 55], { from: 18, to: 24 }],
    [[0, 30], { from: 0, to: 6 }],
    [[7 * 60, 19 * 60 + 55], { from: 7, to: 20 }],
  ];
  for (const [minutes, expected] of cases) assert.deepEqual(F.hourWindow(minutes), expected, String(minutes));
});

test('durations and times of day read as the page shows them', () => {
  assert.deepEqual([0, 59.6, 60, 3599, 3600, 3725].map(F.duration), ['0 s', '1 min', '1 min', '59 min', '1 h 00 min', '1 h 02 min']);
  assert.equal(F.minuteOfDay('2025-03-04T09:15:00+01:00'), 555);
  assert.equal(F.minuteOfDay('garbage'), null);
  assert.equal(F.percent(null), '–');
  assert.deepEqual([0, 999, 1000, 15360, 999999, 2.5e6, 3.2e13].map(F.size),
    ['0 B', '999 B', '1.0 KB', '15 KB', '1.0 MB', '2.5 MB', '32 TB']);
});
