// The sub-commands of pictavor-cli. Each takes the arguments after its own name and
// returns the process's exit status.
#pragma once

#include <span>
#include <string_view>

namespace pictavor::cli {

int preview(std::span<const std::string_view> args);
int call(std::span<const std::string_view> args);
int import(std::span<const std::string_view> args);
int plan(std::span<const std::string_view> args);
int thumbnail(std::span<const std::string_view> args);

}  // namespace pictavor::cli
