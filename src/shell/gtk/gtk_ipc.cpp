// The bridge's transports and the packaged-content scheme:
// - "ipc": the page POSTs a call to ipc://localhost/<command>; the answer is the HTTP response;
//   a keyed probe request tells the page that this transport reaches the app;
// - the script-message handler "ipc": for a page whose probe did not get through; the answer
//   comes back as a script that runs the page's callback;
// Both read a call through shell/transport.h, the key before anything else.
// - "brivet": the packaged pages, served from the application record.
#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "base/brotli.h"
#include "shell/acl.h"
#include "shell/gtk/gtk_app.h"
#include "shell/transport.h"

namespace shell::gtk {

using nlohmann::json;

namespace {

constexpr const char* kIpcScheme = "ipc";
constexpr const char* kStatusHeader = "Brivet-Invoke-Status";
constexpr const char* kKeyHeader = "Brivet-Invoke-Key";
constexpr const char* kCallbackHeader = "Brivet-Callback";
constexpr const char* kErrorHeader = "Brivet-Error";
constexpr const char* kProbeHeader = "Brivet-Probe";

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->handle_ipc_request(request);
}

void on_packaged_scheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->handle_packaged_request(request);
}

void finish_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text) {
  GError* error = g_error_new_literal(domain, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, guint status, const std::string& body,
            const char* content_type, SoupMessageHeaders* headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

SoupMessageHeaders* cors_headers(const std::optional<std::string>& origin) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin ? origin->c_str() : "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", kStatusHeader);
  return headers;
}

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  std::string out;
  if (!body) return out;
  char buffer[16384];
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(body, buffer, sizeof buffer, &got, nullptr, nullptr)) break;
    out.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  g_object_unref(body);
  return out;
}

// Holds a scheme request until its answer finishes it, on the main thread. The last holder may
// be a worker thread that answered; the reference is then let go on the main thread.
struct PendingRequest {
  GtkApp* app;
  WebKitURISchemeRequest* request;
  std::optional<std::string> origin;
  PendingRequest(GtkApp* a, WebKitURISchemeRequest* r, std::optional<std::string> o)
      : app(a), request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    (void)app->run_or_post([request = request] { g_object_unref(request); });
  }
};

}  // namespace

void GtkApp::register_schemes() {
  if (schemes_registered_) return;
  schemes_registered_ = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kPackagedScheme).c_str(),
                                         on_packaged_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages on https and http may fetch ipc:// (secure: no mixed-content block; CORS-enabled:
  // the response's Access-Control headers decide, as for any cross-origin fetch).
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kPackagedScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      security, std::string(kPackagedScheme).c_str());
}

void GtkApp::handle_ipc_request(WebKitURISchemeRequest* request) {
  GtkWindowRecord* record = find_view(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::optional<std::string> origin = header(headers, "Origin");
  if (!record) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window");
    return;
  }

  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    // A preflight: say what a call may send; nothing runs.
    SoupMessageHeaders* reply = cors_headers(origin);
    soup_message_headers_append(reply, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(reply, "Access-Control-Allow-Headers",
                                (std::string("Content-Type, ") + kCallbackHeader + ", " +
                                 kErrorHeader + ", " + kKeyHeader + ", " + kProbeHeader)
                                    .c_str());
    finish(request, 204, "", "text/plain", reply);
    return;
  }

  // The key first: a request without it costs nothing more than its headers, and fails as if
  // the scheme did not exist.
  std::optional<std::string> key = header(headers, kKeyHeader);
  if (!key || !bridge_.accepts_key(*key)) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  if (header(headers, kProbeHeader)) {
    // The page interface asking whether this transport reaches the app; nothing runs.
    SoupMessageHeaders* reply = cors_headers(origin);
    soup_message_headers_append(reply, kStatusHeader, "ok");
    finish(request, 200, "null", "application/json", reply);
    return;
  }

  PageCall call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  call.command = decode_command_path(path ? path : "");
  call.window_label = record->label;
  call.webview_label = record->label;
  call.key = std::move(key);
  // The origin of the frame that made the request, set by WebKit and not by the page's script.
  if (origin && *origin != "null") {
    if (auto url = base::Url::parse(*origin)) call.page_url = *url;
  }
  std::optional<std::string> type = header(headers, "Content-Type");
  call.args =
      decode_call_body(read_body(request), type && type->starts_with("application/octet-stream"));

  auto pending = std::make_shared<PendingRequest>(this, request, origin);
  Answer answer([this, pending](bool ok, std::string body) {
    auto reply = [pending, ok, body = std::move(body)] {
      SoupMessageHeaders* headers = cors_headers(pending->origin);
      soup_message_headers_append(headers, "Content-Type", "application/json");
      soup_message_headers_append(headers, kStatusHeader, ok ? "ok" : "error");
      finish(pending->request, 200, body, "application/json", headers);
    };
    (void)run_or_post(std::move(reply));
  });
  if (!bridge_.invoke(std::move(call), std::move(answer))) {
    // Dropped for its key (checked above already): nothing ran and no answer comes.
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  }
}

void GtkApp::handle_script_message(GtkWindowRecord* record, const std::string& text) {
  // A message without the key is dropped unread: it may come from any frame of the page.
  auto decoded = decode_call_message(text, bridge_.key());
  if (!decoded) return;

  PageCall call;
  call.command = std::move(decoded->command);
  call.args = std::move(decoded->args);
  call.window_label = record->label;
  call.webview_label = record->label;
  call.key = bridge_.key();
  // A script message carries no origin: the web view's current page stands for it.
  if (const char* uri = webkit_web_view_get_uri(record->view)) {
    if (auto url = base::Url::parse(uri)) call.page_url = *url;
  }

  std::string label = record->label;
  WebKitWebView* view = record->view;
  Answer answer([this, label, view, ok_id = decoded->callback, error_id = decoded->error](
                    bool ok, std::string body) {
    auto reply = [this, label, view, id = ok ? ok_id : error_id, body = std::move(body)] {
      GtkWindowRecord* now = find(label);
      if (!now || now->view != view) return;  // the web view has gone
      (void)eval_impl(label, Bridge::answer_script(id, body));
    };
    (void)run_or_post(std::move(reply));
  });
  (void)bridge_.invoke(std::move(call), std::move(answer));
}

void GtkApp::handle_packaged_request(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path.ends_with("/")) path += "index.html";
  const auto& files = context().assets.files;
  auto it = files.find(path);
  if (it == files.end()) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no packaged file at that path");
    return;
  }
  auto content = base::brotli_decompress(it->second);
  if (!content) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the packaged file is damaged");
    return;
  }
  static const std::map<std::string, const char*> kTypes = {
      {".html", "text/html"},         {".js", "text/javascript"},  {".css", "text/css"},
      {".json", "application/json"},  {".svg", "image/svg+xml"},   {".png", "image/png"},
      {".ico", "image/x-icon"},       {".txt", "text/plain"},
  };
  const char* type = "application/octet-stream";
  if (auto dot = path.rfind('.'); dot != std::string::npos) {
    if (auto t = kTypes.find(path.substr(dot)); t != kTypes.end()) type = t->second;
  }
  finish(request, 200, *content, type, nullptr);
}

}  // namespace shell::gtk
