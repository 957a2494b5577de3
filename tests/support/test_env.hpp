#pragma once
// Small fixtures for tests: temporary directories, environment variables set for a scope, and
// an isolated application data directory.

#include <filesystem>
#include <optional>
#include <string>

namespace mirt::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable and restores it at the end.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Points the per-user data and state directories at a temporary directory, so the application
// data directory and the log directory of the code under test are private to one test.
class IsolatedHome {
  public:
    IsolatedHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    // The application data directory the code under test will use.
    std::filesystem::path data_dir() const;

  private:
    TempDir dir_;
    ScopedEnv data_home_;
    ScopedEnv state_home_;
    ScopedEnv config_home_;  // the user's choices (the hiding rules) stay in the test's home
};

// Writes a file (creating parent directories).
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace mirt::test
