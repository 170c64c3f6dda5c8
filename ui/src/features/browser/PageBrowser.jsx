// Videos of a search, a channel page, a playlist or one video of the service that are not
// followed yet, with Back, Forward and Home through the queries of this visit.
import { memo, useEffect, useMemo, useState } from "react";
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
import { useLazyVisible } from "../../lib/useLazyVisible.js";
import {
  HOME_QUERY,
  RESULT_COUNTS,
  displayText,
  resolveSubmit,
  searchCount,
} from "./browserQuery.js";
import { uniqueVideos } from "../../lib/videos.js";
import {
  ActionButton,
  ActionLayer,
  Badge,
  CARD_CLASS,
  CardTitle,
  GRID_CLASS,
  Spinning,
  Thumbnail,
} from "../../components/cards/CardParts.jsx";
import { useQueueStatus } from "../queue/useQueue.js";
import { useCardActions } from "./useCardActions.js";
import { usePageVideos } from "./usePageVideos.js";

const TOOL_BUTTON =
  "rounded p-2 text-zinc-400 transition-colors duration-150 hover:bg-zinc-800 hover:text-white disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent";

export default function BrowserView({ onPlayVideo, onAddChannel, onDownloadVideo }) {
  const [count, setCount] = useState(10);
  const [query, setQuery] = useState(HOME_QUERY);
  const [input, setInput] = useState(displayText(HOME_QUERY));
  const [history, setHistory] = useState({ entries: [HOME_QUERY], index: 0 });
  const { videos, loading, error, setError } = usePageVideos(query);
  const { statuses: queueStatus, refresh: refreshQueue } = useQueueStatus();
  const { adding, downloading, onAction } = useCardActions({
    onPlayVideo,
    onAddChannel,
    onDownloadVideo,
    queueStatus,
    setError,
  });

  useEffect(() => {
    if (videos.length) refreshQueue();
  }, [videos, refreshQueue]);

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

  const cards = useMemo(() => uniqueVideos(videos), [videos]);
  const isVisible = useLazyVisible(cards);

  return (
    <div className="flex h-full min-h-0 flex-1 flex-col bg-black">
      <Toolbar
        input={input}
        count={count}
        canBack={history.index > 0}
        canForward={history.index < history.entries.length - 1}
        onBack={() => move(-1)}
        onForward={() => move(1)}
        onHome={() => go(`ytsearch${count}:popular`)}
        onInput={setInput}
        onCount={setCount}
        onSubmit={submit}
      />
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

function Toolbar({
  input,
  count,
  canBack,
  canForward,
  onBack,
  onForward,
  onHome,
  onInput,
  onCount,
  onSubmit,
}) {
  const counts = RESULT_COUNTS.includes(count) ? RESULT_COUNTS : [...RESULT_COUNTS, count];
  return (
    <div className="flex items-center gap-2 border-b border-zinc-800 bg-zinc-900 p-3">
      <button
        type="button"
        title="Back"
        aria-label="Back"
        className={TOOL_BUTTON}
        disabled={!canBack}
        onClick={onBack}
      >
        <ArrowLeft className="h-5 w-5" aria-hidden="true" />
      </button>
      <button
        type="button"
        title="Forward"
        aria-label="Forward"
        className={TOOL_BUTTON}
        disabled={!canForward}
        onClick={onForward}
      >
        <ArrowRight className="h-5 w-5" aria-hidden="true" />
      </button>
      <button type="button" title="Home" aria-label="Home" className={TOOL_BUTTON} onClick={onHome}>
        <House className="h-5 w-5" aria-hidden="true" />
      </button>
      <form className="flex flex-1 items-center gap-2" onSubmit={onSubmit} role="search">
        <input
          type="text"
          value={input}
          onChange={(e) => onInput(e.target.value)}
          placeholder="Enter YouTube URL, channel, or search query"
          className="min-w-0 flex-1 rounded border border-zinc-700 bg-zinc-800 px-3 py-1.5 text-sm text-white placeholder:text-white/50 focus:border-red-500 focus:outline-none"
        />
        <select
          value={count}
          title="Number of search results"
          aria-label="Number of search results"
          onChange={(e) => onCount(Number(e.target.value))}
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
