// The readers of the service's replies to a move and to the credential upload, on any status and
// body: a 2xx status decides success (for a move, with a thread id), and whatever they answer,
// thread id or failure text, is UTF-8 that can go to the page.
//
// Input: two bytes of status (big-endian, taken modulo 1000), then the body.
#include "base/text.h"
#include "claude/connect.h"
#include "fuzz.h"
#include "pack/move.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = ((data[0] << 8) | data[1]) % 1000;
  const std::string_view body = fuzz::text(data + 2, size - 2);
  const bool success = status >= 200 && status <= 299;

  auto thread = pack::read_move_reply(status, body);
  if (thread) {
    fuzz::check(success, "a move succeeds only on a 2xx status");
    fuzz::check(base::is_valid_utf8(*thread), "a thread id is UTF-8");
  } else {
    fuzz::check(base::is_valid_utf8(thread.error()), "a move's failure text is UTF-8");
    if (success) {
      fuzz::check(thread.error() == "Brivet did not say which thread it opened.",
                  "a 2xx move reply without a thread id says so", thread.error());
    }
  }

  auto connected = claude::read_connect_reply(status, body);
  fuzz::check(connected.ok() == success, "an upload succeeds exactly on a 2xx status");
  if (!connected) fuzz::check(base::is_valid_utf8(connected.error()), "a sign-in's failure text is UTF-8");
  return 0;
}
