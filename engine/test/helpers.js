'use strict';
// Starts the real engine with the shell's wrapper and environment (from a
// foreign working directory) and talks to it over HTTP.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ENGINE_DIR = path.resolve(__dirname, '..');
const SERVER = path.join(ENGINE_DIR, 'server.js');
// The engine token the tests' engines are started with; requests carry it unless told not to.
const TOKEN = 'c0ffee'.repeat(10) + 'c0ffee0f';
const WRAPPER = "process.stdin.on('end',()=>process.exit(0));process.stdin.on('error',()=>process.exit(0));process.stdin.resume();require(process.argv[1]);";

function tempHome(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirt-engine-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function waitForExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

// Resolves once the server prints its address; the test's `after` hook kills it by pid.
async function startEngine(t, { home, env = {} }) {
  const child = spawn(process.execPath, ['--eval', WRAPPER, SERVER], {
    cwd: home, // anywhere but the engine's own directory
    env: {
      PATH: process.env.PATH,
      HOSTNAME: '127.0.0.1',
      PORT: '0',
      NODE_ENV: 'production',
      MIRT_HOME: home,
      MIRT_BUNDLE_VERSION: '0.1.0',
      MIRT_ENGINE_TOKEN: TOKEN,
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`engine exited with ${code}: ${stderr}`)));
  });
  return {
    port,
    child,
    stderr: () => stderr,
    async stop() {
      process.kill(child.pid, 'SIGTERM');
      return waitForExit(child);
    },
  };
}

// Sends one request with the path exactly as given (no normalisation), with the engine token
// as a bearer token unless `token` says otherwise (null: none).
function request(port, { method = 'GET', path: p = '/', headers = {}, body, token = TOKEN } = {}) {
  const sent = token ? { Authorization: `Bearer ${token}`, ...headers } : headers;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers: sent, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

function postJson(port, value, options = {}) {
  const body = typeof value === 'string' ? value : JSON.stringify(value);
  return request(port, {
    method: 'POST',
    path: '/api/ingest',
    headers: { 'Content-Type': 'application/json' },
    body,
    ...options,
  });
}

function windowSample(overrides = {}) {
  return {
    timestamp: '2025-03-04T09:16:12.532118+01:00',
    app: 'TextEdit',
    windowTitle: 'Untitled',
    windowId: 4711,
    durationSeconds: 15,
    ...overrides,
  };
}

function bucket(overrides = {}) {
  return {
    bucketStart: '2025-03-04T09:15:00+01:00',
    trackedSeconds: 60,
    activeSeconds: 60,
    keyboardCount: 12,
    mouseCount: 40,
    mouseTotalDistance: 5120.0,
    activityRate: 0.6213333333333333,
    botRiskScore: 0.0,
    ...overrides,
  };
}

module.exports = {
  ENGINE_DIR, TOKEN, tempHome, startEngine, request, postJson, windowSample, bucket,
};
