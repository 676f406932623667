#include "pack/move.h"

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "base/http_request.h"
#include "base/json.h"
#include "base/memory.h"
#include "service/environment.h"
#include "shell/args.h"

namespace pack {

namespace {

constexpr const char* kUnreachable = "Brivet could not be reached: ";
constexpr const char* kNotTaken = "Brivet did not take the session.";
constexpr const char* kNoThread = "Brivet did not say which thread it opened.";

}  // namespace

std::string move_progress_json(const MoveProgress& progress) {
  nlohmann::ordered_json payload = {{"sessionId", progress.session_id}, {"step", progress.step}};
  if (progress.sent) payload["sent"] = *progress.sent;
  if (progress.total) payload["total"] = *progress.total;
  return shell::Answer::dump(payload);
}

base::Result<void> emit_move_progress(shell::App& app, const MoveProgress& progress) {
  return app.emit_text(kMoveProgressEvent, move_progress_json(progress), shell::EventTarget::all());
}

void upload_progress(shell::App& app, const std::string& session_id, std::uint64_t total,
                     std::uint64_t sent) {
  // Handed to the main thread without waiting for it, so a busy window never slows the upload;
  // the main thread's queue keeps the events in order, and before the command's answer.
  std::string payload = move_progress_json(MoveProgress{session_id, "uploading", sent, total});
  (void)app.post([&app, payload = std::move(payload)]() mutable {
    (void)app.emit_text(kMoveProgressEvent, std::move(payload), shell::EventTarget::all());
  });
}

std::uint64_t upload_total(const PackedSession& packed) {
  std::uint64_t total = packed.session.size();
  if (packed.bundle) total += packed.bundle->size();
  if (packed.diff) total += packed.diff->size();
  if (packed.untracked) total += packed.untracked->size();
  return total;
}

std::vector<FilePart> upload_parts(PackedSession& packed, std::shared_ptr<UploadCounter> counter) {
  std::vector<FilePart> parts;
  auto add = [&](const char* name, auto& bytes) {
    if (!bytes) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(*bytes)>, std::string>) {
      parts.push_back(file_part(name, std::move(*bytes), counter));
    } else {
      parts.push_back(file_part(name, *bytes, counter));
    }
    bytes.reset();
  };
  add("bundle", packed.bundle);
  add("diff", packed.diff);
  add("untracked", packed.untracked);
  parts.push_back(file_part("session", packed.session, counter));
  return parts;
}

base::Result<std::string> read_move_reply(long status, std::string_view body) {
  // The body is read for every status; what is not JSON (or not UTF-8) counts as null.
  nlohmann::json reply = base::parse_json_or_null(body);
  if (status < 200 || status > 299) {
    if (const std::string* error = base::string_member(reply, "error")) return base::err(*error);
    return base::err(kNotTaken);
  }
  if (const std::string* thread = base::string_member(reply, "threadId")) return *thread;
  return base::err(kNoThread);
}

namespace {

// Everything one upload needs, kept in one place so that the body and the request outlive the
// transfer that reads them.
struct Upload {
  Upload(MultipartBody b) : body(std::move(b)) {}
  MultipartBody body;
  base::HttpRequest request;
};

// Steps 3 to 6 of a move, after a good pack: the parts, the "uploading" event with nothing sent,
// the body and the request (with the base address as it is now).
std::unique_ptr<Upload> prepare_upload(shell::App& app, const std::string& session_id,
                                       const std::string& ticket, PackedSession packed) {
  const std::uint64_t total = upload_total(packed);
  auto counter = std::make_shared<UploadCounter>();
  counter->on_progress = [&app, session_id, total](std::uint64_t sent) {
    upload_progress(app, session_id, total, sent);
  };
  (void)emit_move_progress(app, MoveProgress{session_id, "uploading", 0, total});

  std::string meta = shell::Answer::dump(packed.meta);
  auto upload = std::make_unique<Upload>(
      MultipartBody(new_boundary(), std::move(meta), upload_parts(packed, counter)));

  // The address is read now, after the pack: a switch of environment meanwhile decides where the
  // move goes.
  base::HttpRequest& request = upload->request;
  request.method = "POST";
  request.url = brivet::service_url(app, "/api/moves");
  brivet::with_ticket(request, ticket);
  request.header("Content-Type", upload->body.content_type());
  request.header("Content-Length", std::to_string(upload->body.content_length()));
  return upload;
}

// The blocking jobs. Plain function objects: the coroutine body only holds and awaits them.
struct PackJob {
  std::string session_id;
  base::Result<PackedSession> operator()() const { return pack_session(session_id); }
};

// The transfer blocks, so it runs on a blocking thread; the body (and so every chunk step and
// progress event) is pulled there.
struct SendJob {
  Upload* upload;
  base::Result<base::HttpResponse> operator()() const {
    MultipartBody& body = upload->body;
    base::StreamedBody stream{body.content_length(),
                              [&body](char* out, std::size_t size) { return body.read(out, size); }};
    base::Result<base::HttpResponse> sent = base::http_exchange(upload->request, std::move(stream));
    if (!sent) return base::err(kUnreachable + sent.error());
    return sent;
  }
};

// A send that failed says so itself (SendJob); one that the runtime cancelled gives its text.
void answer_reply(const shell::Answer& answer, const base::Result<base::HttpResponse>& sent) {
  if (!sent) {
    answer.fail(sent.error());
    return;
  }
  // A reply whose body broke off counts as null, and the status decides.
  auto thread = read_move_reply(sent->status, sent->readable_body());
  if (!thread) {
    answer.fail(thread.error());
    return;
  }
  answer.ok(nlohmann::ordered_json{{"threadId", *thread}});
}

struct MoveArgs {
  std::string session_id, ticket;
};

base::Result<MoveArgs> read_move_args(const shell::Call& call) {
  shell::Args args(call);
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) return std::move(session_id).take_error();
  auto ticket = args.get<std::string>("ticket");
  if (!ticket) return std::move(ticket).take_error();
  return MoveArgs{std::move(*session_id), std::move(*ticket)};
}

// Hands the memory that a move freed back to the system when the move's body ends: its parts and
// chunks went on several threads, whose allocator arenas would otherwise keep the pages.
struct GiveBackFreeMemory {
  GiveBackFreeMemory() = default;
  GiveBackFreeMemory(const GiveBackFreeMemory&) = delete;
  GiveBackFreeMemory& operator=(const GiveBackFreeMemory&) = delete;
  ~GiveBackFreeMemory() { base::give_back_free_memory(); }
};

void emit_packing(shell::App& app, const std::string& session_id) {
  (void)emit_move_progress(app, MoveProgress{session_id, "packing", std::nullopt, std::nullopt});
}

}  // namespace

// The coroutine's own body stays free of braced temporaries and lambdas: every step with
// temporaries of its own is a plain function above.
shell::Task move_session_command(shell::App& app, shell::Call call) {
  GiveBackFreeMemory give_back;  // the last of the body's locals to go
  base::Result<MoveArgs> args = read_move_args(call);
  if (!args) {
    call.answer.fail(args.error());
    co_return;
  }
  shell::Runtime& runtime = shell::Runtime::global();

  emit_packing(app, args->session_id);
  PackJob pack_job{args->session_id};
  // Fails with the pack's own text, or the runtime's when it cancelled the pack.
  base::Result<PackedSession> packed = co_await runtime.blocking(std::move(pack_job));
  if (!packed) {
    call.answer.fail(packed.error());
    co_return;
  }

  std::unique_ptr<Upload> upload =
      prepare_upload(app, args->session_id, args->ticket, std::move(*packed));
  SendJob send_job{upload.get()};
  base::Result<base::HttpResponse> sent = co_await runtime.blocking(send_job);
  answer_reply(call.answer, sent);
}

}  // namespace pack
