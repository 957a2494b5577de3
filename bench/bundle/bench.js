'use strict';
// Loaded first by the benchmark bundle's page: reports the parsed document to the server, and
// carries out the benchmark's commands, which arrive as server-sent events.
(function () {
  const report = (text) =>
    fetch('/bench/report', { method: 'POST', body: text, keepalive: true }).catch(() => {});

  document.addEventListener('DOMContentLoaded', () => report('loaded'));

  const commands = {
    // Recording switched on through the shell's bridge, as the page's own switch does.
    async record() {
      const b = window.__MIRT__;
      if (!b || typeof b.invoke !== 'function') return 'recording unavailable';
      const on = await b.invoke('set_tracking_status', { enabled: true });
      return on === true ? 'recording on' : 'recording refused';
    },
  };

  new EventSource('/bench/events').onmessage = async (event) => {
    const command = commands[event.data];
    if (!command) return report(`unknown command ${event.data}`);
    try {
      report(await command());
    } catch (err) {
      report(`${event.data} failed: ${err && err.message ? err.message : err}`);
    }
  };
})();
