// Many paths held compactly: each folder's text once, each path as its name beside the index of its
// folder, the texts written one after another into large blocks that never move, so that a hundred
// thousand paths cost a few megabytes rather than an allocation per path or its folder's text again
// for every path.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brimvale::zip::detail {

class PathBlocks {
 public:
  struct Text {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // A path as held: its folder's index and its name.
  struct Key {
    std::uint32_t folder;
    Text name;
  };

  Key add(std::string_view path) {
    // The name never ends up empty (a path "a/" is the name "a/" in the top folder), so that each
    // path added has a name of its own, whose place tells the order paths were added in.
    const std::size_t cut = path.size() < 2 ? std::string_view::npos : path.rfind('/', path.size() - 2);
    const std::size_t name_at = cut == std::string_view::npos ? 0 : cut + 1;
    const std::uint32_t folder = folder_of(path.substr(0, name_at));
    return Key{folder, store(path.substr(name_at))};
  }

  std::string path(const Key& k) const {
    const auto folder = text(folders_[k.folder]), name = text(k.name);
    std::string out;
    out.reserve(folder.size() + name.size());
    out.append(folder).append(name);
    return out;
  }

  bool same(const Key& a, const Key& b) const { return a.folder == b.folder && text(a.name) == text(b.name); }

  // How the paths compare, byte by byte.
  std::strong_ordering compare(const Key& a, const Key& b) const {
    if (a.folder == b.folder) return text(a.name).compare(text(b.name)) <=> 0;
    return compare_joined(text(folders_[a.folder]), text(a.name), text(folders_[b.folder]), text(b.name));
  }

  // Whether `a` was added before `b`.
  static bool added_before(const Key& a, const Key& b) {
    return a.name.block != b.name.block ? a.name.block < b.name.block : a.name.offset < b.name.offset;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  std::string_view text(const Text& t) const { return std::string_view(blocks_[t.block]).substr(t.offset, t.length); }

  Text store(std::string_view t) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < t.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, t.size()));
    }
    std::string& block = blocks_.back();
    const Text at{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                  static_cast<std::uint32_t>(t.size())};
    block.append(t);
    return at;
  }

  // A folder's text ends in "/"; that of the top folder is empty.
  std::uint32_t folder_of(std::string_view folder) {
    if (last_folder_ < folders_.size() && text(folders_[last_folder_]) == folder) return last_folder_;
    const std::size_t hash = std::hash<std::string_view>{}(folder);
    auto [first, last] = folder_index_.equal_range(hash);
    for (auto it = first; it != last; ++it)
      if (text(folders_[it->second]) == folder) return last_folder_ = it->second;
    folders_.push_back(store(folder));
    const auto index = static_cast<std::uint32_t>(folders_.size() - 1);
    folder_index_.emplace(hash, index);
    return last_folder_ = index;
  }

  // How the text a1 + a2 compares with b1 + b2, byte by byte.
  static std::strong_ordering compare_joined(std::string_view a1, std::string_view a2, std::string_view b1,
                                             std::string_view b2) {
    for (;;) {
      if (a1.empty()) a1 = std::exchange(a2, {});
      if (b1.empty()) b1 = std::exchange(b2, {});
      if (a1.empty() || b1.empty()) return !a1.empty() <=> !b1.empty();
      const std::size_t n = std::min(a1.size(), b1.size());
      if (const int c = a1.substr(0, n).compare(b1.substr(0, n)); c != 0) return c <=> 0;
      a1.remove_prefix(n);
      b1.remove_prefix(n);
    }
  }

  std::vector<std::string> blocks_;
  std::vector<Text> folders_;
  // Folder indices by the hash of their text, to find a folder already held.
  std::unordered_multimap<std::size_t, std::uint32_t> folder_index_;
  std::uint32_t last_folder_ = 0;  // where the previous path went, the likeliest for the next
};

}  // namespace brimvale::zip::detail
