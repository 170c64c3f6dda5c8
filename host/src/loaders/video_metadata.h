// Durations and publication dates read from yt-dlp entries, in the forms every video list uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vl {

// The member `key` of a JSON object; nullptr when `object` is not an object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& object, const char* key);
// The member `key` when it is a JSON string; none for any other type or a missing member.
std::optional<std::string> json_string_member(const nlohmann::json& object, const char* key);

// Whole seconds from "duration" (rounded, clamped to 0..2^64-1), else from "duration_string".
std::optional<std::uint64_t> extract_duration(const nlohmann::json& entry);

// The first date found in "upload_date", "timestamp", "release_timestamp", "published".
std::optional<std::string> extract_published_date(const nlohmann::json& entry);

// Trimmed text; eight digits YYYYMMDD become "YYYY-MM-DDT00:00:00Z" (not checked as a calendar
// date); an empty text gives none.
std::optional<std::string> normalize_date(std::string_view text);

// "S", "M:S", "H:M:S", ... (each part digits with an optional leading "+"); none on any other
// form or on overflow.
std::optional<std::uint64_t> parse_duration_string(std::string_view text);

// Unix seconds as "YYYY-MM-DDTHH:MM:SS+00:00"; none outside the years 0000 to 9999.
std::optional<std::string> format_unix_seconds(std::int64_t seconds);

}  // namespace vl
