/*
 * Carries an update through three steps: check asks the endpoints for a newer release, download
 * fetches its archive and verifies the signature, and install swaps the archive in for the running
 * program's tree. Each step runs inside guarded, so exceptions come back as error strings like
 * other failures. The steps share only the settings and environment given at construction; the
 * release and the archive bytes pass through the caller, who must keep the order.
 */
#include "make_updater.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "feed.hpp"
#include "http.hpp"
#include "install.hpp"
#include "installed_tree.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace vellan::updater {
namespace {

// The last segment of the archive URL's path: the name its signature was made for.
std::string archive_file_name(std::string_view url) {
  // The query goes first because it may hold slashes itself: "a/x.tar.gz?d=1/2" gives "x.tar.gz".
  // With no slash left, rfind gives npos, and adding 1 wraps to 0, so the whole text is kept. A
  // path ending in "/" gives an empty name, which download_verified refuses.
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(url.rfind('/') + 1));
}

std::expected<MinisignPublicKey, std::string> configured_key(const std::string& pubkey) {
  // The setting is Base64 around the whole text of the key, so it is decoded here before the
  // minisign reader sees it.
  auto text = decode_base64_text(pubkey);
  if (!text) {
    return std::unexpected(std::string("the updater public key is not Base64"));
  }
  return read_minisign_public_key(*text);
}

// Nothing thrown inside the updater leaves it: whatever goes wrong ends the step with an error
// (the program that called it goes on), and what the step made on disk has been removed by then.
template <class Body>
auto guarded(std::string_view step, const Body& body) -> decltype(body()) {
  // The return type is that of the body, an expected with a string error, so both handlers can
  // return std::unexpected whatever the step yields. The second handler takes what does not derive
  // from std::exception.
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("the update {} failed: {}", step, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("the update {} failed", step));
  }
}

class RealUpdater final : public Updater {
 public:
  RealUpdater(UpdaterSettings settings, UpdaterEnvironment environment)
      : settings_(std::move(settings)), environment_(std::move(environment)) {}

  std::expected<std::optional<UpdateRelease>, std::string> check() override {
    return guarded("check", [&] { return check_feed(); });
  }

  std::expected<std::vector<std::uint8_t>, std::string> download(
      const UpdateRelease& release, const DownloadObserver& observer) override {
    return guarded("download", [&] { return download_verified(release, observer); });
  }

  // The signature is checked in download and not in this method, so the bytes passed in must be
  // the ones download returned.
  std::expected<Installed, std::string> install(const UpdateRelease& /*release*/,
                                                std::span<const std::uint8_t> archive) override {
    return guarded("install", [&]() -> std::expected<Installed, std::string> {
      const auto path = program();
      // Asked again although check already did: the tree or its permissions may have changed in
      // between, and this call also supplies the prefix to replace.
      auto prefix = replaceable_tree_of(path);
      if (!prefix) {
        return std::unexpected(prefix.error());
      }
      return install_release(*prefix, path.filename().string(), archive);
    });
  }

 private:
  std::expected<std::optional<UpdateRelease>, std::string> check_feed() const {
    if (settings_.endpoints.empty()) {
      return std::unexpected(std::string("no update endpoint is configured"));
    }
    std::string errors;
    // Endpoints are tried in order, and only a failed fetch_feed moves on to the next. The first
    // feed that reads settles the result, even when it offers nothing newer or a later step fails,
    // so a later endpoint is purely a fallback.
    for (const auto& endpoint : settings_.endpoints) {
      auto release = fetch_feed(endpoint);
      if (release) {
        auto newer = is_newer_version(release->version, settings_.current_version);
        if (!newer) {
          return std::unexpected(newer.error());
        }
        if (!*newer) {
          // An empty optional is a success meaning no update, distinct from the error returned
          // when every endpoint failed.
          return std::nullopt;
        }
        // Decided before anything is downloaded: a program that may not replace its tree, or
        // whose earlier install left what cannot be removed, fetches no archive.
        auto tree = replaceable_tree_of(program());
        if (!tree) {
          return std::unexpected(tree.error());
        }
        if (auto swept = sweep_beside(*tree); !swept) {
          return std::unexpected(swept.error());
        }
        return std::optional(std::move(*release));
      }
      errors += (errors.empty() ? "" : "; ") + release.error();
    }
    return std::unexpected(errors);
  }

  std::expected<std::vector<std::uint8_t>, std::string> download_verified(
      const UpdateRelease& release, const DownloadObserver& observer) const {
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
    // The announced version is handed to the verification only when the settings require it to be
    // signed; otherwise nullopt goes in its place.
    const std::optional<std::string_view> signed_version =
        settings_.require_signed_version ? std::optional<std::string_view>(release.version)
                                         : std::nullopt;
    if (auto verified = verify_minisign(*key, *signature, answer->body, signed_version);
        !verified) {
      return std::unexpected(verified.error());
    }
    // Signed for another platform's archive, it is not this entry's release.
    if (const auto file = archive_file_name(release.url);
        file.empty() || !trusted_comment_has(signature->trusted_comment, "file:" + file)) {
      return std::unexpected(fmt::format("the update was not signed as the file \"{}\"", file));
    }
    // The body is a member of answer, so a plain return would copy the whole archive.
    return std::move(answer->body);
  }

  std::filesystem::path program() const {
    // An empty path in the environment means the running executable; a set one replaces it in both
    // check and install.
    return environment_.program.empty() ? running_program() : environment_.program;
  }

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
    // A view of the response bytes without a copy; answer has to outlive the parsing.
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()),
                                answer->body.size());
    auto release = read_feed(text, platform_key());
    if (!release) {
      // The endpoint is put in front because check_feed joins the failures of several endpoints
      // into one line.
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
  // readlink writes no terminating null, so the path is built from the returned length. A failure
  // gives an empty path, which replaceable_tree_of then refuses as not being in a bin directory.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::filesystem::path(std::string(path.data(), static_cast<std::size_t>(n)))
               : std::filesystem::path();
}

std::unique_ptr<Updater> make_updater(UpdaterSettings settings, UpdaterEnvironment environment) {
  return std::make_unique<RealUpdater>(std::move(settings), std::move(environment));
}

}  // namespace vellan::updater
