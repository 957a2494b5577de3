'use strict';
// The privacy view: pause, away time, the hiding rules and what was recorded (from the shell),
// and the user's data in the engine: where it lives, how long it is kept, forgetting and export.
(function () {
  const F = window.MirtFormat;
  const {
    $, reason, showError, api, listen,
  } = window.MirtPage;

  let shell = null; // the bridge, when the page runs in the shell
  let hooks = {};
  let rules = null; // the shell's last get_privacy_rules answer
  let confirmed = null; // what the confirmation row does on "Delete"
  let retentionShown = '';

  function timeOf(instant, seconds = false) {
    const options = { hour: '2-digit', minute: '2-digit', ...(seconds ? { second: '2-digit' } : {}) };
    return new Date(instant).toLocaleTimeString([], options);
  }

  function item(text, className) {
    const li = document.createElement('li');
    if (className) li.className = className;
    li.textContent = text;
    return li;
  }

  // Runs one shell command; a refusal is shown in `errorId` and answers undefined.
  async function call(command, args, errorId) {
    showError($(errorId), '');
    try {
      return await shell.invoke(command, args);
    } catch (err) {
      showError($(errorId), reason(err));
      return undefined;
    }
  }

  // ---- pause ---------------------------------------------------------------

  function showTrackingState(state) {
    if (!state || typeof state !== 'object') return;
    const paused = state.paused === true || typeof state.pausedUntil === 'string';
    $('pause-state').textContent = paused
      ? (state.pausedUntil ? `Paused until ${timeOf(state.pausedUntil)}.` : 'Paused until you resume.')
      : (state.enabled ? 'Recording is on.' : 'Recording is off.');
    $('resume').disabled = !paused;
    // With recording off there is nothing to pause.
    for (const button of document.querySelectorAll('[data-pause]')) button.disabled = !state.enabled;
  }

  async function pause(minutes) {
    showTrackingState(await call('pause_tracking', { minutes }, 'pause-error'));
  }

  async function resume() {
    showTrackingState(await call('resume_tracking', {}, 'pause-error'));
  }

  // ---- away time -----------------------------------------------------------

  async function loadIdleThreshold() {
    const seconds = await call('get_idle_threshold', {}, 'idle-error');
    const input = $('idle-threshold');
    if (typeof seconds === 'number' && document.activeElement !== input) input.value = String(seconds);
  }

  async function saveIdleThreshold() {
    const seconds = Number($('idle-threshold').value);
    if (!Number.isFinite(seconds) || seconds <= 0) {
      showError($('idle-error'), 'Enter a number of seconds above 0.');
      return;
    }
    const set = await call('set_idle_threshold', { seconds }, 'idle-error');
    if (typeof set === 'number') $('idle-threshold').value = String(set);
  }

  // ---- hiding rules --------------------------------------------------------

  const ACTIONS = { blank: 'hides the title', skip: 'records nothing', rename: 'renames the application' };

  function describeRule(rule) {
    const parts = [];
    if (rule.app !== undefined) parts.push(`application ${[].concat(rule.app).join(' or ')}`);
    if (rule.title && rule.title.contains !== undefined) parts.push(`title contains “${rule.title.contains}”`);
    if (rule.title && rule.title.regex !== undefined) parts.push(`title matches /${rule.title.regex}/`);
    const action = rule.action === 'rename' ? `renames it to “${rule.renameTo}”` : ACTIONS[rule.action] ?? rule.action;
    return `${rule.name}: ${parts.join(', ')} — ${action}`;
  }

  function ruleSwitch(rule) {
    const li = document.createElement('li');
    const label = document.createElement('label');
    label.className = 'rule-toggle';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = rule.enabled === true;
    box.addEventListener('change', () => saveRules({
      disabledDefaults: rules.defaults.filter((d) => (d.name === rule.name ? !box.checked : !d.enabled)).map((d) => d.name),
    }));
    const name = document.createElement('strong');
    name.textContent = rule.name;
    const text = document.createElement('span');
    text.className = 'muted';
    text.textContent = `${rule.description} (${ACTIONS[rule.action] ?? rule.action})`;
    label.append(box, name, text);
    li.appendChild(label);
    return li;
  }

  function userRule(rule, index) {
    const li = item(describeRule(rule), 'rule');
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'button small';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', `Remove ${rule.name}`);
    remove.addEventListener('click', () => saveRules({ rules: rules.rules.filter((_, i) => i !== index) }));
    li.appendChild(remove);
    return li;
  }

  // A damaged rules file is said, with the reassurance that the built-in rules still apply.
  function renderRules(answer) {
    if (!answer || typeof answer !== 'object') return;
    rules = {
      path: answer.path, rules: answer.rules ?? [], defaults: answer.defaults ?? [], problems: answer.problems ?? [],
    };
    const file = answer.path || 'The privacy settings file';
    showError($('rules-problems'), rules.problems.length > 0
      ? `${file} is damaged: ${rules.problems.join('; ')}. All built-in rules stay on until it is saved again.`
      : '');
    $('default-rules').replaceChildren(...rules.defaults.map(ruleSwitch));
    $('user-rules').replaceChildren(...rules.rules.map(userRule));
    $('user-rules-empty').hidden = rules.rules.length > 0;
  }

  async function saveRules(change) {
    if (!rules) return false; // not read from the shell yet
    const wanted = {
      rules: rules.rules,
      disabledDefaults: rules.defaults.filter((d) => !d.enabled).map((d) => d.name),
      ...change,
    };
    const answer = await call('set_privacy_rules', wanted, 'rules-error');
    // A refused change leaves the rules as they were: show those again.
    renderRules(answer ?? rules);
    return answer !== undefined;
  }

  function ruleFromForm() {
    const value = (id) => $(id).value.trim();
    const rule = { name: value('rule-name'), action: $('rule-action').value };
    if (value('rule-app')) rule.app = value('rule-app');
    if (value('rule-title')) rule.title = { contains: value('rule-title') };
    if (rule.action === 'rename') rule.renameTo = value('rule-rename');
    if (!rule.name) return [null, 'Give the rule a name.'];
    if (!rule.app && !rule.title) return [null, 'Say which application or title the rule is for.'];
    if (rule.action === 'rename' && !rule.renameTo) return [null, 'Say what to rename the application to.'];
    return [rule, null];
  }

  async function addRule() {
    if (!rules) return;
    const [rule, problem] = ruleFromForm();
    if (!rule) {
      showError($('rules-error'), problem);
      return;
    }
    if (await saveRules({ rules: [...rules.rules, rule] })) {
      for (const id of ['rule-name', 'rule-app', 'rule-title', 'rule-rename']) $(id).value = '';
    }
  }

  async function loadRules() {
    const answer = await call('get_privacy_rules', {}, 'rules-error');
    if (answer) renderRules(answer);
  }

  // ---- what was recorded ---------------------------------------------------

  // A record as sent: the body may come as the JSON text itself.
  function bodyOf(record) {
    if (typeof record.body !== 'string') return record.body ?? {};
    try {
      return JSON.parse(record.body);
    } catch {
      return {};
    }
  }

  function recordRow(record) {
    const body = bodyOf(record);
    const tr = document.createElement('tr');
    const cells = body.window
      ? ['window', body.window.app,
        body.window.redacted ? `hidden by ${body.window.redacted}` : body.window.windowTitle || '(no title)']
      : ['bucket', '', body.bucket
        ? `${F.duration(body.bucket.trackedSeconds)} tracked, ${F.count(body.bucket.keyboardCount)} keys, ${F.count(body.bucket.mouseCount)} mouse moves`
        : ''];
    for (const text of [record.sentAt ? timeOf(record.sentAt, true) : '', ...cells]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    }
    if (body.window && body.window.redacted) tr.lastChild.className = 'muted';
    tr.title = typeof record.body === 'string' ? record.body : JSON.stringify(record.body);
    return tr;
  }

  async function loadRecent() {
    const answer = await call('get_recent_records', {}, 'recent-error');
    if (!answer || typeof answer !== 'object') return;
    const records = Array.isArray(answer.records) ? answer.records.slice().reverse() : [];
    $('recent-records').replaceChildren(...records.map(recordRow));
    $('recent-empty').hidden = records.length > 0;
    const fired = Array.isArray(answer.firedToday) ? answer.firedToday : [];
    $('fired-rules').replaceChildren(...fired.map((f) => item(
      `${f.rule}: ${ACTIONS[f.action] ?? f.action}, ${f.count} time${f.count === 1 ? '' : 's'}, last at ${timeOf(f.lastAt)}`,
    )));
    $('fired-empty').hidden = fired.length > 0;
  }

  // ---- the user's data -----------------------------------------------------

  function showStorage(s) {
    const days = `${s.days} day${s.days === 1 ? '' : 's'}`;
    $('storage-summary').textContent = `${F.size(s.bytes)} in ${days}${s.oldestDay ? ` since ${s.oldestDay}` : ''}, kept in ${s.folder}.`;
    retentionShown = s.retentionDays === null ? '' : String(s.retentionDays);
    if (confirmed === null) $('retention').value = retentionShown;
  }

  function say(text) {
    showError($('data-error'), '');
    $('data-status').textContent = text;
    $('data-status').hidden = !text;
  }

  function ask(question, action, onCancel = () => {}) {
    $('confirm-question').textContent = question;
    $('confirm').hidden = false;
    confirmed = { action, onCancel };
    $('confirm-yes').focus();
  }

  function answerConfirmation(yes) {
    const pending = confirmed;
    confirmed = null;
    $('confirm').hidden = true;
    if (pending) (yes ? pending.action : pending.onCancel)();
  }

  async function dataChange(work) {
    say('');
    try {
      say(await work());
    } catch (err) {
      showError($('data-error'), reason(err));
    }
    if (hooks.afterChange) hooks.afterChange();
  }

  // Each choice as the range the engine deletes: `from` (an ISO instant) or everything.
  const FORGET = {
    '15m': { text: 'the last 15 minutes', range: () => ({ from: new Date(Date.now() - 15 * 60000).toISOString() }) },
    '1h': { text: 'the last hour', range: () => ({ from: new Date(Date.now() - 3600000).toISOString() }) },
    today: { text: 'today', range: () => ({ from: new Date(new Date().setHours(0, 0, 0, 0)).toISOString() }) },
    all: { text: 'everything', range: () => ({}) },
  };

  function forget(key) {
    const what = FORGET[key];
    ask(`Delete ${what.text} of recorded activity from disk?`, () => dataChange(async () => {
      const range = what.range();
      const query = range.from ? `from=${encodeURIComponent(range.from)}` : 'all=true';
      const removed = await api(`/api/activity?${query}`, { method: 'DELETE' });
      // The shell keeps the last records it sent (and those waiting to be sent) in memory:
      // they go too, or the records view would still show what was deleted. A shell that
      // can't says so beside that view; the engine's delete stands.
      if (shell && await call('forget_recent_records', range, 'recent-error') !== undefined) {
        await loadRecent();
      }
      return `Deleted ${removed.windows} window sample${removed.windows === 1 ? '' : 's'} and `
        + `${removed.buckets} activity bucket${removed.buckets === 1 ? '' : 's'}.`;
    }));
  }

  // A shorter retention deletes the older days at once, so it is confirmed first.
  function chooseRetention() {
    const value = $('retention').value;
    const days = value === '' ? null : Number(value);
    const apply = () => dataChange(async () => {
      const answer = await api('/api/storage', {
        method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ retentionDays: days }),
      });
      showStorage(answer);
      const gone = answer.pruned.days.length;
      return gone > 0 ? `Deleted ${gone} day${gone === 1 ? '' : 's'} older than ${days} days.` : 'Saved.';
    });
    const shorter = days !== null && (retentionShown === '' || days < Number(retentionShown));
    if (!shorter) {
      apply();
      return;
    }
    ask(`Keep ${days} days? Activity older than that is deleted from disk now and from then on.`, apply, () => {
      $('retention').value = retentionShown;
    });
  }

  // ---- start ---------------------------------------------------------------

  // `bridge` is the shell's, or null in a plain browser; `options.afterChange` runs after the
  // stored activity changed.
  function start(bridge, options = {}) {
    shell = bridge;
    hooks = options;
    for (const button of document.querySelectorAll('[data-forget]')) {
      button.addEventListener('click', () => forget(button.dataset.forget));
    }
    $('retention').addEventListener('change', chooseRetention);
    $('confirm-yes').addEventListener('click', () => answerConfirmation(true));
    $('confirm-no').addEventListener('click', () => answerConfirmation(false));
    if (!shell) return;
    for (const id of SHELL_PANELS) $(id).hidden = false;
    for (const button of document.querySelectorAll('[data-pause]')) {
      const minutes = button.dataset.pause === 'until-resumed' ? null : Number(button.dataset.pause);
      button.addEventListener('click', () => pause(minutes));
    }
    $('resume').addEventListener('click', resume);
    $('idle-save').addEventListener('click', saveIdleThreshold);
    $('rule-action').addEventListener('change', () => {
      $('rule-rename').hidden = $('rule-action').value !== 'rename';
    });
    $('rule-add').addEventListener('click', addRule);
    listen(shell, 'mirt://tracking-state', showTrackingState);
  }

  const SHELL_PANELS = ['privacy-native', 'rules-panel', 'recent-panel'];

  // Asks the shell again; the storage report comes with the page's own refresh. A shell older
  // than these commands (the engine is updated on its own) leaves its panels out.
  async function refresh() {
    if (!shell) return;
    try {
      showTrackingState(await shell.invoke('get_tracking_state', {}));
    } catch (err) {
      if (/is not supported by this shell|not allowed on origin/.test(reason(err))) {
        for (const id of SHELL_PANELS) $(id).hidden = true;
        return;
      }
      showError($('pause-error'), reason(err));
    }
    loadIdleThreshold();
    loadRules();
    loadRecent();
  }

  window.MirtPrivacy = { start, refresh, showStorage };
})();
