/*
 * Compiles scope patterns into lists of path segments and judges paths by matching their resolved
 * segments against them. Both sides go through resolve_path: the folder behind a pattern's
 * variable when the scope is created, and the page's path at each check. They must be resolved
 * alike, since a folder reached through a symbolic link would otherwise never match. check
 * resolves and then matches, and check_tree adds a search for denied places below the folder.
 */
#include "shell/capability/fs_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "glob.h"

namespace shell::capability {
namespace {

namespace fs = std::filesystem;

// Bounds the walk in resolve_path, where two links that point at each other would otherwise loop
// forever. The 41st link is refused.
constexpr int kMaxSymbolicLinks = 40;

// Drops the root and the empty last part that a trailing slash leaves, so "/a/b/" and "/a/b" both
// give "a", "b". The root itself gives an empty list.
std::vector<std::string> segments_of(const fs::path& absolute) {
  std::vector<std::string> out;
  for (const auto& part : absolute.relative_path()) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

std::string forbidden(const fs::path& path) { return "forbidden path: " + path.string(); }

// Pairs a variable's name with a pointer to the AppPaths member, so the table can be constant
// while the folders come in at run time.
struct FolderVariable {
  std::string_view name;
  fs::path AppPaths::*folder;
};

constexpr FolderVariable kFolderVariables[] = {
    {"$APPCONFIG", &AppPaths::config}, {"$APPDATA", &AppPaths::data}, {"$APPLOCALDATA", &AppPaths::local_data},
    {"$APPCACHE", &AppPaths::cache},   {"$APPLOG", &AppPaths::log},
};

}  // namespace

// Walks the path with a queue of segments still to visit and the part resolved so far. With
// /a/link/x, where link points to ../b, the walk reaches /a, reads the link and queues "..", "b",
// "x"; it then steps up to / and ends at /b/x.
base::Expected<fs::path> resolve_path(const fs::path& path, bool follow_last) {
  if (auto refusal = path_refusal(path.native())) return base::unexpected(std::move(*refusal));
  if (!path.is_absolute()) return base::unexpected("path is not absolute: " + path.string());
  std::deque<std::string> pending;
  for (auto& segment : segments_of(path.lexically_normal())) pending.push_back(std::move(segment));

  fs::path resolved = "/";
  int links = 0;
  bool missing = false;  // once a segment does not exist, the rest is taken as written
  while (!pending.empty()) {
    std::string segment = std::move(pending.front());
    pending.pop_front();
    if (segment.empty() || segment == ".") continue;
    // The input was normalised before, so ".." can only come from a link's target. It is applied
    // to the resolved folder, which is where the link really leads. At the root, parent_path stays
    // at the root.
    if (segment == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path candidate = resolved / segment;
    if (missing || (!follow_last && pending.empty())) {
      resolved = std::move(candidate);
      continue;
    }
    struct stat info;
    // lstat reports on the link itself, where stat would follow it and hide it from the test
    // below. Only "does not exist" and "not a folder" count as missing; another failure, such as
    // no permission, refuses the path because its real target is unknown.
    if (::lstat(candidate.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        return base::unexpected("cannot resolve " + candidate.string() + ": " + std::strerror(errno));
      }
      missing = true;
      resolved = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > kMaxSymbolicLinks) return base::unexpected("too many symbolic links in " + path.string());
    std::error_code error;
    const fs::path target = fs::read_symlink(candidate, error);
    if (error) return base::unexpected("cannot resolve " + candidate.string() + ": " + error.message());
    // For a relative target, resolved still names the folder that holds the link, which is the
    // right starting point. An absolute target starts again from the root.
    if (target.is_absolute()) resolved = "/";
    const auto target_segments = segments_of(fs::path("/") / target);
    // The target goes in front of the remaining segments, so links inside it are resolved before
    // the walk goes on.
    pending.insert(pending.begin(), target_segments.begin(), target_segments.end());
  }
  return resolved;
}

base::Expected<FsScope::Pattern> FsScope::compile(std::string_view pattern, const AppPaths& folders) {
  const auto slash = pattern.find('/');
  const std::string_view head = pattern.substr(0, slash);
  const FolderVariable* variable = nullptr;
  for (const auto& candidate : kFolderVariables) {
    if (candidate.name == head) variable = &candidate;
  }
  if (!variable) return base::unexpected("scope pattern must start with a folder variable: " + std::string(pattern));
  auto base = resolve_path(folders.*(variable->folder));
  if (!base) return base::unexpected(std::move(base).error());

  Pattern compiled;
  for (auto& segment : segments_of(*base)) compiled.push_back({std::move(segment), true});
  if (slash != std::string_view::npos) {
    std::string_view rest = pattern.substr(slash + 1);
    while (!rest.empty()) {
      const auto next = rest.find('/');
      const std::string_view segment = rest.substr(0, next);
      // Resolved paths never hold these segments, so such a pattern could not match as written; it
      // is refused instead.
      if (segment == "." || segment == "..") {
        return base::unexpected("scope pattern must not hold \".\" or \"..\": " + std::string(pattern));
      }
      if (!segment.empty()) compiled.push_back({std::string(segment), false});
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
  }
  return compiled;
}

bool FsScope::matches(const Pattern& pattern, const std::vector<std::string>& segments) {
  // Segment-wise glob; "**" takes any number of whole segments.
  std::size_t p = 0, s = 0, star = std::string::npos, resume = 0;
  while (s < segments.size()) {
    if (p < pattern.size() && !pattern[p].literal && pattern[p].text == "**") {
      star = p++;
      resume = s;
    } else if (p < pattern.size() &&
               (pattern[p].literal ? pattern[p].text == segments[s] : glob_matches(pattern[p].text, segments[s]))) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && !pattern[p].literal && pattern[p].text == "**") ++p;
  return p == pattern.size();
}

// One pattern that does not compile fails the whole scope, so a bad deny pattern is not silently
// dropped.
base::Expected<FsScope> FsScope::create(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                        const AppPaths& folders) {
  FsScope scope;
  for (const auto& pattern : allow) {
    auto compiled = compile(pattern, folders);
    if (!compiled) return base::unexpected(std::move(compiled).error());
    scope.allow_.push_back(std::move(*compiled));
  }
  for (const auto& pattern : deny) {
    auto compiled = compile(pattern, folders);
    if (!compiled) return base::unexpected(std::move(compiled).error());
    scope.deny_.push_back(std::move(*compiled));
  }
  return scope;
}

base::Expected<FsScope> FsScope::from_allow_list(const AllowList& list, const AppPaths& folders) {
  return create(list.allowed_values("fs", "path"), list.denied_values("fs", "path"), folders);
}

// Deny patterns win whatever the order in the file, and a scope without allow patterns allows
// nothing.
bool FsScope::allows(const fs::path& resolved) const {
  const auto segments = segments_of(resolved);
  for (const auto& pattern : deny_) {
    if (matches(pattern, segments)) return false;
  }
  for (const auto& pattern : allow_) {
    if (matches(pattern, segments)) return true;
  }
  return false;
}

base::Expected<fs::path> FsScope::check(const fs::path& path, bool follow_last) const {
  // Such a path is not repeated in the message.
  if (auto refusal = path_refusal(path.native())) return base::unexpected("forbidden path: " + *refusal);
  auto resolved = resolve_path(path, follow_last);
  if (!resolved) return base::unexpected(forbidden(path) + " (" + resolved.error() + ")");
  if (!allows(*resolved)) return base::unexpected(forbidden(*resolved));
  return resolved;
}

base::Expected<fs::path> FsScope::check_tree(const fs::path& path) const {
  // The last link is not followed, because removing or renaming acts on the link and not on its
  // target.
  auto resolved = check(path, false);
  if (!resolved) return resolved;
  // A denied pattern whose leading wildcard-free segments lie below the
  // folder names something inside the tree.
  const auto segments = segments_of(*resolved);
  for (const auto& pattern : deny_) {
    std::size_t fixed = 0;
    while (fixed < pattern.size() &&
           (pattern[fixed].literal || pattern[fixed].text.find_first_of("*?") == std::string::npos)) {
      ++fixed;
    }
    if (fixed < segments.size()) continue;
    bool inside = true;
    // The size test above keeps pattern[i] in range.
    for (std::size_t i = 0; i < segments.size() && inside; ++i) inside = pattern[i].text == segments[i];
    if (inside) return base::unexpected(forbidden(*resolved) + " (it holds a protected folder)");
  }
  return resolved;
}

}  // namespace shell::capability
