// The bridge's page-side script and its reply and event texts.
#include "bridge_script.h"

#include "json_document.h"

namespace pictavor {
namespace {

// A user script, run at document start in the page's own world.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__PICTAVOR__ || !window.webkit || !window.webkit.messageHandlers) return;
  const channel = window.webkit.messageHandlers.pictavor;
  const listeners = new Map();
  const nativeAlert = window.alert.bind(window);
  const nativeConfirm = window.confirm.bind(window);
  const text = (value) => (value === undefined ? '' : String(value));
  const reason = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  // Calls waiting for their answer, by id. Answers come back through the same channel as
  // events, so the page sees a command's result before the events it caused.
  const pending = new Map();
  let nextId = 1;

  const bridge = {
    invoke(command, args) {
      let json;
      try {
        json = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(reason(error));
      }
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          channel.postMessage({ id, command: String(command), args: json });
        } catch (error) {
          pending.delete(id);
          reject(reason(error));
        }
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler({ event: name, payload });
      listeners.get(name).add(entry);
      return Promise.resolve(() => listeners.get(name).delete(entry));
    },
  };
  Object.defineProperty(bridge, '__answer', {
    value(id, answer) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) call.reject(answer.error);
      else call.resolve(answer.ok);
    },
  });
  Object.defineProperty(bridge, '__deliver', {
    value(event, payload) {
      for (const entry of [...(listeners.get(event) || [])]) {
        try {
          entry(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.defineProperty(window, '__PICTAVOR__', { value: Object.freeze(bridge), enumerable: false });

  // The web view's own dialogs stay in charge (automation sees them); only the calling
  // convention changes: alert returns at once, confirm answers through a promise.
  window.alert = function alert(message) {
    setTimeout(() => nativeAlert(text(message)), 0);
  };
  window.confirm = function confirm(message) {
    return new Promise((resolve) => setTimeout(() => resolve(nativeConfirm(text(message))), 0));
  };
})();
)js";

std::string json_string(std::string_view text) { return json_text(nlohmann::ordered_json(std::string(text))); }

}  // namespace

// The script returns early when __PICTAVOR__ already exists or WebKit's message handlers are
// absent, so a second install, or a page outside WebKit, is left alone. __answer and __deliver are
// defined non-enumerable, and the bridge object is frozen.
std::string_view bridge_script() { return kScript; }

// A successful reply already holds JSON text and is spliced in unchanged, so it must be exactly
// one valid JSON value. The page rejects the promise whenever the envelope has an own "error"
// member, even an empty one, and resolves with "ok" otherwise.
std::string reply_envelope(const Reply& reply) {
  if (reply) return "{\"ok\":" + *reply + "}";
  return "{\"error\":" + json_string(reply.error()) + "}";
}

// The call id is written in decimal, matching the page's nextId counter. __answer ignores an id
// that is no longer pending, and the leading check makes the script do nothing on a page without
// the bridge.
std::string answer_script(std::uint64_t call_id, const Reply& reply) {
  return "window.__PICTAVOR__&&window.__PICTAVOR__.__answer(" + std::to_string(call_id) + "," + reply_envelope(reply) +
         ");";
}

// The payload goes in verbatim, so it must be JSON text; only the event name is quoted. __deliver
// copies the listener set before calling it, so a listener may unsubscribe during delivery. A
// listener that throws is logged and does not stop the others.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__PICTAVOR__&&window.__PICTAVOR__.__deliver(" + json_string(event) + "," +
         std::string(payload_json) + ");";
}

}  // namespace pictavor
