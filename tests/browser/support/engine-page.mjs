// Opens the sample engine's page, served by the real engine, in Debian's Chromium with a
// stand-in for the shell's bridge that answers from a table and logs every call.
import { createRequire } from 'node:module';
import path from 'node:path';
import { repoRoot, viewport } from './harness.mjs';

const require = createRequire(import.meta.url);
export const engine = require(path.join(repoRoot, 'engine', 'test', 'helpers.js'));

// The shell's answers while nothing else is asked for; a test changes them through `answer`.
export const SHELL_ANSWERS = {
  get_tracking_status: true,
  get_launch_at_login: false,
  get_permission_status: { accessibility: true, screenRecording: false },
  get_session_capabilities: { session: 'x11', frontWindow: true, idle: true, inputCounts: true, reason: null },
  pending_update: null,
  get_tracking_state: { enabled: true, paused: false, pausedUntil: null },
  get_idle_threshold: 120,
  get_privacy_rules: {
    path: '/home/me/.config/mirt/privacy.json',
    rules: [],
    defaults: [
      { name: 'private-browsing', description: 'Private and incognito browser windows', action: 'blank', enabled: true },
      { name: 'password-managers', description: 'KeePassXC, Bitwarden, 1Password and others', action: 'blank', enabled: true },
    ],
    problems: [],
  },
  get_recent_records: { records: [], firedToday: [] },
};

// Runs in the page before its scripts, like the shell's bridge script. `{reject: text}` as an
// answer makes the call fail with that text, as the shell's refusals do.
function installShellStub(answers) {
  const log = [];
  const listeners = new Map();
  window.__stub = {
    log,
    answers,
    emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) handler(payload);
    },
  };
  window.__MIRT__ = {
    invoke(command, args) {
      log.push({ command, args });
      if (!Object.hasOwn(window.__stub.answers, command)) {
        return Promise.reject(`command ${command} is not supported by this shell`);
      }
      const answer = window.__stub.answers[command];
      return answer && answer.reject ? Promise.reject(answer.reject) : Promise.resolve(structuredClone(answer));
    },
    event: {
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return () => {};
      },
    },
  };
}

// A local RFC 3339 timestamp with its offset, as the shell writes them.
export function localStamp(date) {
  const pad = (n) => String(Math.abs(n)).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:`
    + `${pad(date.getMinutes())}:${pad(date.getSeconds())}${offset < 0 ? '-' : '+'}${pad(Math.trunc(offset / 60))}:${pad(offset % 60)}`;
}

// Starts a real engine for test `t` (stopped by process id when it ends), stores `records`
// through its ingest endpoint and opens its page; `shell: false` leaves the bridge out.
export async function openEnginePage(browser, t, { records = [], shell = {}, colorScheme = 'light' } = {}) {
  const home = engine.tempHome(t);
  const server = await engine.startEngine(t, { home });
  t.after(() => server.stop());
  for (const record of records) {
    const res = await engine.postJson(server.port, record);
    if (res.status >= 300) throw new Error(`ingest answered ${res.status}: ${res.text}`);
  }
  const context = await browser.newContext({ colorScheme, viewport, acceptDownloads: true });
  t.after(() => context.close());
  context.setDefaultTimeout(10000);
  const origin = `http://127.0.0.1:${server.port}`;
  await context.addCookies([{
    name: 'mirt_engine_token', value: engine.TOKEN, url: origin, httpOnly: true, sameSite: 'Strict',
  }]);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  if (shell) await page.addInitScript(installShellStub, { ...SHELL_ANSWERS, ...shell });
  await page.goto(`${origin}/`);
  return {
    page,
    server,
    home,
    pageErrors,
    log: () => page.evaluate(() => window.__stub.log),
    calls: async (command) => (await page.evaluate(() => window.__stub.log)).filter((c) => c.command === command),
    answer: (command, value) => page.evaluate(([c, v]) => { window.__stub.answers[c] = v; }, [command, value]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]),
  };
}
