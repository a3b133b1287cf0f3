/*
 * Shows the page in a WebKitGTK view inside one GTK window and answers the calls the page makes.
 * run() takes the hooks, builds the window, runs set-up and then stays in the GTK loop until
 * exit() or the closing of the window ends it. A page message goes from on_message to handle_call,
 * which tries native_call first and the dispatch hook second; the answer returns as a script run
 * in the page. Window operations asked for on another thread are handed to the loop's thread,
 * where GTK widgets have to be used.
 */
#include "qel_web_view/gtk_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <thread>

#include "glib_log.hpp"
#include "gtk_loop.hpp"
#include "qel_observability/log.hpp"
#include "qel_web_view/shell_open.hpp"
#include "qel_web_view/shell_script.hpp"
#include "qel_web_view/wire.hpp"

namespace qel_web_view {
namespace {

namespace log = qel_observability;
constexpr std::string_view kGtkWindowTarget = "qel_web_view";

bool is_app_address(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkWindowOptions options) : options_(std::move(options)) {}

  std::string_view platform() const override { return "webkitgtk"; }

  void emit(std::string_view event, std::string payload_json) override {
    deliver_text(event_text(event, payload_json));
  }

  std::expected<bool, std::string> is_visible(std::string_view label) override {
    return window_call(label, [this] { return gtk_widget_get_visible(window_) != FALSE; });
  }
  std::expected<void, std::string> unminimize(std::string_view label) override {
    return done(window_call(label, [this] { gtk_window_deiconify(GTK_WINDOW(window_)); return true; }));
  }
  std::expected<void, std::string> show(std::string_view label) override {
    return done(window_call(label, [this] { gtk_widget_show(window_); return true; }));
  }
  std::expected<void, std::string> focus(std::string_view label) override {
    return done(window_call(label, [this] { gtk_window_present(GTK_WINDOW(window_)); return true; }));
  }

  std::expected<void, std::string> open_folder(const std::string& path) override {
    return start_detached(system_opener(), {path});
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    // The page supplies this address through shell.open_url, so it is checked before it reaches
    // the system opener.
    if (!is_web_address(url)) return std::unexpected(std::string("only http and https addresses are opened"));
    return start_detached(system_opener(), {url});
  }

  void exit(int status) override {
    // Stored before the loop is told to quit, as run() reads it once gtk_main has returned.
    status_ = status;
    on_loop([this] {
      stopping_ = true;
      gtk_main_quit();
    });
  }

  int run(ShellHooks hooks) override;

 private:
  // Runs f on the loop's thread and returns its result, or an error when the label is not this
  // window's, the window is closed or the loop stops first. From another thread it blocks until
  // one of these is known.
  template <class F>
  std::expected<bool, std::string> window_call(std::string_view label, F f) {
    if (label != options_.window.label) return std::unexpected("no window labelled " + std::string(label));
    // Waiting here for a task queued to this same thread would never end, so f runs directly.
    if (std::this_thread::get_id() == loop_thread_) {
      if (window_ == nullptr) return std::unexpected(std::string("the window is closed"));
      return f();
    }
    if (stopping_ || window_ == nullptr) return std::unexpected(std::string("the event loop is not running"));
    // The caller may give up while the task is still queued, so the task shares the promise and
    // keeps its own copy of f instead of pointing into this stack frame.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    // The window can be destroyed between the check above and the moment the task runs, so window_
    // is tested again before f uses it.
    on_loop([this, promise, f] { promise->set_value(window_ != nullptr && f()); });
    // A loop that stops first never runs the task.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (stopping_) return std::unexpected(std::string("the event loop stopped"));
    return future.get();
  }
  static std::expected<void, std::string> done(std::expected<bool, std::string> outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return {};
  }

  void deliver_text(std::string text) {
    // The text is encoded once more as a JSON string, so its quotes and backslashes cannot end the
    // script's argument early: {"a":1} is passed as "{\"a\":1}".
    on_loop([this, script = "window.qelShell.__deliver(" + qel_base::json::write_compact(qel_base::json::Value(text)) + ")"] {
      // The window may have closed since the script was queued; the text is then dropped.
      if (view_ != nullptr)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void build_window();
  void handle_call(const std::string& text);
  bool native_call(const std::string& command, const qel_base::json::Value& args, const Responder& responder);
  void open_dialog(const qel_base::json::Value& args, const Responder& responder);

  static void serve_file(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

  GtkWindowOptions options_;
  ShellHooks hooks_;
  // window_ and view_ are null before build_window and again once the window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::thread::id loop_thread_;
  // Ends the wait in window_call; set by exit(), by the window's "destroy" handler and after
  // gtk_main returns.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> page_called_{false};
  std::atomic<int> status_{0};
};

// Answers one request of the qel scheme from the page files. An address off the app origin, a null
// path and a path that serve() has nothing for all end in the same not-found error.
void GtkShell::serve_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = is_app_address(uri) && path != nullptr ? self->options_.files.serve(path) : std::nullopt;
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the page files");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads this string in place and its own free function does nothing. The string is
  // tied to the stream object below instead, so it lives until the last reference to the stream is
  // dropped, after this function has returned.
  auto* bytes = new std::string(std::move(file->bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "qel-bytes", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  // Headers given to the response replace its content type, so the type
  // goes among them too.
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold references of their own by now; these two calls give up only
  // the local ones.
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // handle_call gets a std::string made from the text, so the C string can be freed right after.
  static_cast<GtkShell*>(data)->handle_call(text);
  g_free(text);
}

// The page stays on the app origin; links elsewhere open nothing.
gboolean GtkShell::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is of another type and has no navigation action, so it has to leave before
  // the cast below. FALSE passes the decision on to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a plain navigation passes; a request for a new window is refused even for an app address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_address(uri)) return FALSE;
  log::warn(kGtkWindowTarget, "navigation away from the app refused");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::handle_call(const std::string& text) {
  // exchange returns the earlier value, so this is logged for the first call alone.
  if (!page_called_.exchange(true)) log::info(kGtkWindowTarget, "first call from the page");
  auto call = decode_call(text);
  if (!call) {
    // Without a decoded call there is no id to answer under, so it is logged and dropped.
    log::warn(kGtkWindowTarget, "malformed call from the page", {{"error", call.error()}});
    return;
  }
  // The id is copied into the responder because the answer may come after this method has returned
  // and the decoded call is gone.
  Responder responder([this, id = call->id](std::expected<qel_base::json::Value, std::string> outcome) {
    deliver_text(answer_text(id, outcome));
  });
  // The arguments are moved out only below, once native_call has declined the command and no
  // longer needs them.
  if (native_call(call->command, call->args, responder)) return;
  Invocation invocation{call->command, std::move(call->args), responder};
  // An empty hook and a hook that returns false end alike: the page is told that the command is
  // unknown.
  if (!hooks_.dispatch || !hooks_.dispatch(invocation)) responder.reject(unknown_command_text(call->command));
}

bool GtkShell::native_call(const std::string& command, const qel_base::json::Value& args, const Responder& responder) {
  if (command == "shell.set_theme") {
    const auto theme = args.find("theme");
    // A missing theme, a value that is not a string and any string but "dark" all select the light
    // variant.
    const bool dark = theme != args.end() && theme->is_string() && theme->get<std::string>() == "dark";
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    responder.resolve(nullptr);
    return true;
  }
  if (command == "shell.print") {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
    g_object_unref(operation);
    // The outcome of the dialog is not passed on: the page gets null whether the user printed or
    // cancelled.
    responder.resolve(nullptr);
    return true;
  }
  if (command == "shell.dialog_open") {
    open_dialog(args, responder);
    return true;
  }
  if (command == "shell.open_url") {
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      responder.reject(argument_error_text(command, "url", "a string"));
    } else if (auto opened = open_url(url->get<std::string>()); !opened) {
      responder.reject(opened.error());
    } else {
      responder.resolve(nullptr);
    }
    return true;
  }
  return false;
}

// One folder; null when the user cancels.
void GtkShell::open_dialog(const qel_base::json::Value& args, const Responder& responder) {
  const auto title = args.find("title");
  const std::string text = title != args.end() && title->is_string() ? title->get<std::string>() : "";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(text.c_str(), GTK_WINDOW(window_),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // The user answers after this function has returned, so a copy of the responder goes to the
  // heap. The response handler takes it into a unique_ptr, which deletes it once the answer is
  // given.
  auto* pending = new Responder(responder);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<Responder> answer(static_cast<Responder*>(data));
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
                       // An accepted choice without a local path yields a null filename, which the
                       // page sees as it sees a cancel.
                       answer->resolve(path != nullptr ? qel_base::json::Value(path) : qel_base::json::Value(nullptr));
                       g_free(path);
                     } else {
                       answer->resolve(nullptr);
                     }
                     // GTK does not own a native dialog, so the reference from its creation is
                     // held until the response and dropped here.
                     g_object_unref(native);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::build_window() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "qel", &GtkShell::serve_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must equal the name registered on the next line.
  g_signal_connect(content, "script-message-received::qel", G_CALLBACK(&GtkShell::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "qel");
  // Injection at document start puts the shell in place before the page's own scripts run; framed
  // documents do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(webkit_shell_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The context and the content manager can be set only at construction, hence g_object_new. The
  // view keeps its own references, so the unrefs that follow leave both alive.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_policy), this);

  const auto& wanted = options_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wanted.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wanted.width, wanted.height);
  GdkGeometry limits{};
  limits.min_width = wanted.min_width;
  limits.min_height = wanted.min_height;
  // The flag marks the minimum size as the one valid part of limits; GTK ignores the other fields.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view goes down with its window, so both pointers are cleared together. Tasks still queued
  // find them null, and quitting the loop lets run() return.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->stopping_ = true;
                     gtk_main_quit();
                   }),
                   this);
  // Loading starts last, when the scheme, the message handler and the policy check are all in
  // place.
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/index.html").c_str());
  gtk_widget_show_all(window_);
}

int GtkShell::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  // Set before set-up runs, so that a window call made there is recognised as being on the loop's
  // thread.
  loop_thread_ = std::this_thread::get_id();
  build_window();
  // Before the loop handles any event: the page's first command finds the
  // program ready.
  if (hooks_.setup) hooks_.setup(*this);
  gtk_main();
  stopping_ = true;
  // Closing the window by hand leaves the initial 0, while exit(3) makes this return 3.
  return status_;
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_gtk_window(GtkWindowOptions options) {
  route_glib_log();
  // GTK has to be initialised before a widget is made, and run() belongs on the thread that did
  // it.
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::unexpected(std::string("cannot open a display for the window"));
  return std::unique_ptr<Shell>(new GtkShell(std::move(options)));
}

}  // namespace qel_web_view
