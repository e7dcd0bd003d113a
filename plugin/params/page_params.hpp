#pragma once
// The parameter table as the editor page reads it: a script defining
// PARAM_TABLE, written at build time (tools/write_page_params.cpp) and
// inlined into the page ahead of the page's own script files.

#include <string>

namespace tessellgrove {

// The script text: a comment, then "const PARAM_TABLE = " and a JSON object
// keyed by parameter id in host order, one line per entry
//   {"name", "kind": "float"|"int"|"bool"|"enum", "min", "max", "skew",
//    "default", "unit", "options"}
// with `skew` 1 for linear ranges and `options` the variant names of an
// enumeration (empty otherwise); then ";" and a line feed. Numbers are the
// shortest decimal texts of the 32-bit floats (0.95, not 0.949999988).
std::string page_param_script();

} // namespace tessellgrove
