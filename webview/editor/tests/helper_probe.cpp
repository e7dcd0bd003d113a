// Loaded by the link tests with dlopen: reports the helper that
// find_editor_helper finds from inside this shared object.

#include "webview/editor/page_link.hpp"

#include <string>

extern "C" __attribute__((visibility("default"))) const char* editor_helper_probe_find();

const char* editor_helper_probe_find() {
    static std::string found;
    found = webview::find_editor_helper().value_or("");
    return found.c_str();
}
