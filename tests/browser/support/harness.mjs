// Serves launcher/ over loopback HTTP and opens it in Debian's Chromium with a scriptable
// stand-in for the shell's native bridge.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

// playwright-core lives in the build tree (scripts/install-deps puts it in build/npm), not
// beside these files: require() finds it through NODE_PATH, which imports do not read.
const { chromium } = createRequire(import.meta.url)('playwright-core');

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
export const launcherDir = path.join(repoRoot, 'launcher');

// The window's inner size.
export const viewport = { width: 1280, height: 840 };

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Only the page's two assets exist.
const ASSETS = new Map([
  ['/index.html', { file: 'index.html', type: 'text/html; charset=utf-8' }],
  ['/icon.png', { file: 'icon.png', type: 'image/png' }],
]);

export async function startServer() {
  const server = createServer(async (req, res) => {
    const pathname = new URL(req.url, 'http://localhost').pathname;
    const asset = ASSETS.get(pathname === '/' ? '/index.html' : pathname);
    if (!asset) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(path.join(launcherDir, asset.file));
      res.writeHead(200, { 'content-type': asset.type, 'cache-control': 'no-store' }).end(body);
    } catch (err) {
      res.writeHead(500).end(String(err));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

export function launchBrowser() {
  // Playwright gives the browser a fresh temporary profile and removes it on close.
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// Runs in the page before its own scripts, like the shell's bridge script.
// `launcher_status` answers stay pending until the test settles them, so the test
// decides whether the answer or an event arrives first.
function installStubBridge({ bridge, retryRejects }) {
  const log = [];
  const listeners = new Map();
  const pendingStatus = [];
  window.__stub = {
    log,
    pendingStatusCount: () => pendingStatus.length,
    emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) handler(payload);
    },
    answerStatus(index, status) {
      pendingStatus[index].resolve(status);
    },
    failStatus(index, text) {
      pendingStatus[index].reject(text);
    },
  };
  if (!bridge) return;
  window.__MIRT__ = {
    invoke(command, args) {
      log.push({ invoke: command, args });
      if (command === 'launcher_status') {
        return new Promise((resolve, reject) => pendingStatus.push({ resolve, reject }));
      }
      if (command === 'launcher_retry') {
        return retryRejects ? Promise.reject('command launcher_retry not allowed') : Promise.resolve(null);
      }
      return Promise.reject(`unknown command ${command}`);
    },
    event: {
      listen(name, handler) {
        log.push({ listen: name });
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return () => {
          const list = listeners.get(name);
          list.splice(list.indexOf(handler), 1);
        };
      },
    },
  };
}

// Opens the launcher in a context of its own; `colorScheme` is "light" or "dark".
// Resolves once the page has asked for the launcher status (when a bridge exists).
export async function openLauncher(browser, server, { colorScheme = 'light', bridge = true, retryRejects = false } = {}) {
  const context = await browser.newContext({ colorScheme, viewport });
  // Failures should surface quickly rather than after the 30 s default, with room for a busy machine.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const pageErrors = [];
  const consoleErrors = [];
  const requests = [];
  page.on('request', (req) => requests.push(new URL(req.url()).pathname));
  page.on('pageerror', (err) => pageErrors.push(err));
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  await page.addInitScript(installStubBridge, { bridge, retryRejects });
  await page.goto(server.url);
  if (bridge) await page.waitForFunction(() => window.__stub.pendingStatusCount() > 0);
  return {
    page,
    context,
    pageErrors,
    consoleErrors,
    requests,
    emit: (payload) => page.evaluate((p) => window.__stub.emit('launcher://status', p), payload),
    // The page renders an answer in a promise continuation: let it run before returning.
    answerStatus: (status, index = 0) => page.evaluate(async ([i, s]) => {
      window.__stub.answerStatus(i, s);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }, [index, status]),
    failStatus: (text, index = 0) => page.evaluate(async ([i, t]) => {
      window.__stub.failStatus(i, t);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }, [index, text]),
    log: () => page.evaluate(() => window.__stub.log),
    close: () => context.close(),
  };
}

// A launcher status as the shell publishes it; `fields` override the defaults.
export function status(seq, fields = {}) {
  return { seq, phase: 'starting', message: 'Starting Mirt…', progress: null, detail: null, ...fields };
}

// What the page currently shows, read from the DOM and computed styles.
export function readView(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const css = (id) => getComputedStyle($(id));
    return {
      message: $('message').textContent,
      trackDisplay: css('track').display,
      errorDisplay: css('error').display,
      detail: $('detail').textContent,
      retryDisabled: $('retry').disabled,
      barInlineWidth: $('bar').style.width,
      barAnimation: css('bar').animationName,
    };
  });
}
