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
const { parseIngestBody, dayOf, isDay } = require('./validate');
const { localDay, shiftDay } = require('../public/format');

const DEFAULT_COMPACT_MIN = 1000;
const NEVER_SHRINK = ['trackedSeconds', 'keyboardCount', 'mouseCount', 'mouseTotalDistance'];
const DEFAULT_CACHE_DAYS = 8;
// A day of real use is a few MB (a window sample per 15 s, a bucket snapshot per 10 s); the
// cap keeps a runaway or hostile producer from filling the disk.
const DEFAULT_DAY_LIMIT = 32 * 1024 * 1024;
const DAY_FILE = /^(\d{4}-\d{2}-\d{2})\.jsonl$/;
// Days of activity the user may choose to keep; null keeps everything.
const RETENTION_CHOICES = [30, 90, 365, null];
// A temporary file this old belongs to no write in progress: a crash left it.
const STALE_TEMPORARY_MS = 10 * 60 * 1000;
const HOUR_MS = 60 * 60 * 1000;
const BUCKET_MS = 5 * 60 * 1000;

// The store refuses a record: its day is at the limit, or the disk is full. Nothing already
// stored is touched.
class StoreFullError extends Error {}

const DISK_FULL = new Set(['ENOSPC', 'EDQUOT']);

function fsyncDir(files, dir) {
  const fd = files.openSync(dir, 'r');
  try {
    files.fsyncSync(fd);
  } finally {
    files.closeSync(fd);
  }
}

function writeDurably(files, file, text, flags) {
  const fd = files.openSync(file, flags, 0o600);
  try {
    const bytes = Buffer.from(text, 'utf8');
    for (let done = 0; done < bytes.length;) {
      done += files.writeSync(fd, bytes, done, bytes.length - done);
    }
    files.fsyncSync(fd);
  } finally {
    files.closeSync(fd);
  }
}

// The instants a day file can hold: its calendar day in any offset from -12:00 to +14:00,
// and the five minutes its last bucket runs on.
function daySpan(day) {
  const midnight = Date.parse(`${day}T00:00:00Z`);
  return { from: midnight - 14 * HOUR_MS, to: midnight + 36 * HOUR_MS + BUCKET_MS };
}

// Ranges are {from, to} in epoch milliseconds, half open; an open end is -Infinity or Infinity.
function meets(span, range) {
  return span.from < range.to && span.to > range.from;
}

// A window sample lies in a range by its instant; a bucket when its five minutes meet the range.
function windowIn(w, range) {
  const t = Date.parse(w.timestamp);
  return t >= range.from && t < range.to;
}

function bucketIn(b, range) {
  const start = Date.parse(b.bucketStart);
  return meets({ from: start, to: start + BUCKET_MS }, range);
}

function lineBytes(record) {
  return Buffer.byteLength(JSON.stringify(record)) + 1;
}

class ActivityStore {
  constructor(dir, options = {}) {
    this.dir = dir;
    this.compactMin = options.compactMin ?? DEFAULT_COMPACT_MIN;
    this.cacheDays = options.cacheDays ?? DEFAULT_CACHE_DAYS;
    this.dayLimit = options.dayLimit ?? DEFAULT_DAY_LIMIT;
    this.days = new Map();
    this.log = options.log ?? ((text) => console.error(text));
    // The file system and the clock, replaceable so tests can inject faults and time.
    this.fs = options.fs ?? fs;
    this.now = options.now ?? (() => new Date());
    // {at, message, refused}: the last write that failed, `refused` when a record was not stored
    // (a failed compaction loses nothing); `refusing` while the latest record was not stored.
    this.lastWriteError = null;
    this.refusing = false;
    // Where the user's retention is kept (the server keeps it in the engine's data folder).
    this.settingsFile = options.settingsFile ?? path.join(dir, 'settings.json');
    this.retentionDays = this.readRetention();
  }

  // A damaged settings file keeps everything: it never deletes more than the user chose.
  readRetention() {
    let settings;
    try {
      settings = JSON.parse(this.fs.readFileSync(this.settingsFile, 'utf8'));
    } catch (err) {
      if (err.code !== 'ENOENT') this.log(`activity store: ignoring ${this.settingsFile}: ${err.message}`);
      return null;
    }
    if (RETENTION_CHOICES.includes(settings?.retentionDays)) return settings.retentionDays;
    this.log(`activity store: ignoring the retention in ${this.settingsFile}`);
    return null;
  }

  // Keeps `days` days of activity (null: everything) from now on and prunes at once.
  setRetention(days) {
    if (!RETENTION_CHOICES.includes(days)) {
      throw new RangeError(`the retention must be one of 30, 90, 365 or null, not ${JSON.stringify(days)}`);
    }
    this.fs.mkdirSync(path.dirname(this.settingsFile), { recursive: true, mode: 0o700 });
    this.replaceFile(this.settingsFile, `${JSON.stringify({ retentionDays: days })}\n`, () => {});
    this.retentionDays = days;
    return this.prune();
  }

  // Removes the day files older than the retention and the temporary files a crash left.
  prune() {
    const now = this.now();
    const removed = { days: [], temporaryFiles: 0 };
    if (this.retentionDays !== null) {
      const oldestKept = shiftDay(localDay(now), -this.retentionDays);
      for (const day of this.storedDays().filter((d) => d < oldestKept)) {
        this.removeDay(day);
        removed.days.push(day);
      }
    }
    removed.temporaryFiles = this.removeTemporaryFiles((file) => {
      const stat = this.fs.statSync(file, { throwIfNoEntry: false });
      return stat !== undefined && now - stat.mtimeMs >= STALE_TEMPORARY_MS;
    });
    if (removed.days.length + removed.temporaryFiles > 0) {
      fsyncDir(this.fs, this.dir);
      this.log(`activity store: pruned ${removed.days.length} day(s) and ${removed.temporaryFiles} temporary file(s)`);
    }
    return removed;
  }

  // Removes the temporary files `stale` picks (all when it is left out): no write of this store
  // is in progress between its calls, so any there is a crash's or another process's leftover.
  removeTemporaryFiles(stale = () => true) {
    let count = 0;
    for (const name of this.fileNames().filter((n) => n.endsWith('.tmp'))) {
      const file = path.join(this.dir, name);
      if (!stale(file)) continue;
      this.fs.rmSync(file, { force: true });
      count += 1;
    }
    return count;
  }

  removeDay(day) {
    this.fs.rmSync(this.fileOf(day), { force: true });
    this.days.delete(day);
  }

  // The records in `range`, a day at a time, oldest day first; nothing is kept in the cache.
  * recordsIn(range) {
    for (const day of this.storedDays()) {
      if (!meets(daySpan(day), range)) continue;
      const state = this.days.get(day) ?? this.readFile(day);
      const windows = state.windows.filter((w) => windowIn(w, range));
      const buckets = [...state.buckets.values()].map(heldBucket).filter((b) => bucketIn(b, range)).sort(compareBuckets);
      if (windows.length + buckets.length > 0) yield { day, windows, buckets };
    }
  }

  // Removes the records in `range` from disk: a day the range covers goes whole (lines a crash
  // cut short with it), a day left empty too; the others are rewritten atomically without them.
  // Temporary files a crash left may hold any of them, so they go as well.
  // Answers {windows, buckets, days} removed.
  forget(range) {
    const removed = { windows: 0, buckets: 0, days: [] };
    if (this.removeTemporaryFiles() > 0) fsyncDir(this.fs, this.dir);
    for (const day of this.storedDays()) {
      const span = daySpan(day);
      if (!meets(span, range)) continue;
      const state = this.load(day);
      const whole = range.from <= span.from && range.to >= span.to;
      const kept = {
        ...state,
        windows: whole ? [] : state.windows.filter((w) => !windowIn(w, range)),
        buckets: whole ? new Map() : new Map([...state.buckets].filter(([, held]) => !bucketIn(heldBucket(held), range))),
        badLines: whole ? [] : state.badLines,
      };
      const windows = state.windows.length - kept.windows.length;
      const buckets = state.buckets.size - kept.buckets.size;
      if (windows + buckets === 0 && !whole) continue;
      if (kept.windows.length + kept.buckets.size + kept.badLines.length > 0) {
        this.compact(day, kept);
        this.days.set(day, kept);
      } else {
        this.removeDay(day);
        fsyncDir(this.fs, this.dir);
      }
      removed.windows += windows;
      removed.buckets += buckets;
      removed.days.push(day);
    }
    return removed;
  }

  fileOf(day) {
    return path.join(this.dir, `${day}.jsonl`);
  }

  fileNames() {
    try {
      return this.fs.readdirSync(this.dir);
    } catch (err) {
      if (err.code === 'ENOENT') return [];
      throw err;
    }
  }

  // The days that have a file, oldest first.
  storedDays() {
    return this.fileNames().map((n) => DAY_FILE.exec(n)?.[1]).filter((d) => d && isDay(d)).sort();
  }

  // Where the activity lives and how much of it there is, with the last failed write.
  info() {
    const days = this.storedDays();
    let bytes = 0;
    for (const day of days) {
      try {
        bytes += this.fs.statSync(this.fileOf(day)).size;
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
    }
    return {
      folder: this.dir,
      bytes,
      days: days.length,
      oldestDay: days[0] ?? null,
      retentionDays: this.retentionDays,
      lastWriteError: this.lastWriteError,
      refusing: this.refusing,
    };
  }

  // Stores a validated {window?, bucket?}; returns one result per member. When nothing could be
  // stored it throws; a member that fails after another was stored is answered as
  // {kind, error}, so the caller hears what was stored.
  add(records) {
    const results = [];
    const members = [
      ['window', records.window && dayOf(records.window.timestamp)],
      ['bucket', records.bucket && dayOf(records.bucket.bucketStart)],
    ];
    for (const [kind, day] of members) {
      if (!records[kind]) continue;
      let how;
      try {
        how = this.append(day, { [kind]: records[kind] });
      } catch (err) {
        if (results.length === 0) throw err;
        results.push({ kind, error: err.message });
        continue;
      }
      results.push(how === 'merged' ? { kind, replaced: false, merged: true } : { kind, replaced: how === 'replaced' });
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

  // Appends one record durably. Once the line is on disk the record counts as stored: a
  // compaction after it may fail (it is logged and tried again later), the answer stays.
  append(day, record) {
    try {
      const state = this.load(day);
      const how = this.appendLine(day, state, record);
      this.refusing = false;
      if (state.superseded >= this.compactMin && state.superseded * 2 > state.lines
          && state.lines >= state.compactAfter) {
        this.compactQuietly(day, state);
      }
      return how;
    } catch (err) {
      this.refusing = true;
      this.noteWriteError(err.message, true);
      throw err;
    }
  }

  appendLine(day, state, record) {
    const file = this.fileOf(day);
    const fresh = !this.fs.existsSync(file);
    if (fresh) this.fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
    const body = `${JSON.stringify(record)}\n`;
    this.makeRoom(day, state, Buffer.byteLength(body) + 1);
    const line = `${state.needsNewline ? '\n' : ''}${body}`;
    try {
      writeDurably(this.fs, file, line, 'a');
    } catch (err) {
      // Part of the line may have reached the disk; start the next one afresh.
      state.needsNewline = true;
      if (DISK_FULL.has(err.code)) throw new StoreFullError(`the disk is full: ${err.message}`);
      throw err;
    }
    if (fresh) fsyncDir(this.fs, this.dir);
    state.needsNewline = false;
    state.bytes += Buffer.byteLength(line);
    const how = this.remember(state, record);
    state.lines += 1;
    return how;
  }

  // Refuses a line that would take the day past its limit; superseded snapshots go first. When
  // that compaction fails (it waits as after any failure), a record whose live lines still fit
  // is stored beyond the limit (by at most the limit again) rather than lost: the next
  // compaction that succeeds takes the file back under it.
  makeRoom(day, state, size) {
    if (state.bytes + size <= this.dayLimit) return;
    if (state.superseded > 0 && state.lines >= state.compactAfter) this.compactQuietly(day, state);
    const live = state.bytes - state.supersededBytes;
    if (state.bytes + size <= this.dayLimit) return;
    if (live + size <= this.dayLimit && state.bytes + size <= 2 * this.dayLimit) return;
    throw new StoreFullError(`the activity of ${day} has reached its limit of ${this.dayLimit} bytes`);
  }

  noteWriteError(message, refused) {
    this.lastWriteError = { at: this.now().toISOString(), message, refused };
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
    state.supersededBytes += lineBytes({ bucket: held.latest });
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
      windows: [], buckets: new Map(), badLines: [], superseded: 0, supersededBytes: 0, lines: 0,
      needsNewline: false, bytes: 0, compactAfter: 0,
    };
    let text;
    try {
      text = this.fs.readFileSync(this.fileOf(day), 'utf8');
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

  // Rewrites the day without its superseded snapshots. A failure leaves the file as it was and
  // no temporary file behind; the next try waits until as many lines again have come.
  compactQuietly(day, state) {
    try {
      this.compact(day, state);
    } catch (err) {
      state.compactAfter = state.lines + this.compactMin;
      this.log(`activity store: compacting ${this.fileOf(day)} failed: ${err.message}`);
      this.noteWriteError(`compacting ${day} failed: ${err.message}`, false);
    }
  }

  compact(day, state) {
    const lines = [
      ...state.badLines,
      ...state.windows.map((w) => JSON.stringify({ window: w })),
      ...[...state.buckets.values()].flatMap((held) => [
        ...(held.earlier ? [JSON.stringify({ bucket: held.earlier, earlier: true })] : []),
        ...(held.latest ? [JSON.stringify({ bucket: held.latest })] : []),
      ]),
    ];
    const text = lines.map((l) => `${l}\n`).join('');
    this.replaceFile(this.fileOf(day), text, () => {
      state.superseded = 0;
      state.supersededBytes = 0;
      state.lines = lines.length;
      state.bytes = Buffer.byteLength(text);
      state.needsNewline = false;
    });
  }

  // Replaces `file` atomically with `text` through a temporary file, which no failure leaves
  // behind. `replaced` runs once the rename is done: the file holds the new text from then on,
  // even if syncing the folder fails afterwards.
  replaceFile(file, text, replaced) {
    const tmp = `${file}.tmp`;
    try {
      writeDurably(this.fs, tmp, text, 'w');
      this.fs.renameSync(tmp, file);
    } catch (err) {
      try {
        this.fs.rmSync(tmp, { force: true });
      } catch (rmErr) {
        this.log(`activity store: could not remove ${tmp}: ${rmErr.message}`);
      }
      throw err;
    }
    replaced();
    fsyncDir(this.fs, path.dirname(file));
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

module.exports = { ActivityStore, StoreFullError, RETENTION_CHOICES };
