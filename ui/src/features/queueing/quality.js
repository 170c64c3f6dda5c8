// The picture heights the quality dialog offers, from a video's format list.

export const QUALITY_HEIGHTS = [2160, 1440, 1080, 720, 480, 360];

export function qualityOption(height) {
  return {
    format_id: `bestvideo[height<=${height}]+bestaudio/best[height<=${height}]`,
    ext: "mp4",
    width: null,
    height,
    filesize: null,
    format_note: "Video + audio (merged)",
    vcodec: "merge",
    acodec: "merge",
  };
}

// Every standard height up to the best height among the formats that carry video.
export function qualityOptions(info) {
  const formats = info && Array.isArray(info.formats) ? info.formats : null;
  if (!formats) return [];
  let best = 0;
  for (const f of formats) {
    if (!f || f.vcodec == null || f.vcodec === "none") continue;
    const h = f.height;
    if (typeof h === "number" && Number.isFinite(h) && h > best) best = h;
  }
  if (best <= 0) return [];
  return QUALITY_HEIGHTS.filter((h) => h <= best).map(qualityOption);
}
