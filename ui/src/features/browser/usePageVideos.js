// The videos a query of the page browser finds, and what went wrong finding them.
import { useEffect, useState } from "react";
import { api, errorText } from "../../lib/api.js";
import { DOMAIN } from "../../lib/service.js";

const NOTHING_FOUND =
  "No videos found on this page. Try a channel URL, search query, or video URL.";
const HOME_PAGE_HELP = [
  "YouTube homepage is not supported. Please try:",
  `- A channel URL (e.g., ${DOMAIN}/@channelname)`,
  "- A search query",
  "- A video URL",
].join("\n");

export function usePageVideos(query) {
  const [videos, setVideos] = useState([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(null);

  // Only the current query's answer is shown: an earlier query that answers late is dropped.
  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    api.extractVideosFromPage(query).then(
      (list) => {
        if (!current) return;
        const found = Array.isArray(list) ? list : [];
        setVideos(found);
        if (found.length === 0) setError(NOTHING_FOUND);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        console.error("Failed to load videos from URL", e);
        setVideos([]);
        const text = errorText(e);
        setError(
          text.includes("home page") || text.includes("redirected")
            ? HOME_PAGE_HELP
            : text || "Failed to load videos from page",
        );
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [query]);

  return { videos, loading, error, setError };
}
