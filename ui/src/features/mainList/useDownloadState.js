// Which videos of a list are downloaded (with their paths) and which have an MP3 beside them,
// kept current as the list changes and as the queue's statuses change; a new list also has the
// queue read again for its badges. One refresh of each kind at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api.js";
import { createRefresh } from "../../lib/refresh.js";
import { uniqueVideos } from "../../lib/videos.js";
import { queueStore } from "../queue/queueStore.js";
import { refreshQueue, useQueueStatus } from "../queue/useQueue.js";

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

// How the round shares the page's thread with drawing: every answer costs that thread some work,
// and where the window is drawn in software a frame already takes tens of milliseconds. The
// cards near the screen are asked at once, up to NEAR_IN_FLIGHT at a time; the rest of a long
// list goes REST_PER_FRAME at a time, each batch after a drawn frame or a frame's time (where
// frames or answers come slowly, as while a download runs, a round would otherwise keep the page
// busy for half a minute), two batches in flight at most and none while the view scrolls: no
// frame waits behind more than one small batch.
const NEAR_IN_FLIGHT = 32;
const REST_PER_FRAME = 16;
const FRAME_MS = 16;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves just after the next frame has been drawn; after `cap` ms where frames are slow to come
// (at once where nothing draws: no frames, or a hidden page).
function afterFrame(cap) {
  if (typeof requestAnimationFrame !== "function" || document.hidden) return Promise.resolve();
  return new Promise((r) => {
    requestAnimationFrame(() => setTimeout(r, 0));
    setTimeout(r, cap);
  });
}

// Answers in `ids` order, `inFlight` asked at a time; an id left unasked once `stopped()` holds
// answers undefined.
async function askAll(ids, ask, inFlight, stopped = () => false) {
  const answers = new Array(ids.length);
  let next = 0;
  const worker = async () => {
    while (next < ids.length && !stopped()) {
      const i = next++;
      answers[i] = await ask(ids[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, ids.length) }, worker));
  return answers;
}

// The same in batches of `perFrame`, each after a drawn frame and once `paused()` no longer
// holds, two batches in flight at most.
async function askPerFrame(ids, ask, perFrame, { paused, stopped }) {
  const answers = new Array(ids.length);
  const pending = [];
  for (let at = 0; at < ids.length && !stopped(); at += perFrame) {
    await afterFrame(FRAME_MS);
    while (paused() && !stopped()) await sleep(100);
    if (stopped()) break;
    const from = at;
    const batch = Promise.all(ids.slice(at, at + perFrame).map(ask)).then((got) =>
      got.forEach((a, i) => {
        answers[from + i] = a;
      }),
    );
    pending.push(batch);
    if (pending.length === 2) await pending.shift();
  }
  await Promise.all(pending);
  return answers;
}

async function downloadOf(id) {
  try {
    if ((await api.isVideoDownloaded(id)) !== true) return null;
    const path = await api.getDownloadPath(id);
    return { path: typeof path === "string" ? path : "" };
  } catch (e) {
    console.error(`Failed to check download status for ${id}:`, e);
    return null;
  }
}

function collect(ids, answers, set = new Set(), map = new Map()) {
  ids.forEach((id, i) => {
    set.delete(id);
    map.delete(id);
    if (!answers[i]) return;
    set.add(id);
    if (answers[i].path) map.set(id, answers[i].path);
  });
  return { set, map };
}

// One download-state round over the unique ids of `videos`; its result ({ set, map }) replaces
// the state whole.
// - `screen()` answers { near, scrolling }: the ids of the cards near the screen, asked first and
//   handed to `onNear` merged into `current` ({ set, map }) as soon as they have answered, and
//   whether the view is scrolling (the rest waits meanwhile);
// - once `stopped()` holds (the round was overtaken or its view went) nothing more is asked.
export async function readDownloads(
  videos,
  { screen = () => null, current = null, onNear = () => {}, stopped = () => false } = {},
) {
  const ids = uniqueVideos(videos).map((v) => v.id);
  const inList = new Set(ids);
  const view = screen();
  const first = [...new Set(view?.near ?? [])].filter((id) => inList.has(id));
  const firstSet = new Set(first);
  const rest = ids.filter((id) => !firstSet.has(id));
  const firstAnswers = await askAll(first, downloadOf, NEAR_IN_FLIGHT, stopped);
  if (first.length && rest.length && current && !stopped()) {
    onNear(collect(first, firstAnswers, new Set(current.set), new Map(current.map)));
  }
  // Without a view that draws the cards, the round asks everything at once.
  const restAnswers = view
    ? await askPerFrame(rest, downloadOf, REST_PER_FRAME, {
        paused: () => !!screen()?.scrolling,
        stopped,
      })
    : await askAll(rest, downloadOf, NEAR_IN_FLIGHT, stopped);
  const answers = new Map();
  first.forEach((id, i) => answers.set(id, firstAnswers[i]));
  rest.forEach((id, i) => answers.set(id, restAnswers[i]));
  return collect(
    ids,
    ids.map((id) => answers.get(id)),
  );
}

// `screenRef.current` is { near, scrolling } (see readDownloads), kept by the view.
//
// A round runs when its answer can have changed: a new list, a queue item whose status changed
// (or an item added or removed), a download deleted or converted here. A line of progress
// changes none of that, so "queue-updated" alone starts no round.
export function useDownloadState(videos, screenRef = null) {
  const [downloaded, setDownloaded] = useState(() => new Set());
  const [paths, setPaths] = useState(() => new Map());
  const [mp3, setMp3] = useState(() => new Set());
  const { statusKey } = useQueueStatus();

  const videosRef = useRef(videos);
  videosRef.current = videos;
  const downloadedRef = useRef(downloaded);
  const pathsRef = useRef(paths);
  const listGeneration = useRef(0);
  const refreshes = useRef(null);

  useEffect(() => {
    const mp3Refresh = createRefresh(
      () => readMp3([...downloadedRef.current]),
      (next) => setMp3((prev) => (sameSet(prev, next) ? prev : next)),
    );
    const show = ({ set, map }) => {
      const kept = sameSet(downloadedRef.current, set) ? downloadedRef.current : set;
      downloadedRef.current = kept;
      setDownloaded(kept);
      const keptMap = sameMap(pathsRef.current, map) ? pathsRef.current : map;
      pathsRef.current = keptMap;
      setPaths(keptMap);
    };
    let disposed = false;
    const downloadRefresh = createRefresh(
      async () => {
        const generation = listGeneration.current;
        const stopped = () => disposed || generation !== listGeneration.current;
        // A new list is drawn before its round asks anything (a slow first frame, such as the
        // window's first, is waited for up to a second).
        await afterFrame(1000);
        return readDownloads(videosRef.current, {
          screen: () => screenRef?.current,
          current: { set: downloadedRef.current, map: pathsRef.current },
          // The cards near the screen show their state before the round ends.
          onNear: show,
          stopped,
        });
      },
      (result) => {
        show(result);
        mp3Refresh.request();
      },
    );
    refreshes.current = { download: downloadRefresh, mp3: mp3Refresh };
    return () => {
      disposed = true;
      downloadRefresh.dispose();
      mp3Refresh.dispose();
      refreshes.current = null;
    };
  }, [screenRef]);

  useEffect(() => {
    const r = refreshes.current;
    if (!r || !videos || !videos.length) return;
    listGeneration.current++;
    refreshQueue();
    r.download.restart();
  }, [videos]);

  // A changed status asks again; the queue's first read (when this view is the first to show
  // it) changes nothing on the host.
  const lastStatusKey = useRef(statusKey);
  const queueWasRead = useRef(queueStore.getSnapshot().loaded);
  useEffect(() => {
    if (lastStatusKey.current === statusKey) return;
    lastStatusKey.current = statusKey;
    const wasRead = queueWasRead.current;
    queueWasRead.current = true;
    if (wasRead && videosRef.current?.length) refreshes.current?.download.request();
  }, [statusKey]);

  // After a conversion: the MP3 beside the file is there now.
  const afterConvert = useCallback(() => refreshes.current?.download.request(), []);

  // After a download was deleted: its state, then its MP3, then the queue.
  const afterDelete = useCallback(async () => {
    const r = refreshes.current;
    if (!r) return;
    await r.download.request();
    await r.mp3.idle();
    await refreshQueue();
  }, []);

  return { downloaded, paths, mp3, setMp3, afterDelete, afterConvert };
}
