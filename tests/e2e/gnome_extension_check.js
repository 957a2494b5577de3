// Runs our GNOME Shell extension in its GNOME 45+ form (an ES module) under gjs, against
// stand-ins of the Shell's objects (the Extension base class, Shell.WindowTracker, the display
// and its windows) and the real session bus it is given:
//   gjs -m gnome_extension_check.js EXTENSION_DIR SCRATCH_DIR
// It owns Mirt's bus name for its own pid and, on a second connection, one for another pid,
// which the extension must never report to. It drives focus and title changes and prints each
// report our name receives as one JSON line ["appId", "title", "pid"], then "impostor: N" with
// the number of reports the other name received.

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';

const [extensionDir, scratch] = ARGV;
const uuid = GLib.path_get_basename(extensionDir);
const prefix = `${uuid.slice(uuid.indexOf('@') + 1)}.FrontWindow`;

function write(name, text) {
    GLib.file_set_contents(`${scratch}/${name}`, text);
}

// The Shell's modules, where the extension imports them.
write('shell.js', `export default {WindowTracker: {get_default: () => ({
    get_window_app: window => window.app ?? null,
})}};`);
write('extension-base.js', `export class Extension {
    constructor(metadata) { this.metadata = metadata; this.uuid = metadata.uuid; }
}`);
const [, source] = GLib.file_get_contents(`${extensionDir}/extension.js`);
write('extension.js', new TextDecoder().decode(source)
    .replace("'gi://Shell'", "'./shell.js'")
    .replace("'resource:///org/gnome/shell/extensions/extension.js'", "'./extension-base.js'"));

// GObject-like signals on plain objects.
class Emitter {
    constructor() {
        this._handlers = new Map();
        this._next = 1;
    }

    connect(signal, handler) {
        this._handlers.set(this._next, {signal, handler});
        return this._next++;
    }

    disconnect(id) {
        this._handlers.delete(id);
    }

    emit(signal) {
        for (const {signal: name, handler} of [...this._handlers.values()]) {
            if (name === signal)
                handler(this);
        }
    }
}

class Window extends Emitter {
    constructor(wmClass, title, pid, app = null) {
        super();
        Object.assign(this, {wmClass, title, pid, app});
    }

    get_wm_class() {
        return this.wmClass;
    }

    get_title() {
        return this.title;
    }

    get_pid() {
        return this.pid;
    }

    rename(title) {
        this.title = title;
        this.emit('notify::title');
    }
}

const display = new Emitter();
display.focus_window = null;
display.focus = window => {
    display.focus_window = window;
    display.emit('notify::focus-window');
};
globalThis.global = {display};

// Mirt's side: our name for our pid; an impostor's for a pid that isn't its own.
const xml = `<node><interface name="${prefix}"><method name="WindowActivated">
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
</method></interface></node>`;
const iface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0];
const reports = [];
let impostorReports = 0;
function serve(connection, name, onReport) {
    connection.register_object('/FrontWindow', iface, (_c, _s, _p, _i, _m, parameters, call) => {
        onReport(parameters.deep_unpack());
        call.return_value(null);
    }, null, null);
    const [reply] = connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus', 'RequestName', new GLib.Variant('(su)', [name, 4]), null,
        Gio.DBusCallFlags.NONE, 5000, null).deep_unpack();
    if (reply !== 1)
        throw new Error(`could not own ${name}`);
}
const pid = new Gio.Credentials().get_unix_pid();
const address = GLib.getenv('DBUS_SESSION_BUS_ADDRESS');
const impostor = Gio.DBusConnection.new_for_address_sync(address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, null, null);
serve(impostor, `${prefix}.p${pid === 1 ? 2 : 1}`, () => impostorReports++);
serve(Gio.DBus.session, `${prefix}.p${pid}`, report => reports.push(report));

const {default: FrontWindowExtension} = await import(`file://${scratch}/extension.js`);
const extension = new FrontWindowExtension({uuid});

const terminal = new Window('org.gnome.Console', 'Shell', 42,
    {is_window_backed: () => false, get_id: () => 'org.gnome.Console.desktop'});
const browser = new Window('firefox', 'News', 7);

// Each step runs once the reports so far have all arrived.
const steps = [
    [1, () => display.focus(terminal)],
    [2, () => terminal.rename('Shell 2')],
    [3, () => display.focus(browser)],
    [4, () => {
        terminal.rename('not in front');
        browser.rename('News 2');
    }],
    [5, () => display.focus(null)],
    [6, () => extension.disable()],
    [7, null],
];
const loop = new GLib.MainLoop(null, false);
let step = 0;
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, () => {
    while (step < steps.length && reports.length >= steps[step][0]) {
        const action = steps[step++][1];
        if (!action) {
            loop.quit();
            return GLib.SOURCE_REMOVE;
        }
        action();
    }
    return GLib.SOURCE_CONTINUE;
});
GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 10, () => {
    loop.quit();
    return GLib.SOURCE_REMOVE;
});
extension.enable();
loop.run();
// Anything late to the impostor would have come by now.
GLib.usleep(200000);
impostor.flush_sync(null);
const context = GLib.MainContext.default();
while (context.iteration(false)) { /* drain */ }
for (const report of reports)
    print(JSON.stringify(report));
print(`impostor: ${impostorReports}`);
