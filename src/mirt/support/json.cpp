#include "mirt/support/json.hpp"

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
    try {
        return Json::parse(text.begin(), text.end(), reject_duplicates);
    } catch (const DuplicateKey& dup) {
        return std::unexpected("duplicate key " + Json(dup.key).dump());
    } catch (const Json::exception& e) {
        return std::unexpected(without_exception_prefix(e.what()));
    }
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mirt::support
