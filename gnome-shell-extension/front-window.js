// Tells Mirt which window is in front: GNOME Shell tells that only to its extensions.
//
// Mirt owns a bus name of its own, @MIRT_IDENTIFIER@.FrontWindow.p<its pid>, and exports
// WindowActivated(s appId, s title, s pid) at /FrontWindow. This code finds every such name,
// checks with the bus that its owner really is the process the name says, and then reports the
// focused window's app id, title and pid to that owner's unique name, now and whenever focus or
// the focused window's title changes. Unique names are never reused, so a report can't reach a
// process that takes a name over later. When it is turned off it reports that nothing is in
// front. Mirt in turn takes reports only from the owner of org.gnome.Shell, which is where this
// code runs. Nothing is shown, kept or read from settings.

const BUS_PREFIX = '@MIRT_IDENTIFIER@.FrontWindow';
const OBJECT_PATH = '/FrontWindow';
const METHOD = 'WindowActivated';
const CALL_TIMEOUT_MS = 1000;

class FrontWindowReporter {
    // The Gio, GLib and Shell namespaces, and the Shell's Meta.Display.
    constructor({Gio, GLib, Shell, display}) {
        this._Gio = Gio;
        this._GLib = GLib;
        this._tracker = Shell.WindowTracker.get_default();
        this._display = display;
        this._bus = null;
        this._listeners = new Map(); // Mirt's well-known name -> its owner's unique name
        this._checking = new Map(); // a name -> the owner being checked
        this._window = null;
    }

    enable() {
        const Gio = this._Gio;
        this._bus = Gio.DBus.session;
        this._subscription = this._bus.signal_subscribe('org.freedesktop.DBus',
            'org.freedesktop.DBus', 'NameOwnerChanged', '/org/freedesktop/DBus', BUS_PREFIX,
            Gio.DBusSignalFlags.MATCH_ARG0_NAMESPACE, (_c, _s, _p, _i, _n, parameters) => {
                const [name, , owner] = parameters.deep_unpack();
                this._ownerChanged(name, owner);
            });
        this._busCall('ListNames', null, names => {
            for (const name of names[0])
                this._ownerChanged(name, null);
        });
        this._focusSignal = this._display.connect('notify::focus-window', () => this._follow());
        this._follow();
    }

    disable() {
        this._display.disconnect(this._focusSignal);
        this._watchTitle(null);
        this._bus.signal_unsubscribe(this._subscription);
        for (const owner of this._listeners.values())
            this._send(owner, null);
        this._listeners.clear();
        this._checking.clear();
        this._bus = null;
    }

    // The pid a name of ours carries; 0 for any other name.
    static pidOf(name) {
        const match = name.startsWith(`${BUS_PREFIX}.p`) &&
            /^[1-9][0-9]{0,9}$/.exec(name.slice(BUS_PREFIX.length + 2));
        return match ? Number(match[0]) : 0;
    }

    // A name of ours got an owner (null: look it up) or lost it (''). The owner is taken only
    // once the bus confirms that it is the process the name carries.
    _ownerChanged(name, owner) {
        const pid = FrontWindowReporter.pidOf(name);
        if (!pid)
            return;
        this._listeners.delete(name);
        this._checking.delete(name);
        if (owner === '')
            return;
        if (owner === null) {
            this._busCall('GetNameOwner', [name], ([unique]) => this._ownerChanged(name, unique));
            return;
        }
        this._checking.set(name, owner);
        this._busCall('GetConnectionUnixProcessID', [owner], ([ownerPid]) => {
            if (this._checking.get(name) !== owner)
                return;
            this._checking.delete(name);
            if (ownerPid !== pid)
                return;
            this._listeners.set(name, owner);
            this._send(owner, this._window);
        });
    }

    // Focus moved: follow the new window's title, and report it.
    _follow() {
        this._watchTitle(this._display.focus_window);
        this._reportAll();
    }

    _watchTitle(window) {
        if (this._window)
            this._window.disconnect(this._titleSignal);
        this._window = window ?? null;
        if (this._window)
            this._titleSignal = this._window.connect('notify::title', () => this._reportAll());
    }

    _reportAll() {
        for (const owner of this._listeners.values())
            this._send(owner, this._window);
    }

    // The app id as KWin's report names it: the desktop file's name, else the window's class
    // (on Wayland its app id).
    _appId(window) {
        const app = this._tracker.get_window_app(window);
        if (app && !app.is_window_backed())
            return app.get_id().replace(/\.desktop$/, '');
        return window.get_wm_class() ?? '';
    }

    _send(owner, window) {
        const {_Gio: Gio, _GLib: GLib} = this;
        const report = window
            ? [this._appId(window), window.get_title() ?? '', String(window.get_pid() || 0)]
            : ['', '', '0'];
        this._bus.call(owner, OBJECT_PATH, BUS_PREFIX, METHOD, new GLib.Variant('(sss)', report),
            null, Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, null, (bus, result) => {
                try {
                    bus.call_finish(result);
                } catch (e) {
                    // Mirt went, or is not listening yet: its name's next owner is told anew.
                }
            });
    }

    _busCall(method, args, done) {
        const {_Gio: Gio, _GLib: GLib, _bus: bus} = this;
        const parameters = args ? new GLib.Variant('(s)', args) : null;
        bus.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method,
            parameters, null, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, null, (_bus, result) => {
                let reply;
                try {
                    reply = bus.call_finish(result).deep_unpack();
                } catch (e) {
                    return; // the name went in between: its NameOwnerChanged says so
                }
                if (this._bus === bus)
                    done(reply);
            });
    }
}
