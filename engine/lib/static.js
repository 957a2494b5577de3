'use strict';
// Serves the engine's pages from one directory. Paths are decoded, resolved and
// checked to stay inside it (symbolic links included) before anything is opened.

const fs = require('node:fs');
const path = require('node:path');
const { sendError } = require('./http-util');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
};

// The pages use no inline script or style; window titles from other
// applications are shown in them, so nothing else may run.
const PAGE_POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

function isInside(root, candidate) {
  return candidate === root || candidate.startsWith(root + path.sep);
}

// Maps a URL path to a file under root, or returns {status, message}.
async function resolvePublicFile(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return { status: 400, message: 'malformed path' };
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return { status: 400, message: 'malformed path' };
  const resolved = path.join(root, decoded);
  if (!isInside(root, resolved)) {
    return { status: 403, message: 'path outside the public directory' };
  }
  // Dot files (editor and OS leftovers) are never part of the pages.
  if (path.relative(root, resolved).split(path.sep).some((part) => part.startsWith('.'))) {
    return { status: 404, message: 'not found' };
  }
  let file = resolved;
  try {
    let stat = await fs.promises.stat(file);
    if (stat.isDirectory()) {
      file = path.join(file, 'index.html');
      stat = await fs.promises.stat(file);
    }
    if (!stat.isFile()) return { status: 404, message: 'not found' };
    const real = await fs.promises.realpath(file);
    if (!isInside(root, real)) return { status: 403, message: 'path outside the public directory' };
    return { file: real, size: stat.size };
  } catch {
    return { status: 404, message: 'not found' };
  }
}

async function serveStatic(req, res, root, urlPath) {
  const found = await resolvePublicFile(root, urlPath);
  if (found.status) {
    sendError(res, found.status, found.message);
    return;
  }
  const type = TYPES[path.extname(found.file).toLowerCase()] ?? 'application/octet-stream';
  const headers = {
    'Content-Type': type,
    'Content-Length': found.size,
    'Cache-Control': 'no-cache',
    'X-Content-Type-Options': 'nosniff',
  };
  if (type.startsWith('text/html')) headers['Content-Security-Policy'] = PAGE_POLICY;
  res.writeHead(200, headers);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  const stream = fs.createReadStream(found.file);
  stream.on('error', () => res.destroy());
  stream.pipe(res);
}

module.exports = { serveStatic, resolvePublicFile };
