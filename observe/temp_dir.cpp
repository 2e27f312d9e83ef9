// Temporary directories, and where the suite's programs are built.
#include "observe/observe.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

namespace observe {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- temporary directories

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/observe-XXXXXX";
    // mkdtemp writes its chosen characters over the six X's in pattern itself, so path_ takes the
    // name only after success.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

temp_dir::temp_dir(temp_dir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no promised value; left non-empty, it would have two destructors
    // remove the same directory.
    other.path_.clear();
}

temp_dir& temp_dir::operator=(temp_dir&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        // The directory held so far goes first, or nothing would remove it; noexcept leaves no way
        // to report an error.
        if (!path_.empty())
            fs::remove_all(path_, ignored);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

temp_dir::~temp_dir() {
    if (path_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

std::map<std::string, fs::path, std::less<>>& chosen_programs() {
    static std::map<std::string, fs::path, std::less<>> chosen;
    return chosen;
}

}  // namespace

void use_program(std::string_view name, const fs::path& path) {
    chosen_programs().insert_or_assign(std::string(name), path);
}

fs::path program_path(std::string_view name) {
    // The first match wins: use_program's choice, SUITE_BIN_DIR, the running executable's
    // directory, OBSERVE_BIN_DIR. Only the third is checked for existence.
    if (auto chosen = chosen_programs().find(name); chosen != chosen_programs().end())
        return chosen->second;
    if (const char* dir = std::getenv("SUITE_BIN_DIR"); dir != nullptr && *dir != '\0')
        return fs::path(dir) / name;
    std::error_code ec;
    fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
    // After a failed read_symlink, beside is the bare name, which would be looked up in the
    // current directory.
    if (!ec && fs::exists(beside, ec))
        return beside;
    return fs::path(OBSERVE_BIN_DIR) / name;
}

}  // namespace observe
