// Installing a release archive over an installed tree: a good tree is swapped in whole; a
// hostile or broken archive leaves the installed tree exactly as it was and nothing behind.

#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "support.hpp"

namespace vellan::updater {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

struct Entry {
  enum class Kind { file, dir, symlink, hardlink, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string data;  // file content, or link target
  int mode = 0644;
};

Entry file(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), Entry::Kind::file, std::move(content), mode};
}
Entry link(std::string name, std::string target) {
  return {std::move(name), Entry::Kind::symlink, std::move(target), 0777};
}

// A gzip-compressed tar holding `entries`, written as given (no name is cleaned up).
std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(data);
        const auto* begin = static_cast<const std::uint8_t*>(buffer);
        bytes->insert(bytes->end(), begin, begin + length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case Entry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Kind::dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case Entry::Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case Entry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    archive_write_header(a.get(), entry.get());
    if (e.kind == Entry::Kind::file) {
      archive_write_data(a.get(), e.data.data(), e.data.size());
    }
  }
  archive_write_close(a.get());
  return out;
}

// Everything under `root`: type, permission bits and content or link target, by path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode);
    if (entry.is_symlink()) {
      value += " -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      value += " " + testing::read_file(entry.path());
    }
    tree[fs::relative(entry.path(), root).string()] = value;
  }
  return tree;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<Entry> kGoodTree = {
    {"./", Entry::Kind::dir, "", 0755},
    {"bin/", Entry::Kind::dir, "", 0755},
    file("bin/pelliward", "#!/bin/sh\necho new\n", 0755),
    file("share/pelliward/installed-tree", "marker\n"),
    file("share/doc/readme", "new docs\n"),
    link("share/doc/latest", "readme"),
    link("lib/docs", "../share/doc"),
};

class InstallRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/pelliward");
    write_file(prefix / "bin/pelliward", "#!/bin/sh\necho old\n");
    fs::permissions(prefix / "bin/pelliward", fs::perms(0755));
    write_file(prefix / "share/pelliward/installed-tree", "marker\n");
    write_file(prefix / "share/old-only", "old\n");
    before = snapshot(prefix);
  }

  ScratchDir dir;
  fs::path prefix = dir.path() / "pelliward";
  std::map<std::string, std::string> before;
};

TEST_F(InstallRelease, GoodArchiveReplacesTheWholeTree) {
  ASSERT_TRUE(install_release(prefix, "pelliward", make_archive(kGoodTree)).has_value());

  EXPECT_EQ(testing::read_file(prefix / "bin/pelliward"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(prefix / "bin/pelliward").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(testing::read_file(prefix / "lib/docs/latest"), "new docs\n");
  EXPECT_FALSE(fs::exists(prefix / "share/old-only"));
  // The old tree and the staging directory are gone.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
}

TEST_F(InstallRelease, RefusedArchivesLeaveTheTreeUntouched) {
  const auto with = [](std::vector<Entry> extra) {
    auto entries = kGoodTree;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  auto without_program = kGoodTree;
  std::erase_if(without_program, [](const Entry& e) { return e.name == "bin/pelliward"; });
  auto not_executable = without_program;
  not_executable.push_back(file("bin/pelliward", "#!/bin/sh\n", 0644));
  auto without_marker = kGoodTree;
  std::erase_if(without_marker,
                [](const Entry& e) { return e.name == "share/pelliward/installed-tree"; });

  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"a name with ..", with({file("../x", "escaped\n")}), "leaves the tree"},
      {"a name with .. inside", with({file("share/../../x", "escaped\n")}), "leaves the tree"},
      {"an absolute name", with({file((dir.path() / "x").string(), "escaped\n")}),
       "leaves the tree"},
      {"a link out of the tree", with({link("share/x", "../../x")}), "leaves the tree"},
      {"an absolute link", with({link("share/x", (dir.path() / "x").string())}), "leaves the tree"},
      {"links that leave the tree only together",
       with({link("share/up", ".."), link("x", "share/up/..")}), "leaves the tree"},
      {"a hard link out of the tree", with({{"share/x", Entry::Kind::hardlink, "../x", 0644}}),
       "leaves the tree"},
      {"a special file", with({{"share/fifo", Entry::Kind::fifo, "", 0644}}), "special file"},
      // These fail only once the whole archive is extracted.
      {"no program", without_program, "no executable bin/pelliward"},
      {"a program that is not executable", not_executable, "no executable bin/pelliward"},
      {"no marker of an installed tree", without_marker, "not an installed tree"},
      {"not an archive", {}, "does not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes =
        c.entries.empty() ? testing::bytes_of("plain text") : make_archive(c.entries);
    const auto result = install_release(prefix, "pelliward", bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(snapshot(prefix), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
  }
}

TEST_F(InstallRelease, OnlyAnInstalledTreeOfItsOwnIsReplaced) {
  EXPECT_EQ(installed_tree_of(prefix / "bin/pelliward"), prefix);

  // A build directory: the program is not in a bin directory.
  const auto build = installed_tree_of(dir.path() / "build/apps/pelliward");
  ASSERT_FALSE(build.has_value());
  EXPECT_NE(build.error().find("not running from an installed tree"), std::string::npos);

  // A prefix shared with other programs, as /usr is.
  write_file(prefix / "bin/other", "");
  EXPECT_FALSE(installed_tree_of(prefix / "bin/pelliward").has_value());
  EXPECT_FALSE(install_release(prefix, "pelliward", make_archive(kGoodTree)).has_value());
  fs::remove(prefix / "bin/other");

  fs::remove(prefix / "share/pelliward/installed-tree");
  EXPECT_FALSE(installed_tree_of(prefix / "bin/pelliward").has_value());
}

}  // namespace
}  // namespace vellan::updater
