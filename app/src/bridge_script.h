// The page's side of the command bridge, shared by every WebKit-based window: the script
// that installs `window.__PICTAVOR__` before the page's own scripts run, and the texts the
// native side sends back to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dispatcher.h"

namespace pictavor {

// The script message channel, `window.webkit.messageHandlers.pictavor`. The page posts
// {id, command, args} (args as JSON text); the answer comes back as `answer_script(id, …)`.
inline constexpr std::string_view kBridgeChannel = "pictavor";

// Installs `window.__PICTAVOR__` with `invoke(command, args)` (a promise of the result,
// rejected with the error text) and `listen(event, handler)` (the handler gets
// {event, payload}), and makes `alert` return at once and `confirm` return a promise of the
// answer, both still shown by the web view's own dialogs.
std::string_view bridge_script();

// The reply to one `invoke`, as the page script reads it: {"ok":RESULT} or {"error":"TEXT"}.
std::string reply_envelope(const Reply& reply);

// A script that settles the page's call `call_id` with the reply. Run through the same
// channel as `event_script`, in order, so a result reaches the page before later events.
std::string answer_script(std::uint64_t call_id, const Reply& reply);

// A script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace pictavor
