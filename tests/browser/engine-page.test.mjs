// The sample engine's page in a real browser, served by the real engine: the dashboard's
// totals, the store's refusal banner and the privacy view.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser } from './support/harness.mjs';
import {
  openEnginePage, engine, localStamp, SHELL_ANSWERS,
} from './support/engine-page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const minutesAgo = (minutes) => localStamp(new Date(Date.now() - minutes * 60000));
const text = (page, id) => page.locator(`#${id}`).innerText();

async function openPrivacy(t, options) {
  const view = await openEnginePage(browser, t, options);
  await view.page.click('.view-tab[data-view="privacy"]');
  await view.page.locator('#view-privacy').waitFor();
  return view;
}

describe('dashboard', () => {
  it('shows active window time beside the window time, leaving out time away', async (t) => {
    const records = [0, 1, 2].map((i) => ({
      window: engine.windowSample({ timestamp: minutesAgo(i), app: 'Terminal', idle: i === 2 }),
    }));
    const { page, pageErrors } = await openEnginePage(browser, t, { records, shell: false });
    await page.locator('#total-window-active', { hasText: 'active' }).waitFor();
    assert.equal(await text(page, 'total-window'), '45 s');
    assert.equal(await text(page, 'total-window-active'), '30 s active');
    assert.deepEqual(pageErrors, []);
  });

  it('says while the store refuses records, and stops saying it once it stores again', async (t) => {
    const view = await openEnginePage(browser, t, { shell: false });
    const { page } = view;
    // The refusal itself is injected: the real one needs a full disk.
    await page.route('**/api/storage', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.data.refusing = true;
      body.data.lastWriteError = { at: new Date().toISOString(), message: 'the disk is full: ENOSPC', refused: true };
      await route.fulfill({ response: res, json: body });
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.locator('#store-banner').waitFor();
    assert.equal(await text(page, 'store-text'), 'the disk is full: ENOSPC. Nothing stored earlier is lost.');
    await page.unroute('**/api/storage');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.locator('#store-banner').waitFor({ state: 'hidden' });
  });
});

describe('privacy view', () => {
  it('pauses for 15 minutes, an hour or until resumed, resumes, and follows the shell state', async (t) => {
    const view = await openPrivacy(t);
    const { page } = view;
    await page.locator('#pause-state', { hasText: 'Recording is on.' }).waitFor();
    assert.equal(await page.locator('#resume').isDisabled(), true);

    const until = new Date(Date.now() + 15 * 60000);
    await view.answer('pause_tracking', { enabled: true, paused: true, pausedUntil: localStamp(until) });
    await page.click('text=Pause 15 minutes');
    const shown = until.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    await page.locator('#pause-state', { hasText: `Paused until ${shown}.` }).waitFor();
    assert.equal(await page.locator('#resume').isDisabled(), false);

    await page.click('text=Pause 1 hour');
    await view.answer('pause_tracking', { enabled: true, paused: true, pausedUntil: null });
    await page.click('text=Pause until resumed');
    await page.locator('#pause-state', { hasText: 'Paused until you resume.' }).waitFor();
    assert.deepEqual((await view.calls('pause_tracking')).map((c) => c.args), [{ minutes: 15 }, { minutes: 60 }, { minutes: null }]);

    await view.answer('resume_tracking', { enabled: true, paused: false, pausedUntil: null });
    await page.click('#resume');
    await page.locator('#pause-state', { hasText: 'Recording is on.' }).waitFor();
    assert.equal((await view.calls('resume_tracking')).length, 1);

    await view.answer('pause_tracking', { reject: 'Recording is off: there is nothing to pause' });
    await page.click('text=Pause 1 hour');
    await page.locator('#pause-error', { hasText: 'there is nothing to pause' }).waitFor();

    // The tray or the recording switch changes the state: the shell's event says so.
    await view.emit('mirt://tracking-state', { enabled: false, paused: false, pausedUntil: null });
    await page.locator('#pause-state', { hasText: 'Recording is off.' }).waitFor();
    assert.equal(await page.locator('#tracking').isChecked(), false);
    assert.deepEqual(await page.locator('[data-pause]').evaluateAll((bs) => bs.map((b) => b.disabled)), [true, true, true]);
  });

  it('leaves the shell\'s parts out in a shell without the privacy commands', async (t) => {
    const view = await openEnginePage(browser, t);
    await view.answer('get_tracking_state', { reject: 'command get_tracking_state is not supported by this shell' });
    await view.page.click('.view-tab[data-view="privacy"]');
    await view.page.locator('#recent-panel').waitFor({ state: 'hidden' });
    assert.deepEqual(await view.page.locator('#view-privacy > section').evaluateAll((ss) => ss.map((s) => s.hidden)),
      [true, true, true, false]);
    assert.deepEqual((await view.log()).filter((c) => c.command === 'get_privacy_rules'), []);
  });

  it('shows the records as sent and the rules that fired today, titles as text', async (t) => {
    const sentAt = new Date(2025, 2, 4, 9, 16, 12);
    const sent = (body) => ({ sentAt: localStamp(sentAt), body });
    const view = await openPrivacy(t, {
      shell: {
        get_recent_records: {
          records: [
            sent({ window: { app: 'Firefox', windowTitle: '<img src=x onerror="window.hacked=1">', windowId: 1 } }),
            sent({ window: { app: 'KeePassXC', windowTitle: '', windowId: 2, redacted: 'password-managers' } }),
            sent(JSON.stringify({ bucket: { bucketStart: '2025-03-04T09:15:00+01:00', trackedSeconds: 60, keyboardCount: 12, mouseCount: 40 } })),
          ],
          firedToday: [{ rule: 'password-managers', action: 'blank', count: 3, lastAt: localStamp(sentAt) }],
        },
      },
    });
    const { page } = view;
    await page.locator('#recent-records tr').nth(2).waitFor();
    const rows = await page.locator('#recent-records tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1).map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ['bucket', '', '1 min tracked, 12 keys, 40 mouse moves'],
      ['window', 'KeePassXC', 'hidden by password-managers'],
      ['window', 'Firefox', '<img src=x onerror="window.hacked=1">'],
    ]);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    const clock = sentAt.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    assert.deepEqual(await page.locator('#fired-rules li').allInnerTexts(),
      [`password-managers: hides the title, 3 times, last at ${clock}`]);
    assert.equal(await page.locator('#recent-empty').isHidden(), true);
  });

  it('lists the hiding rules, switches a built-in one off, adds one and reports a damaged file', async (t) => {
    const rulesAnswer = (fields) => ({ ...SHELL_ANSWERS.get_privacy_rules, ...fields });
    const view = await openPrivacy(t, { shell: { get_privacy_rules: rulesAnswer({ problems: ['"rules" must be a list'] }) } });
    const { page } = view;
    await page.locator('#rules-problems').waitFor();
    assert.equal(await text(page, 'rules-problems'), '/home/me/.config/mirt/privacy.json is damaged: "rules" must be a list. '
      + 'All built-in rules stay on until it is saved again.');
    const defaults = () => page.locator('#default-rules li').evaluateAll((lis) => lis.map((li) => [
      li.querySelector('strong').textContent, li.querySelector('span').textContent, li.querySelector('input').checked,
    ]));
    assert.deepEqual(await defaults(), [
      ['private-browsing', 'Private and incognito browser windows (hides the title)', true],
      ['password-managers', 'KeePassXC, Bitwarden, 1Password and others (hides the title)', true],
    ]);

    const off = rulesAnswer({ defaults: rulesAnswer().defaults.map((d, i) => ({ ...d, enabled: i !== 1 })) });
    await view.answer('set_privacy_rules', off);
    await page.locator('#default-rules input').nth(1).uncheck();
    await page.locator('#rules-problems').waitFor({ state: 'hidden' });
    assert.deepEqual((await defaults()).map((d) => d[2]), [true, false]);
    assert.deepEqual((await view.calls('set_privacy_rules')).map((c) => c.args),
      [{ rules: [], disabledDefaults: ['password-managers'] }]);

    await page.click('#rule-add');
    assert.equal(await text(page, 'rules-error'), 'Give the rule a name.');
    await page.fill('#rule-name', 'Bank');
    await page.fill('#rule-title', 'Online banking');
    await page.selectOption('#rule-action', 'skip');
    const rule = { name: 'Bank', action: 'skip', title: { contains: 'Online banking' } };
    await view.answer('set_privacy_rules', { ...off, rules: [rule] });
    await page.click('#rule-add');
    await page.locator('#user-rules li').waitFor();
    assert.equal(await page.locator('#user-rules li').innerText(), 'Bank: title contains “Online banking” — records nothing\nRemove');
    assert.deepEqual((await view.calls('set_privacy_rules'))[1].args, { rules: [rule], disabledDefaults: ['password-managers'] });

    // A refused change is said and the list shows the rules as they are.
    await view.answer('set_privacy_rules', { reject: 'privacy rules: cannot write the file' });
    await page.locator('#default-rules input').first().click();
    await page.locator('#rules-error', { hasText: 'cannot write the file' }).waitFor();
    assert.equal(await page.locator('#default-rules input').first().isChecked(), true);
  });

  it('shows and sets the idle threshold in seconds', async (t) => {
    const view = await openPrivacy(t);
    const { page } = view;
    await page.waitForFunction(() => document.getElementById('idle-threshold').value === '120');
    await page.fill('#idle-threshold', '0');
    await page.click('#idle-save');
    assert.equal(await text(page, 'idle-error'), 'Enter a number of seconds above 0.');
    await view.answer('set_idle_threshold', 90);
    await page.fill('#idle-threshold', '90');
    await page.click('#idle-save');
    await page.locator('#idle-error').waitFor({ state: 'hidden' });
    assert.deepEqual((await view.calls('set_idle_threshold')).map((c) => c.args), [{ seconds: 90 }]);
  });
});

describe('your data', () => {
  it('forgets the last hour from the engine after asking, and a cancel forgets nothing', async (t) => {
    const records = [
      { window: engine.windowSample({ timestamp: minutesAgo(30), windowTitle: 'recent' }) },
      { window: engine.windowSample({ timestamp: minutesAgo(24 * 60 * 3), windowTitle: 'old' }) },
    ];
    const view = await openPrivacy(t, { records, shell: false });
    const { page, server } = view;
    await page.locator('#storage-summary', { hasText: '2 days' }).waitFor();
    const titles = async () => {
      const res = await engine.request(server.port, { path: '/api/export' });
      return res.json.records.map((r) => r.window.windowTitle);
    };

    await page.click('[data-forget="1h"]');
    assert.equal(await text(page, 'confirm-question'), 'Delete the last hour of recorded activity from disk?');
    await page.click('#confirm-no');
    assert.deepEqual(await titles(), ['old', 'recent']);

    await page.click('[data-forget="1h"]');
    await page.click('#confirm-yes');
    await page.locator('#data-status', { hasText: 'Deleted 1 window sample and 0 activity buckets.' }).waitFor();
    assert.deepEqual(await titles(), ['old']);
    await page.locator('#storage-summary', { hasText: '1 day ' }).waitFor();
  });

  it('has the shell forget what the engine deleted, so the records view drops it too', async (t) => {
    const record = { sentAt: minutesAgo(5), body: { window: { app: 'Terminal', windowTitle: 'deleted title', windowId: 1 } } };
    const view = await openPrivacy(t, {
      records: [{ window: engine.windowSample({ timestamp: minutesAgo(5), windowTitle: 'deleted title' }) }],
      shell: { get_recent_records: { records: [record], firedToday: [] }, forget_recent_records: 1 },
    });
    const { page } = view;
    await page.locator('#recent-records tr', { hasText: 'deleted title' }).waitFor();
    await view.answer('get_recent_records', { records: [], firedToday: [] });
    const started = Date.now();
    await page.click('[data-forget="1h"]');
    await page.click('#confirm-yes');
    await page.locator('#data-status', { hasText: 'Deleted 1 window sample' }).waitFor();
    await page.locator('#recent-empty').waitFor();
    const [hour] = (await view.calls('forget_recent_records')).map((c) => c.args);
    assert.deepEqual(Object.keys(hour), ['from']);
    assert.ok(Math.abs(Date.parse(hour.from) - (started - 3600000)) < 10000, hour.from);

    // Everything: no range; a shell without the command says so and the delete stands.
    await view.answer('forget_recent_records', { reject: 'command forget_recent_records is not supported by this shell' });
    await page.click('[data-forget="all"]');
    await page.click('#confirm-yes');
    await page.locator('#recent-error', { hasText: 'not supported' }).waitFor();
    await page.locator('#data-status', { hasText: 'Deleted 0 window samples' }).waitFor();
    assert.deepEqual((await view.calls('forget_recent_records')).map((c) => c.args), [hour, {}]);
  });

  it('keeps the retention the user chooses, asking before a shorter one deletes, and exports', async (t) => {
    const view = await openPrivacy(t, {
      records: [{ window: engine.windowSample({ timestamp: minutesAgo(24 * 60 * 40), windowTitle: 'forty days ago' }) }],
      shell: false,
    });
    const { page, server, home } = view;
    await page.locator('#storage-summary', { hasText: '1 day' }).waitFor();
    assert.equal(await page.locator('#retention').inputValue(), '');

    await page.selectOption('#retention', '30');
    assert.match(await text(page, 'confirm-question'), /^Keep 30 days\?/);
    await page.click('#confirm-no');
    assert.equal(await page.locator('#retention').inputValue(), '');

    await page.selectOption('#retention', '30');
    await page.click('#confirm-yes');
    await page.locator('#data-status', { hasText: 'Deleted 1 day older than 30 days.' }).waitFor();
    const settings = JSON.parse(await readFile(path.join(home, 'engine', 'settings.json'), 'utf8'));
    assert.deepEqual(settings, { retentionDays: 30 });
    assert.equal((await engine.request(server.port, { path: '/api/storage' })).json.data.days, 0);

    // Keeping more needs no question.
    await page.selectOption('#retention', '');
    await page.locator('#data-status', { hasText: 'Saved.' }).waitFor();
    assert.equal(await page.locator('#confirm').isHidden(), true);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
    assert.match(download.suggestedFilename(), /^mirt-activity-\d{4}-\d{2}-\d{2}\.csv$/);
    const csv = await readFile(await download.path(), 'utf8');
    assert.match(csv, /^kind,time,app,windowTitle,/);
  });
});
