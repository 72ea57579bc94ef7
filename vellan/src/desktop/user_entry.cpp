#include "desktop/user_entry.hpp"

#include <fmt/core.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <optional>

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

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

std::optional<std::string> read_text(const fs::path& file) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (g_file_get_contents(file.c_str(), &bytes, &size, nullptr) == 0) {
    return std::nullopt;
  }
  const TextPtr owned(bytes);
  return std::string(bytes, size);
}

// The tree's entry with Exec starting `program`.
std::expected<std::string, std::string> user_entry_text(const fs::path& tree_entry,
                                                        const fs::path& program) {
  const KeyFilePtr entry(g_key_file_new());
  GError* error = nullptr;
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
  return std::string(text.get(), size);
}

std::expected<void, std::string> write_if_changed(const fs::path& file, const std::string& text) {
  if (read_text(file) == text) {
    return {};
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  GError* error = nullptr;
  // Written beside it and renamed over it: a desktop reading it meanwhile sees a whole entry.
  if (g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &error) ==
      0) {
    return std::unexpected(take_error(error, "cannot write " + file.string()));
  }
  return {};
}

// Makes `desktop_id` the handler of `type` unless the desktop has one.
std::expected<void, std::string> default_unless_handled(const std::string& desktop_id,
                                                        const std::string& type) {
  if (GAppInfo* handler = g_app_info_get_default_for_type(type.c_str(), FALSE)) {
    g_object_unref(handler);
    return {};
  }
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
  const std::string desktop_id = program.filename().string() + ".desktop";
  const auto text = user_entry_text(*tree / "share" / "applications" / desktop_id, program);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (auto written =
          write_if_changed(fs::path(g_get_user_data_dir()) / "applications" / desktop_id, *text);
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
