'use strict';
// The benchmark bundle's entry: the sample engine unchanged (engine-server.js), with a few
// routes under /bench/ in front of it. The page reports when its document is parsed, and
// carries out what the benchmark asks of it through the shell's bridge (switching recording
// on), as a user would. Reports go one line each to the file named by MIRT_BENCH_REPORT, a FIFO
// the benchmark reads and stamps with its own clock.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const REPORT = process.env.MIRT_BENCH_REPORT;
// The peers' browsers have no shell to hand them the engine's cookie: for them alone
// (MIRT_BENCH_PEER=1), /bench/enter sets it as the shell would and opens the page. Read here,
// before the engine takes the token out of the environment.
const PEER_TOKEN = process.env.MIRT_BENCH_PEER === '1' ? process.env.MIRT_ENGINE_TOKEN : undefined;
const PAGE_SCRIPT = fs.readFileSync(path.join(__dirname, 'bench.js'));
const BODY_LIMIT = 1024;
const streams = new Set();

function report(line) {
  if (REPORT) fs.appendFileSync(REPORT, `${line.replace(/[\r\n]+/g, ' ').slice(0, 200)}\n`);
}

function readText(req, done) {
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => {
    if (text.length < BODY_LIMIT) text += chunk;
  });
  req.on('end', () => done(text.slice(0, BODY_LIMIT)));
}

function script(res, body) {
  res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(body);
}

function openStream(req, res) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  res.write(': open\n\n');
  streams.add(res);
  req.on('close', () => streams.delete(res));
}

// Answers the /bench/ routes; false for everything else, which the engine serves.
function benchRoute(req, res) {
  const route = `${req.method} ${req.url.split('?')[0]}`;
  if (!route.includes(' /bench/')) return false;
  if (route === 'GET /bench/page.js') {
    script(res, PAGE_SCRIPT);
  } else if (route === 'GET /bench/up.js') {
    script(res, '');
  } else if (route === 'GET /bench/enter' && PEER_TOKEN) {
    res.writeHead(302, {
      'Set-Cookie': `mirt_engine_token=${PEER_TOKEN}; Path=/; HttpOnly; SameSite=Strict`,
      Location: '/',
      'Cache-Control': 'no-store',
    });
    res.end();
  } else if (route === 'GET /bench/events') {
    openStream(req, res);
  } else if (route === 'POST /bench/report') {
    readText(req, (text) => {
      report(text);
      res.writeHead(204).end();
    });
  } else if (route === 'POST /bench/command') {
    readText(req, (text) => {
      for (const stream of streams) stream.write(`data: ${text.replace(/\s+/g, ' ')}\n\n`);
      res.writeHead(streams.size ? 204 : 409).end();
    });
  } else {
    res.writeHead(404).end();
  }
  return true;
}

const createServer = http.createServer;
http.createServer = (...args) => {
  const handler = args.pop();
  return createServer(...args, (req, res) => {
    if (!benchRoute(req, res)) handler(req, res);
  });
};

require('./engine-server.js');
