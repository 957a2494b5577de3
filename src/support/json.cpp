#include "support/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace mirt::support {
namespace {

struct DuplicateKey {
    std::string key;
};

std::string without_exception_prefix(std::string text) {
    // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
    if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    auto reject_duplicates = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
                break;
            }
            default:
                break;
        }
        return true;
    };
    // nlohmann skips a leading UTF-8 byte order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(
            "syntax error at line 1, column 1: byte order mark before the JSON text");
    }
    try {
        return Json::parse(text.begin(), text.end(), reject_duplicates);
    } catch (const DuplicateKey& dup) {
        return std::unexpected("duplicate key " + Json(dup.key).dump());
    } catch (const Json::exception& e) {
        return std::unexpected(without_exception_prefix(e.what()));
    }
}

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest round-trip digits; the layout is then chosen like the common JSON writers
    // do: plain decimals for moderate magnitudes, an exponent beyond them.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    auto exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int point = exp10 + 1;  // digits * 10^(point - length)
    if (length <= point && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, point) + "." + digits.substr(point);
    } else if (-5 < point && point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

namespace {

void write_compact(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
                out += ':';
                write_compact(member, out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ',';
                write_compact(value[i], out);
            }
            out += ']';
            break;
        }
        case Json::value_t::number_float:
            out += format_double(value.get<double>());
            break;
        default:
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string dump_compact(const Json& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

}  // namespace mirt::support
