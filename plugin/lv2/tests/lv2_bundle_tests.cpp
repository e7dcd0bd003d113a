// The built bundle read back by lilv, the library hosts use to read LV2
// bundles, and compared with the tables it was generated from: the
// parameter set (ports, ranges, defaults, kinds, variants, units) and the
// factory presets (names and port values).

#include "plugin/lv2/lv2_bundle.hpp"
#include "plugin/params/tessellgrove_params.hpp"
#include "plugin/presets/factory_presets.hpp"
#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/lv2/tests/lv2_test_host.hpp"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using plugin_kit::ParamKind;

// Owns one lilv node and frees it when the scope ends. Copying is deleted so no node is freed
// twice. It is used for the URIs that are built only to query lilv.
class Node {
public:
    explicit Node(LilvNode* node) : node_(node) {}
    ~Node() { lilv_node_free(node_); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    const LilvNode* get() const { return node_; }

private:
    LilvNode* node_;
};

// One lilv world serves the whole suite. The bundle is loaded once before the first test and freed
// after the last, and the tests only read from it.
class Lv2Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = lilv_world_new();
        // The trailing slash makes the file URI name the bundle directory.
        const std::string dir = std::string(TESSELLGROVE_LV2_BUNDLE) + "/";
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        // The LV2 vocabularies, for port and preset classes.
        lilv_world_load_specifications(world);
        lilv_world_load_plugin_classes(world);
        Node uri(lilv_new_uri(world, std::string(tessellgrove::lv2::plugin_uri).c_str()));
        // Stays null when the bundle lacks the plug-in URI, and each test asserts on it before
        // use.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.get());
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    // Both helpers build a throwaway URI node for the property or class and ask lilv about that
    // port on the suite's plug-in.
    bool has(const LilvPort* port, const char* property) {
        Node p(lilv_new_uri(world, property));
        return lilv_port_has_property(plugin, port, p.get());
    }
    bool is_a(const LilvPort* port, const char* cls) {
        Node c(lilv_new_uri(world, cls));
        return lilv_port_is_a(plugin, port, c.get());
    }

    static LilvWorld* world;
    static const LilvPlugin* plugin;
};
LilvWorld* Lv2Bundle::world = nullptr;
const LilvPlugin* Lv2Bundle::plugin = nullptr;

TEST_F(Lv2Bundle, PortsMatchTheParameterSet) {
    ASSERT_NE(plugin, nullptr) << "plug-in not found in " << TESSELLGROVE_LV2_BUNDLE;
    tessellgrove::TessellgroveParams params;
    const auto map = params.param_map();
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    // There is one control port per parameter, in param_map order, after first_param_port fixed
    // ports. For example, 25 parameters with first_param_port at 6 give 31 ports.
    ASSERT_EQ(n, plugin_kit::lv2::first_param_port + map.size());

    std::vector<float> mins(n), maxs(n), defs(n);
    // Fills all n entries, fixed ports included, but only the parameter indices are checked below.
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    for (std::size_t i = 0; i < map.size(); ++i) {
        const uint32_t index = plugin_kit::lv2::first_param_port + static_cast<uint32_t>(i);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const plugin_kit::Param& p = *map[i].param;
        SCOPED_TRACE(std::string(map[i].id));
        EXPECT_TRUE(is_a(port, LV2_CORE__ControlPort) && is_a(port, LV2_CORE__InputPort));
        EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), map[i].id);
        LilvNode* name = lilv_port_get_name(plugin, port);
        EXPECT_EQ(lilv_node_as_string(name), p.name());
        lilv_node_free(name);

        // Sets the expected range and default per kind, in the plain units the ports carry: Bool
        // as 0/1 and Enum as a variant index.
        float lo = 0, hi = 0, def = 0;
        switch (p.kind()) {
        case ParamKind::Float: {
            const auto& f = dynamic_cast<const plugin_kit::FloatParam&>(p);
            lo = f.range().min;
            hi = f.range().max;
            def = f.default_value();
            const bool skewed = f.range().shape == plugin_kit::FloatRange::Shape::Skewed;
            // Only a skewed range with a positive minimum is logarithmic, since a log scale cannot
            // reach 0. A skewed 20..20000 range expects the property and a skewed 0..1 range does
            // not.
            EXPECT_EQ(has(port, LV2_PORT_PROPS__logarithmic), skewed && lo > 0.0f);
            break;
        }
        case ParamKind::Int: {
            const auto& ip = dynamic_cast<const plugin_kit::IntParam&>(p);
            lo = static_cast<float>(ip.range().min);
            hi = static_cast<float>(ip.range().max);
            def = static_cast<float>(ip.default_value());
            break;
        }
        case ParamKind::Bool:
            lo = 0.0f;
            hi = 1.0f;
            def = dynamic_cast<const plugin_kit::BoolParam&>(p).default_value() ? 1.0f : 0.0f;
            break;
        case ParamKind::Enum: {
            const auto& e = dynamic_cast<const plugin_kit::EnumParam&>(p);
            lo = 0.0f;
            // Enum ports span the variant indices, so three variants give 0..2.
            hi = static_cast<float>(e.variants().size() - 1);
            def = static_cast<float>(e.default_value());
            // Scale points are keyed by integer value. The size check after the loop catches
            // values that collide or labels that are missing.
            std::map<int, std::string> points;
            LilvScalePoints* sps = lilv_port_get_scale_points(plugin, port);
            LILV_FOREACH (scale_points, it, sps) {
                const LilvScalePoint* sp = lilv_scale_points_get(sps, it);
                points[lilv_node_as_int(lilv_scale_point_get_value(sp))] =
                    lilv_node_as_string(lilv_scale_point_get_label(sp));
            }
            lilv_scale_points_free(sps);
            ASSERT_EQ(points.size(), e.variants().size());
            for (std::size_t v = 0; v < e.variants().size(); ++v) {
                EXPECT_EQ(points[static_cast<int>(v)], e.variants()[v]);
            }
            break;
        }
        }
        // Compared exactly, so the written ranges and defaults must read back as the identical
        // floats.
        EXPECT_EQ(mins[index], lo);
        EXPECT_EQ(maxs[index], hi);
        EXPECT_EQ(defs[index], def);
        // Each flag must appear exactly for its kinds. Enum carries both integer and enumeration.
        EXPECT_EQ(has(port, LV2_CORE__integer), p.kind() == ParamKind::Int || p.kind() == ParamKind::Enum);
        EXPECT_EQ(has(port, LV2_CORE__toggled), p.kind() == ParamKind::Bool);
        EXPECT_EQ(has(port, LV2_CORE__enumeration), p.kind() == ParamKind::Enum);

        Node unit_pred(lilv_new_uri(world, LV2_UNITS__unit));
        LilvNodes* units = lilv_port_get_value(plugin, port, unit_pred.get());
        // A unit counts only when the port names exactly one; none or several read as empty.
        const std::string unit = lilv_nodes_size(units) == 1 ? lilv_node_as_uri(lilv_nodes_get_first(units)) : "";
        lilv_nodes_free(units);
        // Only the " dB" and " Hz" suffixes, leading space included, map to LV2 units. Any other
        // suffix expects no unit.
        const std::string want = p.unit() == " dB" ? LV2_UNITS__db : p.unit() == " Hz" ? LV2_UNITS__hz : "";
        EXPECT_EQ(unit, want);
    }
}

// Checks the class and direction of the four audio ports. It also checks that the atom input
// declares time:Position events, which carry the host transport.
TEST_F(Lv2Bundle, AudioAndTransportPorts) {
    ASSERT_NE(plugin, nullptr);
    const struct {
        uint32_t index;
        const char* direction;
    } audio[] = {{plugin_kit::lv2::port_audio_in_left, LV2_CORE__InputPort},
                 {plugin_kit::lv2::port_audio_in_right, LV2_CORE__InputPort},
                 {plugin_kit::lv2::port_audio_out_left, LV2_CORE__OutputPort},
                 {plugin_kit::lv2::port_audio_out_right, LV2_CORE__OutputPort}};
    for (const auto& a : audio) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, a.index);
        EXPECT_TRUE(is_a(port, LV2_CORE__AudioPort) && is_a(port, a.direction)) << a.index;
    }
    const LilvPort* atom = lilv_plugin_get_port_by_index(plugin, plugin_kit::lv2::port_control_atom);
    EXPECT_TRUE(is_a(atom, LV2_ATOM__AtomPort) && is_a(atom, LV2_CORE__InputPort));
    Node position(lilv_new_uri(world, LV2_TIME__Position));
    EXPECT_TRUE(lilv_port_supports_event(plugin, atom, position.get()));
}

TEST_F(Lv2Bundle, PresetsMatchTheFactoryTable) {
    ASSERT_NE(plugin, nullptr);
    lv2_test::UridMap urids;
    // The test host's first feature is taken as the URID map lilv needs to build states.
    const auto* map_feature = urids.features()[0];
    auto* urid_map = static_cast<LV2_URID_Map*>(map_feature->data);

    Node preset_class(lilv_new_uri(world, LV2_PRESETS__Preset));
    LilvNodes* presets = lilv_plugin_get_related(plugin, preset_class.get());
    // Presets are found through their link to the plug-in, and their count must match the factory
    // table.
    EXPECT_EQ(lilv_nodes_size(presets), tessellgrove::FACTORY_PRESETS.size());
    std::set<std::string> seen;
    LILV_FOREACH (nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        // Loads the preset's own data, including its label and port values, before the state is
        // built from the world.
        lilv_world_load_resource(world, preset);
        LilvState* state = lilv_state_new_from_world(world, urid_map, preset);
        ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
        const std::string label = lilv_state_get_label(state);
        seen.insert(label);
        // Presets are matched to records by label, so the check does not depend on the order lilv
        // lists them.
        const tessellgrove::TessellgrovePreset* record = tessellgrove::FACTORY_PRESETS.find(label);
        ASSERT_NE(record, nullptr) << label;

        // What loading the record gives the parameters, as plain values.
        tessellgrove::TessellgroveParams expected;
        const auto map = expected.param_map();
        for (const auto& [id, normalized] : record->to_param_values()) {
            // Follows the same path as factory_presets(): normalised values applied to fresh
            // defaults, giving the plain values a preset load produces.
            plugin_kit::find_param_entry(map, id)->param->set_normalized_value(normalized);
        }
        // Port values arrive as atoms: floats, or integers for integer literals.
        struct Collect {
            LV2_URID atom_float;
            LV2_URID atom_int;
            std::map<std::string, float> values;
            static void set(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
                auto* self = static_cast<Collect*>(user);
                // Other atom types or sizes are dropped. They then show up as a size mismatch or a
                // zero value in the checks below.
                if (type == self->atom_float && size == sizeof(float)) {
                    float v = 0;
                    std::memcpy(&v, value, sizeof v);
                    self->values[symbol] = v;
                } else if (type == self->atom_int && size == sizeof(int32_t)) {
                    int32_t v = 0;
                    std::memcpy(&v, value, sizeof v);
                    self->values[symbol] = static_cast<float>(v);
                }
            }
        } got{urids.id(LV2_ATOM__Float), urids.id(LV2_ATOM__Int), {}};
        lilv_state_emit_port_values(state, &Collect::set, &got);
        EXPECT_EQ(got.values.size(), map.size()) << label;
        for (const auto& entry : map) {
            float want = 0.0f;
            switch (entry.param->kind()) {
            case ParamKind::Float: want = dynamic_cast<plugin_kit::FloatParam&>(*entry.param).value(); break;
            case ParamKind::Int:
            case ParamKind::Enum:
                want = static_cast<float>(dynamic_cast<plugin_kit::PlainParam<int32_t>&>(*entry.param).value());
                break;
            case ParamKind::Bool:
                want = dynamic_cast<plugin_kit::BoolParam&>(*entry.param).value() ? 1.0f : 0.0f;
                break;
            }
            // operator[] yields 0 for a symbol the state did not emit. Together with the size
            // check above, this flags missing ports.
            EXPECT_EQ(got.values[std::string(entry.id)], want) << label << " " << entry.id;
        }
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    // Since both counts must equal the table size, no two presets may share a label.
    EXPECT_EQ(seen.size(), tessellgrove::FACTORY_PRESETS.size());
}

} // namespace
