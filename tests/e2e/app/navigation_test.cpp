// The main window's navigation policy in the whole application: its top-level pages stay on the
// launcher, the engine and the development address. A script's navigation, a redirect and a
// window.open to another site are refused; a link the user clicks opens in the user's browser
// (xdg-open), never in the window.

#include <fmt/format.h>

#include <fstream>

#include "e2e/app/mirt_fixture.hpp"
#include "support/test_process.hpp"

namespace mirt::e2e {
namespace {

constexpr int FOREIGN_PORT = 47341;
constexpr int DEV_PORT = 47240;  // the development address, allowed in development builds

// Records every request path in a file; the development address answers with a redirect to the
// foreign site, the foreign site with a page.
constexpr const char* SERVERS = R"JS(
const http = require('http');
const fs = require('fs');
const [log, foreignPort, devPort] = process.argv.slice(1);
http.createServer((req, res) => {
  fs.appendFileSync(log, req.url + '\n');
  res.end('<p>foreign</p>');
}).listen(Number(foreignPort), '127.0.0.1', () => {
  http.createServer((req, res) => {
    res.writeHead(302, { Location: `http://127.0.0.1:${foreignPort}/redirected` });
    res.end();
  }).listen(Number(devPort), '127.0.0.1', () => console.log('ready'));
});
)JS";

class NavigationTest : public MirtTest {
  protected:
    std::string file_text(const std::filesystem::path& path) const {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(NavigationTest, TopLevelLoadsStayOnTheAllowedOriginsAndClickedLinksGoToTheBrowser) {
    auto requests = *home / "foreign-requests.txt";
    test::write_text(requests, "");
    test::Child servers({MIRT_NODE, "-e", SERVERS, requests.string(), std::to_string(FOREIGN_PORT),
                         std::to_string(DEV_PORT)});
    ASSERT_EQ(servers.read_line(10s), "ready");
    // The user's browser, as the desktop's opener finds it on PATH.
    auto opened = *home / "opened.txt";
    auto bin = *home / "bin";
    test::write_text(bin / "xdg-open",
                     fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n", opened.string()));
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    extra_env.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    ASSERT_EQ(launch_again(), 0);  // shows the window, so the user can click in it

    const std::string foreign = fmt::format("http://127.0.0.1:{}", FOREIGN_PORT);
    // A script's navigation, a redirect from an allowed origin, and window.open: all refused.
    ASSERT_TRUE(web->execute(fmt::format("location.href = '{}/scripted';", foreign)));
    ASSERT_TRUE(web->execute(fmt::format("location.href = 'http://127.0.0.1:{}/';", DEV_PORT)));
    ASSERT_TRUE(web->execute(fmt::format("window.open('{}/opened');", foreign)));
    // A link the user clicks opens in the browser.
    ASSERT_TRUE(web->execute(fmt::format(R"JS(
        const a = document.createElement('a');
        a.id = 'away'; a.href = '{}/clicked'; a.textContent = 'away';
        a.style = 'position:fixed;left:200px;top:200px;z-index:99;font-size:40px;background:#fff';
        document.body.appendChild(a);)JS",
                                         foreign)));
    auto clicked = web->click("#away");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(eventually([&] { return !file_text(opened).empty(); }, 20s)) << log_text("mirt");

    EXPECT_EQ(file_text(opened), foreign + "/clicked\n");
    EXPECT_EQ(file_text(requests), "") << "the window reached the foreign site";
    EXPECT_EQ(web->current_url().value_or(""), ENGINE_URL);
    EXPECT_TRUE(invoke("launcher_status").contains("value"));  // still the engine, with its bridge
    const std::string logged = log_text("mirt");
    EXPECT_NE(logged.find("window main refused to load http://127.0.0.1:"), std::string::npos)
        << logged;
}

}  // namespace
}  // namespace mirt::e2e
