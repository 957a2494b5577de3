#pragma once
// Machine-readable reason codes that go with the texts of launcher_status and ota_status, so
// pages can act on a failure without parsing the text meant for the user.

#include <string>
#include <string_view>

namespace mirt::reasons {

inline constexpr std::string_view ENGINE_EXITED = "engine_exited";
inline constexpr std::string_view HEALTH_TIMEOUT = "health_timeout";
inline constexpr std::string_view PORT_TAKEN = "port_taken";
inline constexpr std::string_view PORT_BUSY = "port_busy";
inline constexpr std::string_view RUNTIME_MISSING = "runtime_missing";
inline constexpr std::string_view START_FAILED = "start_failed";
inline constexpr std::string_view DOWNLOAD_FAILED = "download_failed";
inline constexpr std::string_view SIGNATURE_INVALID = "signature_invalid";
inline constexpr std::string_view VERSION_MISMATCH = "version_mismatch";
inline constexpr std::string_view INSTALL_FAILED = "install_failed";
inline constexpr std::string_view ROLLED_BACK = "rolled_back";
inline constexpr std::string_view WINDOW_FAILED = "window_failed";
// The checks of signed release statements, in the order they run.
inline constexpr std::string_view STATEMENT_MISSING = "statement_missing";
inline constexpr std::string_view KEYRING_INVALID = "keyring_invalid";
inline constexpr std::string_view KEYRING_EXPIRED = "keyring_expired";
inline constexpr std::string_view STATEMENT_INVALID = "statement_invalid";
inline constexpr std::string_view STATEMENT_MISMATCH = "statement_mismatch";
inline constexpr std::string_view UPDATE_EXPIRED = "update_expired";
inline constexpr std::string_view SEQ_CONFLICT = "seq_conflict";
inline constexpr std::string_view VERSION_REVOKED = "version_revoked";
inline constexpr std::string_view MANIFEST_MISMATCH = "manifest_mismatch";
inline constexpr std::string_view INSECURE_URL = "insecure_url";
inline constexpr std::string_view DOWNLOAD_TOO_SLOW = "download_too_slow";
inline constexpr std::string_view DOWNLOAD_TOO_LARGE = "download_too_large";
// The last statement was issued too long ago: nothing shows that updates still arrive.
inline constexpr std::string_view UPDATES_STALE = "updates_stale";

// A failure a page can act on: its reason code and its text for the user. Whoever fails knows
// the reason; wrapping the text (a step's name before it) keeps it.
struct Failure {
    std::string_view reason;
    std::string text;
    bool operator==(const Failure&) const = default;
};

}  // namespace mirt::reasons
