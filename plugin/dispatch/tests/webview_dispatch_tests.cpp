/*
 * Drives dispatch_webview_message through an Instance that bundles the parameters, web view state,
 * transport cells and preset queue the plug-in hands it. Each test then inspects the two outputs.
 * The first is statements queued for the page, read with try_recv_script until none remain. The
 * second is preset commands, read by closing the sender and draining the receiver. The tests cover
 * transport answers, preset requests in order, when a save captures its values, dropped editor
 * messages, and a receiver that has gone away. A separate test runs DispatchClaim from two threads
 * to show that only one holds it at a time.
 */
#include "plugin/dispatch/webview_dispatch.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/params/tessellgrove_params.hpp"
#include "plugin/presets/tessellgrove_preset.hpp"
#include "webview/state/web_view_state.hpp"

namespace {

using tessellgrove::PresetCommand;
using webview::ParamMessage;
using webview::WebViewState;

// Pops statements until try_recv_script returns empty, leaving the queue empty for the next check.
std::vector<std::string> drain_scripts(WebViewState& state) {
    std::vector<std::string> out;
    while (auto statement = state.try_recv_script()) {
        out.push_back(std::move(*statement));
    }
    return out;
}

// The instance's side of the dispatcher, as built by its constructor.
struct Instance {
    tessellgrove::TessellgroveParams params;
    // The 900 x 600 page size, as in the plug-in.
    WebViewState web_view_state{900, 600};
    // Starts at 120 and not playing, which is what a transport request reports before the host has
    // sent any tempo.
    std::atomic<float> host_tempo{120.0f};
    std::atomic<bool> host_playing{false};
    tessellgrove::PresetCommandSender preset_tx;
    tessellgrove::PresetCommandReceiver preset_rx;

    // Replaces the default-constructed ends with the two ends of one new queue.
    Instance() { std::tie(preset_tx, preset_rx) = tessellgrove::make_preset_command_queue(); }

    void dispatch(ParamMessage message) {
        tessellgrove::dispatch_webview_message(std::move(message), params, web_view_state, preset_tx, host_tempo,
                                               host_playing);
    }

    // Every command sent so far (closes the queue to read without waiting).
    std::vector<PresetCommand> sent_commands() {
        // Resetting the sender closes the queue, so recv returns empty after the last command
        // instead of waiting. Because of this, nothing can be dispatched to the queue afterwards,
        // so this is called once, at the end of a test.
        preset_tx.reset();
        std::vector<PresetCommand> out;
        while (auto command = preset_rx.recv()) {
            out.push_back(std::move(*command));
        }
        return out;
    }
};

std::string transport_statement(const char* bpm, const char* playing) {
    // The page call the dispatcher queues. bpm appears in its shortest form, for example 120,
    // 87.25 or 1500.
    return std::string("if (window._updateTransport) window._updateTransport(") + bpm + ", " + playing + ");";
}

TEST(DispatchWebviewMessage, TransportRequestAnswersWithTheStoredCells) {
    Instance instance;
    instance.dispatch(ParamMessage{ParamMessage::RequestTransport{}}); // before the host reported a tempo
    instance.host_tempo = 87.25f;
    instance.host_playing = true;
    instance.dispatch(ParamMessage{ParamMessage::RequestTransport{}});
    // The dispatcher passes the tempo through exactly as the audio callback stored it, with no
    // range limit.
    instance.host_tempo = 1500.0f; // passed as stored, not clamped
    instance.dispatch(ParamMessage{ParamMessage::RequestTransport{}});
    EXPECT_EQ(drain_scripts(instance.web_view_state),
              (std::vector<std::string>{transport_statement("120", "false"), transport_statement("87.25", "true"),
                                        transport_statement("1500", "true")}));
    // Transport requests are answered directly and never reach the preset worker.
    EXPECT_TRUE(instance.sent_commands().empty());
}

// Each preset request becomes exactly one command carrying the page's data.
TEST(DispatchWebviewMessage, PresetRequestsBecomeCommandsInOrder) {
    Instance instance;
    instance.dispatch(ParamMessage{ParamMessage::RequestPresets{}});
    instance.dispatch(ParamMessage{ParamMessage::LoadPreset{"Ambient Wash", true}});
    instance.dispatch(ParamMessage{ParamMessage::LoadPreset{"Mine", false}});
    instance.dispatch(ParamMessage{ParamMessage::DeletePreset{"Old One"}});
    // These two requests share one display name but carry different keys, so the key is what tells
    // the entries apart. It must travel unchanged.
    instance.dispatch(ParamMessage{ParamMessage::LoadPreset{"A\xEF\xBF\xBD", false, "A%FF"}});
    instance.dispatch(ParamMessage{ParamMessage::DeletePreset{"A\xEF\xBF\xBD", "A%FE"}});
    const auto commands = instance.sent_commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<PresetCommand::List>(commands[0].request));
    const auto* factory = std::get_if<PresetCommand::Load>(&commands[1].request);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->name, "Ambient Wash");
    EXPECT_TRUE(factory->is_factory);
    const auto* user = std::get_if<PresetCommand::Load>(&commands[2].request);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->name, "Mine");
    EXPECT_FALSE(user->is_factory);
    const auto* removal = std::get_if<PresetCommand::Delete>(&commands[3].request);
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->name, "Old One");
    // A delete sent without a key carries an empty one.
    EXPECT_EQ(removal->key, "");
    // A list entry's key travels with the request.
    const auto* by_key = std::get_if<PresetCommand::Load>(&commands[4].request);
    ASSERT_NE(by_key, nullptr);
    EXPECT_EQ(by_key->key, "A%FF");
    const auto* removal_by_key = std::get_if<PresetCommand::Delete>(&commands[5].request);
    ASSERT_NE(removal_by_key, nullptr);
    EXPECT_EQ(removal_by_key->key, "A%FE");
    // Preset requests queue nothing for the page; any answer comes from the worker.
    EXPECT_TRUE(drain_scripts(instance.web_view_state).empty());
}

// A save captures the values current when it is dispatched.
TEST(DispatchWebviewMessage, SaveCapturesValuesAtDispatch) {
    Instance instance;
    instance.params.mix.set_normalized_value(0.25f);
    instance.params.char_mode.set_normalized_value(1.0f);
    // Built from the same parameters just before dispatch, so the command's record must equal it
    // field by field.
    const auto expected = tessellgrove::TessellgrovePreset::from_params(instance.params, "Bass: Deep");
    instance.dispatch(ParamMessage{ParamMessage::SavePreset{"Bass: Deep"}});
    // Changed only after the first save was dispatched, so the first record keeps 0.25, while the
    // second save, dispatched later, captures 0.75.
    instance.params.mix.set_normalized_value(0.75f); // after dispatch: not in the record
    instance.dispatch(ParamMessage{ParamMessage::SavePreset{"Bass: Deep", true}});

    const auto commands = instance.sent_commands();
    ASSERT_EQ(commands.size(), 2u);
    const auto* save = std::get_if<PresetCommand::Save>(&commands[0].request);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->overwrite) << "a save without the flag never replaces a file";
    const auto* confirmed = std::get_if<PresetCommand::Save>(&commands[1].request);
    ASSERT_NE(confirmed, nullptr);
    EXPECT_TRUE(confirmed->overwrite);
    EXPECT_EQ(confirmed->preset.mix, 0.75f);
    EXPECT_EQ(save->name, "Bass: Deep");
    EXPECT_EQ(save->preset, expected);
    EXPECT_EQ(save->preset.mix, 0.25f);
    // A normalised char_mode of 1.0 is stored in the preset as its plain value, 3.
    EXPECT_EQ(save->preset.char_mode, 3);
}

// Messages meant for an editor with a web view change nothing here.
TEST(DispatchWebviewMessage, EditorMessagesAreDroppedWithoutEffect) {
    const std::vector<ParamMessage> dropped{
        ParamMessage{ParamMessage::SetParam{"mix", 0.9f}}, ParamMessage{ParamMessage::BeginEdit{"mix"}},
        ParamMessage{ParamMessage::EndEdit{"mix"}},        ParamMessage{ParamMessage::RequestParams{}},
        ParamMessage{ParamMessage::Custom{"x", "y"}},      ParamMessage{ParamMessage::PollMessages{}},
    };
    Instance instance;
    for (const auto& message : dropped) {
        instance.dispatch(message);
    }
    // Still at the 0.5 default: the SetParam to 0.9 never reached the parameters.
    EXPECT_EQ(instance.params.mix.normalized_value(), 0.5f);
    EXPECT_TRUE(drain_scripts(instance.web_view_state).empty());
    EXPECT_TRUE(instance.sent_commands().empty());
}

TEST(DispatchWebviewMessage, RequestsAfterTheWorkerEndedAreDroppedQuietly) {
    Instance instance;
    // Assigning an empty receiver drops the worker's end. Sends then fail quietly instead of
    // throwing or blocking.
    instance.preset_rx = tessellgrove::PresetCommandReceiver{}; // the worker's end is gone
    instance.dispatch(ParamMessage{ParamMessage::DeletePreset{"Init"}});
    instance.dispatch(ParamMessage{ParamMessage::SavePreset{"New"}});
    instance.dispatch(ParamMessage{ParamMessage::RequestTransport{}}); // still answered
    EXPECT_EQ(drain_scripts(instance.web_view_state),
              (std::vector<std::string>{transport_statement("120", "false")}));
}

} // namespace

// Two threads that only ever try the claim: each turn is granted to one of
// them at most, a held claim refuses without waiting, and what the holder
// does is seen by the next holder (TSan reports the plain counter otherwise).
TEST(DispatchClaim, OneHolderAtATime) {
    // Checked on one thread first: a held claim refuses immediately, and releasing it makes it
    // available again.
    tessellgrove::DispatchClaim claim;
    ASSERT_TRUE(claim.try_claim());
    EXPECT_FALSE(claim.try_claim()) << "held: refused at once";
    claim.release();

    constexpr int turns = 20000;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    // This counter is a plain variable, not an atomic. It is correct only if the claim's acquire
    // and release order each holder's writes before the next holder's reads.
    long long counter = 0; // written only by a holder
    auto worker = [&](std::atomic<int>& granted) {
        for (int i = 0; i < turns; ++i) {
            if (!claim.try_claim()) {
                continue;
            }
            // exchange returns true only if another thread is already inside, which would mean the
            // claim was granted twice.
            if (inside.exchange(true)) {
                overlaps.fetch_add(1);
            }
            ++counter;
            // Cleared before release, so the next holder never sees a stale true.
            inside.store(false);
            claim.release();
            granted.fetch_add(1);
        }
    };
    std::atomic<int> a{0};
    std::atomic<int> b{0};
    std::thread first([&] { worker(a); });
    std::thread second([&] { worker(b); });
    first.join();
    second.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Every increment survived. Each granted turn added exactly one to the counter, so no write
    // was lost between holders.
    EXPECT_EQ(counter, static_cast<long long>(a.load()) + b.load());
    EXPECT_TRUE(claim.try_claim()) << "free again once every holder released";
}
