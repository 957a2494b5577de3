#pragma once
// JSON reading and writing. Objects we write keep their keys in insertion order (ordered_json);
// documents we read from outside are parsed strictly: a key given twice in one object is an error.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

}  // namespace mirt::support
