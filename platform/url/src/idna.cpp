#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "host.hpp"
#include "percent_encoding.hpp"

namespace platform::url::detail {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// Opened once; ICU documents the conversion functions as thread-safe on a shared object.
const UIDNA* shared_idna() {
  static const std::unique_ptr<UIDNA, UidnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, UidnaCloser> opened(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                        &status));
    if (U_FAILURE(status) != 0) {
      opened.reset();
    }
    return opened;
  }();
  return idna.get();
}

// Not failures for the URL Standard: DNS length limits (VerifyDnsLength false) and hyphen
// placement (CheckHyphens false).
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased, "xn--" labels included: browsers keep an ASCII label that
// does not decode to valid IDNA as it is rather than refusing the URL.
bool needs_uts46(std::string_view domain) {
  return std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result.reserve(domain.size());
    for (char c : domain) {
      result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
    }
  } else {
    const UIDNA* idna = shared_idna();
    // ICU takes int32_t lengths; a host this long is no host.
    constexpr std::size_t kMaxDomain = 1 << 24;
    if (idna == nullptr || domain.size() > kMaxDomain) {
      return std::unexpected(ParseError::domain_to_ascii);
    }
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
          static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status) != 0 || (info.errors & ~kIgnoredErrors) != 0) {
        return std::unexpected(ParseError::domain_to_ascii);
      }
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  if (result.empty()) {
    return std::unexpected(ParseError::domain_to_ascii);
  }
  return result;
}

}  // namespace platform::url::detail
