// What the WPT data does not reach: the record the parser fills in, origins, resolving against a
// base the way callers do, and hostile input.

#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "platform/form_urlencoded.hpp"

namespace platform::url {
namespace {

// Reports a failed parse but returns an empty record, so the caller's remaining checks still run.
// GoogleTest's ASSERT macros need a function returning void, hence EXPECT here. The base is only
// borrowed for the call.
Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = parse(text, base);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

TEST(UrlRecord, HostKindsAndTexts) {
  struct Case {
    const char* input;
    std::optional<Host> host;
  };
  // In "0x7f.1" the first part is 127 and the last fills the three remaining bytes, giving
  // 127.0.0.1. In the IPv6 case 192.168 is c0a8 and 0.1 is 1. An opaque host keeps its case and
  // its "%41". An empty host, as in a file URL, is not the same as no host, as in "mailto:".
  const auto cases = std::to_array<Case>({
      {"https://EXAMPLE.com./x", Host{HostKind::domain, "example.com."}},
      {"https://b\xC3\xBC\x63her.de/", Host{HostKind::domain, "xn--bcher-kva.de"}},
      {"http://0x7f.1/", Host{HostKind::ipv4, "127.0.0.1"}},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]/", Host{HostKind::ipv6, "[::ffff:c0a8:1]"}},
      {"sc://H%41st/", Host{HostKind::opaque, "H%41st"}},
      {"file:///etc/hosts", Host{HostKind::empty, ""}},
      {"file://localhost/etc", Host{HostKind::empty, ""}},
      {"mailto:someone@example.com", std::nullopt},
      {"sc:/no/host", std::nullopt},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.input).host, c.host) << c.input;
  }
}

// Absent and empty must stay apart in the record, or href could not give back "?#". The password
// is the exception: "user:@" leaves it absent.
TEST(UrlRecord, AbsentAndEmptyComponentsStayDistinct) {
  const auto bare = must_parse("https://h/p");
  EXPECT_FALSE(bare.query.has_value());
  EXPECT_FALSE(bare.fragment.has_value());
  EXPECT_FALSE(bare.password.has_value());

  const auto empty = must_parse("https://user:@h/p?#");
  EXPECT_EQ(empty.query, "");
  EXPECT_EQ(empty.fragment, "");
  EXPECT_EQ(empty.username, "user");
  EXPECT_FALSE(empty.password.has_value()) << "an empty password is not kept";
  EXPECT_EQ(href(empty), "https://user@h/p?#");
  // The getter cannot tell an empty query from an absent one; only the record can.
  EXPECT_EQ(search(empty), "");
  EXPECT_EQ(hash(empty), "");

  const auto opaque = must_parse("mailto:a@b?subject=x");
  ASSERT_TRUE(has_opaque_path(opaque));
  EXPECT_EQ(std::get<OpaquePath>(opaque.path), "a@b");
  // Repeated and trailing slashes show up as empty segments, which append_path needs to write
  // "/a//b/" again.
  EXPECT_EQ(std::get<PathSegments>(must_parse("https://h/a//b/").path),
            (PathSegments{"a", "", "b", ""}));
}

TEST(UrlRecord, PortsAndOrigins) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> effective;
    const char* origin;
  };
  const auto cases = std::to_array<Case>({
      {"https://h:443/", std::nullopt, 443, "https://h"},
      {"https://h:0443/", std::nullopt, 443, "https://h"},
      {"https://h:8443/", 8443, 8443, "https://h:8443"},
      {"http://h:443/", 443, 443, "http://h:443"},
      {"ws://h/", std::nullopt, 80, "ws://h"},
      {"file:///x", std::nullopt, std::nullopt, "null"},
      {"sc://h:7/", 7, 7, "null"},
      {"blob:https://h:8443/uuid", std::nullopt, std::nullopt, "https://h:8443"},
      {"blob:ftp://h/uuid", std::nullopt, std::nullopt, "null"},
  });
  for (const auto& c : cases) {
    const auto url = must_parse(c.input);
    EXPECT_EQ(url.port, c.port) << c.input;
    EXPECT_EQ(effective_port(url), c.effective) << c.input;
    EXPECT_EQ(origin(url), c.origin) << c.input;
  }
  // The host's case and a written default port make no difference to the origin, while another
  // port or scheme does.
  const auto a = origin_of(must_parse("https://H/x"));
  EXPECT_TRUE(same_origin(a, origin_of(must_parse("https://h:443/y?z"))));
  EXPECT_FALSE(same_origin(a, origin_of(must_parse("https://h:444/"))));
  EXPECT_FALSE(same_origin(a, origin_of(must_parse("http://h/"))));
  const auto opaque = origin_of(must_parse("data:text/plain,x"));
  // The same object on both sides shows that the opaque flag is what decides, since every other
  // field is equal.
  EXPECT_FALSE(same_origin(opaque, opaque));
}

TEST(UrlResolve, LoginUrlWithQueryAgainstAnOrigin) {
  const auto app = must_parse("https://app.example.com");
  auto login = must_parse("/login", &app);
  const auto pairs = std::to_array<FormPair>({{"code", "a b&c"}, {"state", "\xC3\xA9=+"}});
  // The query field holds encoded text without its "?", and href copies it as it stands. The
  // serialiser has to escape "&" and "=" inside the values, or "a b&c" would read back as two
  // pairs.
  login.query = serialize_form_urlencoded(pairs);
  EXPECT_EQ(href(login), "https://app.example.com/login?code=a+b%26c&state=%C3%A9%3D%2B");
  // Goes through the text once more to show that the URL parser leaves the form encoding as it
  // was.
  const auto reparsed = must_parse(href(login));
  EXPECT_EQ(parse_form_urlencoded(reparsed.query.value_or("")),
            (std::vector<FormPair>{{"code", "a b&c"}, {"state", "\xC3\xA9=+"}}));
}

TEST(UrlParse, ErrorsSayWhy) {
  struct Case {
    const char* input;
    ParseError error;
  };
  // The twenty-digit port must be reported as out of range and not wrap round to a valid number.
  // "%3C" is decoded to "<" before the check in a domain, while the opaque host has a literal "<",
  // and each has its own error. The bytes E2 80 8D are U+200D, a zero-width joiner.
  const auto cases = std::to_array<Case>({
      {"no-scheme", ParseError::missing_scheme_non_relative_url},
      {"https://", ParseError::host_missing},
      {"https://h:12a/", ParseError::invalid_port},
      {"https://h:65536/", ParseError::port_out_of_range},
      {"https://h:99999999999999999999/", ParseError::port_out_of_range},
      {"https://1.2.3.256/", ParseError::invalid_ipv4},
      {"https://[::1/", ParseError::invalid_ipv6},
      {"https://a\xE2\x80\x8D\x62/", ParseError::domain_to_ascii},
      {"https://a%3Cb/", ParseError::forbidden_domain_code_point},
      {"sc://a<b/", ParseError::forbidden_host_code_point},
  });
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input << ": " << to_string(url.error());
  }
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
  // C3 is cut short by "?", which is not swallowed and still starts the query. E2 82 is one
  // unfinished sequence and gives one U+FFFD. After ED the byte A0 is out of range, so ED, A0 and
  // 80 give one each.
  const auto url = must_parse("https://h/\xFF\xC3?\xE2\x82#\xED\xA0\x80");
  EXPECT_EQ(pathname(url), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(search(url), "?%EF%BF%BD");
  EXPECT_EQ(hash(url), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

// Long and adversarial inputs: no crash, bounded work, and every URL that parses serialises to
// text that parses back to the same record.
TEST(UrlParse, HostileInputsParseOrFailCleanly) {
  std::vector<std::string> inputs = {
      "https://h/" + std::string(200000, '/'),
      "https://h/" +
          [] {
            std::string s;
            for (int i = 0; i < 50000; ++i) {
              s += "../a/";
            }
            return s;
          }(),
      "https://" + std::string(100000, 'a') + "/",
      "https://" + std::string(70000, '.') + "/",
      "http://[" + std::string(50000, ':') + "]/",
      "http://" + std::string(30000, '@') + "h/",
      std::string(100000, '\0'),
      "https://\xF0\x9F\x92\xA9" + std::string(20000, '-') + ".com/",
      "file:" + std::string(10000, '\\') + "C|" + std::string(10000, '\\'),
  };
  // A fixed seed: a failure must come back on the next run to be fixed.
  std::mt19937 random(20240517);  // NOLINT(cert-msc51-cpp)
  // Mostly URL delimiters, plus the single bytes of multi-byte characters, which random picks
  // mostly leave as broken UTF-8. The literal is split because the "f" of the second part would
  // otherwise be taken into the escape \x8D.
  const std::string alphabet =
      "/\\:@[]?#%.12aAxX-+ \t\x01\xC3\xA9\xE2\x80\x8D"
      "filehtps";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 23, so empty strings occur as well.
    const auto length = random() % 24;
    for (unsigned j = 0; j < length; ++j) {
      s.push_back(alphabet[random() % alphabet.size()]);
    }
    // The same string is tried as a whole input, as the path of an https URL and after a scheme
    // that is not special, since the three are parsed by different rules.
    inputs.push_back(s);
    inputs.push_back("https://x/" + s);
    inputs.push_back("sc:" + s);
  }
  // A file URL with a drive letter, query and fragment gives relative inputs something to inherit
  // from each of these parts.
  const auto base = must_parse("file:///C:/dir/file?q#f");
  for (const auto& input : inputs) {
    // The cast gives both list elements the type const Url*, without which the loop's element type
    // cannot be deduced.
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
      const auto url = parse(input, b);
      // A refusal is a valid outcome; only inputs that parse are held to the round trip.
      if (!url) {
        continue;
      }
      const auto text = href(*url);
      // Parsed without the base, because an href has to stand on its own even when its input was
      // relative.
      const auto again = parse(text);
      ASSERT_TRUE(again.has_value()) << text;
      // Compares whole records, which is stricter than comparing texts: a component that moved to
      // another field would show. The input is cut to 80 bytes to keep a failure message on the
      // long inputs readable.
      EXPECT_EQ(*again, *url) << "input " << input.substr(0, 80) << " href " << text;
    }
  }
}

}  // namespace
}  // namespace platform::url
