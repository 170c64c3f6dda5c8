// Pure helpers of the video lists: kinds, duration text, the cards a list shows and queue status.

export const VIDEO_KIND_TABS = [
  { id: "upload", label: "Uploaded videos" },
  { id: "livestream", label: "Past livestreams" },
];

export function videoKindOf(video) {
  return video && video.video_kind === "livestream" ? "livestream" : "upload";
}

// 59 -> "0:59", 3725 -> "1:02:05"; no text for anything that is not a positive finite number.
export function formatDuration(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return null;
  const total = Math.floor(seconds + 0.5);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// Each id once, first occurrence first.
export function uniqueVideos(videos) {
  const seen = new Set();
  const out = [];
  for (const v of videos || []) {
    if (!v || seen.has(v.id)) continue;
    seen.add(v.id);
    out.push(v);
  }
  return out;
}

// The queue-status map (id -> status) from a get_queue answer; later items win.
export function queueStatusMap(items) {
  const map = new Map();
  if (!Array.isArray(items)) return map;
  for (const item of items) {
    if (item && item.video_id && item.status) map.set(item.video_id, item.status);
  }
  return map;
}
