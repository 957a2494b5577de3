'use strict';
// Durable activity store: one append-only JSON-lines file per local day.
// Every append is fsync'd before the client hears "stored". The native side
// re-sends the open bucket every ~10 s, so superseded bucket lines pile up;
// a day file is rewritten (atomically) once they outnumber the live lines.
//
// A snapshot replaces the held one with the same bucketStart, unless it is a
// continuation: after a clock step, a suspend or a restart the native side
// opens a fresh bucket whose start it already sent, and counts from zero.
// Within one open bucket the counted figures never shrink, so a snapshot whose
// figures do is added to what is held rather than replacing it.

const fs = require('node:fs');
const path = require('node:path');
const { parseIngestBody, dayOf } = require('./validate');

const DEFAULT_COMPACT_MIN = 1000;
const NEVER_SHRINK = ['trackedSeconds', 'keyboardCount', 'mouseCount', 'mouseTotalDistance'];
const DEFAULT_CACHE_DAYS = 8;
// A day of real use is a few MB (a window sample per 15 s, a bucket snapshot per 10 s); the
// cap keeps a runaway or hostile producer from filling the disk.
const DEFAULT_DAY_LIMIT = 32 * 1024 * 1024;

class StoreFullError extends Error {}

function fsyncDir(dir) {
  const fd = fs.openSync(dir, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function writeDurably(file, text, flags) {
  const fd = fs.openSync(file, flags, 0o600);
  try {
    const bytes = Buffer.from(text, 'utf8');
    for (let done = 0; done < bytes.length;) {
      done += fs.writeSync(fd, bytes, done, bytes.length - done);
    }
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

class ActivityStore {
  constructor(dir, options = {}) {
    this.dir = dir;
    this.compactMin = options.compactMin ?? DEFAULT_COMPACT_MIN;
    this.cacheDays = options.cacheDays ?? DEFAULT_CACHE_DAYS;
    this.dayLimit = options.dayLimit ?? DEFAULT_DAY_LIMIT;
    this.days = new Map();
    this.log = options.log ?? ((text) => console.error(text));
  }

  fileOf(day) {
    return path.join(this.dir, `${day}.jsonl`);
  }

  // Stores a validated {window?, bucket?}; returns one result per member.
  add(records) {
    const results = [];
    if (records.window) {
      this.append(dayOf(records.window.timestamp), { window: records.window });
      results.push({ kind: 'window', replaced: false });
    }
    if (records.bucket) {
      const how = this.append(dayOf(records.bucket.bucketStart), { bucket: records.bucket });
      results.push(how === 'merged'
        ? { kind: 'bucket', replaced: false, merged: true }
        : { kind: 'bucket', replaced: how === 'replaced' });
    }
    return results;
  }

  // The day's window samples in arrival order and its buckets (per start, the
  // latest snapshot added to any it continues) in time order.
  read(day) {
    const state = this.load(day);
    const buckets = [...state.buckets.values()].map(heldBucket).sort(compareBuckets);
    return { windows: state.windows.slice(), buckets };
  }

  append(day, record) {
    const state = this.load(day);
    const file = this.fileOf(day);
    const fresh = !fs.existsSync(file);
    if (fresh) fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
    const body = `${JSON.stringify(record)}\n`;
    this.makeRoom(day, state, Buffer.byteLength(body) + 1);
    const line = `${state.needsNewline ? '\n' : ''}${body}`;
    try {
      writeDurably(file, line, 'a');
    } catch (err) {
      // Part of the line may have reached the disk; start the next one afresh.
      state.needsNewline = true;
      throw err;
    }
    if (fresh) fsyncDir(this.dir);
    state.needsNewline = false;
    state.bytes += Buffer.byteLength(line);
    const how = this.remember(state, record);
    state.lines += 1;
    if (state.superseded >= this.compactMin && state.superseded * 2 > state.lines) {
      this.compact(day, state);
    }
    return how;
  }

  // Refuses a line that would take the day past its limit; superseded snapshots go first.
  makeRoom(day, state, size) {
    if (state.bytes + size <= this.dayLimit) return;
    if (state.superseded > 0) this.compact(day, state);
    if (state.bytes + size > this.dayLimit) {
      throw new StoreFullError(`the activity of ${day} has reached its limit of ${this.dayLimit} bytes`);
    }
  }

  // Returns 'new', 'replaced' or 'merged'. A record marked `earlier` is the
  // sum of the segments a compaction folded together.
  remember(state, record) {
    if (record.window) {
      state.windows.push(record.window);
      return 'new';
    }
    const key = record.bucket.bucketStart;
    const held = state.buckets.get(key);
    if (record.earlier) {
      const before = held ? heldBucket(held) : null;
      state.buckets.set(key, {
        earlier: before ? mergeBuckets(before, record.bucket) : record.bucket, latest: null,
      });
      return 'merged';
    }
    if (!held || !held.latest) {
      state.buckets.set(key, { earlier: held?.earlier ?? null, latest: record.bucket });
      return held ? 'merged' : 'new';
    }
    if (NEVER_SHRINK.some((k) => record.bucket[k] < held.latest[k])) {
      held.earlier = heldBucket(held);
      held.latest = record.bucket;
      return 'merged';
    }
    held.latest = record.bucket;
    state.superseded += 1;
    return 'replaced';
  }

  load(day) {
    let state = this.days.get(day);
    if (state) {
      this.days.delete(day);
      this.days.set(day, state);
      return state;
    }
    state = this.readFile(day);
    this.days.set(day, state);
    while (this.days.size > this.cacheDays) {
      this.days.delete(this.days.keys().next().value);
    }
    return state;
  }

  readFile(day) {
    const state = {
      windows: [], buckets: new Map(), badLines: [], superseded: 0, lines: 0, needsNewline: false, bytes: 0,
    };
    let text;
    try {
      text = fs.readFileSync(this.fileOf(day), 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return state;
      throw err;
    }
    state.bytes = Buffer.byteLength(text);
    // A crash in the middle of an append leaves a last line without its line feed.
    state.needsNewline = text.length > 0 && !text.endsWith('\n');
    for (const line of text.split('\n')) {
      if (line === '') continue;
      state.lines += 1;
      let raw;
      let record;
      try {
        raw = JSON.parse(line);
        record = parseIngestBody(raw);
      } catch {
        state.badLines.push(line);
        continue;
      }
      if (record.window) this.remember(state, { window: record.window });
      if (record.bucket) this.remember(state, { bucket: record.bucket, earlier: raw.earlier === true });
    }
    if (state.badLines.length > 0) {
      this.log(`activity store: ${state.badLines.length} unreadable line(s) kept in ${this.fileOf(day)}`);
    }
    return state;
  }

  compact(day, state) {
    const file = this.fileOf(day);
    const tmp = `${file}.tmp`;
    const lines = [
      ...state.badLines,
      ...state.windows.map((w) => JSON.stringify({ window: w })),
      ...[...state.buckets.values()].flatMap((held) => [
        ...(held.earlier ? [JSON.stringify({ bucket: held.earlier, earlier: true })] : []),
        ...(held.latest ? [JSON.stringify({ bucket: held.latest })] : []),
      ]),
    ];
    const text = lines.map((l) => `${l}\n`).join('');
    writeDurably(tmp, text, 'w');
    fs.renameSync(tmp, file);
    fsyncDir(this.dir);
    state.superseded = 0;
    state.lines = lines.length;
    state.bytes = Buffer.byteLength(text);
    state.needsNewline = false;
  }
}

// Two segments of one bucketStart as one bucket: the figures add up; the
// rates are weighted by tracked time, as the day's averages are.
function mergeBuckets(a, b) {
  const tracked = a.trackedSeconds + b.trackedSeconds;
  const weigh = (k) => (tracked > 0 ? (a[k] * a.trackedSeconds + b[k] * b.trackedSeconds) / tracked : b[k]);
  return {
    bucketStart: a.bucketStart,
    trackedSeconds: tracked,
    activeSeconds: a.activeSeconds + b.activeSeconds,
    keyboardCount: a.keyboardCount + b.keyboardCount,
    mouseCount: a.mouseCount + b.mouseCount,
    mouseTotalDistance: a.mouseTotalDistance + b.mouseTotalDistance,
    activityRate: weigh('activityRate'),
    botRiskScore: weigh('botRiskScore'),
  };
}

function heldBucket({ earlier, latest }) {
  if (!earlier) return latest;
  return latest ? mergeBuckets(earlier, latest) : earlier;
}

function compareBuckets(a, b) {
  const d = Date.parse(a.bucketStart) - Date.parse(b.bucketStart);
  if (d !== 0) return d;
  return a.bucketStart < b.bucketStart ? -1 : a.bucketStart > b.bucketStart ? 1 : 0;
}

module.exports = { ActivityStore, StoreFullError };
