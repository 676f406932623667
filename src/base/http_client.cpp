/*
 * Performs one blocking HTTP exchange per call through a fresh libcurl handle. Both public
 * functions go through transfer(), which refuses a request with a build error, sets up the handle,
 * headers and body, runs it and collects the reply. They differ in one flag: whether a reply that
 * broke off inside its body is returned with body_cut set or reported as an error. The handle only
 * points at the body, the header list and the response, so these stay alive in transfer() until
 * the exchange has ended.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace base {

namespace {

// libcurl's global set-up is not safe to race with handles being made on other threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  body->append(data, size * count);
  return size * count;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* stream = static_cast<StreamedBody*>(user);
  try {
    // The count returned tells libcurl how much was written to the buffer; 0 means the body has
    // ended.
    return stream->read(buffer, size * count);
  } catch (...) {
    return CURL_READFUNC_ABORT;  // nothing may unwind through libcurl
  }
}

// Header names compare without regard to case, so "expect" matches "Expect". The casts matter
// because tolower is undefined for negative char values.
bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

std::string error_text(CURLcode code, const char* buffer) {
  std::string text = curl_easy_strerror(code);
  std::string detail = buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // libcurl's general text comes first; the detail is added only when the error buffer was filled,
  // so an empty one leaves no trailing colon.
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

namespace {

// Whether a failed transfer broke off in the reply's body: a status had come, the request had
// gone out whole, and what failed is the receiving.
bool broke_in_body(CURL* handle, CURLcode code, std::uint64_t request_length) {
  // Only these codes can mean a broken reply body. Others, such as a failed connection or a
  // time-out, are failures whatever has arrived.
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY: break;
    default: return false;
  }
  long status = 0;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  // A server can answer before it has read the whole request. With 60 of 100 body bytes sent this
  // is false and the transfer stays an error; without a body, 0 >= 0 passes.
  return status > 0 && uploaded >= 0 && static_cast<std::uint64_t>(uploaded) >= request_length;
}

Result<HttpResponse> transfer(const HttpRequest& request, HttpBody body, bool keep_cut_reply) {
  // Checked before any handle exists, so a request that failed while being built never reaches the
  // network.
  if (request.build_error) return err(*request.build_error);
  global_init();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return err("the HTTP client could not be created");
  CURL* handle = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {0};
  HttpResponse response;

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  // The proxy comes from the environment, certificate checks stay on, and no time-out is set:
  // all three are libcurl's defaults.
  if (request.ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
    // Clears the certificate directory as well, since libcurl may have a built-in one whose
    // authorities would be trusted beside ca_file.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    // The append returns the head of the list, usually the pointer already held. Ownership is
    // therefore released before the reset, which would otherwise free the list just extended. On
    // failure the old list stays owned and is freed on return.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name:" would remove the header in libcurl; "Name;" sends it with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return err("the HTTP client ran out of memory");
    }
  }
  // libcurl would otherwise wait for "100 Continue" before sending a large body.
  if (!has_header(request, "Expect") && !add_header("Expect:")) {
    return err("the HTTP client ran out of memory");
  }
  // libcurl keeps the pointer without copying the list, so `headers` must outlive the perform
  // call.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const bool has_body = !std::holds_alternative<std::monostate>(body);
  if (request.method == "POST" || has_body) curl_easy_setopt(handle, CURLOPT_POST, 1L);
  if (auto* bytes = std::get_if<std::string>(&body)) {
    // The bytes are not copied either; `body` is this function's own parameter and lasts through
    // the transfer. The explicit size lets the body hold NUL bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
  } else if (auto* stream = std::get_if<StreamedBody>(&body)) {
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(handle, CURLOPT_READDATA, stream);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream->length));
  } else if (request.method == "POST") {
    // Without a stated length, a POST with no data would make libcurl ask its default read
    // callback, which reads standard input.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (request.method != "GET" && request.method != "POST") {
    // Replaces only the method word: a PUT with a body is still sent the way the POST options
    // above set it up.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::uint64_t request_length = 0;
  if (auto* bytes = std::get_if<std::string>(&body)) request_length = bytes->size();
  if (auto* stream = std::get_if<StreamedBody>(&body)) request_length = stream->length;

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    // The handle is still alive here, so broke_in_body() can ask it for the status and the upload
    // count.
    if (!keep_cut_reply || !broke_in_body(handle, code, request_length)) {
      return err(error_text(code, error_buffer));
    }
    response.body_cut = true;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request, HttpBody body) {
  return transfer(request, std::move(body), false);
}

// A success from here may hold only part of a body, so callers have to look at body_cut or use
// readable_body().
Result<HttpResponse> http_exchange(const HttpRequest& request, HttpBody body) {
  return transfer(request, std::move(body), true);
}

}  // namespace base
