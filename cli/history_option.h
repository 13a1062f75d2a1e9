// The history options of `plan` and `import`: the data folder's history by default,
// `--history FILE` for another file, `--no-history` for none.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/import_history.h"

namespace pictavor::cli {

struct HistoryChoice {
  bool disabled = false;
  std::optional<std::string> file;
};

// Takes `--no-history` or `--history FILE` at args[index] (moving index past FILE).
// Returns false when args[index] is neither, or the option is given twice or without FILE.
bool take_history_option(std::span<const std::string_view> args, std::size_t& index, HistoryChoice& choice,
                         bool& seen);

// The history chosen, or none. A history that cannot be had at all does not stop the
// command: its reason goes to `warnings`.
std::unique_ptr<ImportHistory> open_chosen_history(const HistoryChoice& choice, std::vector<std::string>& warnings,
                                                   OnDamage on_damage);

}  // namespace pictavor::cli
