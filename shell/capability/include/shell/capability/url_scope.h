#pragma once
// The opener's scope: which URLs the page may hand to the desktop. A URL is
// parsed first (RFC 3986); its normalised form is matched against the
// patterns, in which "*" matches any run of characters and "?" any one. A pattern of the form
// "scheme://*" also asks for a host. Control characters and blanks anywhere
// in the text refuse the URL.
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/capability/allow_list.h"

namespace shell::capability {

class UrlScope {
 public:
  UrlScope(std::vector<std::string> allow, std::vector<std::string> deny);
  // The "opener" global scope of `list`.
  static UrlScope from_allow_list(const AllowList& list);

  // The normalised URL when the scope allows it, else the refusal.
  base::Expected<std::string> check(std::string_view url) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

}  // namespace shell::capability
