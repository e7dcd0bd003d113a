/*
 * Builds the text of an LV2 bundle's Turtle files: the manifest, the plug-in description and the
 * preset file. Each writer starts with the shared prefix block and then streams its subjects into
 * an ostringstream. Control port i is numbered first_param_port + i in the order of
 * Params::param_map(), after the four audio ports and the atom control port, so the description,
 * the preset values and lv2_ui.cpp's port numbers agree only while param_map() keeps one order.
 * The manifest and the preset file both name presets through preset_uri, so the two files describe
 * the same subjects. Text literals pass through turtle_string; numbers pass through int_literal or
 * float_literal.
 */
#include "plugin_kit/lv2/lv2_turtle.hpp"

#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/state/state.hpp"

#include <cstdio>
#include <sstream>
#include <string_view>

namespace plugin_kit::lv2 {
namespace {

// Written at the head of every file the writers produce, so each file parses on its own; the
// trailing blank line separates the prefixes from the first subject.
constexpr std::string_view prefixes = R"(@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .
@prefix doap:   <http://usefulinc.com/ns/doap#> .
@prefix foaf:   <http://xmlns.com/foaf/0.1/> .
@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state:  <http://lv2plug.in/ns/ext/state#> .
@prefix time:   <http://lv2plug.in/ns/ext/time#> .
@prefix ui:     <http://lv2plug.in/ns/extensions/ui#> .
@prefix units:  <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .

)";

// Puts the text inside angle brackets as a Turtle IRI reference, inserting it unchanged.
std::string iri(std::string_view uri) { return "<" + std::string(uri) + ">"; }

// The LV2 unit of a parameter's unit suffix, when the units vocabulary has one.
std::string_view lv2_unit(std::string_view unit) {
    // The leading space is part of the match, so only the exact suffixes " dB" and " Hz" map; "dB"
    // or " kHz" fall through.
    if (unit == " dB") {
        return "units:db";
    }
    if (unit == " Hz") {
        return "units:hz";
    }
    // An empty view tells write_control_port to write no units:unit line.
    return {};
}

// std::to_string gives plain digits with a leading '-' for negatives, which is already a Turtle
// integer.
std::string int_literal(long long value) { return std::to_string(value); }

// The state text's shortest round-trip form ("440.0", "1e-07") is also a
// Turtle decimal or double, and reads back to the same 32-bit float.
std::string float_literal(float value) { return format_state_f32(value); }

// Ends the node with " ,\n" because in write_plugin_description the atom port always follows the
// audio ports. Symbol and name go out quoted but unescaped, so callers pass fixed identifiers.
void write_audio_port(std::ostringstream& out, uint32_t index, bool input, const char* symbol, const char* name) {
    out << "    [\n        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
        << "        lv2:index " << index << " ;\n        lv2:symbol \"" << symbol << "\" ;\n"
        << "        lv2:name \"" << name << "\"\n    ] ,\n";
}

// Leaves out a trailing separator, because the caller writes " ,\n" before each control port.
// Every case ends with its last property still open, so optional properties can add " ;\n…" and
// the closing "\n    ]" finishes the node.
void write_control_port(std::ostringstream& out, uint32_t index, const ParamMapEntry& entry) {
    const Param& p = *entry.param;
    out << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << turtle_string(entry.id) << " ;\n"
        << "        lv2:name " << turtle_string(p.name()) << " ;\n";
    // Each static_cast below depends on kind() naming the concrete class of the parameter.
    switch (p.kind()) {
    case ParamKind::Float: {
        const auto& f = static_cast<const FloatParam&>(p);
        out << "        lv2:default " << float_literal(f.default_value()) << " ;\n";
        out << "        lv2:minimum " << float_literal(f.range().min) << " ;\n"
            << "        lv2:maximum " << float_literal(f.range().max);
        // A skewed range gives the low end more room; LV2's nearest hint is a
        // logarithmic scale, which needs a positive minimum.
        if (f.range().shape == FloatRange::Shape::Skewed && f.range().min > 0.0f) {
            out << " ;\n        lv2:portProperty pprops:logarithmic";
        }
        if (const std::string_view unit = lv2_unit(p.unit()); !unit.empty()) {
            out << " ;\n        units:unit " << unit;
        }
        break;
    }
    case ParamKind::Int: {
        const auto& i = static_cast<const IntParam&>(p);
        out << "        lv2:default " << int_literal(i.default_value()) << " ;\n";
        out << "        lv2:minimum " << int_literal(i.range().min) << " ;\n"
            << "        lv2:maximum " << int_literal(i.range().max) << " ;\n"
            << "        lv2:portProperty lv2:integer";
        break;
    }
    case ParamKind::Bool: {
        const auto& b = static_cast<const BoolParam&>(p);
        // The default is written as 1 or 0 to fit the toggled 0..1 port.
        out << "        lv2:default " << (b.default_value() ? 1 : 0) << " ;\n";
        out << "        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n        lv2:portProperty lv2:toggled";
        break;
    }
    case ParamKind::Enum: {
        const auto& e = static_cast<const EnumParam&>(p);
        out << "        lv2:default " << int_literal(e.default_value()) << " ;\n";
        const auto variants = e.variants();
        // With three variants the port gets minimum 0, maximum 2 and scale points 0, 1 and 2, each
        // labelled with the variant at that index.
        out << "        lv2:minimum 0 ;\n        lv2:maximum " << variants.size() - 1 << " ;\n"
            << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n        lv2:scalePoint";
        for (std::size_t v = 0; v < variants.size(); ++v) {
            out << (v == 0 ? " [\n" : " , [\n") << "            rdfs:label " << turtle_string(variants[v])
                << " ;\n            rdf:value " << v << "\n        ]";
        }
        break;
    }
    }
    // Closes the port node without a separator; the caller adds either " ,\n" or the final " .\n".
    out << "\n    ]";
}

} // namespace

std::string turtle_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Reads the unmodulated value through the PlainParam of the matching type. Int and Enum share the
// int32_t path, so an enumeration writes its variant index, e.g. 2 for the third variant.
std::string port_value_literal(const Param& param) {
    switch (param.kind()) {
    case ParamKind::Float: return float_literal(static_cast<const PlainParam<float>&>(param).unmodulated_value());
    case ParamKind::Int:
    case ParamKind::Enum: return int_literal(static_cast<const PlainParam<int32_t>&>(param).unmodulated_value());
    case ParamKind::Bool: return static_cast<const PlainParam<bool>&>(param).unmodulated_value() ? "1" : "0";
    }
    // Reached only for a kind the switch does not list.
    return "0";
}

// Keeps digits, lower-cases letters, and folds each run of other bytes into one '-', never at the
// start; trailing '-' are then trimmed. For example, index 0 with "Warm Pad!" gives uri +
// "/presets/01-warm-pad", and a name like "!!!" gives uri + "/presets/01".
std::string preset_uri(const Lv2BundleInfo& info, std::size_t index, const std::string& name) {
    std::string slug;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            slug += c;
        } else if (u >= 'A' && u <= 'Z') {
            slug += static_cast<char>(u - 'A' + 'a');
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    char number[16];
    // The one-based index is zero-padded to two digits, so the tenth preset is "10" and the
    // hundredth is "100".
    std::snprintf(number, sizeof number, "%02zu", index + 1);
    return info.uri + "/presets/" + number + (slug.empty() ? "" : "-" + slug);
}

// Lists the plug-in, the UI if any, and each preset with only its label and presets_file as
// rdfs:seeAlso, so hosts can find presets without reading their values.
std::string write_manifest(const Lv2BundleInfo& info, const std::vector<Lv2Preset>& presets) {
    std::ostringstream out;
    out << prefixes;
    out << iri(info.uri) << "\n    a lv2:Plugin ;\n    lv2:binary " << iri(info.binary) << " ;\n"
        << "    rdfs:seeAlso " << iri(info.plugin_file) << " .\n";
    // An empty ui_uri means no UI; write_plugin_description uses the same test, which keeps the
    // two files in agreement.
    if (!info.ui_uri.empty()) {
        out << "\n" << iri(info.ui_uri) << "\n    a ui:X11UI ;\n    ui:binary " << iri(info.binary) << " ;\n"
            << "    rdfs:seeAlso " << iri(info.plugin_file) << " .\n";
    }
    for (std::size_t i = 0; i < presets.size(); ++i) {
        out << "\n" << iri(preset_uri(info, i, presets[i].name)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(info.uri) << " ;\n"
            << "    rdfs:label " << turtle_string(presets[i].name) << " ;\n"
            << "    rdfs:seeAlso " << iri(presets_file) << " .\n";
    }
    return out.str();
}

std::string write_plugin_description(const Lv2BundleInfo& info, Params& params) {
    // Entry i becomes port first_param_port + i, the numbering UiContext::send and
    // Lv2Ui::port_event also use.
    const std::vector<ParamMapEntry> map = params.param_map();
    std::ostringstream out;
    out << prefixes;
    out << iri(info.uri) << "\n    a lv2:Plugin , doap:Project";
    // For example, "ModulatorPlugin" is written as lv2:ModulatorPlugin after lv2:Plugin.
    if (!info.plugin_class.empty()) {
        out << " , lv2:" << info.plugin_class;
    }
    out << " ;\n    doap:name " << turtle_string(info.name) << " ;\n"
        << "    rdfs:comment " << turtle_string(info.description) << " ;\n"
        << "    doap:homepage " << iri(info.homepage) << " ;\n"
        << "    doap:maintainer [\n        foaf:name " << turtle_string(info.maintainer) << " ;\n"
        << "        foaf:homepage " << iri(info.homepage) << " ;\n"
        << "        foaf:mbox " << iri("mailto:" + info.email) << "\n    ] ;\n"
        << "    lv2:minorVersion " << info.minor_version << " ;\n"
        << "    lv2:microVersion " << info.micro_version << " ;\n"
        << "    lv2:optionalFeature urid:map , lv2:hardRTCapable ;\n"
        << "    lv2:extensionData state:interface ;\n";
    if (!info.ui_uri.empty()) {
        out << "    ui:ui " << iri(info.ui_uri) << " ;\n";
    }
    // The audio ports end with " ,\n", the atom port ends without one, each control port is
    // preceded by " ,\n", and the final " .\n" closes the plug-in subject.
    out << "    lv2:port\n";
    write_audio_port(out, port_audio_in_left, true, "in_left", "Input Left");
    write_audio_port(out, port_audio_in_right, true, "in_right", "Input Right");
    write_audio_port(out, port_audio_out_left, false, "out_left", "Output Left");
    write_audio_port(out, port_audio_out_right, false, "out_right", "Output Right");
    out << "    [\n        a atom:AtomPort , lv2:InputPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports time:Position ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        lv2:index " << port_control_atom << " ;\n"
        << "        lv2:symbol \"control\" ;\n        lv2:name \"Control\"\n    ]";
    for (std::size_t i = 0; i < map.size(); ++i) {
        out << " ,\n";
        write_control_port(out, first_param_port + static_cast<uint32_t>(i), map[i]);
    }
    out << " .\n";
    // The UI subject repeats ui:X11UI and adds the features the UI in lv2_ui.cpp checks for or
    // looks up.
    if (!info.ui_uri.empty()) {
        // The editor: opened in the host's window, driven by the host's idle
        // calls, sized through ui:resize, gestures through ui:touch; with
        // instance access it shares the instance's editor.
        out << "\n" << iri(info.ui_uri) << "\n    a ui:X11UI ;\n"
            << "    lv2:requiredFeature ui:parent , ui:idleInterface ;\n"
            << "    lv2:optionalFeature ui:resize , ui:touch , <http://lv2plug.in/ns/ext/instance-access> ;\n"
            << "    lv2:extensionData ui:idleInterface , ui:resize .\n";
    }
    return out.str();
}

// Writes each preset as its own subject, with a blank line between presets. Port values come from
// that preset's own Params, matched to ports by parameter id as lv2:symbol.
std::string write_presets(const Lv2BundleInfo& info, const std::vector<Lv2Preset>& presets) {
    std::ostringstream out;
    out << prefixes;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (i > 0) {
            out << "\n";
        }
        out << iri(preset_uri(info, i, presets[i].name)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(info.uri) << " ;\n"
            << "    rdfs:label " << turtle_string(presets[i].name) << " ;\n    lv2:port";
        // Each preset's values pointer is dereferenced, so it must be set.
        const std::vector<ParamMapEntry> map = presets[i].values->param_map();
        for (std::size_t p = 0; p < map.size(); ++p) {
            out << (p == 0 ? " [\n" : " , [\n") << "        lv2:symbol " << turtle_string(map[p].id) << " ;\n"
                << "        pset:value " << port_value_literal(*map[p].param) << "\n    ]";
        }
        out << " .\n";
    }
    return out.str();
}

} // namespace plugin_kit::lv2
