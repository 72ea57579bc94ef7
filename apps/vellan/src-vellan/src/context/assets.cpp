/*
 * Serves built-in files from a table whose keys start with "/", while callers pass paths without
 * it. Lookups only read the table, and the two callbacks given to the shell share one copy of it.
 */
#include "context/assets.hpp"

#include <memory>
#include <platform/brotli.hpp>
#include <utility>

namespace pelliward {
namespace {

// The table's key of `path`: "/" and the path. Appended, not `"/" + std::string&&`, which
// inserts at the front and which g++ 12 at -O3 flags (-Wrestrict) although nothing overlaps.
std::string table_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  key += '/';
  key += path;
  return key;
}

}  // namespace

std::optional<std::string> get_asset(const LocalAssetTable& table, std::string_view path) {
  const auto found = table.files.find(table_key(path));
  if (found == table.files.end()) {
    return std::nullopt;
  }
  // A failed decompression gives the same empty result as an unknown path.
  const auto plain = platform::brotli::decompress(found->second.brotli, found->second.plain_size);
  if (!plain) {
    return std::nullopt;
  }
  return std::string(plain->begin(), plain->end());
}

std::vector<vellan::CspHashSource> asset_csp_hashes(const LocalAssetTable& table,
                                                    std::string_view path) {
  // Starts from a copy of the global hashes, so a path with no entry of its own still gets those.
  std::vector<vellan::CspHashSource> hashes = table.global_hashes;
  if (const auto page = table.page_hashes.find(table_key(path)); page != table.page_hashes.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

vellan::LocalAssets to_shell_assets(LocalAssetTable table, std::string_view policy) {
  // Each callback holds a reference to the table, which therefore lives until the last of them is
  // destroyed.
  auto shared = std::make_shared<const LocalAssetTable>(std::move(table));
  return vellan::LocalAssets{
      .get_asset = [shared](std::string_view path) { return get_asset(*shared, path); },
      .csp_hashes = [shared](std::string_view path) { return asset_csp_hashes(*shared, path); },
      .content_security_policy = std::string(policy),
  };
}

}  // namespace pelliward
