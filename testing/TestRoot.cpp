#include "testing/TestRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {
const char* const kVars[3] = {"TALDO_ROOT", "XDG_CONFIG_HOME", "TMPDIR"};
}

TestRoot::TestRoot() {
    std::string base = std::filesystem::temp_directory_path().string() + "/taldo-test-XXXXXX";
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    path_ = base;
    std::filesystem::create_directories(path_ + "/home/.config");
    std::filesystem::create_directories(path_ + "/tmp");
    const std::string values[3] = {path_, path_ + "/home/.config", path_ + "/tmp"};
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(kVars[i])) {
            had_[i] = true;
            saved_[i] = v;
        }
        setenv(kVars[i], values[i].c_str(), 1);
    }
}

TestRoot::~TestRoot() {
    for (int i = 0; i < 3; ++i) {
        if (had_[i])
            setenv(kVars[i], saved_[i].c_str(), 1);
        else
            unsetenv(kVars[i]);
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string WriteTextFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
