// The secrets a request carries (a password, a bearer token, a branch token, the credentials of its
// URL), kept out of every text the launcher passes on. A service's error page that echoes the
// request, a redirect target or a field of a reply could otherwise carry them into a command's
// answer, an event or the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::net {

struct Request;

class Secrets {
 public:
  Secrets() = default;

  // A request's credentials: the user name and password of its URL (as written, decoded, and as
  // the "Basic" value curl sends for them), the value of each credential header (that of
  // Authorization after its scheme word, so that "Bearer ***" still shows how the request was
  // authorised) and the texts marked with Request::secret.
  static Secrets of(const Request& request);

  // An empty text is no secret and is ignored.
  Secrets& add(std::string_view secret);
  Secrets& add(const Secrets& other);
  bool empty() const { return secrets_.empty(); }

  // The text with each secret replaced by "***", wherever it stands as it was sent or with any of
  // its characters escaped the way JSON (\" \\ \/ \n \u00e9 ...), a URL (%2F, "+" for a blank) or
  // HTML (&amp; &#47; &#x2f;) writes them. `cut`: the text is the beginning of a longer one, so a
  // secret that it ends in the middle of goes too, once four of its characters are there.
  std::string hide(std::string_view text, bool cut = false) const;

 private:
  // One character of a secret: where its bytes lie in the secret's text, and its code point when
  // they are well-formed UTF-8.
  struct Unit {
    std::uint32_t at = 0;
    std::uint8_t length = 0;
    std::optional<char32_t> code_point;
  };
  struct Secret {
    std::string text;
    std::vector<Unit> units;
  };

  std::optional<std::size_t> match_at(std::string_view text, std::size_t at, const Secret& secret, bool cut) const;

  // The longest first, so that a whole header value goes as one before a part of it is looked for.
  std::vector<Secret> secrets_;
};

}  // namespace brimvale::net
