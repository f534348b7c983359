#pragma once
// The help's formatter: CLI11's, with the left column padded by the
// characters a line shows rather than by its bytes, so that a Czech option
// line (a placeholder with letters of two bytes in UTF-8) stands in the same
// column as the others.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>

namespace rqcli {

class THelpFormatter : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* Opt, bool Positional) const override {
        const std::string name = "  " + make_option_name(Opt, Positional) + make_option_opts(Opt);
        const std::string desc = make_option_desc(Opt);
        const std::size_t width = get_column_width(), shown = Shown(name);
        std::string out = name;
        if (shown < width) out.append(width - shown, ' ');
        if (!desc.empty()) {
            if (shown >= width) out += "\n" + std::string(width, ' ');
            for (const char c : desc) {
                out += c;
                if (c == '\n') out.append(width, ' ');
            }
        }
        return out + "\n";
    }

private:
    // The characters of a UTF-8 text: its bytes but the continuation bytes.
    static std::size_t Shown(const std::string& Text) {
        std::size_t n = 0;
        for (const char c : Text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
        return n;
    }
};

}  // namespace rqcli
