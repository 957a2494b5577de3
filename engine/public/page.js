'use strict';
// What the page's scripts share: element look-up, the shell's bridge, errors for the user and
// the engine's JSON API.
(function (root) {
  const $ = (id) => document.getElementById(id);

  function bridge() {
    const b = root.__MIRT__;
    return b && typeof b.invoke === 'function' ? b : null;
  }

  // IPC calls reject with a text; anything else is turned into one.
  function reason(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function showError(node, text) {
    node.textContent = text || '';
    node.hidden = !text;
  }

  // The `data` of an API answer; an error answer throws its text.
  async function api(path, options = {}) {
    const res = await fetch(path, { cache: 'no-store', ...options });
    const body = await res.json();
    if (!res.ok) throw new Error(body.error || `HTTP ${res.status}`);
    return body.data;
  }

  function listen(b, name, handler) {
    if (b.event && typeof b.event.listen === 'function') b.event.listen(name, handler);
  }

  root.MirtPage = { $, bridge, reason, showError, api, listen };
})(window);
