// Videos of a search, a channel page, a playlist or one video of the service that are not
// followed yet, with Back, Forward and Home through the queries of this visit.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  ArrowLeft,
  ArrowRight,
  CircleCheck,
  Download,
  House,
  LoaderCircle,
  Play,
  Plus,
  Search,
} from "lucide-react";
import { api, errorText } from "../lib/api.js";
import { useHostEvent } from "../lib/useHostEvent.js";
import { createRefresh } from "../lib/refresh.js";
import { useLazyVisible } from "../lib/useLazyVisible.js";
import { DOMAIN } from "../lib/service.js";
import {
  HOME_QUERY,
  RESULT_COUNTS,
  displayText,
  resolveSubmit,
  searchCount,
} from "../lib/browserQuery.js";
import { queueStatusMap, uniqueVideos } from "../lib/videos.js";
import {
  ActionButton,
  ActionLayer,
  Badge,
  CARD_CLASS,
  CardTitle,
  GRID_CLASS,
  Spinning,
  Thumbnail,
} from "./cards/CardParts.jsx";

const NOTHING_FOUND =
  "No videos found on this page. Try a channel URL, search query, or video URL.";
const HOME_PAGE_HELP = [
  "YouTube homepage is not supported. Please try:",
  `- A channel URL (e.g., ${DOMAIN}/@channelname)`,
  "- A search query",
  "- A video URL",
].join("\n");

const without = (set, id) => {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
};

const TOOL_BUTTON =
  "rounded p-2 text-zinc-400 transition-colors duration-150 hover:bg-zinc-800 hover:text-white disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent";

export default function BrowserView({ onPlayVideo, onAddChannel, onDownloadVideo }) {
  const [count, setCount] = useState(10);
  const [query, setQuery] = useState(HOME_QUERY);
  const [input, setInput] = useState(displayText(HOME_QUERY));
  const [videos, setVideos] = useState([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(null);
  const [history, setHistory] = useState({ entries: [HOME_QUERY], index: 0 });
  const [adding, setAdding] = useState(() => new Set());
  const [downloading, setDownloading] = useState(() => new Set());
  const [queueStatus, setQueueStatus] = useState(() => new Map());

  // Marks are also kept in refs so that a second click before the redraw starts nothing.
  const addingRef = useRef(new Set());
  const downloadingRef = useRef(new Set());
  const timers = useRef(new Set());
  const loadId = useRef(0);

  // Only the current query's answer is shown: an earlier query that answers late is dropped.
  useEffect(() => {
    const id = ++loadId.current;
    setLoading(true);
    setError(null);
    api.extractVideosFromPage(query).then(
      (list) => {
        if (id !== loadId.current) return;
        const found = Array.isArray(list) ? list : [];
        setVideos(found);
        if (found.length === 0) setError(NOTHING_FOUND);
        setLoading(false);
      },
      (e) => {
        if (id !== loadId.current) return;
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
      if (loadId.current === id) loadId.current++;
    };
  }, [query]);

  const unmarkDownloading = useCallback((ids) => {
    let changed = false;
    for (const id of ids) changed = downloadingRef.current.delete(id) || changed;
    if (changed) setDownloading(new Set(downloadingRef.current));
  }, []);

  const queueRefresh = useRef(null);
  useEffect(() => {
    const r = createRefresh(
      async () => {
        try {
          return queueStatusMap(await api.getQueue());
        } catch (e) {
          console.error("Failed to load queue status:", e);
          return new Map();
        }
      },
      (map) => {
        setQueueStatus(map);
        const done = [...downloadingRef.current].filter((id) => {
          const s = map.get(id);
          return s === "Completed" || s === "Failed";
        });
        unmarkDownloading(done);
      },
    );
    queueRefresh.current = r;
    const pending = timers.current;
    return () => {
      r.dispose();
      queueRefresh.current = null;
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, [unmarkDownloading]);

  useEffect(() => {
    if (videos.length) queueRefresh.current?.request();
  }, [videos]);

  useHostEvent("queue-updated", () => queueRefresh.current?.request());

  const show = (q) => {
    setQuery(q);
    setInput(displayText(q));
    const n = searchCount(q);
    if (n !== null) setCount(n);
  };

  const go = (q) => {
    setHistory((h) => ({ entries: [...h.entries.slice(0, h.index + 1), q], index: h.index + 1 }));
    show(q);
  };

  const move = (step) => {
    const index = history.index + step;
    if (index < 0 || index >= history.entries.length) return;
    setHistory({ ...history, index });
    show(history.entries[index]);
  };

  const submit = (e) => {
    e.preventDefault();
    const target = resolveSubmit(input, count);
    if (!target) return;
    setCount(target.count);
    go(target.query);
  };

  const latest = useRef({});
  latest.current = { onPlayVideo, onAddChannel, onDownloadVideo };

  const onAction = useCallback(
    async (action, video) => {
      const { onPlayVideo, onAddChannel, onDownloadVideo } = latest.current;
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

  const cards = useMemo(() => uniqueVideos(videos), [videos]);
  const isVisible = useLazyVisible(cards);
  const counts = RESULT_COUNTS.includes(count) ? RESULT_COUNTS : [...RESULT_COUNTS, count];

  return (
    <div className="flex h-full min-h-0 flex-1 flex-col bg-black">
      <div className="flex items-center gap-2 border-b border-zinc-800 bg-zinc-900 p-3">
        <button
          type="button"
          title="Back"
          aria-label="Back"
          className={TOOL_BUTTON}
          disabled={history.index === 0}
          onClick={() => move(-1)}
        >
          <ArrowLeft className="h-5 w-5" aria-hidden="true" />
        </button>
        <button
          type="button"
          title="Forward"
          aria-label="Forward"
          className={TOOL_BUTTON}
          disabled={history.index >= history.entries.length - 1}
          onClick={() => move(1)}
        >
          <ArrowRight className="h-5 w-5" aria-hidden="true" />
        </button>
        <button
          type="button"
          title="Home"
          aria-label="Home"
          className={TOOL_BUTTON}
          onClick={() => go(`ytsearch${count}:popular`)}
        >
          <House className="h-5 w-5" aria-hidden="true" />
        </button>
        <form className="flex flex-1 items-center gap-2" onSubmit={submit} role="search">
          <input
            type="text"
            value={input}
            onChange={(e) => setInput(e.target.value)}
            placeholder="Enter YouTube URL, channel, or search query"
            className="min-w-0 flex-1 rounded border border-zinc-700 bg-zinc-800 px-3 py-1.5 text-sm text-white placeholder:text-white/50 focus:border-red-500 focus:outline-none"
          />
          <select
            value={count}
            title="Number of search results"
            aria-label="Number of search results"
            onChange={(e) => setCount(Number(e.target.value))}
            className="appearance-none rounded border border-zinc-700 bg-zinc-800 px-3 py-1.5 text-sm text-white focus:border-red-500 focus:outline-none"
          >
            {counts.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
          <button
            type="submit"
            title="Go"
            aria-label="Go"
            className="rounded bg-red-600 p-2 text-white transition-colors duration-150 hover:bg-red-700"
          >
            <Search className="h-4 w-4" aria-hidden="true" />
          </button>
        </form>
      </div>
      {error && (
        <div
          className="border-b border-red-800 bg-red-900/20 p-3 text-sm text-red-400"
          role="alert"
        >
          {error}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto">
        {loading ? (
          <div className="flex h-full flex-col items-center justify-center gap-3 text-zinc-400">
            <LoaderCircle className="h-8 w-8 animate-spin text-red-500" aria-hidden="true" />
            <p>Loading videos...</p>
          </div>
        ) : cards.length === 0 ? (
          !error && (
            <div className="flex h-full items-center justify-center text-zinc-500">
              No videos found. Try a channel URL, search query, or video URL.
            </div>
          )
        ) : (
          <div className={GRID_CLASS}>
            {cards.map((video) => (
              <BrowserCard
                key={video.id}
                video={video}
                visible={isVisible(video.id)}
                status={queueStatus.get(video.id) || null}
                isAdding={adding.has(video.id)}
                isDownloading={downloading.has(video.id)}
                onAction={onAction}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

const DOWNLOAD_LABELS = {
  Downloading: "Downloading...",
  Queued: "Queued",
  Completed: "Downloaded",
};

const BrowserCard = memo(function BrowserCard({
  video,
  visible,
  status,
  isAdding,
  isDownloading,
  onAction,
}) {
  const completed = status === "Completed";
  const busy = isDownloading || status === "Queued" || status === "Downloading";
  const act = (action) => () => onAction(action, video);
  return (
    <div data-video-id={video.id} className={CARD_CLASS}>
      <Thumbnail video={video} visible={visible}>
        {completed ? (
          <Badge corner="right" colour="green" label="Downloaded">
            <CircleCheck className="h-4 w-4" />
          </Badge>
        ) : (
          busy && (
            <Badge corner="right" colour="blue" label={status || "Downloading"}>
              <Spinning className="h-4 w-4" />
            </Badge>
          )
        )}
        {/* Only cards near the screen carry their actions: thousands of hidden action
            layers make the first paint of a large list take seconds. */}
        {visible && (
          <ActionLayer>
            <ActionButton label="Play Video" colour="green" onClick={act("play")}>
              <Play className="h-5 w-5" />
            </ActionButton>
            {isAdding ? (
              <ActionButton label="Adding Channel..." colour="blue" disabled>
                <Spinning />
              </ActionButton>
            ) : (
              <ActionButton label="Add Channel" colour="blue" onClick={act("channel")}>
                <Plus className="h-5 w-5" />
              </ActionButton>
            )}
            <ActionButton
              label={DOWNLOAD_LABELS[status] || "Download Video"}
              colour="red"
              disabled={busy}
              onClick={act("download")}
            >
              {busy ? <Spinning /> : <Download className="h-5 w-5" />}
            </ActionButton>
          </ActionLayer>
        )}
      </Thumbnail>
      <CardTitle title={video.title} />
    </div>
  );
});
