#pragma once
// How the VST3 adapter's objects meet the host: each interface an object
// exposes is a `Face`, a pointer to the interface's function table followed
// by the owning object; the table's entries are `forward` thunks that find
// the owner and call one of its noexcept member functions.

#include <type_traits>

namespace plugin_kit::vst3_detail {

// One interface of an object: what the host holds is a pointer to `vtbl`;
// `owner` leads the thunks back to the object.
template <typename Owner>
struct Face {
    const void* vtbl;
    Owner* owner;
};

template <typename Owner>
Owner* owner_of(void* self) noexcept {
    return self == nullptr ? nullptr : static_cast<Face<Owner>*>(self)->owner;
}

template <typename Method>
struct MemberOf;
template <typename C, typename R, typename... A>
struct MemberOf<R (C::*)(A...) noexcept> {
    using type = C;
};
template <typename C, typename R, typename... A>
struct MemberOf<R (C::*)(A...) const noexcept> {
    using type = C;
};

// A table entry that calls `Method` on the owner of the interface pointer
// `self` with the host's arguments, or answers `fallback` when `self` is
// null. The entry's signature comes from the table slot it is stored in:
// `&forward<&Vst3View::removed, kInvalidArgument>`. Only noexcept members
// are accepted, so nothing can throw back into the host.
template <auto Method, auto fallback, typename R, typename... A>
R forward(void* self, A... args) noexcept {
    using Owner = typename MemberOf<decltype(Method)>::type;
    Owner* owner = owner_of<Owner>(self);
    if constexpr (std::is_void_v<R>) {
        if (owner != nullptr) {
            (owner->*Method)(args...);
        }
    } else {
        if (owner == nullptr) {
            return static_cast<R>(fallback);
        }
        return (owner->*Method)(args...);
    }
}

} // namespace plugin_kit::vst3_detail
