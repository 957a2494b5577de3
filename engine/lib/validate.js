'use strict';
// Checks ingest bodies and turns them into the canonical records the store keeps.
// Unknown members are dropped so stored lines keep one shape.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$/;
const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

class ValidationError extends Error {}

function isValidDate(y, m, d) {
  if (m < 1 || m > 12 || d < 1) return false;
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
  return d <= days;
}

function isTimestamp(text) {
  const m = RFC3339.exec(text);
  if (!m) return false;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  if (!isValidDate(y, mo, d) || h > 23 || mi > 59 || s > 60) return false;
  if (m[8] !== 'Z') {
    const [oh, om] = m[8].slice(1).split(':').map(Number);
    if (oh > 23 || om > 59) return false;
  }
  return true;
}

function isDay(text) {
  const m = DAY.exec(text);
  return m !== null && isValidDate(Number(m[1]), Number(m[2]), Number(m[3]));
}

const KINDS = {
  string: (v) => typeof v === 'string',
  timestamp: (v) => typeof v === 'string' && isTimestamp(v),
  integer: (v) => Number.isSafeInteger(v),
  unsigned: (v) => Number.isSafeInteger(v) && v >= 0,
  unsignedOrNull: (v) => v === null || (Number.isSafeInteger(v) && v >= 0),
  number: (v) => typeof v === 'number' && Number.isFinite(v),
  boolean: (v) => typeof v === 'boolean',
};

const KIND_TEXT = {
  string: 'a string',
  timestamp: 'an RFC 3339 timestamp',
  integer: 'an integer',
  unsigned: 'a non-negative integer',
  unsignedOrNull: 'a non-negative integer or null',
  number: 'a number',
  boolean: 'true or false',
};

const WINDOW_FIELDS = [
  ['timestamp', 'timestamp'],
  ['app', 'string'],
  ['windowTitle', 'string'],
  ['windowId', 'unsignedOrNull'],
  ['durationSeconds', 'unsigned'],
];

const BUCKET_FIELDS = [
  ['bucketStart', 'timestamp'],
  ['trackedSeconds', 'integer'],
  ['activeSeconds', 'integer'],
  ['keyboardCount', 'integer'],
  ['mouseCount', 'integer'],
  ['mouseTotalDistance', 'number'],
  ['activityRate', 'number'],
  ['botRiskScore', 'number'],
];

// Members a window sample may carry: "idle" (taken while the user was away) and "redacted"
// (the name of the hiding rule that blanked its title).
const WINDOW_OPTIONAL = [
  ['idle', 'boolean'],
  ['redacted', 'string'],
];

function isObject(v) {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function pick(name, value, fields, optional = []) {
  if (!isObject(value)) throw new ValidationError(`"${name}" must be an object`);
  const out = {};
  const present = optional.filter(([key]) => Object.hasOwn(value, key));
  for (const [key, kind] of [...fields, ...present]) {
    if (!Object.hasOwn(value, key)) throw new ValidationError(`"${name}.${key}" is missing`);
    if (!KINDS[kind](value[key])) {
      throw new ValidationError(`"${name}.${key}" must be ${KIND_TEXT[kind]}`);
    }
    out[key] = value[key];
  }
  return out;
}

// Returns {window?, bucket?}; throws ValidationError with a text for the client.
function parseIngestBody(body) {
  if (!isObject(body)) throw new ValidationError('body must be a JSON object');
  const hasWindow = Object.hasOwn(body, 'window');
  const hasBucket = Object.hasOwn(body, 'bucket');
  if (!hasWindow && !hasBucket) {
    throw new ValidationError('body must carry "window" or "bucket"');
  }
  const out = {};
  if (hasWindow) out.window = pick('window', body.window, WINDOW_FIELDS, WINDOW_OPTIONAL);
  if (hasBucket) out.bucket = pick('bucket', body.bucket, BUCKET_FIELDS);
  return out;
}

// The local calendar day the producer saw, taken from the timestamp text itself.
function dayOf(timestamp) {
  return timestamp.slice(0, 10);
}

module.exports = { ValidationError, parseIngestBody, isDay, isTimestamp, dayOf };
