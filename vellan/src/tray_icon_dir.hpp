#pragma once
// The directory the tray's icon is written to for the tray host (a StatusNotifierItem names its
// icon by a file in a directory): "vellan-tray-XXXXXX" in the temporary directory. Its process
// holds a lock on it for as long as it keeps it, so that a later start can tell the directories
// of processes that ended without removing theirs from those of running ones.

#include <expected>
#include <filesystem>
#include <string>

namespace vellan {

class TrayIconDir {
 public:
  // A new, empty directory under `temp_root`, locked.
  [[nodiscard]] static std::expected<TrayIconDir, std::string> create(
      const std::filesystem::path& temp_root);

  TrayIconDir(TrayIconDir&& other) noexcept;
  TrayIconDir& operator=(TrayIconDir&& other) noexcept;
  TrayIconDir(const TrayIconDir&) = delete;
  TrayIconDir& operator=(const TrayIconDir&) = delete;
  ~TrayIconDir() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Removes the directory and what it holds, then lets go of it; later calls do nothing.
  void remove() noexcept;

 private:
  TrayIconDir(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}

  std::filesystem::path path_;
  int lock_ = -1;  // open on the directory, locked
};

// Removes, under `temp_root`, the directories named as TrayIconDir names them that this user
// owns, that no process holds and that have not changed for a minute (one just made may not be
// locked yet). Nothing else is touched, links included. Blocks on the disk; any thread.
void remove_stale_tray_icon_dirs(const std::filesystem::path& temp_root);

}  // namespace vellan
