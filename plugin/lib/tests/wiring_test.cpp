// The instance's wiring to the editor page and the preset worker: page
// messages taken one per block, transport statements, the editor hook, the
// worker's teardown and a refused worker thread.

#include "plugin/lib/tessellgrove.hpp"
#include "plugin/presets/preset_worker.hpp"

#include "test_block.hpp"

#include "ui/editor_texts.hpp"
#include "webview/editor/web_view_editor.hpp"
#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tessellgrove {
namespace {

namespace fs = std::filesystem;
using testing::TestBlock;
using webview::ParamMessage;

// Points XDG_CONFIG_HOME at an empty temporary directory, so the preset
// worker sees no user presets and writes nowhere real.
class WiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "tessellgrove-wiring-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            saved_xdg_ = old;
        }
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_xdg_) {
            setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(dir_);
    }

    static void send(Tessellgrove& plugin, ParamMessage::Kind kind) {
        ASSERT_TRUE(plugin.web_view_state()->js_message_sender().send(ParamMessage{std::move(kind)}));
    }
    static void run_block(Tessellgrove& plugin, std::size_t channels, uint32_t frames, bool playing = false,
                          std::optional<double> tempo = std::nullopt) {
        TestBlock block(channels, frames);
        EXPECT_EQ(plugin.process(block.buffer, plugin_kit::Transport{playing, tempo}),
                  plugin_kit::ProcessStatus::Normal);
    }
    static std::vector<std::string> drain(webview::WebViewState& state) {
        std::vector<std::string> out;
        while (auto statement = state.try_recv_script()) {
            out.push_back(std::move(*statement));
        }
        return out;
    }
    static std::string transport_statement(const char* bpm, bool playing) {
        return std::string("if (window._updateTransport) window._updateTransport(") + bpm + ", " +
               (playing ? "true" : "false") + ");";
    }

    fs::path dir_;
    std::optional<std::string> saved_xdg_;
};

TEST_F(WiringTest, TenQueuedMessagesAreTakenOnePerBlockInOrder) {
    std::shared_ptr<webview::WebViewState> state;
    // The worker answers whenever it gets to a command, so its statements
    // can turn up in any block's drain as well as after teardown.
    std::string joined;
    {
        Tessellgrove plugin;
        state = plugin.web_view_state();
        // Even messages answer at once on the audio thread; odd ones go to
        // the worker, which answers later.
        for (int k = 0; k < 10; ++k) {
            if (k % 2 == 0) {
                send(plugin, ParamMessage::RequestTransport{});
            } else {
                send(plugin, ParamMessage::LoadPreset{"missing-" + std::to_string(k), false});
            }
        }
        for (int k = 0; k < 10; ++k) {
            const bool playing = k % 4 == 0;
            run_block(plugin, 2, 64, playing);
            const auto statements = drain(*state);
            std::vector<std::string> transport;
            for (const auto& s : statements) {
                if (s.find("_updateTransport") != std::string::npos) {
                    transport.push_back(s);
                } else {
                    joined += s + "\n";
                }
            }
            if (k % 2 == 0) {
                // The transport answer carries this block's playing flag.
                EXPECT_EQ(transport, std::vector<std::string>{transport_statement("120", playing)}) << k;
            } else {
                EXPECT_TRUE(transport.empty()) << "block " << k;
            }
        }
        run_block(plugin, 2, 64);
        EXPECT_TRUE(state->try_recv_js_message() == std::nullopt) << "all ten taken";
        // Teardown passes over what the worker has not reached yet, so wait
        // for its five answers while the instance is alive.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::count(joined.begin(), joined.end(), '\n') < 5 && std::chrono::steady_clock::now() < deadline) {
            for (const auto& s : drain(*state)) {
                joined += s + "\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Every worker answer is in, in the order sent.
    std::size_t at = 0;
    for (int k = 1; k < 10; k += 2) {
        const std::size_t found = joined.find("missing-" + std::to_string(k), at);
        ASSERT_NE(found, std::string::npos) << k << "\n" << joined;
        at = found;
    }
}

TEST_F(WiringTest, AnEmptyStereoBlockTakesOneMessageAndAMonoBlockNone) {
    Tessellgrove plugin;
    send(plugin, ParamMessage::RequestTransport{});
    send(plugin, ParamMessage::RequestTransport{});
    run_block(plugin, 1, 32, true);
    EXPECT_TRUE(drain(*plugin.web_view_state()).empty());
    run_block(plugin, 2, 0, true);
    EXPECT_EQ(drain(*plugin.web_view_state()), std::vector<std::string>{transport_statement("120", true)});
    run_block(plugin, 2, 0, false);
    EXPECT_EQ(drain(*plugin.web_view_state()), std::vector<std::string>{transport_statement("120", false)});
    run_block(plugin, 2, 0, false);
    EXPECT_TRUE(drain(*plugin.web_view_state()).empty());
}

TEST_F(WiringTest, TempoMovesReachTheScriptQueue) {
    Tessellgrove plugin;
    run_block(plugin, 2, 16, true, 128.0);
    run_block(plugin, 2, 16, true, 128.005); // within a hundredth: no statement
    run_block(plugin, 2, 16, false, 90.5);
    EXPECT_EQ(drain(*plugin.web_view_state()),
              (std::vector<std::string>{transport_statement("128", true), transport_statement("90.5", false)}));
}

// What the worker of the last instance built with counting_worker did.
std::atomic<std::size_t> worker_handled{0};
std::atomic<std::size_t> worker_skipped{0};

std::thread counting_worker(PresetCommandReceiver receiver, std::shared_ptr<webview::WebViewState> state) {
    return std::thread([receiver = std::move(receiver), state = std::move(state)]() mutable {
        const PresetWorkerCounts counts = preset_worker(std::move(receiver), std::move(state));
        worker_handled = counts.handled;
        worker_skipped = counts.skipped;
    });
}

// Removing the plug-in while a flood of preset requests waits over a large
// preset folder: the instance goes at once, the queued lists, loads and
// deletes are passed over (the files to delete are still there), and the
// save queued last is still written. Every load would list the whole folder.
TEST_F(WiringTest, TeardownSkipsQueuedPresetWorkButWritesSaves) {
    const fs::path presets = dir_ / "corvalune" / "tessellgrove" / "Presets";
    fs::create_directories(presets);
    constexpr int files = 5000;
    for (int i = 0; i < files; ++i) {
        std::ofstream(presets / ("F" + std::to_string(i) + ".tessellgrove")) << "{}";
    }
    constexpr int loads = 300;
    constexpr int deletes = 10;
    std::chrono::steady_clock::duration teardown{};
    {
        auto plugin = std::make_unique<Tessellgrove>(&counting_worker);
        // The page-message queue holds 256: send in rounds, one per block.
        int sent = 0;
        const auto pass_on = [&](ParamMessage::Kind kind) {
            send(*plugin, std::move(kind));
            run_block(*plugin, 2, 8);
            ++sent;
        };
        for (int i = 0; i < loads; ++i) {
            pass_on(ParamMessage::LoadPreset{"F" + std::to_string(i), false});
        }
        for (int i = 0; i < deletes; ++i) {
            pass_on(ParamMessage::DeletePreset{"F" + std::to_string(i)});
        }
        pass_on(ParamMessage::SavePreset{"Kept"});
        ASSERT_EQ(sent, loads + deletes + 1);
        const auto start = std::chrono::steady_clock::now();
        plugin.reset();
        teardown = std::chrono::steady_clock::now() - start;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(teardown).count();
    RecordProperty("teardown_ms", static_cast<int>(ms));
    RecordProperty("commands_handled", static_cast<int>(worker_handled.load()));
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(worker_handled + worker_skipped, static_cast<std::size_t>(loads + deletes + 1));
    EXPECT_GE(worker_skipped.load(), static_cast<std::size_t>(deletes)) << "handled " << worker_handled;
    for (int i = 0; i < deletes; ++i) {
        EXPECT_TRUE(fs::exists(presets / ("F" + std::to_string(i) + ".tessellgrove"))) << i;
    }
    EXPECT_TRUE(fs::exists(presets / "Kept.tessellgrove"));
}

TEST_F(WiringTest, DestroyingAnIdleInstanceEndsItsWorker) {
    for (int i = 0; i < 20; ++i) {
        Tessellgrove plugin;
        EXPECT_EQ(plugin.web_view_state()->size(), (std::pair<uint32_t, uint32_t>{900, 600}));
    }
}

TEST_F(WiringTest, TheEditorSharesTheStateAndParametersAndCarriesThePage) {
    Tessellgrove plugin;
    std::unique_ptr<plugin_kit::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    const auto* web_editor = dynamic_cast<const webview::WebViewEditor*>(editor.get());
    ASSERT_NE(web_editor, nullptr);
    EXPECT_EQ(web_editor->config().html, ui::editor_page_html());
    EXPECT_NE(web_editor->config().html.data(), ui::editor_page_html().data()) << "a copy of its own";
    EXPECT_EQ(web_editor->config().bridge_script, ui::bridge_script());
    // The page as shown: the bridge script in one script element of 17 bytes of tags.
    EXPECT_EQ(web_editor->assembled_page().size(), ui::editor_page_html().size() + ui::bridge_script().size() + 17);
    EXPECT_EQ(editor->size().width, 900u);
    EXPECT_EQ(editor->size().height, 600u);

    auto handle = editor->spawn(plugin_kit::ParentWindow{});
    EXPECT_TRUE(plugin.web_view_state()->is_open());
    handle.reset();
    EXPECT_FALSE(plugin.web_view_state()->is_open());

    plugin.tessellgrove_params()->mix.set_normalized_value(0.25f);
    editor->param_values_changed();
    const auto statements = drain(*plugin.web_view_state());
    ASSERT_EQ(statements.size(), plugin.tessellgrove_params()->param_map().size());
    EXPECT_EQ(statements[1], "if (window._updateParam) window._updateParam('mix', 0.25);");
}

std::thread refuse_thread(PresetCommandReceiver, std::shared_ptr<webview::WebViewState>) {
    throw std::system_error(EAGAIN, std::system_category(), "pthread_create");
}

// Waits (up to five seconds) for a statement holding `text` in the script
// queue, collecting what it drains on the way into `seen`.
bool wait_for_statement(webview::WebViewState& state, const std::string& text, std::string& seen) {
    for (int i = 0; i < 500; ++i) {
        while (auto statement = state.try_recv_script()) {
            seen += *statement + "\n";
        }
        if (seen.find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A host that runs no audio (engine stopped, plug-in inactive or suspended)
// still has the page's requests served: off the audio thread, once the
// audio callback has not come for a while.
TEST_F(WiringTest, WithoutAudioPageMessagesAreServedOffTheAudioThread) {
    Tessellgrove plugin;
    webview::WebViewState& state = *plugin.web_view_state();
    send(plugin, ParamMessage::RequestPresets{});
    send(plugin, ParamMessage::RequestTransport{});
    EXPECT_EQ(plugin.serve_idle_page_messages(), 2u) << "no block ever ran";
    std::string seen;
    EXPECT_TRUE(wait_for_statement(state, "'presets_list'", seen)) << seen;
    EXPECT_NE(seen.find(transport_statement("120", false)), std::string::npos) << seen;
    EXPECT_EQ(plugin.serve_idle_page_messages(), 0u) << "nothing left";

    // While blocks run, the audio callback takes them.
    send(plugin, ParamMessage::RequestTransport{});
    const auto block_time = std::chrono::steady_clock::now();
    run_block(plugin, 2, 64, true, 90.0);
    const std::size_t served_while_running = plugin.serve_idle_page_messages();
    if (std::chrono::steady_clock::now() - block_time < Tessellgrove::audio_idle_after) {
        EXPECT_EQ(served_while_running, 0u);
        send(plugin, ParamMessage::RequestTransport{});
    }
    run_block(plugin, 2, 64, true, 90.0);
    EXPECT_FALSE(state.try_recv_js_message().has_value()) << "taken by the blocks";

    // Once the blocks stop, the next request is served off the audio thread again.
    std::this_thread::sleep_for(Tessellgrove::audio_idle_after + std::chrono::milliseconds(20));
    send(plugin, ParamMessage::RequestTransport{});
    EXPECT_EQ(plugin.serve_idle_page_messages(), 1u);
    drain(state);
}

// The editor the framework gets carries the instance's way of serving page
// messages to every link it starts.
TEST_F(WiringTest, TheEditorCarriesTheIdleServingOfPageMessages) {
    Tessellgrove plugin;
    std::unique_ptr<plugin_kit::Editor> editor = plugin.editor();
    auto* web_editor = dynamic_cast<webview::WebViewEditor*>(editor.get());
    ASSERT_NE(web_editor, nullptr);
    ASSERT_TRUE(web_editor->config().serve_page_messages);
    send(plugin, ParamMessage::RequestTransport{});
    web_editor->config().serve_page_messages();
    EXPECT_FALSE(plugin.web_view_state()->try_recv_js_message().has_value());
    EXPECT_EQ(drain(*plugin.web_view_state()), std::vector<std::string>{transport_statement("120", false)});
}

// Audio blocks that start and stop while the link's thread serves: every
// message is dispatched once, by one thread at a time (run under TSan too).
TEST_F(WiringTest, AudioAndIdleServingHandOverWithoutOverlap) {
    Tessellgrove plugin;
    webview::WebViewState& state = *plugin.web_view_state();
    constexpr int message_count = 400;
    std::atomic<bool> done{false};
    std::atomic<int> audio_blocks{0};
    std::thread audio([&] {
        // Bursts of blocks with pauses longer than the idle time between them.
        while (!done.load()) {
            for (int k = 0; k < 20 && !done.load(); ++k) {
                run_block(plugin, 2, 32);
                audio_blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(Tessellgrove::audio_idle_after + std::chrono::milliseconds(10));
        }
    });
    std::thread sender([&state] {
        for (int k = 0; k < message_count; ++k) {
            while (!state.js_message_sender().send(ParamMessage{ParamMessage::RequestTransport{}})) {
                std::this_thread::yield();
            }
            if (k % 16 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    sender.join();
    std::size_t served_idle = 0;
    bool emptied = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!emptied && std::chrono::steady_clock::now() < give_up) {
        served_idle += plugin.serve_idle_page_messages();
        drain(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (served_idle > 0 && audio_blocks.load() > 0) {
            // A look at the queue; what is there goes back for the next turn.
            std::optional<ParamMessage> left = state.try_recv_js_message();
            emptied = !left.has_value();
            if (left) {
                EXPECT_TRUE(state.js_message_sender().send(std::move(*left)));
            }
        }
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(emptied) << "every message was taken";
    EXPECT_GT(served_idle, 0u);
    EXPECT_GT(audio_blocks.load(), 0);
}

TEST_F(WiringTest, ARefusedWorkerThreadFailsConstructionWithTheSystemsReason) {
    try {
        Tessellgrove plugin(&refuse_thread);
        FAIL() << "constructed without a worker";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(preset_worker_spawn_error) + ": " + std::system_category().message(EAGAIN));
    }
}

} // namespace
} // namespace tessellgrove
