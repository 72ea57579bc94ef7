#include "make_updater.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "feed.hpp"
#include "http.hpp"
#include "install.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace vellan::updater {
namespace {

std::expected<MinisignPublicKey, std::string> configured_key(const std::string& pubkey) {
  auto text = decode_base64_text(pubkey);
  if (!text) {
    return std::unexpected(std::string("the updater public key is not Base64"));
  }
  return read_minisign_public_key(*text);
}

class RealUpdater final : public Updater {
 public:
  RealUpdater(UpdaterSettings settings, UpdaterEnvironment environment)
      : settings_(std::move(settings)), environment_(std::move(environment)) {}

  std::expected<std::optional<UpdateRelease>, std::string> check() override {
    if (settings_.endpoints.empty()) {
      return std::unexpected(std::string("no update endpoint is configured"));
    }
    std::string errors;
    for (const auto& endpoint : settings_.endpoints) {
      auto release = fetch_feed(endpoint);
      if (release) {
        auto newer = is_newer_version(release->version, settings_.current_version);
        if (!newer) {
          return std::unexpected(newer.error());
        }
        return *newer ? std::optional(std::move(*release)) : std::nullopt;
      }
      errors += (errors.empty() ? "" : "; ") + release.error();
    }
    return std::unexpected(errors);
  }

  std::expected<std::vector<std::uint8_t>, std::string> download(
      const UpdateRelease& release, const DownloadObserver& observer) override {
    // The key and signature are read first: a malformed one costs no download.
    auto key = configured_key(settings_.pubkey);
    if (!key) {
      return std::unexpected(key.error());
    }
    auto signature_text = decode_base64_text(release.signature);
    if (!signature_text) {
      return std::unexpected(std::string("the update's signature is not Base64"));
    }
    auto signature = read_minisign_signature(*signature_text);
    if (!signature) {
      return std::unexpected(signature.error());
    }
    auto answer = http_get(HttpGet{release.url, "application/octet-stream", kMaxArchiveBytes,
                                   observer, environment_.archive_time_limit},
                           environment_.ca_file);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    if (answer->status < 200 || answer->status > 299) {
      return std::unexpected(
          fmt::format("Download request failed with status: {}", answer->status));
    }
    const std::optional<std::string_view> signed_version =
        settings_.require_signed_version ? std::optional<std::string_view>(release.version)
                                         : std::nullopt;
    if (auto verified = verify_minisign(*key, *signature, answer->body, signed_version);
        !verified) {
      return std::unexpected(verified.error());
    }
    return std::move(answer->body);
  }

  std::expected<void, std::string> install(const UpdateRelease& /*release*/,
                                           std::span<const std::uint8_t> archive) override {
    const auto program = environment_.program.empty() ? running_program() : environment_.program;
    auto prefix = installed_tree_of(program);
    if (!prefix) {
      return std::unexpected(prefix.error());
    }
    return install_release(*prefix, program.filename().string(), archive);
  }

 private:
  std::expected<UpdateRelease, std::string> fetch_feed(const std::string& endpoint) const {
    // Read as the updater gate reads it: the scheme is case-insensitive ("HTTPS://" is https).
    const auto url = https_url(endpoint);
    if (!url) {
      return std::unexpected(fmt::format("{}: not an https URL", endpoint));
    }
    auto answer = http_get(
        HttpGet{*url, "application/json", kMaxFeedBytes, nullptr, environment_.feed_time_limit},
        environment_.ca_file);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    if (answer->status < 200 || answer->status > 299) {
      return std::unexpected(fmt::format("{}: status {}", endpoint, answer->status));
    }
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()),
                                answer->body.size());
    auto release = read_feed(text, platform_key());
    if (!release) {
      return std::unexpected(fmt::format("{}: {}", endpoint, release.error()));
    }
    return release;
  }

  UpdaterSettings settings_;
  UpdaterEnvironment environment_;
};

}  // namespace

std::filesystem::path running_program() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::filesystem::path(std::string(path.data(), static_cast<std::size_t>(n)))
               : std::filesystem::path();
}

std::unique_ptr<Updater> make_updater(UpdaterSettings settings, UpdaterEnvironment environment) {
  return std::make_unique<RealUpdater>(std::move(settings), std::move(environment));
}

}  // namespace vellan::updater
