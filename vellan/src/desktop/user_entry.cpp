/*
 * Copies an installed program's desktop entry and icon into the user's data directory and makes
 * the entry the handler of URL schemes that have none. The entry is read and changed in memory
 * first, so an unreadable source stops the work before anything is written. The icon, the entry
 * and the handlers follow in that order, because the handler step looks the entry up by its id.
 * The first failure ends the run and leaves the earlier steps done; a later run skips files that
 * already match.
 */
#include "desktop/user_entry.hpp"

#include <fmt/core.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

#include "desktop/files.hpp"
#include "desktop/user_icons.hpp"
#include "updater/installed_tree.hpp"
#include "updater/tree_entry.hpp"

namespace vellan::desktop {
namespace fs = std::filesystem;
namespace {

struct KeyFileUnref {
  void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileUnref>;
using TextPtr = std::unique_ptr<char, Free>;

// Consumes `error`: the message is copied before the error is freed, and the caller must not use
// its pointer again. `fallback` serves when no error was set.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

// The user's copy of the tree's entry: Exec starts `program`; and the entry's icon name.
struct UserEntry {
  std::string text;
  std::string icon;
};

std::expected<UserEntry, std::string> user_entry(const fs::path& tree_entry,
                                                 const fs::path& program) {
  const KeyFilePtr entry(g_key_file_new());
  GError* error = nullptr;
  // The flags keep comments and translated names, which loading would otherwise drop from the
  // copy.
  if (g_key_file_load_from_file(
          entry.get(), tree_entry.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          &error) == 0) {
    return std::unexpected(
        fmt::format("{}: {}", tree_entry.string(), take_error(error, "cannot read")));
  }
  const std::string exec = updater::desktop_exec(program);
  g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        exec.c_str());
  gsize size = 0;
  const TextPtr text(g_key_file_to_data(entry.get(), &size, nullptr));
  // An entry without an icon gives an empty name, for which sync_user_icons does nothing.
  const TextPtr icon(g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP,
                                           G_KEY_FILE_DESKTOP_KEY_ICON, nullptr));
  return UserEntry{std::string(text.get(), size), icon ? std::string(icon.get()) : std::string()};
}

// Makes `desktop_id` the handler of `type` unless the desktop has one.
std::expected<void, std::string> default_unless_handled(const std::string& desktop_id,
                                                        const std::string& type) {
  // Only the existence of a handler counts, so any present one stays, this entry from an earlier
  // run included.
  if (GAppInfo* handler = g_app_info_get_default_for_type(type.c_str(), FALSE)) {
    g_object_unref(handler);
    return {};
  }
  // Found by id in the applications directories, so the entry must have been written already.
  const std::unique_ptr<GDesktopAppInfo, ObjectUnref> ours(
      g_desktop_app_info_new(desktop_id.c_str()));
  if (!ours) {
    return std::unexpected(fmt::format("the desktop does not find {}", desktop_id));
  }
  GError* error = nullptr;
  if (g_app_info_set_as_default_for_type(G_APP_INFO(ours.get()), type.c_str(), &error) == 0) {
    return std::unexpected(
        fmt::format("{} as the handler of {}: {}", desktop_id, type, take_error(error, "failed")));
  }
  return {};
}

}  // namespace

std::expected<bool, std::string> register_user_entry(const fs::path& program,
                                                     const std::vector<std::string>& schemes) {
  const auto tree = updater::installed_tree_of(program);
  if (!tree) {
    return false;
  }
  // For /opt/notes/bin/notes the id is "notes.desktop", which names both the tree's entry and the
  // user's copy.
  const std::string desktop_id = program.filename().string() + ".desktop";
  const auto entry = user_entry(*tree / "share" / "applications" / desktop_id, program);
  if (!entry) {
    return std::unexpected(entry.error());
  }
  const fs::path user_data = g_get_user_data_dir();
  // The icon first: a desktop that reads the new entry at once finds it.
  if (auto icons = sync_user_icons(*tree, entry->icon, user_data); !icons) {
    return std::unexpected(icons.error());
  }
  // `!written` tests for an error, not for the false that means the copy was already right.
  if (auto written = write_if_changed(user_data / "applications" / desktop_id, entry->text);
      !written) {
    return std::unexpected(written.error());
  }
  for (const auto& scheme : schemes) {
    if (auto set = default_unless_handled(desktop_id, "x-scheme-handler/" + scheme); !set) {
      return std::unexpected(set.error());
    }
  }
  return true;
}

}  // namespace vellan::desktop
