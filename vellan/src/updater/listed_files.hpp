#pragma once
// An installed tree's list of its files (relative paths, one a line), read into a tree of names.
// The tree on disk is checked against it one name at a time, so reading and checking cost the
// length of the list, however deep its paths go.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellan::updater {

class ListedFiles {
 public:
  using Node = std::uint32_t;
  static constexpr Node kRoot = 0;

  // Reads the list's `text`; `own_path` (where the list itself lies) counts as listed. Refused:
  // a line that is empty, absolute, ends in "/", has an empty, "." or ".." part, or is longer
  // than a path can be (PATH_MAX).
  [[nodiscard]] static std::expected<ListedFiles, std::string> read(std::string text,
                                                                    std::string_view own_path);

  // The node named `name` inside the directory node `parent`, when the list names one.
  [[nodiscard]] std::optional<Node> child(Node parent, std::string_view name) const;
  // Listed as a file (anything but a directory).
  [[nodiscard]] bool is_file(Node node) const { return nodes_[node].file; }
  // A directory on the way to a listed file.
  [[nodiscard]] bool is_directory(Node node) const { return nodes_[node].directory; }
  [[nodiscard]] bool lists(std::string_view path) const;

  // Notes a listed file as present on disk.
  void found(Node node) { nodes_[node].found = true; }
  // The first listed file (in list order) not noted as present.
  [[nodiscard]] std::optional<std::string> first_missing() const;

 private:
  struct Entry {
    Node parent = kRoot;
    std::string_view name;
    bool file = false;
    bool directory = false;
    bool found = false;
  };
  struct Key {
    Node parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  ListedFiles();
  Node add(Node parent, std::string_view name);
  void add_path(std::string_view path);
  [[nodiscard]] std::string path_of(Node node) const;

  // The names point into these texts, which stay where they are when the list is moved.
  std::unique_ptr<std::string> text_;
  std::unique_ptr<std::string> own_path_;
  std::vector<Entry> nodes_;
  std::unordered_map<Key, Node, KeyHash> children_;
  std::vector<Node> files_;  // in list order
};

}  // namespace vellan::updater
