#pragma once
// What a bridge command body receives from the dispatcher: the calling web view's current URL
// (or the shell's reason it has none) and the invoke's payload.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace pelliward {

struct BridgeCall {
  std::expected<std::string, std::string> current_url;
  nlohmann::json payload;
};

}  // namespace pelliward
