#pragma once
// Reading and replacing "embedded-origins.json" on a disk that may hold anything: a link, a
// FIFO, a device, a huge file, another writer's temporary file, or a power loss mid-write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelliward {

// The whole content of `path` when it is a regular file (a link is not followed) of at most
// `max_bytes`; nothing otherwise, without blocking on a FIFO or reading a device.
[[nodiscard]] std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                                 std::size_t max_bytes);

// Replaces `name` in `directory` by `bytes`: a new temporary file of a unique name, created
// exclusively in the same directory (never through a link), written whole and flushed to disk,
// renamed onto `name`, then the directory flushed. False on any failure; the file of that name
// is then unchanged and the temporary file removed.
[[nodiscard]] bool replace_file_durably(const std::filesystem::path& directory,
                                        std::string_view name, std::string_view bytes);

// Removes the temporary files of `name` in `directory` that writers killed mid-write left
// behind: those no writer holds and that have not changed for a minute. Errors are dropped.
void remove_stale_temporaries(const std::filesystem::path& directory, std::string_view name);

}  // namespace pelliward
