'use strict';
// Folds one day's records into what the page shows: time per application and totals.

// A sample marked idle was taken while the user was away: it counts as window time, not as
// active window time.
function appTimes(windows) {
  const byApp = new Map();
  let total = 0;
  let active = 0;
  for (const w of windows) {
    const entry = byApp.get(w.app) ?? { app: w.app, seconds: 0, activeSeconds: 0, samples: 0 };
    const activeSeconds = w.idle === true ? 0 : w.durationSeconds;
    entry.seconds += w.durationSeconds;
    entry.activeSeconds += activeSeconds;
    entry.samples += 1;
    byApp.set(w.app, entry);
    total += w.durationSeconds;
    active += activeSeconds;
  }
  const apps = [...byApp.values()].map((a) => ({ ...a, share: total > 0 ? a.seconds / total : 0 }));
  apps.sort((a, b) => b.seconds - a.seconds || (a.app < b.app ? -1 : a.app > b.app ? 1 : 0));
  return { apps, windowSeconds: total, activeWindowSeconds: active };
}

function bucketTotals(buckets) {
  const t = {
    trackedSeconds: 0,
    activeSeconds: 0,
    keyboardCount: 0,
    mouseCount: 0,
    mouseTotalDistance: 0,
    averageActivityRate: null,
    averageBotRiskScore: null,
    maxBotRiskScore: null,
  };
  let rateSum = 0;
  let riskSum = 0;
  for (const b of buckets) {
    t.trackedSeconds += b.trackedSeconds;
    t.activeSeconds += b.activeSeconds;
    t.keyboardCount += b.keyboardCount;
    t.mouseCount += b.mouseCount;
    t.mouseTotalDistance += b.mouseTotalDistance;
    rateSum += b.activityRate * b.trackedSeconds;
    riskSum += b.botRiskScore * b.trackedSeconds;
    if (b.trackedSeconds > 0) t.maxBotRiskScore = Math.max(t.maxBotRiskScore ?? 0, b.botRiskScore);
  }
  // Weighted by tracked time, so a bucket that barely ran does not skew the day.
  if (t.trackedSeconds > 0) {
    t.averageActivityRate = rateSum / t.trackedSeconds;
    t.averageBotRiskScore = riskSum / t.trackedSeconds;
  }
  return t;
}

function summarizeDay(day, { windows, buckets }) {
  const { apps, windowSeconds, activeWindowSeconds } = appTimes(windows);
  return {
    day,
    apps,
    totals: {
      windowSeconds, activeWindowSeconds, windowSamples: windows.length, buckets: buckets.length, ...bucketTotals(buckets),
    },
    windows,
    buckets,
  };
}

module.exports = { summarizeDay };
