#pragma once
// What is known of one picture grabbed: where it came from (board, step),
// what it is (FORMAT, size, bytes, whole or not) and when (host clocks at
// the request and at its last byte), as one JSON line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varlo::pictures {

// A moment on the host's two clocks.
struct HostTime {
  std::int64_t monotonicNs = 0;  // steady clock, nanoseconds since its own start
  std::int64_t wallNs = 0;       // system clock, nanoseconds since 1970-01-01 UTC
  static HostTime now();
};

// UTC as ISO 8601 with nanoseconds: "2026-12-17T21:26:48.123456789Z".
std::string isoTime(std::int64_t wallNs);
// UTC as TIFF's DateTime: "2026:12:17 21:26:48".
std::string tiffDateTime(std::int64_t wallNs);

struct PictureRecord {
  std::uint64_t sequence = 0;   // the picture's number in the session, from 0
  std::string serial;           // the board's
  std::string location;         // its USB location
  int port = 0;                 // its port number
  std::string sensor;           // the sensor's name, when given
  std::string step;             // the step's name as run
  int stepNumber = -1;          // its step id
  std::uint32_t format = 0;     // FORMAT number (the name follows from it)
  std::uint32_t width = 0, height = 0;
  std::uint64_t bytes = 0;          // bytes that arrived
  std::uint64_t expectedBytes = 0;  // bytes the size and FORMAT need (0: not known)
  std::string outcome;          // "whole", "short", "other_size"... (client's grab outcome names)
  std::string message;          // what went wrong, in words; empty for a whole picture
  HostTime requested;           // when the grab was asked for
  HostTime lastByte;            // when the picture was complete (or the grab ended)
  std::string rawFile, dngFile; // the files written for it, when any
};

// Whether the record is of a whole picture.
inline bool isWhole(const PictureRecord& record) { return record.outcome == "whole"; }

// The record as one line of JSON (no line feed), valid UTF-8 whatever bytes
// its texts hold (a bad byte becomes U+FFFD); with `ascii`, every other
// character is escaped (\uXXXX), for a TIFF ASCII field.
std::string recordJson(const PictureRecord& record, bool ascii = false);

// What a DNG file takes from a picture's record given as JSON text (one
// object, as recordJson makes it, e.g. by another host): ImageDescription
// (the record with every character above ASCII escaped), ImageNumber (its
// `sequence`, when a number) and DateTime (the wall clock of its
// `last_byte`, when an ISO 8601 time). None when the text is not a JSON object.
struct RecordTags {
  std::string description;
  std::string dateTime;
  std::optional<std::uint32_t> imageNumber;
};
std::optional<RecordTags> recordTags(std::string_view json);

}  // namespace varlo::pictures
