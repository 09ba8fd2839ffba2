// Outputs as one run of bytes, for the exporter's queue.

#include "VelmarkOtlp/detail/Flat.h"

#include <cstring>
#include <stdexcept>

namespace velmark_otlp {
namespace flat {
namespace {

namespace host = moxcore::host;

// Reads what the functions above wrote; the buffers are the exporter's own,
// so a short one is a fault of this library.
struct Reader {
  const std::string& bytes;
  std::size_t at = 1;  // after the kind

  [[noreturn]] static void Short() { throw std::logic_error("a queued output is cut short"); }
  bool Done() const { return at >= bytes.size(); }
  std::uint64_t Fixed() {
    if (bytes.size() - at < 8) Short();
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += 8;
    return value;
  }
  std::int64_t Int() { return static_cast<std::int64_t>(Fixed()); }
  double Double() {
    const std::uint64_t bits = Fixed();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  void Text(std::string& into) {
    const std::uint64_t size = Fixed();
    if (bytes.size() - at < size) Short();
    into.assign(bytes, at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
  }
};

void ReadEvent(Reader& in, host::EventOutput& event) {
  in.Text(event.domain);
  in.Text(event.category);
  in.Text(event.kind);
  in.Text(event.eventName);
  event.policy = static_cast<int>(in.Int());
  std::size_t count = 0;
  for (; !in.Done(); ++count) {
    if (count == event.items.size()) event.items.emplace_back();
    host::EventItemOutput& item = event.items[count];
    in.Text(item.group);
    in.Text(item.key);
    in.Text(item.value);
    item.privacy = static_cast<int>(in.Int());
  }
  event.items.resize(count);
}

void ReadGroup(Reader& in, host::GroupOutput& group) {
  in.Text(group.area);
  in.Text(group.group);
  group.isEventGroup = in.Int() != 0;
  in.Text(group.eventName);
  in.Text(group.detail);
  std::size_t count = 0;
  for (; !in.Done(); ++count) {
    if (count == group.pairs.size()) group.pairs.emplace_back();
    in.Text(group.pairs[count].first);
    in.Text(group.pairs[count].second);
  }
  group.pairs.resize(count);
}

}  // namespace

void PutText(std::string& out, const char* text, std::size_t size) {
  PutInt(out, static_cast<std::int64_t>(size));
  out.append(text, size);
}

void PutInt(std::string& out, std::int64_t value) {
  char bytes[8];
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  out.append(bytes, 8);
}

void PutDouble(std::string& out, double value) {
  std::int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutInt(out, bits);
}

void Flatten(const host::EventOutput& event, std::string& out) {
  Begin(out, Kind::Event);
  PutText(out, event.domain);
  PutText(out, event.category);
  PutText(out, event.kind);
  PutText(out, event.eventName);
  PutInt(out, event.policy);
  for (const auto& item : event.items) {
    PutText(out, item.group);
    PutText(out, item.key);
    PutText(out, item.value);
    PutInt(out, item.privacy);
  }
}

void Flatten(const host::RecordOutput& record, std::string& out) {
  Begin(out, Kind::Record);
  PutText(out, record.area);
  PutText(out, record.name);
  PutText(out, record.value);
  PutText(out, record.detail);
}

void Flatten(const host::GroupOutput& group, std::string& out) {
  Begin(out, Kind::Group);
  PutText(out, group.area);
  PutText(out, group.group);
  PutInt(out, group.isEventGroup ? 1 : 0);
  PutText(out, group.eventName);
  PutText(out, group.detail);
  for (const auto& pair : group.pairs) {
    PutText(out, pair.first);
    PutText(out, pair.second);
  }
}

void Flatten(const host::MarkerOutput& marker, std::string& out) {
  Begin(out, Kind::Marker);
  PutText(out, marker.key);
  PutText(out, marker.value);
  PutInt(out, marker.hasSecond ? 1 : 0);
  PutText(out, marker.second);
}

void Flatten(const host::ActivityOutput& activity, std::string& out) {
  Begin(out, Kind::Activity);
  PutInt(out, activity.begin ? 1 : 0);
  PutText(out, activity.name);
  PutDouble(out, activity.elapsedMs);
}

void Flatten(const host::TaskOutput& task, std::string& out) {
  Begin(out, Kind::Task);
  PutText(out, task.executor);
  PutInt(out, task.arg);
}

void Flatten(const VelmarkTrace::ResultOutput& result, std::string& out) {
  Begin(out, Kind::Result);
  PutText(out, result.call);
  PutText(out, result.valueJson);
}

Kind Outputs::Read(const std::string& bytes) {
  if (bytes.empty()) Reader::Short();
  Reader in{bytes};
  const auto kind = static_cast<Kind>(bytes[0]);
  switch (kind) {
    case Kind::Event:
      ReadEvent(in, event);
      break;
    case Kind::Record:
      in.Text(record.area);
      in.Text(record.name);
      in.Text(record.value);
      in.Text(record.detail);
      break;
    case Kind::Group:
      ReadGroup(in, group);
      break;
    case Kind::Marker:
      in.Text(marker.key);
      in.Text(marker.value);
      marker.hasSecond = in.Int() != 0;
      in.Text(marker.second);
      break;
    case Kind::Activity:
      activity.begin = in.Int() != 0;
      in.Text(activity.name);
      activity.elapsedMs = in.Double();
      break;
    case Kind::Task:
      in.Text(task.executor);
      task.arg = static_cast<int>(in.Int());
      break;
    case Kind::Result:
      in.Text(result.call);
      in.Text(result.valueJson);
      break;
    default:
      throw std::logic_error("a queued output of no kind");
  }
  return kind;
}

}  // namespace flat
}  // namespace velmark_otlp
