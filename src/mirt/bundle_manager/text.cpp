#include "mirt/bundle_manager/text.hpp"

#include <fmt/format.h>

namespace mirt::bundle_manager {

std::string debug_quoted(std::string_view value) {
    std::string text = support::decode_utf8_lossy(value);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) < 0xA0 ||
                    static_cast<unsigned char>(text[i + 1]) == 0xAD)) {
            // U+0080..U+009F (the C1 control characters) and the invisible soft hyphen.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

}  // namespace mirt::bundle_manager
