// The tray icon's directory: made and locked, removed by its owner; at start, only the directories
// that ended processes left behind go.
#include "tray_icon_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vellan {
namespace {

namespace fs = std::filesystem;

// A uniquely named directory that is deleted with its contents at the end of the test. A failed
// creation leaves the path empty, which the tests check before using it.
class TemporaryRoot {
 public:
  TemporaryRoot() {
    std::string name = (fs::temp_directory_path() / "vellan-tray-test.XXXXXX").string();
    path_ = ::mkdtemp(name.data()) != nullptr ? name : "";
  }
  ~TemporaryRoot() {
    // The overload taking an error code reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Puts the modification time two hours back. Call it after filling a directory, because adding an
// entry sets that time to the present again.
void make_old(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

TEST(TrayIconDir, IsMadeLockedAndRemovedWithItsIconByItsOwner) {
  const TemporaryRoot root;
  ASSERT_FALSE(root.path().empty());
  auto made = TrayIconDir::create(root.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  // A copy, since the handle is moved from below while the path is still being checked.
  const fs::path path = made->path();
  EXPECT_EQ(path.parent_path(), root.path());
  EXPECT_TRUE(fs::is_directory(path));
  std::ofstream(path / "tray-icon.png") << "png";
  // Held: even once old, start-up leaves it alone.
  make_old(path);
  remove_stale_tray_icon_dirs(root.path());
  EXPECT_TRUE(fs::exists(path / "tray-icon.png"));

  TrayIconDir moved = std::move(*made);
  made->remove();  // NOLINT(bugprone-use-after-move): the moved-from handle owns nothing
  EXPECT_TRUE(fs::exists(path));
  moved.remove();
  EXPECT_FALSE(fs::exists(path));
  // Repeats the removal with the directory already gone, which has to be tolerated.
  moved.remove();

  // Its owner's end removes it too.
  fs::path second;
  {
    auto other = TrayIconDir::create(root.path());
    ASSERT_TRUE(other.has_value()) << other.error();
    second = other->path();
    std::ofstream(second / "tray-icon.png") << "png";
  }
  // The handle went out of scope with the block, so only its destructor can have removed the
  // directory.
  EXPECT_FALSE(fs::exists(second));
}

TEST(TrayIconDir, StartUpRemovesOnlyTheDirectoriesEndedProcessesLeft) {
  const TemporaryRoot root;
  ASSERT_FALSE(root.path().empty());
  enum class Kind { directory, file, link };
  struct Case {
    const char* name;
    Kind kind;
    bool old;
    bool held;
    bool removed;
  };
  // The names probe the suffix rule: six letters or digits match, while the five of Uv12W, the
  // seven of Uv12Wxy and the dot in Uv.2Wx do not.
  const Case cases[] = {
      {"vellan-tray-Ab12Cd", Kind::directory, true, false, true},
      {"vellan-tray-zzzzzz", Kind::directory, true, false, true},
      {"vellan-tray-Ef34Gh", Kind::directory, true, true, false},    // a running process's
      {"vellan-tray-Ij56Kl", Kind::directory, false, false, false},  // just made, not locked yet
      {"vellan-tray-Mn78Op", Kind::link, true, false, false},
      {"vellan-tray-Qr90St", Kind::file, true, false, false},
      {"vellan-tray-Uv12W", Kind::directory, true, false, false},
      {"vellan-tray-Uv12Wxy", Kind::directory, true, false, false},
      {"vellan-tray-Uv.2Wx", Kind::directory, true, false, false},
      {"vellan-other-Ab12Cd", Kind::directory, true, false, false},
  };
  // The link's target, whose file would be lost if clean-up followed the link.
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "tray-icon.png") << "png";
  std::vector<int> locks;
  for (const auto& c : cases) {
    const fs::path path = root.path() / c.name;
    switch (c.kind) {
      case Kind::directory:
        fs::create_directory(path);
        std::ofstream(path / "tray-icon.png") << "png";
        break;
      case Kind::file:
        std::ofstream(path) << "png";
        break;
      case Kind::link:
        fs::create_directory_symlink(elsewhere, path);
        break;
    }
    if (c.held) {
      // The descriptor stays open until the checks are done, because closing it would drop the
      // lock that marks the directory as in use.
      locks.push_back(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
    // last_write_time follows links, so on the link row it would age the target instead.
    if (c.old && c.kind != Kind::link) {
      make_old(path);
    }
  }
  remove_stale_tray_icon_dirs(root.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status looks at the link itself; a plain exists() would follow it and report on the
    // target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(root.path() / c.name)), c.removed);
  }
  EXPECT_TRUE(fs::exists(elsewhere / "tray-icon.png"));
  for (const int lock : locks) {
    ::close(lock);
  }
}

}  // namespace
}  // namespace vellan
