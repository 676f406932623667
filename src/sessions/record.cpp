/*
 * Joins what the transcript, the file time, the git facts and the desktop app say about one
 * session into a record, and writes records as JSON. session_record formats the time through
 * updated_at, so to_json only copies finished texts. The functions share no state and read no
 * files.
 */
#include "sessions/record.h"

#include <cstdio>
#include <ctime>

namespace sessions {

namespace {

// An absent value becomes null and an empty text stays "", so a reader can tell the two apart.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const SessionRecord& record) {
  // An ordered_json object keeps insertion order, so the order of the assignments below is the
  // order of the keys in the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = record.id;
  json["cwd"] = record.cwd;
  json["root"] = optional_text(record.root);
  json["title"] = record.title;
  json["parent"] = optional_text(record.parent);
  json["lastPrompt"] = record.last_prompt;
  json["updatedAt"] = record.updated_at;
  json["remote"] = optional_text(record.remote);
  json["branch"] = optional_text(record.branch);
  json["appId"] = optional_text(record.app_id);
  json["blocked"] = optional_text(record.blocked);
  return json;
}

std::string records_json(const std::vector<SessionRecord>& records) {
  // Starting from an explicit array makes an empty list come out as "[]"; a default-constructed
  // value would be written as null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& record : records) array.push_back(to_json(record));
  // The texts are valid UTF-8 already; replacing keeps a stray byte from throwing here.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string updated_at(FileTime time) {
  std::time_t seconds = static_cast<std::time_t>(time.seconds);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string text = date;
  char fraction[16] = "";
  // The shortest of the forms that loses nothing is taken: 500'000'000 gives ".500", 120'000 gives
  // ".000120" and 1'500 gives ".000001500". Zero leaves the fraction empty.
  std::uint32_t n = time.nanos;
  if (n == 0) {
  } else if (n % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03u", n / 1'000'000);
  } else if (n % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06u", n / 1'000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09u", n);
  }
  text += fraction;
  // The fields came from gmtime_r, so the offset is zero whatever the machine's time zone.
  text += "+00:00";
  return text;
}

// The summary is taken by value so that its texts can be moved out; the facts are copied, since
// sessions in the same folder share them.
SessionRecord session_record(TranscriptSummary summary, FileTime modified, const GitFacts& facts,
                             const std::optional<DesktopSessionInfo>& desktop) {
  SessionRecord record;
  record.id = std::move(summary.id);
  record.cwd = std::move(summary.cwd);
  record.root = facts.root;
  // The desktop app's title wins over the one derived from the transcript.
  record.title = desktop && desktop->title ? *desktop->title : std::move(summary.title);
  if (desktop && desktop->parent) record.parent = desktop->parent;
  record.last_prompt = std::move(summary.last_prompt);
  record.updated_at = updated_at(modified);
  record.remote = facts.remote;
  record.branch = facts.branch;
  record.app_id = facts.app_id;
  record.blocked = facts.reason;
  return record;
}

}  // namespace sessions
