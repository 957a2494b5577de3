#pragma once
// JSON reading and writing. Objects we write keep their keys in insertion order (ordered_json);
// documents we read from outside are parsed strictly: a key given twice in one object is an error.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace mirt::support {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Errors: the parser's text, or "duplicate key \"k\"". A byte order
// mark before the text is an error too.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Compact output: no white space, keys in insertion order, doubles in their shortest
// round-trip form with a fraction or an exponent (0.0, 1800.0).
std::string dump_compact(const Json& value);

// One double as dump_compact writes it: the shortest digits that read back to the same value,
// always with a fraction or an exponent (0.0, 1800.0, 1e16, 1.5e-7); null when not finite.
std::string format_double(double value);

// Why a member could not be read as asked.
struct MemberError {
    enum class Kind { not_object, missing, null, wrong_type };
    Kind kind;
    // The JSON type found ("array", "number", …): the document's for not_object, else the
    // member's ("null" for null).
    std::string_view found;
};

// The member `key` of `object` as T: bool, std::string, std::int64_t (an integer),
// std::uint64_t (an integer of 0 or more), double (any number) or Json (any value but null, for
// a nested document that has a reader of its own). Callers word the error.
template <typename T>
std::expected<T, MemberError> member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return std::unexpected(MemberError{MemberError::Kind::not_object, object.type_name()});
    auto found = object.find(key);
    if (found == object.end()) return std::unexpected(MemberError{MemberError::Kind::missing, {}});
    if (found->is_null()) return std::unexpected(MemberError{MemberError::Kind::null, "null"});
    bool right = false;
    if constexpr (std::is_same_v<T, bool>) right = found->is_boolean();
    if constexpr (std::is_same_v<T, std::string>) right = found->is_string();
    if constexpr (std::is_same_v<T, std::int64_t>) right = found->is_number_integer();
    if constexpr (std::is_same_v<T, std::uint64_t>) right = found->is_number_unsigned();
    if constexpr (std::is_same_v<T, double>) right = found->is_number();
    if constexpr (std::is_same_v<T, Json>) right = true;
    if (!right)
        return std::unexpected(MemberError{MemberError::Kind::wrong_type, found->type_name()});
    return found->template get<T>();
}

// The member `key` as T, or nothing when it is missing, null or of another type (records of
// our own, where a damaged member means "not recorded").
template <typename T>
std::optional<T> member_if(const Json& object, std::string_view key) {
    auto value = member<T>(object, key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace mirt::support
