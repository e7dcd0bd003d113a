// Build-time generator: writes the parameter table as a script for the
// editor page, so that the page takes ranges, skews, defaults and option
// names from the same rows as the plug-in.
//
//   tessellgrove_write_page_params <out.js>
//
// The script is page_param_script() (plugin/params/page_params.hpp).
#include "plugin/params/page_params.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessellgrove_write_page_params <out.js>\n");
        return 2;
    }
    try {
        const std::string script = tessellgrove::page_param_script();
        std::ofstream out(argv[1], std::ios::binary);
        out << script;
        out.close();
        if (!out) {
            std::fprintf(stderr, "tessellgrove_write_page_params: cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessellgrove_write_page_params: %s\n", e.what());
        return 1;
    }
}
