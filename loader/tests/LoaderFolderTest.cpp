// The private folders of polling threads below the temporary folder: a folder whose loader was
// killed goes at the next start, one whose loader runs, in this or another process, stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "loader/internal/LoaderFolder.h"
#include "platform/Locations.h"
#include "testing/TestRoot.h"

using loader_internal::OwnedFolder;
using loader_internal::RemoveAbandonedFolders;
using testing_support::TestRoot;
using testing_support::WriteTextFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "taldo-loader-";

// A process that makes a folder and holds it until it is killed.
class FolderHolder {
  public:
    explicit FolderHolder(const std::string& parent) {
        int path[2], hold[2];
        if (::pipe(path) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(path[0]);
            ::close(hold[1]);
            int code = 1;
            try {
                OwnedFolder folder(parent, kPrefix);
                WriteTextFile(folder.Path() + "/part.VEXU", "half a file");
                const std::string& p = folder.Path();
                if (::write(path[1], p.data(), p.size()) == static_cast<ssize_t>(p.size())) {
                    ::close(path[1]);
                    char c;
                    [[maybe_unused]] auto n = ::read(hold[0], &c, 1);  // until killed
                    code = 0;
                }
            } catch (...) {
            }
            ::_exit(code);
        }
        ::close(path[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(path[0], buffer, sizeof buffer)) > 0) path_.append(buffer, n);
        ::close(path[0]);
    }
    ~FolderHolder() {
        Kill();
        ::close(hold_);
    }
    const std::string& Path() const { return path_; }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    int hold_ = -1;
    std::string path_;
};

}  // namespace

TEST(LoaderFolder, AFolderOfADeadLoaderGoesOneOfALiveLoaderStays) {
    TestRoot root;
    const std::string tmp = platform::TempFolder();
    fs::create_directories(tmp);

    FolderHolder dead(tmp), alive(tmp);
    ASSERT_FALSE(dead.Path().empty());
    ASSERT_FALSE(alive.Path().empty());
    dead.Kill();
    auto own = std::make_unique<OwnedFolder>(tmp, kPrefix);  // a loader of this process
    EXPECT_EQ(fs::path(own->Path())
                  .filename()
                  .string()
                  .rfind(kPrefix + std::to_string(::getpid()) + "-", 0),
              0u);

    // What is no loader's folder, or not this user's private one, stays too.
    const std::string elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, tmp + "/taldo-loader-1-abcdef");
    fs::create_directories(tmp + "/taldo-loader-2-abcdef");  // not private
    ::chmod((tmp + "/taldo-loader-2-abcdef").c_str(), 0755);
    fs::create_directories(tmp + "/taldo-loader-abcdef");  // no pid: no loader's
    ::chmod((tmp + "/taldo-loader-abcdef").c_str(), 0700);
    WriteTextFile(tmp + "/taldo-loader-3-abcdef", "a file");
    fs::create_directories(tmp + "/taldo-loader-4-abcdefg");  // mkdtemp makes six letters
    ::chmod((tmp + "/taldo-loader-4-abcdefg").c_str(), 0700);

    // Folders still being made: one of a process that is gone, one of this process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string unfinished = tmp + "/" + kPrefix + std::to_string(gone) + ".abcdef";
    const std::string making = tmp + "/" + kPrefix + std::to_string(::getpid()) + ".abcdef";
    for (const std::string& folder : {unfinished, making}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
    }

    RemoveAbandonedFolders(tmp, kPrefix);
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::exists(making));
    EXPECT_FALSE(fs::exists(dead.Path()));
    EXPECT_TRUE(fs::exists(alive.Path() + "/part.VEXU"));
    EXPECT_TRUE(own->Intact());
    for (const char* name :
         {"taldo-loader-1-abcdef", "taldo-loader-2-abcdef", "taldo-loader-abcdef",
          "taldo-loader-3-abcdef", "taldo-loader-4-abcdefg"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(tmp + "/" + name))) << name;
    EXPECT_TRUE(fs::exists(elsewhere));

    // Once their loaders have ended without a clean-up, they go as well.
    alive.Kill();
    const std::string ownPath = own->Path();
    own.reset();  // lets the folder go without removing it
    EXPECT_TRUE(fs::exists(ownPath));
    RemoveAbandonedFolders(tmp, kPrefix);
    EXPECT_FALSE(fs::exists(alive.Path()));
    EXPECT_FALSE(fs::exists(ownPath));
}

// Loaders that start while others clean up: no folder is taken from a loader that holds it.
TEST(LoaderFolder, AFolderIsNeverRemovedUnderItsLoader) {
    TestRoot root;
    const std::string tmp = platform::TempFolder();
    fs::create_directories(tmp);
    std::atomic<bool> done{false};
    std::thread cleaner([&] {
        while (!done) RemoveAbandonedFolders(tmp, kPrefix);
    });
    std::vector<std::unique_ptr<OwnedFolder>> folders;
    for (int i = 0; i < 200; ++i) {
        auto folder = std::make_unique<OwnedFolder>(tmp, kPrefix);
        EXPECT_TRUE(folder->Intact()) << i;
        if (i % 2)
            folder->Remove();  // a loader that ends
        else
            folders.push_back(std::move(folder));
    }
    done = true;
    cleaner.join();
    for (const auto& f : folders) EXPECT_TRUE(f->Intact()) << f->Path();

    // A folder removed under its loader is seen as such; Remove leaves what stands there now.
    OwnedFolder replaced(tmp, kPrefix);
    const std::string path = replaced.Path();
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_FALSE(replaced.Intact());
    replaced.Remove();
    EXPECT_TRUE(fs::exists(path));
}
