// What a card of the page browser does: play, follow the video's channel, download. Each card
// is marked busy while its action runs; a second click meanwhile starts nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../../lib/api.js";

const without = (set, id) => {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
};

export function useCardActions({
  onPlayVideo,
  onAddChannel,
  onDownloadVideo,
  queueStatus,
  setError,
}) {
  const [adding, setAdding] = useState(() => new Set());
  const [downloading, setDownloading] = useState(() => new Set());

  // Marks are also kept in refs so that a second click before the redraw starts nothing.
  const addingRef = useRef(new Set());
  const downloadingRef = useRef(new Set());
  const timers = useRef(new Set());

  const unmarkDownloading = useCallback((ids) => {
    let changed = false;
    for (const id of ids) changed = downloadingRef.current.delete(id) || changed;
    if (changed) setDownloading(new Set(downloadingRef.current));
  }, []);

  // A download the queue reports finished or failed frees its card.
  useEffect(() => {
    const done = [...downloadingRef.current].filter((id) => {
      const s = queueStatus.get(id);
      return s === "Completed" || s === "Failed";
    });
    unmarkDownloading(done);
  }, [queueStatus, unmarkDownloading]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, []);

  const latest = useRef({});
  latest.current = { onPlayVideo, onAddChannel, onDownloadVideo, setError };

  const onAction = useCallback(
    async (action, video) => {
      const { onPlayVideo, onAddChannel, onDownloadVideo, setError } = latest.current;
      const id = video.id;
      if (action === "play") {
        onPlayVideo(video, video.link);
        return;
      }
      if (action === "channel") {
        if (addingRef.current.has(id)) return;
        addingRef.current.add(id);
        setAdding(new Set(addingRef.current));
        const unmark = () => {
          addingRef.current.delete(id);
          setAdding((prev) => without(prev, id));
        };
        try {
          const url = await api.getChannelUrlFromVideo(video.link);
          if (!url) {
            setError("Could not extract channel URL from video");
            unmark();
            return;
          }
          await onAddChannel(url);
          const t = setTimeout(() => {
            timers.current.delete(t);
            unmark();
          }, 1000);
          timers.current.add(t);
        } catch (e) {
          console.error("Failed to add channel", e);
          setError(errorText(e) || "Failed to add channel");
          unmark();
        }
        return;
      }
      if (action === "download") {
        if (downloadingRef.current.has(id)) return;
        downloadingRef.current.add(id);
        setDownloading(new Set(downloadingRef.current));
        try {
          const url = await api.getChannelUrlFromVideo(video.link);
          let queued;
          if (url) {
            try {
              await onAddChannel(url);
            } catch {
              // The download decision follows the channel itself when this failed.
            }
            queued = await onDownloadVideo(video, url);
          } else {
            queued = await onDownloadVideo(video, "");
          }
          // Nothing was queued (no download folder, or the quality dialog is open): the queue
          // will never report this video, so the card must not stay busy.
          if (queued === false) unmarkDownloading([id]);
        } catch (e) {
          console.error("Failed to download video", e);
          setError(errorText(e) || "Failed to download video");
          unmarkDownloading([id]);
        }
      }
    },
    [unmarkDownloading],
  );

  return { adding, downloading, onAction };
}
