#include "support/bounded_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace mirt::support {
namespace {

// Work a match may do: calls of the matcher's inner function and its backtracking depth. A
// window title is short; an honest pattern needs a few hundred steps on it.
constexpr std::uint32_t MATCH_LIMIT = 100'000;
constexpr std::uint32_t DEPTH_LIMIT = 1'000;

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct BoundedRegex::Compiled {
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code{nullptr, pcre2_code_free};
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context{
        nullptr, pcre2_match_context_free};
};

BoundedRegex::BoundedRegex(std::string pattern, std::shared_ptr<const Compiled> compiled)
    : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

std::expected<BoundedRegex, std::string> BoundedRegex::compile(std::string_view pattern) {
    // \C could split a UTF-8 sequence.
    return make(pattern, PCRE2_NEVER_BACKSLASH_C);
}

std::expected<BoundedRegex, std::string> BoundedRegex::literal(std::string_view text) {
    // A literal has no escapes (PCRE2 refuses NEVER_BACKSLASH_C beside it).
    return make(text, PCRE2_LITERAL);
}

std::expected<BoundedRegex, std::string> BoundedRegex::make(std::string_view pattern,
                                                            std::uint32_t options) {
    if (pattern.size() > MAX_PATTERN) {
        return std::unexpected(fmt::format("longer than {} bytes", MAX_PATTERN));
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       options | PCRE2_CASELESS | PCRE2_UTF, &code, &offset,
                                       nullptr));
    if (!compiled->code) {
        return std::unexpected(fmt::format("{} at offset {}", error_text(code), offset));
    }
    compiled->context.reset(pcre2_match_context_create(nullptr));
    if (!compiled->context) return std::unexpected("out of memory");
    pcre2_set_match_limit(compiled->context.get(), MATCH_LIMIT);
    pcre2_set_depth_limit(compiled->context.get(), DEPTH_LIMIT);
    return BoundedRegex(std::string(pattern), std::move(compiled));
}

std::expected<bool, std::string> BoundedRegex::search(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr),
        pcre2_match_data_free);
    if (!data) return std::unexpected("out of memory");
    int found = pcre2_match(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                            subject.size(), 0, 0, data.get(), compiled_->context.get());
    if (found >= 0) return true;
    if (found == PCRE2_ERROR_NOMATCH) return false;
    return std::unexpected(error_text(found));
}

}  // namespace mirt::support
