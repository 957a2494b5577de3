// The shipped icon files: the formats the shell, the tray and the bundlers read.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { repoRoot } from './support/harness.mjs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Width, height, bit depth, colour type and interlace method from the IHDR chunk.
function pngHeader(bytes) {
  assert.deepEqual(bytes.subarray(0, 8), PNG_SIGNATURE);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
    interlace: bytes[28],
  };
}

const read = (file) => readFile(path.join(repoRoot, file));

it('PNG icons are 8-bit RGBA, non-interlaced, at their named sizes', async () => {
  const cases = [
    ['launcher/icon.png', 256],
    ['icons/32x32.png', 32],
    ['icons/128x128.png', 128],
    ['icons/128x128@2x.png', 256],
  ];
  for (const [file, size] of cases) {
    assert.deepEqual(pngHeader(await read(file)),
      { width: size, height: size, bitDepth: 8, colourType: 6, interlace: 0 }, file);
  }
});

it('icon.ico holds the usual sizes up to 256 px', async () => {
  const bytes = await read('icons/icon.ico');
  assert.equal(bytes.readUInt16LE(0), 0);
  assert.equal(bytes.readUInt16LE(2), 1); // icon, not cursor
  const count = bytes.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const entry = 6 + 16 * i;
    const size = bytes[entry] || 256; // 0 stands for 256
    const length = bytes.readUInt32LE(entry + 8);
    const offset = bytes.readUInt32LE(entry + 12);
    assert.ok(offset + length <= bytes.length, `entry ${i} lies outside the file`);
    sizes.push(size);
  }
  for (const size of [16, 32, 48, 256]) assert.ok(sizes.includes(size), `no ${size} px image in ${sizes}`);
});

it('icon.icns is a well-formed icon family with 32 to 512 px images', async () => {
  const bytes = await read('icons/icon.icns');
  assert.equal(bytes.toString('latin1', 0, 4), 'icns');
  assert.equal(bytes.readUInt32BE(4), bytes.length);
  const types = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at + 4);
    assert.ok(length >= 8 && at + length <= bytes.length, `element at ${at} is malformed`);
    types.push(bytes.toString('latin1', at, at + 4));
    at += length;
  }
  // il32: 32 px, it32: 128 px, ic08: 256 px, ic09: 512 px.
  for (const type of ['il32', 'it32', 'ic08', 'ic09']) assert.ok(types.includes(type), `no ${type} in ${types}`);
});
