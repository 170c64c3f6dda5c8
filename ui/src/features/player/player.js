// Source helpers of the video player.
import { DOMAIN, SHORT_LINK_DOMAIN, SITE_URL } from "../../lib/service.js";

const PLAIN_ID = /^[A-Za-z0-9_-]+$/;

// The service's embeddable-player address for one of its watch, embed or short-link
// addresses, or null. Only a plain video id goes into the address: anything else could steer
// the frame to another path or query on the service.
export function toEmbedUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const host = url.hostname;
  let id = null;
  if (host.includes(DOMAIN)) {
    if (url.pathname === "/watch") id = url.searchParams.get("v");
    else if (url.pathname.startsWith("/embed/")) id = url.pathname.slice("/embed/".length);
    else return null;
  } else if (host.includes(SHORT_LINK_DOMAIN)) {
    id = url.pathname.replace(/^\//, "");
  } else {
    return null;
  }
  if (!id || !PLAIN_ID.test(id)) return null;
  return `${SITE_URL.replace(/\/$/, "")}/embed/${id}?autoplay=1`;
}

const MIME_TYPES = {
  mp4: "video/mp4",
  webm: "video/webm",
  m4v: "video/x-m4v",
  mov: "video/quicktime",
  avi: "video/x-msvideo",
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  wav: "audio/wav",
  ogg: "audio/ogg",
};

export function mimeTypeForPath(path) {
  const lower = String(path).toLowerCase();
  const dot = lower.lastIndexOf(".");
  const ext = dot >= 0 ? lower.slice(dot + 1) : lower;
  return MIME_TYPES[ext] || "video/mp4";
}

// The text shown for a media element's error.
export function mediaErrorText(error) {
  if (!error) return "Video failed to load. The file may be corrupted or in an unsupported format.";
  switch (error.code) {
    case 1:
      return "Video loading was aborted";
    case 2:
      return "Network error while loading video";
    case 3:
      return "Video codec not supported or file corrupted";
    case 4:
      return "Video format not supported by browser";
    default:
      return "Video error: " + (error.message || "Unknown error");
  }
}
