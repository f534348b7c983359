#include "TempDir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace rqtest {

TempDir::TempDir(const std::string& prefix) {
    // A new folder of a random name, made by this call alone: create_directory
    // fails when the name exists, so two tests never share one.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace rqtest
