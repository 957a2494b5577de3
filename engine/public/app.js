'use strict';
// The activity page. Native controls appear only when the shell's bridge is present.
(function () {
  const F = window.MirtFormat;
  const {
    $, bridge, reason, showError, api, listen,
  } = window.MirtPage;
  const REFRESH_MS = 15000;
  const MAX_APPS = 12;

  let shownDay = null; // null follows the current day across midnight

  // ---- activity ------------------------------------------------------------

  function renderHeader(day) {
    const today = F.localDay(new Date());
    const [y, m, d] = day.split('-').map(Number);
    const date = new Date(y, m - 1, d, 12);
    $('day-title').textContent = day === today ? 'Today'
      : day === F.shiftDay(today, -1) ? 'Yesterday'
        : date.toLocaleDateString(undefined, { weekday: 'long' });
    $('day-subtitle').textContent = date.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
    $('day-next').disabled = day >= today;
    $('day-today').disabled = day === today;
  }

  function renderTotals(t) {
    $('total-window').textContent = F.duration(t.windowSeconds);
    $('total-window-active').textContent = t.windowSeconds > 0 ? `${F.duration(t.activeWindowSeconds)} active` : '';
    $('total-active').textContent = F.duration(t.activeSeconds);
    $('total-tracked').textContent = t.trackedSeconds > 0 ? `of ${F.duration(t.trackedSeconds)} tracked` : '';
    $('total-keys').textContent = F.count(t.keyboardCount);
    $('total-mouse').textContent = F.count(t.mouseCount);
    $('total-rate').textContent = F.percent(t.averageActivityRate);
    $('total-risk').textContent = F.percent(t.averageBotRiskScore);
    $('total-risk-max').textContent = t.maxBotRiskScore === null ? '' : `peak ${F.percent(t.maxBotRiskScore)}`;
  }

  function appRow(name, seconds, max, share) {
    const li = document.createElement('li');
    const label = document.createElement('span');
    label.className = 'app-name';
    label.textContent = name;
    label.title = name;
    const time = document.createElement('span');
    time.className = 'app-time';
    time.textContent = `${F.duration(seconds)} · ${F.percent(share)}`;
    const bar = document.createElement('span');
    bar.className = 'app-bar';
    const fill = document.createElement('span');
    fill.style.width = `${max > 0 ? Math.max(1, (seconds / max) * 100) : 0}%`;
    bar.appendChild(fill);
    li.append(label, time, bar);
    return li;
  }

  function renderApps(apps) {
    const list = $('apps');
    list.replaceChildren();
    const shown = apps.slice(0, MAX_APPS);
    const rest = apps.slice(MAX_APPS);
    const max = apps.length > 0 ? apps[0].seconds : 0;
    for (const a of shown) list.appendChild(appRow(a.app.trim() || '(unnamed)', a.seconds, max, a.share));
    if (rest.length > 0) {
      const seconds = rest.reduce((s, a) => s + a.seconds, 0);
      const share = rest.reduce((s, a) => s + a.share, 0);
      list.appendChild(appRow(`${rest.length} other applications`, seconds, max, share));
    }
    $('apps-empty').hidden = apps.length > 0;
  }

  async function loadActivity() {
    const day = shownDay ?? F.localDay(new Date());
    try {
      const data = await api(`/api/activity?day=${encodeURIComponent(day)}`);
      renderHeader(day);
      renderTotals(data.totals);
      renderApps(data.apps);
      $('chart-empty').hidden = window.MirtChart.render($('chart'), data.buckets);
      $('updated-at').textContent = `Updated ${new Date().toLocaleTimeString()}`;
      showError($('load-error'), '');
    } catch (err) {
      showError($('load-error'), `Couldn't load the activity: ${reason(err)}`);
    }
  }

  // The store refuses records when the disk is full or a day has reached its size limit.
  async function loadStorage() {
    try {
      const storage = await api('/api/storage');
      const { refusing, lastWriteError } = storage;
      $('store-text').textContent = refusing ? `${lastWriteError.message}. Nothing stored earlier is lost.` : '';
      $('store-banner').hidden = !refusing;
      window.MirtPrivacy.showStorage(storage);
    } catch {
      // The activity's own error line already says when the engine cannot be reached.
    }
  }

  async function loadVersion() {
    try {
      const data = await api('/api/health');
      if (data.bundleVersion) $('engine-version').textContent = `Engine ${data.bundleVersion}`;
    } catch {
      // The footer simply stays without a version.
    }
  }

  function showDay(day) {
    shownDay = day === F.localDay(new Date()) ? null : day;
    loadActivity();
  }

  // ---- native controls -----------------------------------------------------

  // On/off settings kept by the shell: the switch shows what the shell answers, never what was
  // asked for.
  const SWITCHES = {
    tracking: { state: 'tracking-state', error: 'tracking-error', get: 'get_tracking_status', set: 'set_tracking_status' },
    'launch-at-login': { state: 'launch-at-login-state', error: 'launch-at-login-error', get: 'get_launch_at_login', set: 'set_launch_at_login' },
  };

  function setSwitchView(id, on) {
    $(id).checked = on;
    $(SWITCHES[id].state).textContent = on ? 'On' : 'Off';
  }

  async function refreshSwitch(b, id) {
    try {
      const on = await b.invoke(SWITCHES[id].get, {});
      setSwitchView(id, on === true);
    } catch (err) {
      showError($(SWITCHES[id].error), reason(err));
    }
  }

  async function toggleSwitch(b, id) {
    const input = $(id);
    const wanted = input.checked;
    const sw = SWITCHES[id];
    input.disabled = true;
    showError($(sw.error), '');
    try {
      const answer = await b.invoke(sw.set, { enabled: wanted });
      // set_tracking_status answers the new state; set_launch_at_login answers nothing.
      setSwitchView(id, answer === null ? wanted : answer === true);
    } catch (err) {
      setSwitchView(id, !wanted);
      showError($(sw.error), reason(err));
    } finally {
      input.disabled = false;
    }
  }

  function setBadge(node, granted) {
    node.textContent = granted ? 'Granted' : 'Not granted';
    node.classList.toggle('ok', granted);
    node.classList.toggle('missing', !granted);
  }

  async function refreshPermissions(b) {
    try {
      const p = await b.invoke('get_permission_status', {});
      setBadge($('perm-accessibility'), p.accessibility === true);
      setBadge($('perm-screen'), p.screenRecording === true);
      $('perm-request').hidden = p.accessibility === true;
    } catch (err) {
      showError($('perm-error'), reason(err));
    }
  }

  // What GNOME needs before the shell can read the window in front: our Shell extension,
  // installed (with the package), seen by GNOME Shell (from the next login) and turned on.
  const GNOME_STEPS = {
    missing: 'Window tracking on GNOME needs Mirt\'s GNOME Shell extension, which comes with the ' +
      'Mirt package. Install the package again (sudo apt install --reinstall mirt), then log ' +
      'out and in again.',
    'needs-login': 'Mirt\'s GNOME Shell extension was installed after you logged in. Log out ' +
      'and in again, then turn on window tracking here.',
    off: 'Window tracking on GNOME is off.',
    failed: 'GNOME Shell could not run Mirt\'s extension.',
  };

  // What the desktop session lets the shell read: a missing reading is said, not shown as zero.
  function showSession(s) {
    const node = $('session-reason');
    node.textContent = typeof s.reason === 'string' ? s.reason : '';
    node.hidden = node.textContent === '';
    document.documentElement.dataset.session = s.session;
    document.documentElement.classList.toggle('no-input-counts', s.inputCounts === false);
    const steps = s.frontWindow ? undefined : GNOME_STEPS[s.gnomeExtension];
    $('gnome-tracking').hidden = steps === undefined;
    $('gnome-tracking-text').textContent = steps ?? '';
    $('gnome-enable').hidden = s.gnomeExtension !== 'off' && s.gnomeExtension !== 'failed';
  }

  async function refreshSession(b) {
    try {
      showSession(await b.invoke('get_session_capabilities', {}));
    } catch {
      // An older shell without the command: nothing to say.
    }
  }

  // The shell says when GNOME Shell has turned the extension on, through the capabilities event.
  async function enableGnomeTracking(b) {
    showError($('perm-error'), '');
    $('gnome-enable').disabled = true;
    try {
      await b.invoke('enable_gnome_extension', {});
    } catch (err) {
      showError($('perm-error'), reason(err));
    }
    $('gnome-enable').disabled = false;
    refreshSession(b);
  }

  async function permissionAction(b, command) {
    showError($('perm-error'), '');
    try {
      await b.invoke(command, {});
    } catch (err) {
      showError($('perm-error'), reason(err));
    }
    refreshPermissions(b);
  }

  function showUpdate(version) {
    if (typeof version !== 'string' || version === '') return;
    $('update-text').textContent = `Mirt engine ${version} is ready. Restart to switch to it now.`;
    $('update-banner').hidden = false;
  }

  async function applyUpdate(b) {
    const button = $('update-apply');
    button.disabled = true;
    $('update-progress').hidden = false;
    showError($('update-error'), '');
    try {
      await b.invoke('apply_pending_update', {});
      // The shell reloads the window onto the new engine.
    } catch (err) {
      showError($('update-error'), reason(err));
      button.disabled = false;
    } finally {
      $('update-progress').hidden = true;
    }
  }

  async function checkPendingUpdate(b) {
    try {
      showUpdate(await b.invoke('pending_update', {}));
    } catch {
      // No banner; the event still announces a later update.
    }
  }

  async function checkUpdatesStale(b) {
    try {
      const status = await b.invoke('ota_status', {});
      $('update-stale').hidden = !(status && status.updatesStale === true);
    } catch {
      // Older shells do not say; nothing is shown.
    }
  }

  function startNative(b) {
    $('native-panel').hidden = false;
    for (const id of Object.keys(SWITCHES)) $(id).addEventListener('change', () => toggleSwitch(b, id));
    $('perm-request').addEventListener('click', () => permissionAction(b, 'request_accessibility_permission'));
    $('perm-open').addEventListener('click', () => permissionAction(b, 'open_accessibility_settings'));
    $('update-apply').addEventListener('click', () => applyUpdate(b));
    listen(b, 'mirt://update-ready', (payload) => showUpdate(payload && payload.version));
    // A pause or its end switches recording too.
    listen(b, 'mirt://tracking-state', (state) => {
      if (state && typeof state.enabled === 'boolean') setSwitchView('tracking', state.enabled);
    });
    $('gnome-enable').addEventListener('click', () => enableGnomeTracking(b));
    listen(b, 'mirt://session-capabilities-changed', (payload) => {
      if (payload && typeof payload === 'object') showSession(payload);
      refreshPermissions(b);
    });
    for (const id of Object.keys(SWITCHES)) refreshSwitch(b, id);
    refreshPermissions(b);
    refreshSession(b);
    checkPendingUpdate(b);
    checkUpdatesStale(b);
  }

  function refreshAll() {
    loadActivity();
    loadStorage();
    const b = bridge();
    if (b) {
      for (const id of Object.keys(SWITCHES)) refreshSwitch(b, id);
      refreshPermissions(b);
    }
    if (!$('view-privacy').hidden) window.MirtPrivacy.refresh();
  }

  // The activity and the privacy view share the page; the tabs switch between them.
  function showView(name) {
    for (const tab of document.querySelectorAll('.view-tab')) {
      const on = tab.dataset.view === name;
      tab.setAttribute('aria-pressed', String(on));
      $(`view-${tab.dataset.view}`).hidden = !on;
    }
    if (name === 'privacy') window.MirtPrivacy.refresh();
  }

  function start() {
    $('day-prev').addEventListener('click', () => showDay(F.shiftDay(shownDay ?? F.localDay(new Date()), -1)));
    $('day-next').addEventListener('click', () => showDay(F.shiftDay(shownDay ?? F.localDay(new Date()), 1)));
    $('day-today').addEventListener('click', () => showDay(F.localDay(new Date())));
    for (const tab of document.querySelectorAll('.view-tab')) {
      tab.addEventListener('click', () => showView(tab.dataset.view));
    }
    const b = bridge();
    if (b) startNative(b);
    window.MirtPrivacy.start(b, { afterChange: () => { loadActivity(); loadStorage(); } });
    loadVersion();
    loadActivity();
    loadStorage();
    // A page out of sight (the window closed to the tray) polls nothing; it catches up the
    // moment it is shown again.
    setInterval(() => {
      if (document.visibilityState !== 'hidden') refreshAll();
    }, REFRESH_MS);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') refreshAll();
    });
    // Coming back from System Settings should show the new permission at once.
    window.addEventListener('focus', refreshAll);
  }

  start();
})();
