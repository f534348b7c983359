// A fresh folder under the system's temporary folder for one test, removed
// with all its content on destruction. Plain C++ (no POSIX calls), so the
// Windows build's tests use it too.
#pragma once

#include <filesystem>
#include <string>

namespace rqtest {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "rqtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace rqtest
