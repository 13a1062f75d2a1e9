// The window over GTK 3 and WebKitGTK: the page is served from memory through the
// "pictavor" URI scheme, calls arrive through a script message handler, and answers and
// events are handed to the page script in the order they are produced. Everything that
// touches GTK or the view runs on the UI thread.
#include <gio/gunixmounts.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_script.h"
#include "window.h"

namespace pictavor {
namespace {

constexpr char kScheme[] = "pictavor";
// The page's own origin; nothing else is shown and nothing else may call the commands.
constexpr std::string_view kPageRoot = "pictavor://app/";

std::thread::id g_ui_thread;
GtkWidget* g_window = nullptr;      // UI thread only
WebKitWebView* g_view = nullptr;    // UI thread only; null once the window is gone
int g_exit_status = 0;

bool on_page_origin(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kPageRoot); }

// PICTAVOR_TRACE_BRIDGE makes the window report its page loads and calls on standard error;
// the window test waits on these lines. Only test builds read it: the shipped program
// reads no environment variable of its own.
bool tracing() {
#ifdef PICTAVOR_AUTOMATION
  static const bool enabled = std::getenv("PICTAVOR_TRACE_BRIDGE") != nullptr;
  return enabled;
#else
  return false;
#endif
}

[[gnu::format(printf, 1, 2)]] void trace(const char* format, ...) {
  if (!tracing()) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("pictavor: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  va_end(arguments);
}

// Runs `work` on the UI thread: at once when already there, otherwise at the loop's next
// turn. An idle source, unlike g_main_context_invoke, never runs the work on the calling
// thread when the loop is not running.
void on_ui_thread(std::function<void()> work) {
  if (std::this_thread::get_id() == g_ui_thread) return work();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs a script of ours in the page, if it is still there. Scripts run in the order given,
// so answers and events reach the page in the order they were produced.
void run_in_page(const std::string& script) {
  if (g_view != nullptr)
    webkit_web_view_evaluate_javascript(g_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

ReplyFn reply_to_page(std::uint64_t call_id, std::string command) {
  return [call_id, command = std::move(command)](Reply answer) {
    on_ui_thread([call_id, command, ok = answer.has_value(), script = answer_script(call_id, answer)] {
      trace("reply %s %s", command.c_str(), ok ? "ok" : "error");
      run_in_page(script);
    });
  };
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    // As bytes: a NUL inside the text must not cut a command name short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text = std::string(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// A whole number the page sent, such as a call's id.
std::optional<std::uint64_t> number_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::uint64_t> number;
  if (value != nullptr && jsc_value_is_number(value)) {
    const double real = jsc_value_to_double(value);
    if (real >= 0 && real <= 9007199254740991.0 && real == static_cast<double>(static_cast<std::uint64_t>(real)))
      number = static_cast<std::uint64_t>(real);
  }
  if (value != nullptr) g_object_unref(value);
  return number;
}

class GtkEventSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    on_ui_thread([script = event_script(event, payload_json)] { run_in_page(script); });
  }
};

// Shows a native file chooser and hands the chosen local path, or nothing, to `done`.
void run_chooser(GtkFileChooserNative* chooser, ShellServices::FolderChoice done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          // Null when the choice is not a local file-system path.
          if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path;
            g_free(path);
          }
        }
        (*static_cast<ShellServices::FolderChoice*>(data))(std::move(chosen));
        g_object_unref(dialog);
      }),
      new ShellServices::FolderChoice(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<ShellServices::FolderChoice*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The application as the desktop's notification service knows it; registered on first use.
// Null when there is no session bus to register on.
GApplication* notifying_application() {
  static GApplication* application = [] {
    GApplication* made = g_application_new(std::string(kAppIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(made, nullptr, &error)) {
      trace("notifications unavailable: %s", error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      g_object_unref(made);
      return static_cast<GApplication*>(nullptr);
    }
    return made;
  }();
  return application;
}

class GtkShell : public ShellServices {
 public:
  void pick_folder(const FolderRequest& request, FolderChoice done) override {
    on_ui_thread([request, done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                      g_window ? GTK_WINDOW(g_window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                      nullptr, nullptr);
      // Without it the dialog opens on Recent, where no card is.
      if (request.start_folder)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder->c_str());
      run_chooser(chooser, std::move(done));
    });
  }

  void save_file(const SaveRequest& request, FolderChoice done) override {
    on_ui_thread([request, done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                      g_window ? GTK_WINDOW(g_window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                      nullptr, nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      if (request.start_folder)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder->c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggested_name.c_str());
      run_chooser(chooser, std::move(done));
    });
  }

  void notify(std::string title, std::string body, Shown done) override {
    on_ui_thread([title = std::move(title), body = std::move(body), done = std::move(done)] {
      // The user is looking at the window: the page says it all.
      if (g_window != nullptr && gtk_window_is_active(GTK_WINDOW(g_window))) return done(false);
      GApplication* application = notifying_application();
      if (application == nullptr) return done(false);
      GNotification* notification = g_notification_new(title.c_str());
      g_notification_set_body(notification, body.c_str());
      g_application_send_notification(application, "import-done", notification);
      g_object_unref(notification);
      trace("notified: %s", title.c_str());
      done(true);
    });
  }

  void quit() override {
    on_ui_thread([] {
      if (gtk_main_level() == 0) std::exit(0);
      g_exit_status = 0;
      // Leaves the loop after the reply of quit_app has gone out.
      g_idle_add(
          [](gpointer) -> gboolean {
            if (g_window != nullptr)
              gtk_widget_destroy(g_window);  // its "destroy" handler leaves the loop
            else
              gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    });
  }
};

class GtkWindowHost : public Window {
 public:
  GtkWindowHost(const WindowSpec& window, std::span<const Asset> assets) : spec_(window), assets_(assets) {}

  std::shared_ptr<EventSink> events() override { return events_; }
  std::shared_ptr<ShellServices> shell() override { return shell_; }
  void watch_volumes(std::shared_ptr<VolumeWatch> volumes) override { volumes_ = std::move(volumes); }

  int run(CommandHandler handler, PictureHandler pictures) override {
    handler_ = std::move(handler);
    pictures_ = std::move(pictures);
    build();
    if (volumes_) start_volume_monitors();
    const std::string start = std::string(kPageRoot) + std::string(spec_.page);
    webkit_web_view_load_uri(g_view, start.c_str());
    gtk_widget_show_all(g_window);
    gtk_main();
    return g_exit_status;
  }

 private:
  void build() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // The page is the program's own and its thumbnails are made on demand: a browser's
    // memory cache would keep every picture ever scrolled past, decoded, for the life of
    // the window.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkWindowHost::serve, this, nullptr);
    // Module scripts and fetch() of the page's own files need a secure, CORS-enabled scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel(kBridgeChannel);
    const std::string pattern = std::string(kPageRoot) + "*";
    const gchar* const allowed[] = {pattern.c_str(), nullptr};
    const std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string signal = "script-message-received::" + channel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkWindowHost::on_call), this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());

#ifdef PICTAVOR_AUTOMATION
    allow_automation(context);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation", TRUE, nullptr));
#else
    g_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
#endif
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(g_view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, tracing());
    // Composited, a scrolling box holds a backing store for all of its content: the grid of
    // a card of thousands of photos took over half a gigabyte. Painted directly, the page
    // holds only what is in view; it has no effects that need the compositor.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(g_view, "decide-policy", G_CALLBACK(&GtkWindowHost::decide_policy), nullptr);
    g_signal_connect(g_view, "load-changed", G_CALLBACK(&GtkWindowHost::load_changed), nullptr);
    // The window's title follows the page's ("42 % — Pictavor" during an import).
    g_signal_connect(g_view, "notify::title", G_CALLBACK(&GtkWindowHost::title_changed), this);
    g_signal_connect(g_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       trace("web process terminated (%d)", static_cast<int>(reason));
                     }),
                     nullptr);

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(spec_.title);
    gtk_window_set_title(GTK_WINDOW(g_window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(g_window), spec_.width, spec_.height);
    gtk_widget_set_size_request(GTK_WIDGET(g_view), spec_.min_width, spec_.min_height);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    // Closing the window ends the application, an import in progress included.
    g_signal_connect(g_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       g_view = nullptr;
                       g_window = nullptr;
                       gtk_main_quit();
                     }),
                     nullptr);
  }

#ifdef PICTAVOR_AUTOMATION
  // Test builds only: WebKitWebDriver starts the program and drives its one window. A session
  // that asks for a browsing context gets the application's own view, so the tests see the
  // real page, bridge and dialogs.
  static void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, std::string(kAppTitle).c_str());
          webkit_application_info_set_version(info, PICTAVOR_VERSION_MAJOR, PICTAVOR_VERSION_MINOR,
                                              PICTAVOR_VERSION_PATCH);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                             trace("automation asked for the view");
                             return g_view;
                           }),
                           nullptr);
          trace("automation session %s started", webkit_automation_session_get_id(session));
        }),
        nullptr);
  }
#endif

  static void not_found(WebKitURISchemeRequest* request) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // A picture made on demand, answered on the UI thread when it is ready; the request is
  // held until then.
  bool serve_picture(WebKitURISchemeRequest* request, std::string_view path) const {
    if (!pictures_) return false;
    while (path.starts_with('/')) path.remove_prefix(1);
    g_object_ref(request);
    const bool served = pictures_(path, [request](std::optional<std::string> jpeg) {
      on_ui_thread([request, jpeg = std::move(jpeg)] {
        if (!jpeg) {
          not_found(request);
        } else {
          GBytes* bytes = g_bytes_new(jpeg->data(), jpeg->size());
          GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
          WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(jpeg->size()));
          webkit_uri_scheme_response_set_content_type(response, "image/jpeg");
          webkit_uri_scheme_request_finish_with_response(request, response);
          g_object_unref(response);
          g_object_unref(stream);
          g_bytes_unref(bytes);
        }
        g_object_unref(request);
      });
    });
    if (!served) g_object_unref(request);
    return served;
  }

  // Serves the embedded files and the pictures made on demand; anything else is not found.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* host = static_cast<GtkWindowHost*>(data);
    const Asset* asset = nullptr;
    if (on_page_origin(webkit_uri_scheme_request_get_uri(request))) {
      if (gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr)) {
        const bool picture = host->serve_picture(request, path);
        if (!picture) asset = find_asset(host->assets_, path);
        g_free(path);
        if (picture) return;
      }
    }
    if (asset == nullptr) return not_found(request);
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string type(mime_type(asset->name));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The view shows only the embedded page: every other address, and every new window, is
  // refused.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (on_page_origin(uri)) return FALSE;
      trace("refused navigation to %s", uri ? uri : "(none)");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    const auto* host = static_cast<GtkWindowHost*>(data);
    if (g_window == nullptr) return;
    const gchar* title = webkit_web_view_get_title(view);
    const std::string fallback(host->spec_.title);
    gtk_window_set_title(GTK_WINDOW(g_window), title != nullptr && title[0] != '\0' ? title : fallback.c_str());
  }

  // Mounts come and go through udisks (GVolumeMonitor) and without it (the mount table,
  // GUnixMountMonitor): either one schedules a new look at the volumes.
  void start_volume_monitors() {
    volume_monitor_ = g_volume_monitor_get();
    for (const char* signal : {"mount-added", "mount-removed", "mount-changed"})
      g_signal_connect(volume_monitor_, signal, G_CALLBACK(+[](GVolumeMonitor*, GMount*, gpointer data) {
                         static_cast<GtkWindowHost*>(data)->schedule_volume_refresh();
                       }),
                       this);
    unix_monitor_ = g_unix_mount_monitor_get();
    g_signal_connect(unix_monitor_, "mounts-changed", G_CALLBACK(+[](GUnixMountMonitor*, gpointer data) {
                       static_cast<GtkWindowHost*>(data)->schedule_volume_refresh();
                     }),
                     this);
  }

  // A card's mount arrives as several signals in a row; one look after they settle.
  void schedule_volume_refresh() {
    if (refresh_pending_) return;
    trace("mounts changed");
    refresh_pending_ = true;
    g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
          auto* host = static_cast<GtkWindowHost*>(data);
          host->refresh_pending_ = false;
          host->refresh_volumes();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void refresh_volumes() {
    std::vector<std::string> removable;
    GList* mounts = g_volume_monitor_get_mounts(volume_monitor_);
    for (GList* item = mounts; item != nullptr; item = item->next) {
      GMount* mount = G_MOUNT(item->data);
      GDrive* drive = g_mount_get_drive(mount);
      const bool is_removable = g_mount_can_eject(mount) || (drive != nullptr && g_drive_is_removable(drive));
      if (drive != nullptr) g_object_unref(drive);
      GFile* root = g_mount_get_root(mount);
      if (gchar* path = g_file_get_path(root)) {
        if (is_removable) removable.emplace_back(path);
        g_free(path);
      }
      g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    volumes_->set_removable_mounts(std::move(removable));
    // The count walks every card: off the UI thread.
    std::thread([volumes = volumes_, events = events_] {
      if (!volumes->refresh()) return;
      const std::string list = volumes_to_json(volumes->current());
      trace("volumes changed: %s", list.c_str());
      events->emit("volumes-changed", list);
    }).detach();
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) trace("loaded %s", webkit_web_view_get_uri(view));
  }

  // A call of the page: answered only for the page's own origin.
  static void on_call(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    if (g_view == nullptr || !on_page_origin(webkit_web_view_get_uri(g_view))) {
      trace("refused a call from %s", g_view ? webkit_web_view_get_uri(g_view) : "(no page)");
      return;
    }
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    const auto call_id = number_property(message, "id");
    if (!call_id) return;
    const auto command = string_property(message, "command");
    const auto args = string_property(message, "args");
    if (!command || !args) {
      run_in_page(answer_script(*call_id, std::unexpected(std::string("malformed call"))));
      return;
    }
    trace("call %s", command->c_str());
    host->handler_(*command, *args, reply_to_page(*call_id, *command));
  }

  WindowSpec spec_;
  std::span<const Asset> assets_;
  CommandHandler handler_;
  PictureHandler pictures_;
  std::shared_ptr<GtkEventSink> events_ = std::make_shared<GtkEventSink>();
  std::shared_ptr<GtkShell> shell_ = std::make_shared<GtkShell>();
  std::shared_ptr<VolumeWatch> volumes_;
  GVolumeMonitor* volume_monitor_ = nullptr;
  GUnixMountMonitor* unix_monitor_ = nullptr;
  bool refresh_pending_ = false;
};

}  // namespace

Result<std::unique_ptr<Window>> create_window(int& argc, char**& argv, const WindowSpec& window,
                                              std::span<const Asset> assets) {
  g_ui_thread = std::this_thread::get_id();
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(window.title).c_str());
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
  return std::unique_ptr<Window>(std::make_unique<GtkWindowHost>(window, assets));
}

}  // namespace pictavor
