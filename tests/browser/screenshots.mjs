// Saves screenshots of the launcher in its main states for a visual check:
//   node screenshots.mjs [output directory, default /tmp/mirt-launcher-shots]
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startServer, launchBrowser, openLauncher, status } from './support/harness.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/mirt-launcher-shots');

const states = {
  error: status(9, {
    phase: 'error',
    message: "Mirt couldn't start",
    detail: 'engine server did not answer on http://127.0.0.1:47340/api/health within 30 s\n'
      + 'last error: connection refused',
  }),
  downloading: status(4, {
    phase: 'downloading',
    message: 'Downloading Mirt engine\u2026 12 / 80 MB',
    progress: 0.15,
  }),
  starting: status(1, { message: 'Starting Mirt\u2026' }),
};

await mkdir(outDir, { recursive: true });
const server = await startServer();
const browser = await launchBrowser();
try {
  for (const colorScheme of ['light', 'dark']) {
    for (const [name, payload] of Object.entries(states)) {
      const launcher = await openLauncher(browser, server, { colorScheme });
      try {
        await launcher.answerStatus(payload);
        await launcher.page.waitForFunction(() => document.querySelector('img').complete);
        // Let the bar's width transition finish.
        await launcher.page.waitForTimeout(200);
        const file = path.join(outDir, `${name}-${colorScheme}.png`);
        await launcher.page.screenshot({ path: file, animations: 'disabled' });
        console.log(file);
      } finally {
        await launcher.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
