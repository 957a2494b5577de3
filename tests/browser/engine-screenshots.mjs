// Saves screenshots of the sample engine's Privacy tab (real engine, stand-in bridge) for a
// visual check:   node engine-screenshots.mjs [output directory, default /tmp/mirt-engine-shots]
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser } from './support/harness.mjs';
import { openEnginePage, engine, localStamp } from './support/engine-page.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/mirt-engine-shots');
const ago = (minutes) => localStamp(new Date(Date.now() - minutes * 60000));
const sent = (minutes, body) => ({ sentAt: ago(minutes), body });

const records = [
  { window: engine.windowSample({ timestamp: ago(3), app: 'Terminal', windowTitle: 'make test' }) },
  { window: engine.windowSample({ timestamp: ago(2), app: 'KeePassXC', windowTitle: '', redacted: 'password-managers' }) },
  { window: engine.windowSample({ timestamp: ago(24 * 60 * 2), app: 'Firefox', windowTitle: 'Release notes' }) },
];
const shell = {
  get_tracking_state: { enabled: true, paused: true, pausedUntil: localStamp(new Date(Date.now() + 45 * 60000)) },
  get_recent_records: {
    records: [
      sent(3, { window: records[0].window }),
      sent(2, { window: records[1].window }),
      sent(1, { bucket: engine.bucket({ bucketStart: ago(5) }) }),
    ],
    firedToday: [{ rule: 'password-managers', action: 'blank', count: 4, lastAt: ago(2) }],
  },
};

// The page's helpers want a test's `after`; here the cleanups run at the end.
const cleanups = [];
const run = { after: (fn) => cleanups.push(fn) };

await mkdir(outDir, { recursive: true });
const browser = await launchBrowser();
try {
  for (const colorScheme of ['light', 'dark']) {
    const { page } = await openEnginePage(browser, run, { records, shell, colorScheme });
    await page.click('.view-tab[data-view="privacy"]');
    await page.locator('#recent-records tr').nth(2).waitFor();
    await page.locator('#storage-summary', { hasText: 'day' }).waitFor();
    const file = path.join(outDir, `privacy-${colorScheme}.png`);
    await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
    console.log(file);
  }
} finally {
  for (const fn of cleanups.reverse()) await fn();
  await browser.close();
}
