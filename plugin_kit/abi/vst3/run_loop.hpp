#pragma once
// VST3 Linux run-loop ABI: IRunLoop, which a host offers through its
// IPlugFrame, and the two handlers a view registers with it, ITimerHandler
// and IEventHandler (called back on the host's UI thread). See base.hpp for
// how these declarations are written and checked.

#include "plugin_kit/abi/vst3/base.hpp"

#include <cstddef>

namespace plugin_kit::vst3_abi {

inline constexpr Uid IRunLoop_iid = inline_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid ITimerHandler_iid = inline_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
inline constexpr Uid IEventHandler_iid = inline_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

struct ITimerHandler;
struct IEventHandler;

struct IRunLoopVtbl {
    PLUGIN_KIT_VST3_FUNKNOWN_ENTRIES;
    tresult (*register_event_handler)(void* self, IEventHandler* handler, int fd);
    tresult (*unregister_event_handler)(void* self, IEventHandler* handler);
    tresult (*register_timer)(void* self, ITimerHandler* handler, uint64_t milliseconds);
    tresult (*unregister_timer)(void* self, ITimerHandler* handler);
};

struct IRunLoop {
    const IRunLoopVtbl* vtbl;
};

struct ITimerHandlerVtbl {
    PLUGIN_KIT_VST3_FUNKNOWN_ENTRIES;
    void (*on_timer)(void* self);
};

struct ITimerHandler {
    const ITimerHandlerVtbl* vtbl;
};

// Called when the registered descriptor is readable (or closed).
struct IEventHandlerVtbl {
    PLUGIN_KIT_VST3_FUNKNOWN_ENTRIES;
    void (*on_fd_is_set)(void* self, int fd);
};

struct IEventHandler {
    const IEventHandlerVtbl* vtbl;
};

static_assert(sizeof(IRunLoopVtbl) == 7 * sizeof(void*));
static_assert(offsetof(IRunLoopVtbl, register_event_handler) == 3 * sizeof(void*));
static_assert(offsetof(IRunLoopVtbl, register_timer) == 5 * sizeof(void*));
static_assert(offsetof(IRunLoopVtbl, unregister_timer) == 6 * sizeof(void*));
static_assert(sizeof(ITimerHandlerVtbl) == 4 * sizeof(void*));
static_assert(offsetof(ITimerHandlerVtbl, on_timer) == 3 * sizeof(void*));
static_assert(sizeof(IEventHandlerVtbl) == 4 * sizeof(void*));
static_assert(offsetof(IEventHandlerVtbl, on_fd_is_set) == 3 * sizeof(void*));

} // namespace plugin_kit::vst3_abi
