#include "claude/connect.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "base/json.h"
#include "claude/signin.h"
#include "service/environment.h"
#include "shell/args.h"

namespace claude {

namespace {

constexpr const char* kUnreachable = "Brivet could not be reached: ";
constexpr const char* kRefused = "Brivet refused the sign-in.";

// Escapes `text` as the inside of a JSON string into `out`.
void append_json_string(Secret& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', c};
      out.append(std::string_view(escaped, 2));
    } else if (byte < 0x20) {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(std::string_view(escaped, 6));
    } else {
      out.append(std::string_view(&c, 1));
    }
  }
}

// The upload's request and body, kept together so that both outlive the transfer.
struct CredentialUpload {
  base::HttpRequest request;
  Secret body;
};

// Builds the PUT with the base address as it is now, after the sign-in: a switch of environment
// meanwhile decides where the token goes. The token's buffer is let go (wiped) on return; from
// here the body is its only copy.
std::unique_ptr<CredentialUpload> prepare_upload(shell::App& app, const std::string& ticket,
                                                 Secret token) {
  auto upload = std::make_unique<CredentialUpload>();
  upload->body = credential_body(token.view());
  token.release();
  base::HttpRequest& request = upload->request;
  request.method = "PUT";
  request.url = brivet::service_url(app, kCredentialPath);
  brivet::with_ticket(request, ticket);
  request.header("Content-Type", "application/json");
  return upload;
}

// The transfer blocks, so it runs on a blocking thread. The body is streamed from its wiping
// buffer (no copy of ours), and wiped as soon as the exchange has ended, whatever its outcome.
struct SendJob {
  CredentialUpload* upload;
  base::Result<base::HttpResponse> operator()() const {
    Secret& body = upload->body;
    std::size_t offset = 0;
    base::StreamedBody stream{body.size(), [&body, &offset](char* out, std::size_t size) {
                                std::string_view rest = body.view().substr(offset);
                                std::size_t n = std::min(size, rest.size());
                                std::copy_n(rest.data(), n, out);
                                offset += n;
                                return n;
                              }};
    base::Result<base::HttpResponse> sent = base::http_exchange(upload->request, std::move(stream));
    body.release();
    if (!sent) return base::err(kUnreachable + sent.error());
    return sent;
  }
};

struct SignInJob {
  base::Result<Secret> operator()() const { return run_setup_token(); }
};

base::Result<std::string> read_ticket(const shell::Call& call) {
  shell::Args args(call);
  return args.get<std::string>("ticket");
}

// A send that failed says so itself (SendJob); one that the runtime cancelled gives its text.
void answer_reply(const shell::Answer& answer, const base::Result<base::HttpResponse>& sent) {
  if (!sent) {
    answer.fail(sent.error());
    return;
  }
  // A reply whose body broke off counts as null, and the status decides.
  base::Result<void> taken = read_connect_reply(sent->status, sent->readable_body());
  if (!taken) {
    answer.fail(taken.error());
    return;
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["ok"] = true;
  answer.ok(reply);
}

}  // namespace

Secret credential_body(std::string_view token) {
  Secret body;
  constexpr std::string_view open = "{\"token\":\"";
  constexpr std::string_view close = "\"}";
  // Growing the buffer wipes what it leaves behind, so no copy of the token stays in freed memory.
  body.append(open);
  append_json_string(body, token);
  body.append(close);
  return body;
}

base::Result<void> read_connect_reply(long status, std::string_view body) {
  if (status >= 200 && status <= 299) return {};  // the body is not read
  nlohmann::json reply = base::parse_json_or_null(body);
  if (const std::string* error = base::string_member(reply, "error")) return base::err(*error);
  return base::err(kRefused);
}

// The coroutine's own body stays free of braced temporaries and lambdas: every step with
// temporaries of its own is a plain function above.
shell::Task claude_connect_command(shell::App& app, shell::Call call) {
  base::Result<std::string> ticket = read_ticket(call);
  if (!ticket) {
    call.answer.fail(ticket.error());
    co_return;
  }
  shell::Runtime& runtime = shell::Runtime::global();

  SignInJob sign_in;
  // Fails with the sign-in's own text, or the runtime's when it cancelled the sign-in.
  base::Result<Secret> signed_in = co_await runtime.blocking(sign_in);
  if (!signed_in) {
    call.answer.fail(signed_in.error());
    co_return;
  }

  std::unique_ptr<CredentialUpload> upload = prepare_upload(app, *ticket, std::move(*signed_in));
  SendJob send{upload.get()};
  base::Result<base::HttpResponse> sent = co_await runtime.blocking(send);
  upload.reset();
  answer_reply(call.answer, sent);
}

}  // namespace claude
