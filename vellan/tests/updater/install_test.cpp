// Installing a release archive over an installed tree: a good tree is swapped in whole; a
// hostile or broken archive, or a tree holding anything the program did not install, is left
// exactly as it was, and nothing stays behind.

#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <climits>
#include <map>
#include <memory>

#include "support.hpp"
#include "updater/archive_failure.hpp"
#include "updater/installed_tree.hpp"
#include "updater/tree_entry.hpp"

namespace vellan::updater {
namespace {

namespace fs = std::filesystem;
using testing::as_unprivileged;
using testing::give_away;
using testing::native_program;
using testing::read_file;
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

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A writer of a gzip-compressed archive into `out`, in the format `set_format` sets.
Writer gzip_writer(std::vector<std::uint8_t>& out, int (*set_format)(archive*)) {
  Writer a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  set_format(a.get());
  // The gzip stream ends the output, as a file of tar's has it (no padding after it).
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(data);
        const auto* begin = static_cast<const std::uint8_t*>(buffer);
        bytes->insert(bytes->end(), begin, begin + length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  return a;
}

// A gzip-compressed tar holding `entries`, written as given (no name is cleaned up).
std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  const auto a = gzip_writer(out, archive_write_set_format_pax_restricted);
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

// A gzip-compressed tar whose one entry's header declares `declared` bytes while the archive
// holds only `held` of them.
std::vector<std::uint8_t> make_lying_archive(const std::string& name, std::uint64_t declared,
                                             std::size_t held) {
  std::string tar(512, '\0');
  const auto field = [&](std::size_t at, const std::string& text) {
    tar.replace(at, text.size(), text);
  };
  field(0, name);
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  field(124, fmt::format("{:011o}", declared));
  field(136, "00000000000");
  field(148, "        ");
  field(156, "0");
  field(257, std::string("ustar\0"
                         "00",
                         8));
  unsigned sum = 0;
  for (const char c : tar) {
    sum += static_cast<unsigned char>(c);
  }
  field(148, fmt::format("{:06o}", sum) + std::string(1, '\0') + " ");
  tar.append(held, '\0');

  std::vector<std::uint8_t> out;
  const auto a = gzip_writer(out, archive_write_set_format_raw);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      &archive_entry_free);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_write_header(a.get(), entry.get());
  archive_write_data(a.get(), tar.data(), tar.size());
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

// The list of installed files a tree of `files` brings.
Entry list_of(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) {
    text += f + "\n";
  }
  return file("share/pelliward/installed-files", text);
}

const std::vector<std::string> kGoodFiles = {"bin/pelliward", "share/pelliward/installed-tree",
                                             "share/doc/readme", "share/doc/latest", "lib/docs"};

// A release: `extra` entries added, and the list naming the good files plus `listed`.
std::vector<Entry> release(std::vector<Entry> extra = {}, std::vector<std::string> listed = {}) {
  std::vector<Entry> entries = {
      {"./", Entry::Kind::dir, "", 0755},
      {"bin/", Entry::Kind::dir, "", 0755},
      file("bin/pelliward", native_program(1), 0755),
      file("share/pelliward/installed-tree", "marker\n"),
      file("share/doc/readme", "new docs\n"),
      link("share/doc/latest", "readme"),
      link("lib/docs", "../share/doc"),
  };
  entries.insert(entries.end(), extra.begin(), extra.end());
  auto files = kGoodFiles;
  files.insert(files.end(), listed.begin(), listed.end());
  entries.push_back(list_of(files));
  return entries;
}

class InstallRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/pelliward");
    write_file(prefix / "bin/pelliward", native_program(0));
    fs::permissions(prefix / "bin/pelliward", fs::perms(0755));
    write_file(prefix / "share/pelliward/installed-tree", "marker\n");
    write_file(prefix / "share/old-only", "old\n");
    write_file(prefix / "share/pelliward/installed-files",
               "bin/pelliward\nshare/old-only\nshare/pelliward/installed-tree\n");
    before = snapshot(prefix);
  }

  [[nodiscard]] std::expected<Installed, std::string> install(
      const std::vector<Entry>& entries) const {
    return install_release(prefix, "pelliward", make_archive(entries));
  }

  ScratchDir dir;
  fs::path prefix = dir.path() / "pelliward";
  std::map<std::string, std::string> before;
};

TEST_F(InstallRelease, GoodArchiveReplacesTheWholeTree) {
  ASSERT_TRUE(install(release()).has_value());

  EXPECT_EQ(read_file(prefix / "bin/pelliward"), native_program(1));
  EXPECT_EQ(fs::status(prefix / "bin/pelliward").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(read_file(prefix / "lib/docs/latest"), "new docs\n");
  EXPECT_FALSE(fs::exists(prefix / "share/old-only"));
  // The old tree and the staging directory are gone.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
  // The release's own list describes the new tree, so the next update may replace it.
  EXPECT_TRUE(replaceable_tree_of(prefix / "bin/pelliward").has_value());
}

// The release was packed from wherever its packager installed it; the installed tree's desktop
// entry starts the tree's own program, and the tree still holds exactly what its list names.
TEST_F(InstallRelease, TheTreesDesktopEntryNamesItsOwnProgram) {
  const std::string other_lines =
      "Type=Application\nName=Pelliward\nMimeType=x-scheme-handler/pelliward;\n";
  const std::string action = "\n[Desktop Action open]\nExec=/tmp/tmp.AbCdEf/other %u\n";
  const auto result =
      install(release({file("share/applications/pelliward.desktop",
                            "[Desktop Entry]\n" + other_lines +
                                "Exec=/tmp/tmp.AbCdEf/pelliward/bin/pelliward %u\n" + action)},
                      {"share/applications/pelliward.desktop"}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(prefix / "share/applications/pelliward.desktop"),
            "[Desktop Entry]\n" + other_lines + "Exec=" + (prefix / "bin/pelliward").string() +
                " %u\n" + action);
  EXPECT_EQ(fs::status(prefix / "share/applications/pelliward.desktop").permissions(),
            fs::perms(0644));
  EXPECT_TRUE(replaceable_tree_of(prefix / "bin/pelliward").has_value());

  // A path with characters the desktop reads specially, as the desktop wants it written.
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const auto& c : std::vector<Case>{
           {"/opt/a b/bin/pelliward", R"(Exec="/opt/a b/bin/pelliward" %u)"},
           {"/opt/a$b/bin/pelliward", R"(Exec="/opt/a\\$b/bin/pelliward" %u)"},
           {"/opt/a\\b/bin/pelliward", R"(Exec="/opt/a\\\\b/bin/pelliward" %u)"},
           {"/opt/50%/bin/pelliward", R"(Exec=/opt/50%%/bin/pelliward %u)"},
       }) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(point_tree_entry(prefix, c.path).has_value());
    EXPECT_EQ(read_file(prefix / "share/applications/pelliward.desktop"),
              "[Desktop Entry]\n" + other_lines + c.exec + "\n" + action);
  }
  // Each rewrite left nothing beside the entry.
  EXPECT_EQ(names_in(prefix / "share/applications"), std::vector<std::string>{"pelliward.desktop"});
}

TEST_F(InstallRelease, RefusedArchivesLeaveTheTreeUntouched) {
  auto without = [](std::vector<Entry> entries, const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries;
  };
  auto not_executable = without(release(), "bin/pelliward");
  not_executable.push_back(file("bin/pelliward", native_program(1), 0644));
  auto script = without(release(), "bin/pelliward");
  script.push_back(file("bin/pelliward", "#!/bin/sh\necho new\n", 0755));
  auto foreign = without(release(), "bin/pelliward");
  foreign.push_back(file("bin/pelliward", testing::foreign_program(), 0755));

  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string error_part;
    std::size_t cut = 0;  // bytes taken off the archive's end
  };
  const std::vector<Case> cases = {
      {"a name with ..", release({file("../x", "escaped\n")}), "leaves the tree"},
      {"a name with .. inside", release({file("share/../../x", "escaped\n")}), "leaves the tree"},
      {"an absolute name", release({file((dir.path() / "x").string(), "escaped\n")}),
       "leaves the tree"},
      {"a link out of the tree", release({link("share/x", "../../x")}), "leaves the tree"},
      {"an absolute link", release({link("share/x", (dir.path() / "x").string())}),
       "leaves the tree"},
      {"links that leave the tree only together",
       release({link("share/up", ".."), link("x", "share/up/..")}, {"share/up", "x"}),
       "leaves the tree"},
      {"a hard link out of the tree", release({{"share/x", Entry::Kind::hardlink, "../x", 0644}}),
       "leaves the tree"},
      {"a special file", release({{"share/fifo", Entry::Kind::fifo, "", 0644}}), "special file"},
      // These fail only once the whole archive is extracted.
      {"no program", without(release(), "bin/pelliward"), "no executable bin/pelliward"},
      {"a program that is not executable", not_executable, "no executable bin/pelliward"},
      {"no marker of an installed tree", without(release(), "share/pelliward/installed-tree"),
       "not an installed tree"},
      {"no list of installed files", without(release(), "share/pelliward/installed-files"),
       "not an installed tree"},
      {"a file its list does not name", release({file("share/stray", "x\n")}),
       "share/stray, which the program did not install"},
      {"a file its list names and it lacks", release({}, {"share/ghost"}),
       "share/ghost is missing"},
      {"a program that is a script", script, "not an ELF executable"},
      {"a program for another machine", foreign, "built for another machine"},
      // Rewritten in place, such an entry would carry its new text into the checked program.
      {"a desktop entry that is a hard link to the program",
       release(
           {{"share/applications/pelliward.desktop", Entry::Kind::hardlink, "bin/pelliward", 0644}},
           {"share/applications/pelliward.desktop"}),
       "desktop entry share/applications/pelliward.desktop is not a file of its own"},
      {"a desktop entry that is a symbolic link to the program",
       release({link("share/applications/pelliward.desktop", "../../bin/pelliward")},
               {"share/applications/pelliward.desktop"}),
       "desktop entry share/applications/pelliward.desktop is not a file of its own"},
      {"not an archive", {}, "does not read"},
      // Its gzip trailer is gone (an upload cut short, then signed): libarchive says nothing of
      // why.
      {"an archive cut short", release(), "does not read: it is cut short or damaged", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.entries.empty() ? testing::bytes_of("plain text") : make_archive(c.entries);
    bytes.resize(bytes.size() - c.cut);
    const auto result = install_release(prefix, "pelliward", bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(snapshot(prefix), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
  }
}

// libarchive's own error number (ARCHIVE_ERRNO_MISC) is no system error, and no number at all
// says nothing: then the line says what the failure means, never "Unknown error -1".
TEST(ArchiveFailureText, LibarchivesTextThenASystemErrorThenTheMeaning) {
  // ARCHIVE_ERRNO_MISC, which libarchive's public header leaves out.
  constexpr int kMisc = -1;
  struct Row {
    const char* text;
    int error_number;
    const char* shown;
  };
  const auto rows = std::to_array<Row>({
      {"truncated gzip input", kMisc, "truncated gzip input"},
      {nullptr, ENOSPC, "No space left on device"},
      {"", EACCES, "Permission denied"},
      {nullptr, kMisc, "it is cut short or damaged"},
      {"", kMisc, "it is cut short or damaged"},
      {nullptr, 0, "it is cut short or damaged"},
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error_number);
    EXPECT_EQ(archive_failure_text(row.text, row.error_number, "it is cut short or damaged"),
              row.shown);
  }
}

// A small archive of zeros that unpacks past the size limit is refused from its header, before
// anything is written (the archive holds 1 MiB of the 5 GiB it declares).
TEST_F(InstallRelease, AnArchiveDeclaringMoreThanTheLimitIsRefusedBeforeWriting) {
  const auto result = install_release(
      prefix, "pelliward", make_lying_archive("share/zeros", std::uint64_t{5} << 30, 1 << 20));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("more than the size limit"), std::string::npos) << result.error();
  EXPECT_EQ(snapshot(prefix), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
}

TEST_F(InstallRelease, SetuidSetgidAndWorldWritableDirectoriesAreDropped) {
  const auto result = install(release({{"share/open/", Entry::Kind::dir, "", 0777},
                                       file("share/open/a", "a\n"),
                                       {"share/group/", Entry::Kind::dir, "", 02775},
                                       file("share/group/b", "b\n", 02755),
                                       file("bin/helper", native_program(0), 04755)},
                                      {"share/open/a", "share/group/b", "bin/helper"}));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto mode = [&](const char* name) {
    struct stat info {};
    ::lstat((prefix / name).c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode("share/open"), 0775U);
  EXPECT_EQ(mode("share/group"), 0775U);
  EXPECT_EQ(mode("share/group/b"), 0755U);
  EXPECT_EQ(mode("bin/helper"), 0755U);
}

// A tree holding anything the program did not install is never replaced: the first update of a
// program installed straight into /usr/local would delete every other program's files there.
TEST_F(InstallRelease, OnlyATreeHoldingNothingButItsListIsReplaced) {
  const auto list_also = [&](const std::string& line) {
    std::ofstream(prefix / "share/pelliward/installed-files", std::ios::app) << line << "\n";
  };
  // "d/d/.../d" of `length` bytes.
  const auto deep_path = [](std::size_t length) {
    std::string path(length, 'd');
    for (std::size_t i = 1; i + 1 < length; i += 2) {
      path[i] = '/';
    }
    return path;
  };
  EXPECT_EQ(replaceable_tree_of(prefix / "bin/pelliward"), prefix);

  // A build directory: the program is not in a bin directory.
  const auto build = replaceable_tree_of(dir.path() / "build/apps/pelliward");
  ASSERT_FALSE(build.has_value());
  EXPECT_NE(build.error().find("not running from an installed tree"), std::string::npos);

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"another program's library", [&] { write_file(prefix / "lib/libother.so.1", "elf"); },
       "lib, which the program did not install"},
      {"another program's data beside ours",
       [&] { write_file(prefix / "share/pelliward-extra", "x"); },
       "share/pelliward-extra, which the program did not install"},
      {"a configuration file",
       [&] {
         fs::create_directories(prefix / "etc");
         write_file(prefix / "etc/other.conf", "x");
       },
       "etc, which the program did not install"},
      {"an empty directory", [&] { fs::create_directories(prefix / "games"); },
       "games, which the program did not install"},
      {"a link", [&] { fs::create_symlink("share/man", prefix / "man"); },
       "man, which the program did not install"},
      {"another program in bin", [&] { write_file(prefix / "bin/other", ""); },
       "bin/other, which the program did not install"},
      {"no list", [&] { fs::remove(prefix / "share/pelliward/installed-files"); },
       "no list of installed files"},
      {"a list that climbs out",
       [&] { write_file(prefix / "share/pelliward/installed-files", "bin/pelliward\n../x\n"); },
       "names \"../x\""},
      {"a list without the program",
       [&] { write_file(prefix / "share/pelliward/installed-files", "share/old-only\n"); },
       "does not name bin/pelliward"},
      {"no marker", [&] { fs::remove(prefix / "share/pelliward/installed-tree"); },
       "no share/pelliward/installed-tree"},
      // The tree holds exactly what its list names.
      {"a listed file that is missing", [&] { fs::remove(prefix / "share/old-only"); },
       "is not the tree its list of installed files describes: share/old-only is missing"},
      {"a listed file that is a directory",
       [&] {
         fs::remove(prefix / "share/old-only");
         fs::create_directories(prefix / "share/old-only");
       },
       "share/old-only, which the program did not install"},
      {"a line naming a directory, and that directory",
       [&] {
         fs::create_directories(prefix / "extra");
         list_also("extra/");
       },
       "names \"extra/\""},
      // A path is shorter than PATH_MAX (its terminating zero included).
      {"a line longer than a path can be", [&] { list_also(deep_path(PATH_MAX)); },
       fmt::format("a line of {} bytes, longer than a path can be", PATH_MAX)},
      {"a line as long as a path can be", [&] { list_also(deep_path(PATH_MAX - 1)); },
       deep_path(PATH_MAX - 1) + " is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir copy;
    fs::copy(dir.path(), copy.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.make();
    const auto changed = snapshot(prefix);
    const auto checked = replaceable_tree_of(prefix / "bin/pelliward");
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find(c.error_part), std::string::npos) << checked.error();
    const auto installed = install(release());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), checked.error());
    EXPECT_EQ(snapshot(prefix), changed);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
    // Back to the installed tree for the next case.
    fs::remove_all(prefix);
    fs::copy(copy.path() / "pelliward", prefix,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

// Installs as the user who owns the tree. What an earlier, killed install left beside the tree
// is removed first, also through directories left read-only or unreadable; an installed tree
// with a read-only directory is removed whole after the swap; a tree the user cannot replace
// is refused before anything happens.
TEST_F(InstallRelease, NothingStaysBesideTheTreeWhateverItsModes) {
  const auto stale = dir.path() / ".pelliward.update-Ab12Cd";
  write_file(stale / "bin/pelliward", "half");
  write_file(stale / "share/locked/x", "x");
  write_file(stale / "share/hidden/y", "y");
  write_file(dir.path() / ".pelliward.update-kept", "not of our naming");
  write_file(dir.path() / ".other.update-Ab12Cd/z", "another tree's");
  write_file(prefix / "share/doc/readme", "old docs\n");
  write_file(prefix / "share/pelliward/installed-files",
             "bin/pelliward\nshare/doc/readme\nshare/old-only\nshare/pelliward/installed-tree\n");
  give_away(dir.path());
  fs::permissions(stale / "share/locked", fs::perms(0555));
  fs::permissions(stale / "share/hidden", fs::perms(0));
  fs::permissions(prefix / "share/doc", fs::perms(0555));

  const auto archive = make_archive(release());
  const std::string installed = as_unprivileged([&] {
    const auto result = install_release(prefix, "pelliward", archive);
    return result ? std::string("installed") : result.error();
  });
  EXPECT_EQ(installed, "installed");
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{".other.update-Ab12Cd", ".pelliward.update-kept", "pelliward"}));
  EXPECT_EQ(read_file(prefix / "bin/pelliward"), native_program(1));

  // An archive whose directory is left unreadable fails, and leaves nothing behind either.
  const auto unreadable = make_archive(
      release({{"share/closed/", Entry::Kind::dir, "", 0}, file("share/closed/c", "c\n")},
              {"share/closed/c"}));
  const auto after = snapshot(prefix);
  const std::string refused = as_unprivileged([&] {
    const auto result = install_release(prefix, "pelliward", unreadable);
    return result ? std::string("installed") : result.error();
  });
  if (::geteuid() == 0) {  // as root every directory reads, and the release installs
    EXPECT_NE(refused.find("cannot read"), std::string::npos) << refused;
    EXPECT_EQ(snapshot(prefix), after);
  }
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{".other.update-Ab12Cd", ".pelliward.update-kept", "pelliward"}));
}

// Each refusal says what stands in the way: whose the tree is, and the access updating needs.
TEST_F(InstallRelease, ATreeThisUserCannotReplaceIsRefusedUpFront) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to leave directories of another user in the way";
  }
  // Root's own directories, readable by all: the unprivileged user may read, not change them.
  const auto to_root = [](const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    fs::permissions(path, fs::perms(0755));
  };
  const std::string tree = prefix.string();
  const std::string parent = dir.path().string();
  struct Case {
    const char* what;
    std::function<void()> take;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"its parent is not writable", [&] { to_root(dir.path()); },
       tree + " cannot be updated by this user; updating needs write access to " + parent},
      {"a directory of another user's that it cannot empty", [&] { to_root(prefix / "share"); },
       tree + " cannot be updated by this user; updating needs write access to " + tree +
           "/share, which is owned by another user (root)"},
      // Installed as root into /opt, run as a user.
      {"root's tree in root's directory",
       [&] {
         to_root(dir.path());
         to_root(prefix);
       },
       tree + " is owned by another user (root); updating needs write access to " + parent +
           " and to " + tree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    give_away(dir.path());
    c.take();
    const auto archive = make_archive(release());
    const std::string result = as_unprivileged([&] {
      const auto checked = replaceable_tree_of(prefix / "bin/pelliward");
      const auto installed = install_release(prefix, "pelliward", archive);
      return (checked ? std::string("replaceable") : checked.error()) + "|" +
             (installed ? std::string("installed") : installed.error());
    });
    EXPECT_EQ(result, c.error + "|" + c.error);
    EXPECT_EQ(snapshot(prefix), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(prefix, fs::perms(0755));
    fs::permissions(prefix / "share", fs::perms(0755));
  }
}

// Sets (or clears) an inode flag such as FS_IMMUTABLE_FL; false where the file system has none.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags = on ? (flags | flag) : (flags & ~flag);
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return set;
}

// What would make the swap fail is found before anything is downloaded: the check that runs
// before a download (replaceable_tree_of) refuses, and so does an install.
TEST_F(InstallRelease, ATreeThatCannotBeSwappedIsRefusedUpFront) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to mount, mark inodes and own directories";
  }
  const std::string tree = prefix.string();
  const std::string parent = dir.path().string();
  const auto attempt = [&] {
    const auto checked = replaceable_tree_of(prefix / "bin/pelliward");
    const auto installed = install(release());
    return (checked ? std::string("replaceable") : checked.error()) + "|" +
           (installed ? std::string("installed") : installed.error());
  };
  const auto refused_twice = [](const std::string& error) { return error + "|" + error; };

  // A tree mounted over itself: the same directory and file system, yet a mount point.
  EXPECT_EQ(testing::with_bind_mount(prefix, attempt),
            refused_twice(tree + " cannot be replaced: it is a mount point"));

  struct Flag {
    const char* what;
    fs::path path;
    int flag;
    std::string error;
  };
  for (const auto& f : std::vector<Flag>{
           {"an immutable tree", prefix, FS_IMMUTABLE_FL,
            fmt::format("{0} cannot be replaced: {0} is marked immutable", tree)},
           {"an append-only tree", prefix, FS_APPEND_FL,
            fmt::format("{0} cannot be replaced: {0} is marked append-only", tree)},
           {"an immutable parent", dir.path(), FS_IMMUTABLE_FL,
            fmt::format("{} cannot be replaced: {} is marked immutable", tree, parent)},
       }) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(set_inode_flag(f.path, f.flag, true)) << "the file system keeps no such flag";
    const std::string result = attempt();
    ASSERT_TRUE(set_inode_flag(f.path, f.flag, false));
    EXPECT_EQ(result, refused_twice(f.error));
  }

  // In a sticky directory that is not this user's, a tree of another user's does not move, even
  // when every directory of it may be emptied.
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.is_directory()) {
      fs::permissions(entry.path(), fs::perms(0777));
    }
  }
  fs::permissions(prefix, fs::perms(0777));
  EXPECT_EQ(testing::as_unprivileged(attempt),
            refused_twice(tree + " cannot be replaced: " + parent +
                          " is sticky, and neither it nor the tree belongs to this user"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  EXPECT_EQ(snapshot(prefix).size(), before.size());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
}

// The new tree is in place though the old one cannot be removed (a file of it is immutable): the
// install went through and names what stayed. The next update finds it before downloading,
// and clears it once it can.
TEST_F(InstallRelease, AnOldTreeThatCannotBeRemovedIsNamedAndTheUpdateStands) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to mark a file immutable";
  }
  const fs::path stuck = prefix / "share/old-only";
  ASSERT_TRUE(set_inode_flag(stuck, FS_IMMUTABLE_FL, true)) << "the file system keeps no such flag";
  const auto installed = install(release());
  const auto beside = names_in(dir.path());
  const auto swept = sweep_beside(prefix);
  ASSERT_EQ(beside.size(), 2U);
  const fs::path old_tree = dir.path() / beside[0];
  ASSERT_TRUE(set_inode_flag(old_tree / "share/old-only", FS_IMMUTABLE_FL, false));

  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->left_behind,
            fmt::format("cannot remove {}: Operation not permitted", old_tree.string()));
  EXPECT_TRUE(beside[0].starts_with(".pelliward.update-")) << beside[0];
  EXPECT_EQ(read_file(prefix / "bin/pelliward"), native_program(1));
  EXPECT_TRUE(replaceable_tree_of(prefix / "bin/pelliward").has_value());
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error(), "a stale update directory remains: " + installed->left_behind);

  ASSERT_TRUE(sweep_beside(prefix).has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pelliward"});
}

}  // namespace
}  // namespace vellan::updater
