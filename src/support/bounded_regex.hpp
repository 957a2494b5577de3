#pragma once
// Regular expressions from the user (PCRE2 syntax, case-insensitive, UTF-8) that are safe to run
// on every sample: a match does a bounded amount of work whatever the pattern, so a pattern that
// would backtrack for ever fails instead of stalling its thread. std::regex has no such bound.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace mirt::support {

class BoundedRegex {
  public:
    // Longest pattern accepted.
    static constexpr std::size_t MAX_PATTERN = 1000;

    // Error: the library's own description with the offset, e.g. "missing closing
    // parenthesis at offset 4".
    static std::expected<BoundedRegex, std::string> compile(std::string_view pattern);
    // The text itself, matched as a case-insensitive substring.
    static std::expected<BoundedRegex, std::string> literal(std::string_view text);

    // Whether the pattern matches anywhere in `subject`. Error when the match ran out of its
    // budget or the subject is not UTF-8.
    std::expected<bool, std::string> search(std::string_view subject) const;

    const std::string& pattern() const { return pattern_; }

  private:
    struct Compiled;
    BoundedRegex(std::string pattern, std::shared_ptr<const Compiled> compiled);
    static std::expected<BoundedRegex, std::string> make(std::string_view pattern,
                                                         std::uint32_t options);

    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace mirt::support
