/*
 * Decides from file metadata alone whether a tree could be renamed away and replaced, changing
 * nothing on disk. It reads the same facts for the tree and its parent, then tests mounts, inode
 * flags and sticky-directory ownership in turn. The first obstacle found becomes the error text,
 * and a failed metadata read also counts as a refusal.
 */
#include "swap_check.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// What statx tells of `path` itself (no link followed); the attributes it cannot report read as
// unset.
struct Facts {
  unsigned device_major = 0;
  unsigned device_minor = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  bool mount_root = false;
  bool immutable = false;
  bool append_only = false;
};

std::expected<Facts, std::string> facts_of(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) {
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(),
                                       std::error_code(errno, std::generic_category()).message()));
  }
  const auto has = [&](std::uint64_t attribute) {
    // The mask says which attributes the file system reports at all; a bit outside it means
    // unknown, which is taken as unset and so does not block an update.
    return (info.stx_attributes_mask & attribute) != 0 && (info.stx_attributes & attribute) != 0;
  };
  return Facts{.device_major = info.stx_dev_major,
               .device_minor = info.stx_dev_minor,
               .owner = info.stx_uid,
               .mode = info.stx_mode,
               .mount_root = has(STATX_ATTR_MOUNT_ROOT),
               .immutable = has(STATX_ATTR_IMMUTABLE),
               .append_only = has(STATX_ATTR_APPEND)};
}

}  // namespace

std::expected<void, std::string> check_swappable(const fs::path& tree) {
  // `tree` must not end in a slash: the parent of "/opt/app/" would be "/opt/app", the tree
  // itself.
  const fs::path parent = tree.parent_path();
  const auto own = facts_of(tree);
  if (!own) {
    return std::unexpected(own.error());
  }
  const auto above = facts_of(parent);
  if (!above) {
    return std::unexpected(above.error());
  }
  const auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("{} cannot be replaced: {}", tree.string(), why));
  };
  // A rename never moves a mount point (EBUSY), nor across file systems.
  if (own->mount_root || own->device_major != above->device_major ||
      own->device_minor != above->device_minor) {
    // Differing device numbers reveal another file system mounted here; the mount-root attribute
    // is needed for a bind mount from the same file system, where the numbers agree.
    return refused("it is a mount point");
  }
  // Both ends matter: a rename needs the flagged inode itself to be movable and the parent's
  // entries to be changeable.
  for (const auto& [facts, name] : {std::pair{*own, tree}, std::pair{*above, parent}}) {
    if (facts.immutable) {
      return refused(fmt::format("{} is marked immutable", name.string()));
    }
    if (facts.append_only) {
      return refused(fmt::format("{} is marked append-only", name.string()));
    }
  }
  // In a sticky directory only the owner of an entry or of the directory may move it.
  const uid_t user = ::geteuid();
  // Root is exempt. In a directory of mode 1777 owned by root, user 1000 may replace a tree of
  // their own but not one owned by user 1001.
  if ((above->mode & S_ISVTX) != 0 && user != 0 && own->owner != user && above->owner != user) {
    return refused(fmt::format("{} is sticky, and neither it nor the tree belongs to this user",
                               parent.string()));
  }
  return {};
}

}  // namespace vellan::updater
