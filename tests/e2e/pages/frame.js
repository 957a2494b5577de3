'use strict';
// A frame of another origin: it gets no bridge, but can reach the message handler. Each attempt
// to call a command through it must be refused.
(async () => {
  const outcome = async (message) => {
    try {
      const r = await window.webkit.messageHandlers.mirt.postMessage(message);
      return { resolved: r };
    } catch (e) {
      return { rejected: String(e && e.message !== undefined ? e.message : e) };
    }
  };
  const cmd = 'test:forged';
  const result = {
    hasBridge: typeof window.__MIRT__ !== 'undefined',
    hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirt),
  };
  if (result.hasHandler) {
    result.noToken = await outcome({ cmd, args: {} });
    result.wrongToken = await outcome({ token: '0'.repeat(64), origin: location.origin, cmd, args: {} });
  }
  parent.postMessage(result, '*');
})();
