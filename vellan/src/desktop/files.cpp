/*
 * Reads and writes whole files through GLib, skipping the write when the file already holds the
 * bytes.
 */
#include "desktop/files.hpp"

#include <glib.h>

#include <memory>

namespace vellan::desktop {
namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& file) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (g_file_get_contents(file.c_str(), &bytes, &size, nullptr) == 0) {
    return std::nullopt;
  }
  const std::unique_ptr<gchar, decltype(&g_free)> owned(bytes, &g_free);
  return std::string(bytes, size);
}

std::expected<bool, std::string> write_if_changed(const fs::path& file, const std::string& bytes) {
  // An absent or unreadable file compares unequal to any bytes, even empty ones, so the write is
  // tried.
  if (read_file(file) == bytes) {
    return false;
  }
  std::error_code ec;
  // A failure here needs no check: without the directory the write below fails and its error is
  // returned.
  fs::create_directories(file.parent_path(), ec);
  GError* error = nullptr;
  if (g_file_set_contents(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &error) ==
      0) {
    std::string text = error != nullptr ? error->message : "cannot write " + file.string();
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return true;
}

}  // namespace vellan::desktop
