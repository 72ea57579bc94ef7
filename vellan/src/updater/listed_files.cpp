/*
 * Builds a tree of path parts from the list's text and answers lookups on it by node number. Each
 * line is checked before its parts are added from the root down; a caller then steps through the
 * tree with child, marks what it sees with found, and asks first_missing last. Nodes and map keys
 * are views into texts the object owns, so those texts must not change once reading has begun.
 */
#include "listed_files.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace vellan::updater {
namespace {

// The parts of `path` between its slashes, in order; `part` answers false to stop.
template <class Part>
bool each_part(std::string_view path, const Part& part) {
  // Leading, doubled or trailing slashes give empty parts: "a/" gives "a" and then "".
  // is_clean_relative relies on this to refuse such lines.
  for (;;) {
    const auto slash = path.find('/');
    if (!part(path.substr(0, slash))) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    path.remove_prefix(slash + 1);
  }
}

bool is_clean_relative(std::string_view path) {
  return !path.empty() && each_part(path, [](std::string_view part) {
    return !part.empty() && part != "." && part != "..";
  });
}

}  // namespace

std::size_t ListedFiles::KeyHash::operator()(const Key& key) const noexcept {
  const std::size_t name = std::hash<std::string_view>{}(key.name);
  return name ^ (key.parent + 0x9e3779b97f4a7c15ULL + (name << 6U) + (name >> 2U));
}

ListedFiles::ListedFiles() : nodes_(1) {
  nodes_[kRoot].directory = true;
}

std::expected<ListedFiles, std::string> ListedFiles::read(std::string text,
                                                          std::string_view own_path) {
  ListedFiles listed;
  // Put on the heap before any view is taken: a short std::string keeps its characters inside
  // itself, so moving a plain member would leave the views dangling.
  listed.text_ = std::make_unique<std::string>(std::move(text));
  listed.own_path_ = std::make_unique<std::string>(own_path);
  std::string_view rest = *listed.text_;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline still counts, while a blank line comes out empty and is
    // refused below.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.size() >= PATH_MAX) {
      return std::unexpected(fmt::format(
          "its list of installed files has a line of {} bytes, longer than a path can be",
          line.size()));
    }
    if (!is_clean_relative(line)) {
      return std::unexpected(fmt::format("its list of installed files names \"{}\"", line));
    }
    listed.add_path(line);
  }
  listed.add_path(*listed.own_path_);
  return listed;
}

ListedFiles::Node ListedFiles::add(Node parent, std::string_view name) {
  // The size before the push is the index the new entry gets, so map and vector must grow
  // together.
  const auto [it, added] =
      children_.try_emplace(Key{parent, name}, static_cast<Node>(nodes_.size()));
  if (added) {
    nodes_.push_back(Entry{.parent = parent, .name = name});
  }
  return it->second;
}

void ListedFiles::add_path(std::string_view path) {
  Node node = kRoot;
  each_part(path, [&](std::string_view part) {
    // For "bin/x" this marks the root and then bin, but not x, which becomes a file after the
    // walk.
    nodes_[node].directory = true;
    node = add(node, part);
    return true;
  });
  // A path listed twice enters files_ once.
  if (!nodes_[node].file) {
    nodes_[node].file = true;
    files_.push_back(node);
  }
}

std::optional<ListedFiles::Node> ListedFiles::child(Node parent, std::string_view name) const {
  const auto it = children_.find(Key{parent, name});
  return it == children_.end() ? std::nullopt : std::optional(it->second);
}

bool ListedFiles::lists(std::string_view path) const {
  std::optional<Node> node = kRoot;
  each_part(path, [&](std::string_view part) {
    // The walk stops at the first unknown part, so node holds a value each time it is
    // dereferenced.
    node = child(*node, part);
    return node.has_value();
  });
  return node && is_file(*node);
}

std::string ListedFiles::path_of(Node node) const {
  std::vector<std::string_view> parts;
  for (; node != kRoot; node = nodes_[node].parent) {
    parts.push_back(nodes_[node].name);
  }
  std::reverse(parts.begin(), parts.end());
  std::string path;
  for (const auto part : parts) {
    path += path.empty() ? "" : "/";
    path += part;
  }
  return path;
}

std::optional<std::string> ListedFiles::first_missing() const {
  const auto it =
      std::find_if(files_.begin(), files_.end(), [&](Node node) { return !nodes_[node].found; });
  return it == files_.end() ? std::nullopt : std::optional(path_of(*it));
}

}  // namespace vellan::updater
