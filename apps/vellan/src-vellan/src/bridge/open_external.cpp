/*
 * Carries a link from the page to the desktop's opener: the call is authenticated, its text read
 * into a request, the URL parsed and screened, the request id recorded in the replay cache, and
 * only then is the opener called. The first failing step ends the command. Failures before the
 * request has been read answer with an empty request id, since none is known yet.
 */
#include "bridge/open_external.hpp"

#include <vellan/opener.hpp>

#include "app/app_identity.hpp"
#include "app/app_state.hpp"
#include "bridge/pipeline.hpp"
#include "bridge/request_reader.hpp"
#include "bridge/validators.hpp"

namespace pelliward {
namespace {

constexpr std::uint16_t kHttpsPort = 443;

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Folds only A to Z ('A' is 65, plus 32 gives 'a'), so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Looser than is_trusted_app_origin on purpose of refusal: case and trailing dots are ignored, so
// the app host written with a final dot still counts as the app. Another port does not.
bool points_into_app(const platform::url::Url& url) {
  if (url.scheme != "https" || platform::url::effective_port(url) != kHttpsPort || !url.host) {
    return false;
  }
  std::string_view host = url.host->text;
  while (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  return ascii_iequal(host, kAppHost);
}

}  // namespace

bool is_external_url(const platform::url::Url& url) noexcept {
  const bool allowed_scheme =
      url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel";
  return allowed_scheme && !platform::url::includes_credentials(url);
}

std::expected<OpenExternalRequest, NativeError> read_open_external_request(std::string_view text) {
  auto value = read_request_value(text, protocol::kOpenExternalRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  OpenExternalRequest request;
  // Whatever an accessor throws becomes INVALID_ARGUMENT here, so the command sees only an error
  // value.
  try {
    request.request_id = string_member(*value, "requestId");
    request.url = string_member(*value, "url");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  if (!validate_uuid(request.request_id) || request.url.size() > kMaxExternalUrlBytes) {
    return invalid_argument();
  }
  return request;
}

std::expected<void, NativeError> open_in_browser(vellan::Opener& opener, std::string_view url) {
  if (!opener.open_url(url)) {
    return std::unexpected(make_native_error(NativeErrorCode::kInternal, false));
  }
  return {};
}

NullCommandResult native_open_external(const BridgeCall& call, const AppState& state,
                                       vellan::Opener& opener) {
  auto text = authenticate_bridge_call(call.current_url, call.payload, *state.bridge_secret,
                                       "native_open_external");
  if (!text) {
    return null_failure("", std::move(text.error()));
  }
  auto request = read_open_external_request(*text);
  if (!request) {
    return null_failure("", std::move(request.error()));
  }
  const std::string& request_id = request->request_id;
  const auto url = platform::url::parse(request->url);
  if (!url) {
    return null_failure(request_id, make_native_error(NativeErrorCode::kInvalidArgument, false));
  }
  if (!is_external_url(*url) || points_into_app(*url)) {
    return null_failure(request_id, make_native_error(NativeErrorCode::kUnsupported, false));
  }
  // The URL checks come first so that a refused link does not use up its request id.
  const auto id = validate_uuid(request_id);
  if (!id) {
    return null_failure("", id.error());
  }
  // This records the id before the opener runs, so a link whose opening fails needs a new id for
  // another try.
  if (auto fresh = check_replay(*state.replay_cache, *id); !fresh) {
    return null_failure(request_id, std::move(fresh.error()));
  }
  // Opens the serialised form of the URL that was checked, not the text the page sent.
  if (auto opened = open_in_browser(opener, platform::url::href(*url)); !opened) {
    return null_failure(request_id, std::move(opened.error()));
  }
  return null_success(request_id);
}

}  // namespace pelliward
