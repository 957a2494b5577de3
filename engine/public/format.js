'use strict';
// Pure helpers for the page, also loaded by the engine's tests.
(function (root) {
  function pad(n) {
    return String(n).padStart(2, '0');
  }

  function localDay(date) {
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  }

  // Calendar arithmetic on YYYY-MM-DD, safe across daylight-saving changes.
  function shiftDay(day, delta) {
    const [y, m, d] = day.split('-').map(Number);
    return localDay(new Date(y, m - 1, d + delta, 12));
  }

  function duration(seconds) {
    const s = Math.max(0, Math.round(seconds));
    if (s < 60) return `${s} s`;
    const minutes = Math.floor(s / 60);
    if (minutes < 60) return `${minutes} min`;
    return `${Math.floor(minutes / 60)} h ${pad(minutes % 60)} min`;
  }

  function percent(ratio) {
    if (ratio === null || ratio === undefined || !Number.isFinite(ratio)) return '–';
    return `${Math.round(ratio * 100)}%`;
  }

  function size(bytes) {
    if (bytes < 1000) return `${bytes} B`;
    const units = ['KB', 'MB', 'GB', 'TB'];
    let value = bytes / 1000;
    let unit = 0;
    while (Math.round(value) >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
  }

  function count(n) {
    return Number(n).toLocaleString('en-US');
  }

  // Minutes since local midnight as written in the timestamp itself.
  function minuteOfDay(timestamp) {
    const m = /T(\d{2}):(\d{2})/.exec(timestamp);
    return m ? Number(m[1]) * 60 + Number(m[2]) : null;
  }

  function clock(minute) {
    return `${pad(Math.floor(minute / 60) % 24)}:${pad(minute % 60)}`;
  }

  // Whole hours that cover every bucket, widened on both sides to at least
  // `minSpan` hours within the day.
  function hourWindow(minutes, minSpan = 6) {
    if (minutes.length === 0) return { from: 0, to: 24 };
    let from = Math.floor(Math.min(...minutes) / 60);
    let to = Math.min(24, Math.ceil((Math.max(...minutes) + 5) / 60));
    while (to - from < minSpan && (to < 24 || from > 0)) {
      if (to < 24) to += 1;
      if (to - from < minSpan && from > 0) from -= 1;
    }
    return { from, to };
  }

  const api = {
    localDay, shiftDay, duration, percent, size, count, minuteOfDay, clock, hourWindow,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.MirtFormat = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
