'use strict';
// Mirt sample engine: health, activity ingest and the activity pages.
// Started by the shell with HOSTNAME, PORT, MIRT_HOME and MIRT_BUNDLE_VERSION;
// everything it reads from disk is found relative to this file.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { createHandler } = require('./lib/app');
const { ActivityStore } = require('./lib/store');

function fail(text) {
  console.error(`mirt engine: ${text}`);
  process.exit(1);
}

function parsePort(text) {
  if (!/^\d{1,5}$/.test(text) || Number(text) > 65535) fail(`invalid PORT ${JSON.stringify(text)}`);
  return Number(text);
}

function dataHome() {
  if (process.env.MIRT_HOME) return process.env.MIRT_HOME;
  const base = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  const fallback = path.join(base, 'mirt-engine-dev');
  console.error(`mirt engine: MIRT_HOME is not set, keeping activity in ${fallback}`);
  return fallback;
}

// The shell's per-run secret; read once and kept out of the environment from then on.
function engineToken() {
  const token = process.env.MIRT_ENGINE_TOKEN;
  delete process.env.MIRT_ENGINE_TOKEN;
  if (!token) console.error('mirt engine: MIRT_ENGINE_TOKEN is not set; the API answers only /api/health');
  return token || null;
}

// Old days (by the user's retention) and temporary files a crash left go at start and hourly.
const PRUNE_INTERVAL_MS = 60 * 60 * 1000;

function prune(store) {
  try {
    store.prune();
  } catch (err) {
    console.error(`mirt engine: pruning the activity failed: ${err.message}`);
  }
}

function main() {
  const host = process.env.HOSTNAME || '127.0.0.1';
  const port = parsePort(process.env.PORT || '47340');
  const engineHome = path.join(dataHome(), 'engine');
  const store = new ActivityStore(path.join(engineHome, 'activity'), {
    settingsFile: path.join(engineHome, 'settings.json'),
  });
  prune(store);
  setInterval(() => prune(store), PRUNE_INTERVAL_MS).unref();
  const server = http.createServer(createHandler({
    store,
    publicDir: fs.realpathSync(path.join(__dirname, 'public')),
    bundleVersion: process.env.MIRT_BUNDLE_VERSION ?? null,
    hostname: host,
    token: engineToken(),
  }));

  server.on('error', (err) => fail(`cannot listen on ${host}:${port}: ${err.message}`));
  server.listen(port, host, () => {
    const shown = host.includes(':') ? `[${host}]` : host;
    console.log(`listening on http://${shown}:${server.address().port}`);
  });

  // Records are fsync'd before they are acknowledged, so stopping needs no flush.
  const stop = () => {
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
