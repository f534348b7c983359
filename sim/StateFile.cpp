/*
 * Converts the bus's setup and calibration pages to lines of text and back, and keeps that text in
 * a file. Saving goes through StateFileText() and a rename, loading through ReadStateFileText(),
 * which checks each line by itself, so a bad line costs only its own page. Modules are known by
 * position, so the bus must be filled in the same order before loading.
 */
#include "StateFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "Text.h"

namespace rqsim {

namespace {

bool FromHex(const std::string& text, TModule::TPage& page) {
    // Keeps the offset 2 * i inside the text; a page of 256 bytes needs 512 digits.
    if (text.size() != 2 * page.size()) return false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
        page[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

}  // namespace

std::string StateFileText(TBus& bus) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bus.Size(); ++i)
        for (std::uint8_t p : {TModule::PageSetup, TModule::PageCalib})
            out << "module " << i << " page " << unsigned(p) << ' '
                << rqcore::Lower(rqcore::HexBytes(bus.At(i).Page(p), "")) << '\n';
    return out.str();
}

void ReadStateFileText(const std::string& text, TBus& bus) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string module, pageWord, hex;
        std::size_t index = 0;
        unsigned page = 0;
        TModule::TPage content{};
        if (!(words >> module >> index >> pageWord >> page >> hex) || module != "module" || pageWord != "page")
            continue;
        // Compared before the cast to 8 bits, which would turn page 286 into 30.
        if (index >= bus.Size() || (page != TModule::PageSetup && page != TModule::PageCalib)) continue;
        if (FromHex(hex, content)) bus.At(index).SetPage(static_cast<std::uint8_t>(page), content);
    }
}

void LoadStateFile(const std::filesystem::path& file, TBus& bus) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    ReadStateFileText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bus);
}

bool SaveStateFile(const std::filesystem::path& file, TBus& bus) {
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << StateFileText(bus);
        // Brings out a write error while the old file is still in place; the block then closes the
        // stream before the rename.
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
}

}  // namespace rqsim
