'use strict';
// The user's activity as a file to keep: JSON (records as the store keeps them) or CSV.

// One table for both kinds: a row is a window sample or a bucket; the other kind's cells stay empty.
const CSV_COLUMNS = [
  'kind', 'time', 'app', 'windowTitle', 'windowId', 'durationSeconds', 'idle', 'redacted',
  'trackedSeconds', 'activeSeconds', 'keyboardCount', 'mouseCount', 'mouseTotalDistance',
  'activityRate', 'botRiskScore',
];

// A spreadsheet reads a cell that starts with one of these as a formula; window titles are
// anyone's text, so such a cell is kept as text by a leading apostrophe.
const FORMULA_START = /^[=+\-@\t\r]/;

// One CSV cell as RFC 4180 writes it: quoted (quotes doubled) when it holds a quote, a comma or
// a line break.
function csvCell(value) {
  if (value === undefined || value === null) return '';
  let text = String(value);
  if (typeof value === 'string' && FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function csvRow(cells) {
  return `${cells.map(csvCell).join(',')}\r\n`;
}

function recordRow(kind, time, record) {
  return csvRow(CSV_COLUMNS.map((c) => (c === 'kind' ? kind : c === 'time' ? time : record[c])));
}

// `days` yields {windows, buckets} a day at a time; the export is produced as text chunks.
function* csvExport(days) {
  yield csvRow(CSV_COLUMNS);
  for (const { windows, buckets } of days) {
    yield [
      ...windows.map((w) => recordRow('window', w.timestamp, w)),
      ...buckets.map((b) => recordRow('bucket', b.bucketStart, b)),
    ].join('');
  }
}

function* jsonExport(days, { exportedAt, from, to }) {
  yield `{"exportedAt":${JSON.stringify(exportedAt)},"from":${JSON.stringify(from)},"to":${JSON.stringify(to)},"records":[`;
  let first = true;
  for (const { windows, buckets } of days) {
    const lines = [
      ...windows.map((w) => JSON.stringify({ window: w })),
      ...buckets.map((b) => JSON.stringify({ bucket: b })),
    ];
    yield `${first ? '' : ','}\n${lines.join(',\n')}`;
    first = false;
  }
  yield '\n]}\n';
}

const EXPORT_FORMATS = {
  json: { type: 'application/json; charset=utf-8', write: jsonExport },
  csv: { type: 'text/csv; charset=utf-8; header=present', write: csvExport },
};

module.exports = { EXPORT_FORMATS, CSV_COLUMNS, csvCell };
