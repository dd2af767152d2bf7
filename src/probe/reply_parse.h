#pragma once
// Reading the reply text back: the check takes the address the server saw
// from "OK a.b.c.d:port" or "OK [v6]:port".

#include <optional>
#include <string_view>

namespace probe {

// The endpoint part of a well-formed reply, exactly as written; nullopt for
// anything else (other text, a bad address or port, trailing bytes).
std::optional<std::string_view> replyEndpoint(std::string_view reply);

}  // namespace probe
