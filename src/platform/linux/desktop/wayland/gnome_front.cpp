#include "platform/linux/desktop/wayland/gnome_front.hpp"

#include <cstdlib>
#include <mutex>

namespace platform::wayland {
namespace {

constexpr const char* SHELL = "org.gnome.Shell";
constexpr const char* SHELL_PATH = "/org/gnome/Shell";
constexpr const char* EXTENSIONS = "org.gnome.Shell.Extensions";

// The Shell's extension states (GNOME 43 to 48): ENABLED/ACTIVE 1, DISABLED/INACTIVE 2, ERROR 3,
// OUT_OF_DATE 4, DOWNLOADING 5, INITIALIZED 6 (loaded, never enabled), DEACTIVATING 7,
// ACTIVATING 8, UNINSTALLED 99.
std::optional<GnomeExtension> from_shell_state(double state) {
    switch (static_cast<int>(state)) {
        case 1:
        case 8:
            return GnomeExtension::on;
        case 2:
        case 6:
        case 7:
            return GnomeExtension::off;
        case 3:
        case 4:
            return GnomeExtension::failed;
        case 99:
            return GnomeExtension::missing;
        default:
            return std::nullopt;
    }
}

// A copy on disk that the Shell doesn't know was installed after it started.
GnomeExtension not_known(const std::vector<std::filesystem::path>& data_dirs) {
    std::error_code ignored;
    for (const auto& dir : data_dirs) {
        const auto metadata =
            dir / "gnome-shell" / "extensions" / GNOME_EXTENSION_UUID / "metadata.json";
        if (std::filesystem::exists(metadata, ignored)) return GnomeExtension::needs_login;
    }
    return GnomeExtension::missing;
}

}  // namespace

struct GnomeExtensionState {
    mutable std::mutex mutex;
    GnomeExtension value = GnomeExtension::missing;
};

// Follows the extension in the Shell that currently owns its name, on the receiver's thread.
class GnomeFront::Driver final : public FrontReceiver::Driver {
  public:
    Driver(const Options& options, std::shared_ptr<GnomeExtensionState> state)
        : data_dirs_(options.data_dirs), state_(std::move(state)) {}

    std::optional<std::string> start(FrontLink& link) override {
        // Any sender: only the Shell's current owner is listened to, checked in the handler.
        subscription_ = g_dbus_connection_signal_subscribe(
            link.bus(), nullptr, EXTENSIONS, "ExtensionStateChanged", SHELL_PATH,
            GNOME_EXTENSION_UUID, G_DBUS_SIGNAL_FLAGS_NONE, on_state_changed, this, nullptr);
        link_ = &link;
        if (link.owner().empty()) return "GNOME Shell is not running on the session bus";
        ask(link);
        return std::nullopt;
    }

    void owner_changed(FrontLink& link) override {
        if (!link.owner().empty()) ask(link);
    }

    void stop(FrontLink& link) override {
        if (subscription_) g_dbus_connection_signal_unsubscribe(link.bus(), subscription_);
        link_ = nullptr;
    }

  private:
    // GetExtensionInfo answers an empty dictionary for an extension the Shell doesn't know.
    void ask(FrontLink& link) {
        std::string failure;
        auto reply = link.call(SHELL, SHELL_PATH, EXTENSIONS, "GetExtensionInfo",
                               g_variant_new("(s)", GNOME_EXTENSION_UUID), "(a{sv})", failure);
        if (!reply) return;
        dbus::VariantPtr info(g_variant_get_child_value(reply.get(), 0));
        set(link, info.get());
    }

    void set(FrontLink& link, GVariant* info) {
        double shell_state = 0;
        std::optional<GnomeExtension> state;
        if (g_variant_lookup(info, "state", "d", &shell_state))
            state = from_shell_state(shell_state);
        if (!state) state = not_known(data_dirs_);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value == *state) return;
            state_->value = *state;
        }
        if (*state != GnomeExtension::on) link.clear();
        link.changed();
    }

    static void on_state_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Driver*>(data);
        if (!self->link_ || self->link_->owner() != sender) return;
        const char* uuid = nullptr;
        GVariant* info = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uuid, &info);
        dbus::VariantPtr held(info);
        self->set(*self->link_, info);
    }

    const std::vector<std::filesystem::path> data_dirs_;
    std::shared_ptr<GnomeExtensionState> state_;
    FrontLink* link_ = nullptr;
    guint subscription_ = 0;
};

std::vector<std::filesystem::path> GnomeFront::session_data_dirs() {
    std::vector<std::filesystem::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home == '/') {
        dirs.emplace_back(home);
    } else if (const char* user_home = std::getenv("HOME"); user_home && *user_home == '/') {
        dirs.push_back(std::filesystem::path(user_home) / ".local" / "share");
    }
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::string_view list = system && *system ? system : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto dir = list.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return dirs;
}

GnomeFront::GnomeFront(Options options)
    : options_(std::move(options)), state_(std::make_shared<GnomeExtensionState>()) {
    state_->value = not_known(options_.data_dirs);
    receiver_ = std::make_unique<FrontReceiver>(
        FrontReceiver::Options{options_.session_bus, SHELL, "GNOME Shell", options_.call_timeout,
                               options_.first_wait, options_.changed},
        std::make_unique<Driver>(options_, state_));
}

GnomeFront::~GnomeFront() = default;

GnomeExtension GnomeFront::extension() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

std::expected<void, std::string> GnomeFront::enable() {
    switch (extension()) {
        case GnomeExtension::on:
            return {};
        case GnomeExtension::missing:
            return std::unexpected("Mirt's GNOME Shell extension is not installed");
        case GnomeExtension::needs_login:
            return std::unexpected(
                "GNOME Shell sees the newly installed extension only after you log out and in "
                "again");
        case GnomeExtension::off:
        case GnomeExtension::failed:
            break;
    }
    dbus::Bus bus(options_.session_bus, nullptr);
    auto reply = bus.call(SHELL, SHELL_PATH, EXTENSIONS, "EnableExtension",
                          g_variant_new("(s)", GNOME_EXTENSION_UUID), "(b)",
                          static_cast<int>(options_.call_timeout.count()) * 5);
    if (!reply) return std::unexpected("GNOME Shell didn't answer");
    gboolean enabled = FALSE;
    g_variant_get(reply.get(), "(b)", &enabled);
    if (!enabled) return std::unexpected("GNOME Shell refused to turn the extension on");
    return {};
}

}  // namespace platform::wayland
