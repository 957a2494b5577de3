'use strict';
// The five-minute bucket chart: activity rate as bars, automation score as a line.
// Built with DOM calls only, so no text from the data is ever parsed as markup.
(function (root) {
  const F = root.MirtFormat;
  const NS = 'http://www.w3.org/2000/svg';
  const W = 720;
  const H = 220;
  const M = { left: 40, right: 20, top: 10, bottom: 26 };
  const PLOT_W = W - M.left - M.right;
  const PLOT_H = H - M.top - M.bottom;

  function el(name, attrs, parent) {
    const node = document.createElementNS(NS, name);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    if (parent) parent.appendChild(node);
    return node;
  }

  function text(parent, attrs, content) {
    el('text', attrs, parent).textContent = content;
  }

  function axes(svg, win, x, y) {
    const grid = el('g', { class: 'grid' }, svg);
    for (const v of [0, 0.25, 0.5, 0.75, 1]) {
      el('line', { x1: M.left, x2: W - M.right, y1: y(v), y2: y(v) }, grid);
      if (v % 0.5 === 0) {
        text(grid, { x: M.left - 6, y: y(v) + 4, 'text-anchor': 'end' }, F.percent(v));
      }
    }
    const span = win.to - win.from;
    const step = span <= 8 ? 1 : span <= 16 ? 2 : 3;
    for (let h = win.from; h <= win.to; h += step) {
      el('line', { class: 'tick', x1: x(h * 60), x2: x(h * 60), y1: y(0), y2: y(0) + 4 }, grid);
      text(grid, { x: x(h * 60), y: H - 8, 'text-anchor': 'middle' }, F.clock(h * 60));
    }
  }

  function bars(svg, points, x, y, slot) {
    const g = el('g', { class: 'bars' }, svg);
    for (const p of points) {
      const rate = Math.min(1, Math.max(0, p.bucket.activityRate));
      const h = Math.max(1, y(0) - y(rate));
      const rect = el('rect', {
        class: 'bar', x: x(p.minute) + 0.5, y: y(0) - h, width: Math.max(1, slot - 1), height: h, rx: 1,
      }, g);
      const b = p.bucket;
      el('title', {}, rect).textContent = `${F.clock(p.minute)}–${F.clock(p.minute + 5)}\n`
        + `Activity rate ${F.percent(b.activityRate)}\nAutomation score ${F.percent(b.botRiskScore)}\n`
        + `Active ${F.duration(b.activeSeconds)} of ${F.duration(b.trackedSeconds)}`;
    }
  }

  function riskLine(svg, points, x, y, slot) {
    const g = el('g', { class: 'risk' }, svg);
    let d = '';
    let last = null;
    for (const p of points) {
      const px = (x(p.minute) + slot / 2).toFixed(1);
      const py = y(Math.min(1, Math.max(0, p.bucket.botRiskScore))).toFixed(1);
      // A gap in recording breaks the line instead of bridging it.
      const joined = last !== null && p.minute > last && p.minute - last <= 5;
      d += `${joined ? 'L' : 'M'}${px},${py}`;
      last = p.minute;
      el('circle', { cx: px, cy: py, r: 2 }, g);
    }
    el('path', { d }, g);
  }

  // Replaces the contents of `container` with a chart of `buckets`; returns false when empty.
  function render(container, buckets) {
    container.replaceChildren();
    const points = buckets
      .map((bucket) => ({ bucket, minute: F.minuteOfDay(bucket.bucketStart) }))
      .filter((p) => p.minute !== null);
    if (points.length === 0) return false;
    const win = F.hourWindow(points.map((p) => p.minute));
    const perMinute = PLOT_W / ((win.to - win.from) * 60);
    const x = (minute) => M.left + (minute - win.from * 60) * perMinute;
    const y = (v) => M.top + (1 - v) * PLOT_H;
    const svg = el('svg', {
      viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': 'Activity rate and automation score per five minutes',
    });
    axes(svg, win, x, y);
    bars(svg, points, x, y, 5 * perMinute);
    riskLine(svg, points, x, y, 5 * perMinute);
    container.appendChild(svg);
    return true;
  }

  root.MirtChart = { render };
})(globalThis);
