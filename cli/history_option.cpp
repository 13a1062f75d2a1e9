// The history options shared by `plan` and `import`.
#include "history_option.h"

namespace pictavor::cli {

bool take_history_option(std::span<const std::string_view> args, std::size_t& index, HistoryChoice& choice,
                         bool& seen) {
  // A second history option is refused, even a repeat of the first, because seen stays true after
  // the first success.
  if (seen) return false;
  if (args[index] == "--no-history") {
    choice.disabled = true;
  } else if (args[index] == "--history" && index + 1 < args.size()) {
    choice.file = std::string(args[++index]);
  } else {
    return false;
  }
  seen = true;
  return true;
}

std::unique_ptr<ImportHistory> open_chosen_history(const HistoryChoice& choice, std::vector<std::string>& warnings,
                                                   OnDamage on_damage) {
  // "--no-history" opens nothing and adds no warning. Without a file, open_history_or_warn gets
  // nullopt.
  if (choice.disabled) return nullptr;
  return open_history_or_warn(choice.file ? std::optional<std::filesystem::path>(*choice.file) : std::nullopt, warnings,
                              on_damage);
}

}  // namespace pictavor::cli
