/*
 * Tests the preset worker, which takes PresetCommand values from a queue, does the library work on
 * its own thread and posts each answer as an action and payload into a WebViewState, from which
 * drain_answers collects them. The run helper queues every command before the worker starts, drops
 * the sender so the worker ends once the queue is empty, joins it and returns the answers in
 * order. The tests pin the exact text of each answer, how names are resolved to factory or user
 * presets and to keys, the confirmation step before overwriting, the handling of a queue marked
 * closing, and that the thread lets go of the shared state.
 */
#include "plugin/presets/factory_presets.hpp"
#include "plugin/presets/preset_library.hpp"
#include "plugin/presets/preset_worker.hpp"

#include "test_support.hpp"

#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tessellgrove {
namespace {

using preset_tests::Answer;
using preset_tests::drain_answers;
using preset_tests::TempConfigDir;
using preset_tests::write_file;

namespace fs = std::filesystem;

// Small builders for the four command kinds; an empty key means the command names the preset by
// its listed name only.
PresetCommand list() { return {PresetCommand::List{}}; }
PresetCommand load(std::string name, bool is_factory, std::string key = {}) {
    return {PresetCommand::Load{std::move(name), is_factory, std::move(key)}};
}
// Builds a save from the factory "Robot Voice" preset with the given name; mix is replaced only
// when given, so the tests can tell two saves of one name apart.
PresetCommand save(std::string name, bool overwrite = false, std::optional<float> mix = std::nullopt) {
    TessellgrovePreset p = *FACTORY_PRESETS.find("Robot Voice");
    p.name = name;
    p.mix = mix.value_or(p.mix);
    return {PresetCommand::Save{std::move(name), std::move(p), overwrite}};
}
PresetCommand remove(std::string name, std::string key = {}) {
    return {PresetCommand::Delete{std::move(name), std::move(key)}};
}

// Runs the worker thread over `commands` (all queued before it starts
// serving, then the sender is dropped) and returns its answers.
std::vector<Answer> run(std::vector<PresetCommand> commands,
                        const std::shared_ptr<webview::WebViewState>& state) {
    // The whole batch is queued before the worker starts, so the answers follow the command order.
    auto [tx, rx] = make_preset_command_queue();
    for (auto& c : commands) {
        EXPECT_TRUE(tx.send(std::move(c)));
    }
    std::thread worker = spawn_preset_worker(std::move(rx), state);
    // Dropping the sender is what lets the worker end after the last queued command.
    tx.reset();
    worker.join();
    // Read only after join, so every answer has been posted by then.
    return drain_answers(*state);
}

// Uses a fresh state for tests that do not check state afterwards.
std::vector<Answer> run(std::vector<PresetCommand> commands) {
    return run(std::move(commands), webview::WebViewState::from_size(900, 600));
}

// Builds the compact list JSON by hand with no escaping, so it only suits names that need none;
// the first entry has no comma in front of it.
std::string expected_list_payload(const std::vector<std::pair<std::string, bool>>& entries) {
    std::string out = "[";
    for (const auto& [name, factory] : entries) {
        if (out.size() > 1) {
            out += ",";
        }
        out += "{\"name\":\"" + name + "\",\"is_factory\":" + (factory ? "true" : "false") + "}";
    }
    return out + "]";
}

// The factory names in the order the list answer must give them.
const std::vector<std::string> sorted_factory_names = {
    "Ambient Wash", "Bass Transformer", "Broken Transmission", "Combover", "Dense Texture", "Folded Harmonics",
    "Glitch Rhythm", "Granular Chaos", "Gritty Edge", "Harsh Metallic", "Init", "Keys Sparkle", "Lo-Fi Warmth",
    "Metallic Shimmer", "Octave Wobble", "Organ Swell", "Pad Thickener", "Radio Static", "Rhythmic Pulse",
    "Robot Voice", "Sci-Fi Scanner", "Slow Drift", "Spectral Cloud", "Stepped Destruction", "Synth Vowels",
    "Talking Synth", "Vowel Sweep", "Warm Chorus",
};

TEST(PresetWorker, ListWithoutPresetDirectoryIsByteExact) {
    TempConfigDir tmp;
    std::vector<std::pair<std::string, bool>> entries;
    for (const auto& n : sorted_factory_names) {
        entries.emplace_back(n, true);
    }
    const auto answers = run({list()});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].action, "presets_list");
    EXPECT_EQ(answers[0].payload, expected_list_payload(entries));
    // Checks the exact opening bytes as well, so no whitespace or reordering of members goes
    // unnoticed.
    EXPECT_EQ(answers[0].payload.rfind("[{\"name\":\"Ambient Wash\",\"is_factory\":true},", 0), 0u);
}

// Loading a factory preset answers with its parameter values, then the loaded name, and sets the
// current preset name.
TEST(PresetWorker, LoadFactoryInitSendsValuesThenLoaded) {
    TempConfigDir tmp;
    auto state = webview::WebViewState::from_size(900, 600);
    state->set_current_preset_name("Something");
    const auto answers = run({load("Init", true)}, state);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].action, "preset_values");
    // The first three pairs fix the parameter order and the float text, e.g. 0.6666667.
    EXPECT_EQ(answers[0].payload.rfind("[[\"input_gain\",0.5],[\"mix\",0.5],[\"output_gain\",0.6666667],", 0), 0u)
        << answers[0].payload;
    // The payload is compact JSON without spaces or line breaks.
    EXPECT_EQ(answers[0].payload.find_first_of(" \n"), std::string::npos);
    const auto values = nlohmann::json::parse(answers[0].payload);
    const auto expected = FACTORY_PRESETS.find("Init")->to_param_values();
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(values[i][0].get<std::string>(), expected[i].first);
        // Each value must round-trip to the same float as the factory preset's parameter.
        EXPECT_EQ(values[i][1].get<float>(), expected[i].second);
    }
    EXPECT_EQ(answers[1], (Answer{"preset_loaded", "Init"}));
    EXPECT_EQ(state->current_preset_name(), "Init");
}

TEST(PresetWorker, LoadFailures) {
    TempConfigDir tmp;
    write_file(tmp.presets() / "Broken.tessellgrove", "{ this is not json");
    auto state = webview::WebViewState::from_size(900, 600);
    // Factory lookup is case-sensitive, a file that fails to parse is reported as not found, a
    // user name with no file is not found, a factory name asked for as a user preset is not found,
    // and a user file asked for as a factory preset is not found.
    const auto answers = run({load("init", true), load("Broken", false), load("Init", false),
                              load("Robot Voice", false), load("Broken", true)},
                             state);
    const std::vector<Answer> expected = {
        {"preset_error", "Preset 'init' not found"},
        {"preset_error", "Preset 'Broken' not found"},
        {"preset_error", "Preset 'Init' not found"},
        {"preset_error", "Preset 'Robot Voice' not found"},
        {"preset_error", "Preset 'Broken' not found"},
    };
    EXPECT_EQ(answers, expected);
    // None of the failed loads changes the current name, which stays at the value a fresh state
    // reports.
    EXPECT_EQ(state->current_preset_name(), "Init");
}

TEST(PresetWorker, SaveListLoadDeleteRoundTrip) {
    TempConfigDir tmp;
    auto state = webview::WebViewState::from_size(900, 600);
    const auto answers =
        run({save("Bass: Deep"), list(), load("Bass_ Deep", false), remove("Bass_ Deep"), list()}, state);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0], (Answer{"preset_saved", "Bass: Deep"}));
    EXPECT_EQ(answers[1].action, "presets_list");
    const auto listed = nlohmann::json::parse(answers[1].payload);
    // 28 factory presets plus the one saved.
    ASSERT_EQ(listed.size(), 29u);
    // "bass_ deep" sorts after "bass transformer" (" " < "_").
    EXPECT_EQ(listed[2], nlohmann::json::parse(R"({"name":"Bass_ Deep","is_factory":false,"key":"Bass_ Deep"})"));
    EXPECT_EQ(answers[2].action, "preset_values");
    auto robot = *FACTORY_PRESETS.find("Robot Voice");
    // The saved preset was built from Robot Voice, so loading it sends those values.
    EXPECT_EQ(answers[2].payload, preset_values_payload(robot.to_param_values()));
    EXPECT_EQ(answers[3], (Answer{"preset_loaded", "Bass_ Deep"}));
    EXPECT_EQ(answers[4], (Answer{"preset_deleted", "Bass_ Deep"}));
    EXPECT_EQ(answers[5].action, "presets_list");
    EXPECT_EQ(nlohmann::json::parse(answers[5].payload).size(), 28u);
    // Deleting leaves the name of the last loaded preset alone.
    EXPECT_EQ(state->current_preset_name(), "Bass_ Deep");
    EXPECT_FALSE(fs::exists(tmp.presets() / "Bass_ Deep.tessellgrove"));
}

TEST(PresetWorker, DeleteRules) {
    TempConfigDir tmp;
    fs::create_directories(tmp.presets() / "Folder.tessellgrove");
    // A delete by a factory name is refused until a user file of that name exists; it then removes
    // only the user file, and a directory with the extension fails with the system error 21.
    const auto answers = run({remove("Init"), save("Init"), remove("Init"), remove("Init"), remove("Folder")});
    const std::vector<Answer> expected = {
        {"preset_error", "Preset 'Init' not found or is a factory preset"},
        {"preset_saved", "Init"},
        {"preset_deleted", "Init"},
        {"preset_error", "Preset 'Init' not found or is a factory preset"},
        {"preset_error", "IO error: Is a directory (os error 21)"},
    };
    EXPECT_EQ(answers, expected);
}

TEST(PresetWorker, SaveFailureAnswersTheErrorText) {
    TempConfigDir tmp;
    // A file where the configuration directory should be makes every save fail with error 20.
    write_file(tmp.config(), "not a directory");
    const auto answers = run({save("X"), save(std::string("nul\0inside", 10))});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (Answer{"preset_error", "IO error: Not a directory (os error 20)"}));
    EXPECT_EQ(answers[1].action, "preset_error");
    // The NUL case is only checked for its IO error prefix, since its system message is not fixed
    // here.
    EXPECT_EQ(answers[1].payload.rfind("IO error: ", 0), 0u);
}

TEST(PresetWorker, PayloadsSurviveQuotesAndLineBreaks) {
    TempConfigDir tmp;
    // A name with quotes, a backslash and a line break, which the answer payloads must carry
    // unharmed.
    const std::string name = "It's a \"test\"\\ \nnew line";
    const auto answers = run({save(name), list()});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (Answer{"preset_saved", name}));
    const auto listed = nlohmann::json::parse(answers[1].payload);
    bool found = false;
    for (const auto& e : listed) {
        // In the listing the quotes and the backslash turn into underscores from the file stem,
        // while the line break is kept, and the payload still parses as JSON.
        found = found || e["name"] == "It's a _test__ \nnew line";
    }
    EXPECT_TRUE(found) << answers[1].payload;
}

// Commands queued right before teardown are all answered, in order, before
// the thread ends.
TEST(PresetWorker, TeardownAnswersEveryQueuedCommand) {
    // 20 saves, 20 deletes of names that do not exist and one final list: 41 answers.
    TempConfigDir tmp;
    std::vector<PresetCommand> commands;
    std::vector<Answer> expected;
    for (int i = 0; i < 20; ++i) {
        commands.push_back(save("P" + std::to_string(i)));
        expected.push_back({"preset_saved", "P" + std::to_string(i)});
        commands.push_back(remove("Q" + std::to_string(i)));
        expected.push_back({"preset_error", "Preset 'Q" + std::to_string(i) + "' not found or is a factory preset"});
    }
    commands.push_back(list());
    const auto answers = run(std::move(commands));
    ASSERT_EQ(answers.size(), expected.size() + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answers.begin()));
    // 28 factory presets plus the 20 saved ones.
    EXPECT_EQ(nlohmann::json::parse(answers.back().payload).size(), 48u);
}

// Names with nothing visible are answered with an error, not "preset_saved"
// for a file the list never shows.
TEST(PresetWorker, SaveRefusesNamesWithNothingVisible) {
    TempConfigDir tmp;
    std::vector<PresetCommand> commands;
    // Each name is made only of characters the library treats as invisible.
    const char* const names[] = {"", "   ", "\xC2\x85", "\xE2\x80\x8B", "\xC2\xA0", "\xE2\x80\x83\xEF\xBB\xBF"};
    for (const char* name : names) {
        commands.push_back(save(name));
        // Each name is sent once without and once with overwrite; both must be refused.
        commands.push_back(save(name, true));
    }
    const auto answers = run(std::move(commands));
    ASSERT_EQ(answers.size(), 2 * std::size(names));
    for (const auto& a : answers) {
        EXPECT_EQ(a, (Answer{"preset_error", "Preset name has no visible characters"}));
    }
    // No save got far enough to create the configuration directory.
    EXPECT_FALSE(fs::exists(tmp.config()));
}

// A save that would replace a file asks first: "preset_exists" with the
// listed name and nothing written; the same save with `overwrite` replaces.
TEST(PresetWorker, SavingOverAnExistingFileNeedsOverwrite) {
    // The second name of each pair maps to the same file stem as the first.
    const struct {
        const char* first;
        const char* second;
        const char* listed;
    } cases[] = {
        {"Drums: tight", "Drums? tight", "Drums_ tight"},
        {"Mine", "Mine", "Mine"},
        {"Pad", " Pad ", "Pad"},
    };
    for (const auto& c : cases) {
        TempConfigDir tmp;
        const fs::path file = tmp.presets() / (std::string(c.listed) + ".tessellgrove");
        // The second save without overwrite answers "preset_exists" with the listed stem and
        // writes nothing.
        const auto answers = run({save(c.first, false, 0.25f), save(c.second, false, 0.75f)});
        EXPECT_EQ(answers, (std::vector<Answer>{{"preset_saved", c.first}, {"preset_exists", c.listed}}));
        auto kept = load_preset(file);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->name, c.first);
        // The file still holds the first save's name and mix.
        EXPECT_EQ(kept->mix, 0.25f);

        // A separate run on the same directory, this time with overwrite, replaces the file.
        EXPECT_EQ(run({save(c.second, true, 0.75f)}), (std::vector<Answer>{{"preset_saved", c.second}}));
        auto replaced = load_preset(file);
        ASSERT_TRUE(replaced.has_value());
        EXPECT_EQ(replaced->name, c.second);
        EXPECT_EQ(replaced->mix, 0.75f);
    }
}

// Two files whose names are not UTF-8 list under the same text; each loads
// and deletes by its own key, while the shared name is refused, never
// resolved to one of them.
TEST(PresetWorker, FilesListedUnderOneNameAreReachedByKey) {
    TempConfigDir tmp;
    const fs::path dir = tmp.presets();
    fs::create_directories(dir);
    TessellgrovePreset ff = *FACTORY_PRESETS.find("Radio Static");
    TessellgrovePreset fe = *FACTORY_PRESETS.find("Warm Chorus");
    write_file(dir / "A\xFF.tessellgrove", ff.to_json());
    write_file(dir / "A\xFE.tessellgrove", fe.to_json());
    // The text both non-UTF-8 file names are listed under.
    const std::string shown = "A\xEF\xBF\xBD";

    auto answers = run({list()});
    ASSERT_EQ(answers.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& entry : nlohmann::json::parse(answers[0].payload)) {
        if (!entry["is_factory"].get<bool>()) {
            EXPECT_EQ(entry["name"], shown);
            keys.push_back(entry["key"].get<std::string>());
        }
    }
    std::sort(keys.begin(), keys.end());
    // Each file is listed with its own percent-encoded key.
    ASSERT_EQ(keys, (std::vector<std::string>{"A%FE", "A%FF"}));
    // Other lists (the render tool's) keep the two-member form.
    EXPECT_EQ(presets_list_payload(list_all_presets()).find("\"key\""), std::string::npos);

    // Error text for a name that several listed user files share.
    const std::string ambiguous = "Preset '" + shown + "' is ambiguous: 2 files are listed under this name";
    // Loads by key reach each file, a load or delete by the shared name alone is refused as
    // ambiguous, an unknown key is not found, and after the delete by key the name resolves to the
    // remaining file.
    answers = run({load(shown, false, "A%FF"), load(shown, false, "A%FE"), load(shown, false), remove(shown),
                   load(shown, false, "A%00"), remove(shown, "A%FE"), load(shown, false)});
    const std::vector<Answer> expected = {
        {"preset_values", preset_values_payload(ff.to_param_values())},
        {"preset_loaded", shown},
        {"preset_values", preset_values_payload(fe.to_param_values())},
        {"preset_loaded", shown},
        {"preset_error", ambiguous},
        {"preset_error", ambiguous},
        {"preset_error", "Preset '" + shown + "' not found"},
        {"preset_deleted", shown},
        // One file left under the name: it is unambiguous again.
        {"preset_values", preset_values_payload(ff.to_param_values())},
        {"preset_loaded", shown},
    };
    EXPECT_EQ(answers, expected);
    EXPECT_TRUE(fs::exists(dir / "A\xFF.tessellgrove"));
    EXPECT_FALSE(fs::exists(dir / "A\xFE.tessellgrove"));
}

// Once the queue is marked closing, queued lists, loads and deletes are
// passed over without an answer or any file work; saves are still written.
TEST(PresetWorker, ClosingSkipsEverythingButSaves) {
    // 50 rounds of list, load and delete, then one save, are queued before closing is marked.
    TempConfigDir tmp;
    fs::create_directories(tmp.presets());
    write_file(tmp.presets() / "Keep.tessellgrove", FACTORY_PRESETS.find("Init")->to_json());
    auto state = webview::WebViewState::from_size(900, 600);
    auto [tx, rx] = make_preset_command_queue();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(tx.send(list()));
        ASSERT_TRUE(tx.send(load("Keep", false)));
        ASSERT_TRUE(tx.send(remove("Keep")));
    }
    ASSERT_TRUE(tx.send(save("Late")));
    // Marked before the worker starts, so it sees the closing flag for every command.
    tx.mark_closing();
    EXPECT_TRUE(rx.closing());
    tx.reset();
    // Runs the worker loop on this thread and returns how many commands it skipped and handled.
    const PresetWorkerCounts counts = preset_worker(std::move(rx), state);
    // 50 rounds of three commands give 150 skipped; the one save is handled.
    EXPECT_EQ(counts.skipped, 150u);
    EXPECT_EQ(counts.handled, 1u);
    // None of the skipped deletes removed the file.
    EXPECT_TRUE(fs::exists(tmp.presets() / "Keep.tessellgrove"));
    EXPECT_TRUE(fs::exists(tmp.presets() / "Late.tessellgrove"));
    EXPECT_EQ(drain_answers(*state), (std::vector<Answer>{{"preset_saved", "Late"}}));
    // A use count of 1 shows the worker kept no reference to the state after returning.
    EXPECT_EQ(state.use_count(), 1);
}

// A worker that never receives a command ends once the sender is dropped.
TEST(PresetWorker, IdleWorkerEndsWhenTheSenderGoesAndIsNamed) {
    auto state = webview::WebViewState::from_size(900, 600);
    auto [tx, rx] = make_preset_command_queue();
    std::thread worker = spawn_preset_worker(std::move(rx), state);
    char name[32] = {};
    // The thread name has 15 characters, which fits the 16-byte limit, terminator included, that
    // Linux places on thread names.
    ASSERT_EQ(::pthread_getname_np(worker.native_handle(), name, sizeof name), 0);
    EXPECT_EQ(std::string(name), "tessellgrove-pr");
    tx.reset();
    worker.join();
    // The joined worker has released its reference to the state and posted no answers.
    EXPECT_EQ(state.use_count(), 1); // the worker released its reference
    EXPECT_TRUE(drain_answers(*state).empty());
}

} // namespace
} // namespace tessellgrove
