'use strict';
// Loads frame.html from another origin (localhost instead of 127.0.0.1) and passes on what the
// frame could do with the message handler.
window.addEventListener('message', (e) => {
  window.__MIRT__.invoke('test:report', { frameOrigin: e.origin, frame: e.data });
});
const frame = document.getElementById('frame');
frame.src = `http://localhost:${location.port}/frame.html`;
