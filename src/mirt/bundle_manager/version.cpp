#include "mirt/bundle_manager/version.hpp"

#include <algorithm>
#include <charconv>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/text.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr std::size_t MAX_VERSION_BYTES = 64;

bool version_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

// Digits only, within the unsigned 64-bit range; anything else counts as 0.
std::uint64_t component_value(std::string_view piece) {
    if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return ec == std::errc{} && end == piece.data() + piece.size() ? value : 0;
}

}  // namespace

std::expected<void, std::string> validate_version(std::string_view version) {
    if (version.empty() || version.size() > MAX_VERSION_BYTES ||
        !std::ranges::all_of(version, version_char)) {
        return std::unexpected("invalid bundle version " + debug_quoted(version));
    }
    return {};
}

std::vector<std::uint64_t> parts(std::string_view version) {
    auto numeric = version.substr(0, version.find_first_of("-+"));
    std::vector<std::uint64_t> out;
    for (;;) {
        auto dot = numeric.find('.');
        out.push_back(component_value(numeric.substr(0, dot)));
        if (dot == std::string_view::npos) return out;
        numeric.remove_prefix(dot + 1);
    }
}

bool version_lt(std::string_view a, std::string_view b) {
    auto x = parts(a);
    auto y = parts(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        auto xi = i < x.size() ? x[i] : 0;
        auto yi = i < y.size() ? y[i] : 0;
        if (xi != yi) return xi < yi;
    }
    return false;
}

bool is_prerelease(std::string_view version) {
    auto dash = version.find('-');
    return dash != std::string_view::npos && dash < version.find('+');
}

bool update_lt(std::string_view a, std::string_view b) {
    if (version_lt(a, b)) return true;
    return !version_lt(b, a) && is_prerelease(a) && !is_prerelease(b);
}

std::optional<std::string> pending_newer_than(std::string_view version) {
    auto pending = pending_bundle();
    if (pending && update_lt(version, pending->version)) return pending->version;
    return std::nullopt;
}

bool should_install(std::string_view current, std::string_view candidate) {
    auto pending = pending_newer_than(current);
    return update_lt(pending ? std::string_view(*pending) : current, candidate);
}

}  // namespace mirt::bundle_manager
