/*
 * Turns each row of param_table into a one-line JSON entry keyed by its id and wraps the object in
 * a script assigning PARAM_TABLE. Numbers are first turned into the double nearest their shortest
 * float text.
 */
#include "plugin/params/page_params.hpp"

#include "plugin/params/param_table.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace tessellgrove {
namespace {

// The double nearest to the shortest decimal text of a 32-bit float, so that
// the script shows 0.95 for the float nearest 0.95, not 0.949999988...
double shortest(float value) {
    char buffer[32];
    // With no precision given, to_chars writes the shortest text that reads back as the same
    // float, e.g. "0.95" for 0.95f; strtod then gives the double 0.95, which dumps as 0.95.
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

} // namespace

std::string page_param_script() {
    std::string table = "{";
    for (const ParamSpec& row : param_table) {
        nlohmann::ordered_json options = nlohmann::ordered_json::array();
        for (const std::string_view variant : row.variants) {
            options.push_back(std::string(variant));
        }
        const nlohmann::ordered_json entry = {
            {"name", std::string(row.name)},
            {"kind", std::string(plugin_kit::param_kind_name(row.kind))},
            {"min", shortest(row.min)},
            {"max", shortest(row.max)},
            {"skew", shortest(row.skew)},
            {"default", shortest(row.default_value)},
            {"unit", std::string(row.text.unit)},
            {"options", std::move(options)},
        };
        // A size of 1 means only "{" is written so far, so the first entry gets no comma.
        table += table.size() == 1 ? "\n    " : ",\n    ";
        // Dumping the id as a JSON string quotes and escapes it.
        table += nlohmann::ordered_json(std::string(row.id)).dump() + ": " + entry.dump();
    }
    table += "\n}";
    return "// Generated at build time from the plug-in's parameter table (plugin/params/param_table.hpp):\n"
           "// edit that, not this.\n"
           "'use strict';\n\n"
           "const PARAM_TABLE = " +
           table + ";\n";
}

} // namespace tessellgrove
