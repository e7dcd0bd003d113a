#pragma once
// Requests to the preset worker and the unbounded queue that carries them
// from the audio thread to the worker.
//
// The queue has sending handles (copyable; the instance holds one) and one
// receiving handle (move-only; the worker holds it). Sending never waits.
// Receiving waits for a command; once the last sending handle is gone the
// commands still queued are delivered and then receiving reports closed.

#include "plugin/presets/tessellgrove_preset.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace moodycamel {
struct ProducerToken;
}

namespace tessellgrove {

// One request to the preset worker; owns its data.
struct PresetCommand {
    // Send the combined preset list.
    struct List {};
    // Load a factory preset (`is_factory`) or a user preset: the file whose
    // preset_file_key is `key`, or, without a key, the one file listed
    // under `name`.
    struct Load {
        std::string name;
        bool is_factory = false;
        std::string key{}; // user presets only; empty: find by name
    };
    // Write `preset` as a user preset; `name` is the name the page sent. An
    // existing file is replaced only when `overwrite` is set.
    struct Save {
        std::string name;
        TessellgrovePreset preset;
        bool overwrite = false;
    };
    // Remove one user preset file: by key, or the one listed under `name`.
    struct Delete {
        std::string name;
        std::string key{}; // empty: find by name
    };

    std::variant<List, Load, Save, Delete> request;
};

struct PresetCommandChannel;
class PresetCommandReceiver;

// Sending end. Copies are further senders; the receiver sees the queue
// closed once every sender is destroyed (or reset). One sender may be used
// by several threads in turn (never at once): its commands stay in the
// order they were sent, whichever thread sent them.
class PresetCommandSender {
public:
    // A sender attached to nothing: every send fails.
    PresetCommandSender() noexcept;
    PresetCommandSender(const PresetCommandSender& other) noexcept;
    PresetCommandSender(PresetCommandSender&& other) noexcept;
    PresetCommandSender& operator=(PresetCommandSender other) noexcept;
    ~PresetCommandSender();

    // Queues `command` without waiting (it may allocate). False, with the
    // command dropped, when the receiver is gone or this sender is detached.
    bool send(PresetCommand command) noexcept;
    // Detaches this sender now, as destruction would.
    void reset() noexcept;
    // Tells the receiving side that nobody is waiting for answers any more
    // (the owner is going away): it may pass over commands still queued
    // instead of doing their work. Sending stays possible.
    void mark_closing() noexcept;

private:
    friend std::pair<PresetCommandSender, PresetCommandReceiver> make_preset_command_queue();
    explicit PresetCommandSender(std::shared_ptr<PresetCommandChannel> channel) noexcept;
    std::shared_ptr<PresetCommandChannel> channel_;
    // This sender's own lane in the queue, made with it (never on a send);
    // null when that failed, then sends take the sending thread's lane.
    std::unique_ptr<moodycamel::ProducerToken> token_;
};

// Receiving end, owned by the worker.
class PresetCommandReceiver {
public:
    PresetCommandReceiver() noexcept = default;
    PresetCommandReceiver(PresetCommandReceiver&& other) noexcept = default;
    PresetCommandReceiver& operator=(PresetCommandReceiver&& other) noexcept;
    PresetCommandReceiver(const PresetCommandReceiver&) = delete;
    PresetCommandReceiver& operator=(const PresetCommandReceiver&) = delete;
    ~PresetCommandReceiver();

    // Waits for the next command; nothing once every sender is gone and the
    // queue is drained (or when this receiver is detached).
    std::optional<PresetCommand> recv();
    // True once a sender called mark_closing().
    bool closing() const noexcept;

private:
    friend std::pair<PresetCommandSender, PresetCommandReceiver> make_preset_command_queue();
    explicit PresetCommandReceiver(std::shared_ptr<PresetCommandChannel> channel) noexcept;
    void release() noexcept;
    std::shared_ptr<PresetCommandChannel> channel_;
    bool closed_ = false; // the last sender's close mark has been taken
};

// A new queue with one sender and its receiver.
std::pair<PresetCommandSender, PresetCommandReceiver> make_preset_command_queue();

} // namespace tessellgrove
