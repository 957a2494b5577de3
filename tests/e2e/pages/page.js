'use strict';
// Reports clicks on the target button to the test, so it can tell whether a click reached the
// page.
document.getElementById('target').addEventListener('mousedown', () => {
  window.__MIRT__.invoke('test:report', { clicked: true });
});
