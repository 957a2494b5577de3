// The Debian package built from this tree: its contents and control fields, its desktop entry and
// metadata as the desktop's validators see them, and Mirt run from the unpacked package to a
// healthy engine on a private display.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/app/mirt_fixture.hpp"
#include "mirt/config.hpp"

namespace mirt::e2e {
namespace {

namespace fs = std::filesystem;

std::string identifier() {
    return config::IDENTIFIER;
}

class PackageTest : public MirtTest {
  protected:
    // The one package that the package.build test left in the build tree.
    static fs::path deb() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(MIRT_PACKAGE_DIR)) {
            if (entry.path().extension() == ".deb") found.push_back(entry.path());
        }
        EXPECT_EQ(found.size(), 1u) << "expected one package in " << MIRT_PACKAGE_DIR;
        return found.empty() ? fs::path() : found.front();
    }

    test::CommandResult run(const std::vector<std::string>& argv) {
        auto result = test::run_command(argv, {}, 60s);
        EXPECT_TRUE(result) << argv[0] << ": " << result.error();
        return result.value_or(test::CommandResult{});
    }

    fs::path unpack() {
        auto root = *home / "root";
        auto unpacked = run({"dpkg-deb", "-x", deb().string(), root.string()});
        EXPECT_EQ(unpacked.status, 0);
        return root;
    }

    // The keys of the desktop entry's main group.
    static std::map<std::string, std::string> desktop_entry(const fs::path& file) {
        std::ifstream in(file);
        std::map<std::string, std::string> keys;
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return keys;
    }
};

TEST_F(PackageTest, HoldsTheInstalledLayoutAndItsDependencies) {
    auto listing = run({"dpkg-deb", "-c", deb().string()}).output;
    const std::string id = identifier();
    std::vector<std::string> expected = {
        "./usr/bin/mirt",
        "./usr/bin/mirt-headless",
        "./usr/lib/mirt/node -> /usr/bin/node",
        "./usr/lib/mirt/resources/seed-bundle/bundle.zip",
        "./usr/lib/mirt/resources/seed-bundle/version",
        "./usr/share/applications/" + id + ".desktop",
        "./usr/share/metainfo/" + id + ".metainfo.xml",
        "./usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
        // Our GNOME Shell extension, where GNOME Shell finds the system's.
        "./usr/share/gnome-shell/extensions/front-window@" + id + "/extension.js",
        "./usr/share/gnome-shell/extensions/front-window@" + id + "/metadata.json",
        "./usr/lib/sysctl.d/" + id + ".conf",
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        auto dim = std::to_string(size) + "x" + std::to_string(size);
        expected.push_back("./usr/share/icons/hicolor/" + dim + "/apps/" + id + ".png");
    }
    for (const auto& path : expected) {
        EXPECT_NE(listing.find(" " + path + "\n"), std::string::npos) << path << "\n" << listing;
    }
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto path = line.substr(line.find(" ./") + 1);
        EXPECT_TRUE(path == "./" || path.starts_with("./usr/")) << "outside /usr: " << line;
    }

    auto line = [&](const std::vector<std::string>& argv) {
        auto out = run(argv).output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    auto field = [&](const std::string& name) {
        return line({"dpkg-deb", "-f", deb().string(), name});
    };
    EXPECT_EQ(field("Package"), "mirt");
    EXPECT_EQ(field("Version"), config::APP_VERSION);
    EXPECT_EQ(field("Architecture"), line({"dpkg", "--print-architecture"}));
    auto depends = field("Depends");
    // Ours, and the libraries dpkg-shlibdeps found in the binaries.
    for (const char* dependency : {"nodejs (>= 18)", "lsof", "libc6 (>=", "libgtk-3-0 (>=",
                                   "libwebkit2gtk-4.1-0 (>=", "libdbusmenu-glib4 (>="}) {
        EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " in " << depends;
    }
}

// This tree's package is a development build's, and says so; installing it reserves the engine
// port at once (tried in the test's own network namespace, whose setting is its own) and at
// every boot.
TEST_F(PackageTest, ReservesTheEnginePortAndADevelopmentBuildSaysWhichKeyItTrusts) {
    auto description = run({"dpkg-deb", "-f", deb().string(), "Description"}).output;
    EXPECT_NE(description.find("(development key)"), std::string::npos) << description;
    EXPECT_NE(description.find("accepts no update signed with the publisher's"), std::string::npos)
        << description;

    auto root = unpack();
    auto sysctl = test::read_text(root / "usr/lib/sysctl.d" / (identifier() + ".conf"));
    EXPECT_NE(sysctl.find("\nnet.ipv4.ip_local_reserved_ports = 47340\n"), std::string::npos)
        << sysctl;
    auto control = *home / "control";
    ASSERT_EQ(run({"dpkg-deb", "-e", deb().string(), control.string()}).status, 0);
    EXPECT_EQ(fs::status(control / "postinst").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    const fs::path setting = "/proc/sys/net/ipv4/ip_local_reserved_ports";
    const char* own_network = std::getenv("MIRT_PRIVATE_NETWORK");
    if (::geteuid() != 0 || !own_network || std::string_view(own_network) != "1") {
        GTEST_SKIP() << "needs root in a network namespace of the test's own to install";
    }
    test::write_text(setting, "8080\n");
    EXPECT_EQ(run({(control / "postinst").string(), "configure"}).status, 0);
    EXPECT_EQ(test::read_text(setting), "8080,47340\n") << "added to what was reserved";
}

TEST_F(PackageTest, DesktopEntryAndMetadataValidateAndNameWhatIsInstalled) {
    auto root = unpack();
    auto entry_file = root / "usr/share/applications" / (identifier() + ".desktop");
    auto metainfo = root / "usr/share/metainfo" / (identifier() + ".metainfo.xml");
    auto entry_check = run({"desktop-file-validate", entry_file.string()});
    EXPECT_EQ(entry_check.status, 0) << entry_check.output;
    auto metainfo_check = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfo_check.status, 0) << metainfo_check.output;

    auto entry = desktop_entry(entry_file);
    EXPECT_EQ(entry["Name"], "Mirt");
    EXPECT_TRUE(fs::is_regular_file(root / "usr/bin" / entry["Exec"])) << entry["Exec"];
    EXPECT_EQ(entry["Icon"], identifier());
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/icons/hicolor/512x512/apps" /
                                    (entry["Icon"] + ".png")));
    EXPECT_EQ(entry["StartupNotify"], "true");
    EXPECT_FALSE(entry["StartupWMClass"].empty());
}

TEST_F(PackageTest, MirtFromTheUnpackedPackageRunsToAHealthyEngine) {
    auto root = unpack();
    auto mirt = (root / "usr/bin/mirt").string();
    auto version = run({mirt, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("Mirt ") + config::APP_VERSION + "\n");

    app = launch(mirt, {}, "mirt", {.allow_automation = false, .inspector = false});
    std::string health;
    bool healthy = eventually(
        [&] {
            health =
                run({"curl", "-sf", "--noproxy", "*", "http://127.0.0.1:47340/api/health"}).output;
            return !health.empty();
        },
        60s);
    ASSERT_TRUE(healthy) << log_text("mirt");
    auto body = Json::parse(health);
    EXPECT_EQ(body["data"]["app"], "mirt") << health;
    std::ifstream seed_version(root / "usr/lib/mirt/resources/seed-bundle/version");
    std::string seed;
    std::getline(seed_version, seed);
    EXPECT_EQ(body["data"]["bundleVersion"], seed) << health;
    EXPECT_EQ(log_text("mirt").find("bundled Node.js runtime not found"), std::string::npos)
        << "the engine runs on lib/mirt/node";

    // The window's class is the one the desktop entry names, so docks match the two.
    auto second = launch(mirt, {}, "mirt-second", {.allow_automation = false, .inspector = false});
    EXPECT_EQ(second.wait(20s), 0);
    auto window = visible_window(TITLE);
    ASSERT_TRUE(window) << log_text("mirt");
    auto wm_class = run({"xprop", "-id", *window, "WM_CLASS"}).output;
    auto entry = desktop_entry(root / "usr/share/applications" / (identifier() + ".desktop"));
    EXPECT_NE(wm_class.find(", \"" + entry["StartupWMClass"] + "\"\n"), std::string::npos)
        << wm_class;
}

}  // namespace
}  // namespace mirt::e2e
