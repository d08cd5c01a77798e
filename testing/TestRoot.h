// A temporary TALDO_ROOT (with its own XDG_CONFIG_HOME and TMPDIR) for one test.
#pragma once

#include <string>

namespace testing_support {

class TestRoot {
  public:
    TestRoot();   // creates the folder and points the environment at it
    ~TestRoot();  // restores the environment and removes the folder
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
    std::string saved_[3];
    bool had_[3] = {};
};

// Writes a file (creating its folders); returns the path.
std::string WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);

}  // namespace testing_support
