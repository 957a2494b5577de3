import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openLauncher, status, readView, viewport } from './support/harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens a launcher for one test and closes its context when the test ends.
async function open(t, options) {
  const launcher = await openLauncher(browser, server, options);
  t.after(() => launcher.close());
  return launcher;
}

const FAILED = "Mirt couldn't start";

const INITIAL_VIEW = {
  message: 'Starting\u2026',
  trackDisplay: 'block',
  errorDisplay: 'none',
  detail: '',
  retryDisabled: false,
  barInlineWidth: '',
  barAnimation: 'slide',
};

describe('document', () => {
  it('is one self-contained page with the icon, heading and drag strip', async (t) => {
    const { page, pageErrors, requests } = await open(t);
    await page.waitForFunction(() => document.querySelector('img').complete);

    const doc = await page.evaluate(() => {
      const strip = document.querySelector('[data-mirt-drag-region]');
      const stripBox = strip.getBoundingClientRect();
      const stripCss = getComputedStyle(strip);
      const img = document.querySelector('img');
      return {
        title: document.title,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name=viewport]').content,
        colorScheme: getComputedStyle(document.documentElement).colorScheme,
        heading: [...document.querySelectorAll('h1')].map((h) => h.textContent),
        strip: {
          count: document.querySelectorAll('[data-mirt-drag-region]').length,
          empty: strip.childNodes.length === 0,
          position: stripCss.position,
          top: stripBox.top,
          left: stripBox.left,
          width: stripBox.width,
          height: stripBox.height,
        },
        icon: {
          alt: img.getAttribute('alt'),
          natural: [img.naturalWidth, img.naturalHeight],
          shown: [img.getBoundingClientRect().width, img.getBoundingClientRect().height],
          radius: getComputedStyle(img).borderRadius,
        },
        retryLabel: document.getElementById('retry').textContent,
        columnWidth: document.querySelector('main').getBoundingClientRect().width,
      };
    });

    assert.deepEqual(doc, {
      title: 'Mirt',
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      colorScheme: 'light dark',
      heading: ['Mirt'],
      strip: { count: 1, empty: true, position: 'fixed', top: 0, left: 0, width: viewport.width, height: 40 },
      icon: { alt: '', natural: [256, 256], shown: [72, 72], radius: '16px' },
      retryLabel: 'Retry',
      columnWidth: 420,
    });
    // Nothing but the page and its icon is fetched: no scripts, styles or fonts.
    assert.deepEqual(requests, ['/index.html', '/icon.png']);
    assert.deepEqual(pageErrors, []);
  });

  it('subscribes to status events before asking for the status once, then renders the answer', async (t) => {
    const launcher = await open(t);
    assert.deepEqual(await readView(launcher.page), INITIAL_VIEW);
    assert.deepEqual(await launcher.log(), [{ listen: 'launcher://status' }, { invoke: 'launcher_status', args: undefined }]);

    await launcher.answerStatus(status(2, { message: 'Starting Mirt 1.4.0\u2026' }));
    assert.equal((await readView(launcher.page)).message, 'Starting Mirt 1.4.0\u2026');
    assert.equal((await launcher.log()).filter((e) => e.invoke).length, 1);
  });

  it('keeps the initial text for the status before the first publication', async (t) => {
    const launcher = await open(t);
    await launcher.answerStatus({ seq: 0, phase: 'checking', message: '', progress: null, detail: null });
    assert.deepEqual(await readView(launcher.page), INITIAL_VIEW);
  });

  it('shows the initial state and logs when the native bridge is missing', async (t) => {
    const { page, pageErrors, consoleErrors } = await open(t, { bridge: false });
    assert.deepEqual(await readView(page), INITIAL_VIEW);
    assert.deepEqual(pageErrors, []);
    assert.equal(consoleErrors.length, 1);
  });

  it('keeps listening when launcher_status is refused', async (t) => {
    const launcher = await open(t);
    await launcher.failStatus('command launcher_status not allowed');
    assert.deepEqual(await readView(launcher.page), INITIAL_VIEW);
    assert.equal(launcher.pageErrors.length, 0);

    await launcher.emit(status(1, { phase: 'checking', message: 'Checking for updates\u2026' }));
    assert.equal((await readView(launcher.page)).message, 'Checking for updates\u2026');
  });
});

describe('status ordering', () => {
  const cases = [
    {
      name: 'an older answer after a newer event is dropped',
      steps: [['event', status(5, { message: 'Event 5' })], ['answer', status(3, { message: 'Answer 3' })]],
      shown: 'Event 5',
    },
    {
      name: 'an answer with the same seq as an event is dropped',
      steps: [['event', status(4, { message: 'Event 4' })], ['answer', status(4, { message: 'Answer 4' })]],
      shown: 'Event 4',
    },
    {
      name: 'a newer answer after an older event is rendered',
      steps: [['event', status(2, { message: 'Event 2' })], ['answer', status(3, { message: 'Answer 3' })]],
      shown: 'Answer 3',
    },
    {
      name: 'an older event after a newer answer is dropped',
      steps: [['answer', status(6, { message: 'Answer 6' })], ['event', status(5, { message: 'Event 5' })]],
      shown: 'Answer 6',
    },
    {
      name: 'a repeated event is dropped',
      steps: [['event', status(7, { message: 'First 7' })], ['event', status(7, { message: 'Second 7' })]],
      shown: 'First 7',
    },
    {
      name: 'a missing answer changes nothing',
      steps: [['event', status(1, { message: 'Event 1' })], ['answer', null]],
      shown: 'Event 1',
    },
  ];

  for (const { name, steps, shown } of cases) {
    it(name, async (t) => {
      const launcher = await open(t);
      for (const [kind, payload] of steps) {
        await (kind === 'event' ? launcher.emit(payload) : launcher.answerStatus(payload));
      }
      assert.equal((await readView(launcher.page)).message, shown);
    });
  }

  it('a dropped status does not touch the bar, the error section or Retry', async (t) => {
    const launcher = await open(t);
    await launcher.emit(status(3, { phase: 'downloading', message: 'Downloading', progress: 0.5 }));
    await launcher.answerStatus(status(2, { phase: 'error', message: 'Old', detail: 'old failure' }));
    const view = await readView(launcher.page);
    assert.equal(view.barInlineWidth, '50%');
    assert.equal(view.trackDisplay, 'block');
    assert.equal(view.errorDisplay, 'none');
    assert.equal(view.detail, '');
  });
});

// The bar's geometry and motion as computed by the browser.
function readBar(page) {
  return page.evaluate(() => {
    const bar = document.getElementById('bar');
    const css = getComputedStyle(bar);
    const slide = bar.getAnimations().find((a) => a.animationName === 'slide');
    return {
      indeterminate: document.getElementById('track').classList.contains('indeterminate'),
      inlineWidth: bar.style.width,
      width: Math.round(bar.getBoundingClientRect().width * 100) / 100,
      animation: [css.animationName, css.animationDuration, css.animationTimingFunction, css.animationIterationCount],
      keyframes: slide ? slide.effect.getKeyframes().map((k) => [k.offset, k.transform]) : null,
      transition: [css.transitionProperty, css.transitionDuration, css.transitionTimingFunction],
    };
  });
}

const SLIDING = {
  indeterminate: true,
  inlineWidth: '',
  width: 84, // 35 % of the 240 px track
  animation: ['slide', '1.1s', 'ease-in-out', 'infinite'],
  keyframes: [[0, 'translateX(-100%)'], [1, 'translateX(290%)']],
  transition: ['none', '0s', 'ease'],
};

describe('progress bar', () => {
  const determinate = [
    { progress: 0.456, percent: '46%', px: 110.4 },
    { progress: 1.0, percent: '100%', px: 240 },
    { progress: 0.005, percent: '1%', px: 2.4 },
    { progress: 0.004, percent: '0%', px: 0 },
    { progress: 0, percent: '0%', px: 0 },
  ];

  for (const { progress, percent, px } of determinate) {
    it(`fills ${percent} for progress ${progress}`, async (t) => {
      const launcher = await open(t);
      await launcher.emit(status(1, { phase: 'downloading', message: 'Downloading', progress }));
      await launcher.page.waitForFunction(
        (want) => Math.abs(document.getElementById('bar').getBoundingClientRect().width - want) < 0.05, px);
      const bar = await readBar(launcher.page);
      assert.equal(bar.indeterminate, false);
      assert.equal(bar.inlineWidth, percent);
      assert.deepEqual(bar.animation.slice(0, 1), ['none']);
      assert.deepEqual(bar.transition, ['width', '0.12s', 'linear']);
    });
  }

  for (const [name, fields] of [['null', { progress: null }], ['absent', { progress: undefined }]]) {
    it(`slides when progress is ${name}, also after a determinate status`, async (t) => {
      const launcher = await open(t);
      await launcher.emit(status(1, { phase: 'downloading', message: 'Downloading', progress: 0.3 }));
      const payload = { ...status(2, { phase: 'downloading', message: 'Downloading' }), ...fields };
      if (fields.progress === undefined) delete payload.progress;
      await launcher.emit(payload);
      assert.deepEqual(await readBar(launcher.page), SLIDING);
    });
  }

  it('slides from the start', async (t) => {
    const { page } = await open(t);
    assert.deepEqual(await readBar(page), SLIDING);
  });
});

describe('error section', () => {
  const cases = [
    {
      name: 'with detail and message',
      error: status(2, { phase: 'error', message: FAILED, detail: 'engine server did not answer' }),
      message: FAILED,
      detail: 'engine server did not answer',
    },
    {
      name: 'with null detail and an empty message',
      error: status(2, { phase: 'error', message: '', detail: null }),
      message: 'Starting Mirt 1.4.0\u2026',
      detail: '',
    },
    {
      name: 'with detail and message absent',
      error: { seq: 2, phase: 'error' },
      message: 'Starting Mirt 1.4.0\u2026',
      detail: '',
    },
  ];

  for (const { name, error, message, detail } of cases) {
    it(`${name}: hides the track, shows the detail and an enabled Retry, and goes away on the next status`, async (t) => {
      const launcher = await open(t);
      await launcher.answerStatus(status(1, { message: 'Starting Mirt 1.4.0\u2026', progress: 0.2 }));
      await launcher.emit(error);
      const shown = await readView(launcher.page);
      assert.deepEqual(
        { message: shown.message, track: shown.trackDisplay, error: shown.errorDisplay, detail: shown.detail, retryDisabled: shown.retryDisabled },
        { message, track: 'none', error: 'block', detail, retryDisabled: false });
      assert.ok(await launcher.page.isVisible('#retry'));

      await launcher.emit(status(3, { message: 'Starting Mirt\u2026' }));
      const after = await readView(launcher.page);
      assert.deepEqual(
        { message: after.message, track: after.trackDisplay, error: after.errorDisplay, detail: after.detail },
        { message: 'Starting Mirt\u2026', track: 'block', error: 'none', detail: '' });
    });
  }

  it('keeps a long detail inside its panel: long words wrap and many lines scroll', async (t) => {
    const launcher = await open(t);
    const longWord = 'x'.repeat(400);
    const lines = Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n');
    await launcher.emit(status(1, { phase: 'error', message: FAILED, detail: `${longWord}\n${lines}` }));
    const box = await launcher.page.evaluate(() => {
      const d = document.getElementById('detail');
      return { scrollWidth: d.scrollWidth, clientWidth: d.clientWidth, height: d.getBoundingClientRect().height, scrollHeight: d.scrollHeight };
    });
    assert.ok(box.scrollWidth <= box.clientWidth, `detail overflows sideways: ${JSON.stringify(box)}`);
    assert.equal(box.height, 220);
    assert.ok(box.scrollHeight > 220);
    assert.equal((await readView(launcher.page)).detail, `${longWord}\n${lines}`);
  });
});

describe('Retry', () => {
  const failure = status(1, { phase: 'error', message: FAILED, detail: 'port 47340 is busy' });
  const retries = async (launcher) => (await launcher.log()).filter((e) => e.invoke === 'launcher_retry');

  it('is disabled by a click until the next status, and asks for one retry', async (t) => {
    const launcher = await open(t);
    await launcher.emit(failure);
    await launcher.page.click('#retry');

    const disabled = await launcher.page.evaluate(() => {
      const css = getComputedStyle(document.getElementById('retry'));
      return { disabled: document.getElementById('retry').disabled, opacity: css.opacity, cursor: css.cursor };
    });
    assert.deepEqual(disabled, { disabled: true, opacity: '0.5', cursor: 'default' });
    assert.deepEqual(await retries(launcher), [{ invoke: 'launcher_retry', args: undefined }]);

    // A second click before any new status does nothing.
    await launcher.page.click('#retry', { force: true });
    await launcher.page.evaluate(() => document.getElementById('retry').click());
    assert.equal((await retries(launcher)).length, 1);

    // An older status is not a new one.
    await launcher.emit(failure);
    assert.equal((await readView(launcher.page)).retryDisabled, true);

    await launcher.emit(status(2, { phase: 'error', message: FAILED, detail: 'still busy' }));
    assert.equal((await readView(launcher.page)).retryDisabled, false);
    await launcher.page.click('#retry');
    assert.equal((await retries(launcher)).length, 2);
  });

  it('is enabled again when the retry call is refused', async (t) => {
    const launcher = await open(t, { retryRejects: true });
    await launcher.emit(failure);
    await launcher.page.click('#retry');
    await launcher.page.waitForFunction(() => !document.getElementById('retry').disabled);
    assert.equal((await retries(launcher)).length, 1);
    assert.equal(launcher.consoleErrors.length, 1);
  });
});

describe('colours', () => {
  const rgb = (hex) => {
    const n = parseInt(hex.slice(1), 16);
    return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
  };
  const palettes = {
    light: { background: '#fafafa', foreground: '#18181b', muted: '#71717a', track: '#e4e4e7', bar: '#18181b', panel: '#f4f4f5', danger: '#b91c1c' },
    dark: { background: '#0a0a0b', foreground: '#fafafa', muted: '#a1a1aa', track: '#27272a', bar: '#fafafa', panel: '#18181b', danger: '#f87171' },
  };

  for (const [scheme, p] of Object.entries(palettes)) {
    it(`follows the ${scheme} appearance`, async (t) => {
      const launcher = await open(t, { colorScheme: scheme });
      await launcher.emit(status(1, { phase: 'error', message: FAILED, detail: 'boom' }));
      const colours = await launcher.page.evaluate(() => {
        const css = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          body: [css('body').backgroundColor, css('body').color],
          message: css('#message').color,
          track: css('#track').backgroundColor,
          bar: css('#bar').backgroundColor,
          detail: [css('#detail').backgroundColor, css('#detail').color],
          retry: [css('#retry').backgroundColor, css('#retry').color],
        };
      });
      assert.deepEqual(colours, {
        body: [rgb(p.background), rgb(p.foreground)],
        message: rgb(p.muted),
        track: rgb(p.track),
        bar: rgb(p.bar),
        detail: [rgb(p.panel), rgb(p.danger)],
        retry: [rgb(p.foreground), rgb(p.background)],
      });
    });
  }
});
