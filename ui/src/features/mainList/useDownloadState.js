// Which videos of a list are downloaded (with their paths) and which have an MP3 beside them,
// kept current as the list changes and as the queue moves; a new list also has the queue read
// again for its badges. One refresh of each kind at a time, however fast "queue-updated" arrives.
import { useEffect, useRef, useState } from "react";
import { api } from "../../lib/api.js";
import { createRefresh } from "../../lib/refresh.js";
import { uniqueVideos } from "../../lib/videos.js";
import { refreshQueue, useQueueUpdated } from "../queue/useQueue.js";

const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));
const sameMap = (a, b) => a.size === b.size && [...a].every(([k, v]) => b.get(k) === v);

async function readMp3(ids) {
  const answers = await Promise.all(
    ids.map((id) =>
      api.hasMp3File(id).then(
        (has) => has === true,
        (e) => {
          console.error(`Failed to check MP3 status for ${id}:`, e);
          return false;
        },
      ),
    ),
  );
  return new Set(ids.filter((_, i) => answers[i]));
}

async function readDownloads(videos) {
  const ids = uniqueVideos(videos).map((v) => v.id);
  const answers = await Promise.all(
    ids.map(async (id) => {
      try {
        if ((await api.isVideoDownloaded(id)) !== true) return null;
        const path = await api.getDownloadPath(id);
        return { path: typeof path === "string" ? path : "" };
      } catch (e) {
        console.error(`Failed to check download status for ${id}:`, e);
        return null;
      }
    }),
  );
  const set = new Set();
  const map = new Map();
  ids.forEach((id, i) => {
    if (!answers[i]) return;
    set.add(id);
    if (answers[i].path) map.set(id, answers[i].path);
  });
  return { set, map };
}

export function useDownloadState(videos) {
  const [downloaded, setDownloaded] = useState(() => new Set());
  const [paths, setPaths] = useState(() => new Map());
  const [mp3, setMp3] = useState(() => new Set());

  const videosRef = useRef(videos);
  videosRef.current = videos;
  const downloadedRef = useRef(downloaded);
  const refreshes = useRef(null);

  useEffect(() => {
    const mp3Refresh = createRefresh(
      () => readMp3([...downloadedRef.current]),
      (next) => setMp3((prev) => (sameSet(prev, next) ? prev : next)),
    );
    const downloadRefresh = createRefresh(
      () => readDownloads(videosRef.current),
      ({ set, map }) => {
        const kept = sameSet(downloadedRef.current, set) ? downloadedRef.current : set;
        downloadedRef.current = kept;
        setDownloaded(kept);
        setPaths((prev) => (sameMap(prev, map) ? prev : map));
        mp3Refresh.request();
      },
    );
    refreshes.current = { download: downloadRefresh, mp3: mp3Refresh };
    return () => {
      downloadRefresh.dispose();
      mp3Refresh.dispose();
      refreshes.current = null;
    };
  }, []);

  useEffect(() => {
    const r = refreshes.current;
    if (!r || !videos || !videos.length) return;
    refreshQueue();
    r.download.restart();
  }, [videos]);

  useQueueUpdated(() => refreshes.current?.download.request());

  // After a download was deleted: its state, then its MP3, then the queue.
  const afterDelete = async () => {
    const r = refreshes.current;
    if (!r) return;
    await r.download.request();
    await r.mp3.idle();
    await refreshQueue();
  };

  return { downloaded, paths, mp3, setMp3, afterDelete };
}
