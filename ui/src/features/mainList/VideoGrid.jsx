// The videos of All, one channel, one playlist or the ad-hoc downloads, with each video's
// download state and the actions that fit it.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  CircleCheck,
  Download,
  FolderOpen,
  Headphones,
  LoaderCircle,
  Music,
  Play,
  Trash2,
} from "lucide-react";
import { api, opener } from "../../lib/api.js";
import { useColumns } from "../../lib/useColumns.js";
import { useWindowedList } from "../../lib/useWindowedList.js";
import { VIDEO_KIND_TABS, formatDuration, uniqueVideos, videoKindOf } from "../../lib/videos.js";
import {
  ActionButton,
  ActionLayer,
  Badge,
  CARD_CLASS,
  CardTitle,
  GRID_COLUMNS_CLASS,
  Spinning,
  Thumbnail,
} from "../../components/cards/CardParts.jsx";
import { useQueueStatus } from "../queue/useQueue.js";
import { useDownloadState } from "./useDownloadState.js";

export default function VideoGrid({
  videos,
  isLoading,
  loadProgress,
  onDownload,
  onPlayVideo,
  offlineMode,
}) {
  const { statuses } = useQueueStatus();
  // The cards in the page (near the screen), which the download state asks about first, and
  // whether the view is scrolling.
  const screenRef = useRef({ near: [], scrolling: false });
  const { downloaded, paths, mp3, setMp3, afterDelete, afterConvert } = useDownloadState(
    videos,
    screenRef,
  );
  const [converting, setConverting] = useState(() => new Set());
  const [tab, setTab] = useState("upload");

  const unique = useMemo(() => uniqueVideos(videos), [videos]);
  // The downloaded set matters only in offline mode.
  const offlineDownloaded = offlineMode ? downloaded : null;
  const filtered = useMemo(
    () => (offlineDownloaded ? unique.filter((v) => offlineDownloaded.has(v.id)) : unique),
    [unique, offlineDownloaded],
  );
  const counts = useMemo(() => {
    const c = { upload: 0, livestream: 0 };
    for (const v of filtered) c[videoKindOf(v)]++;
    return c;
  }, [filtered]);
  const cards = useMemo(() => filtered.filter((v) => videoKindOf(v) === tab), [filtered, tab]);
  const [scroller, setScroller] = useState(null);

  // The actions read the newest state through a ref, so the cards get one stable handler and
  // redraw only when their own state changes.
  const latest = useRef({});
  latest.current = { paths, onDownload, onPlayVideo, afterDelete, afterConvert };
  // Plays are numbered so that a source arriving after a later Play click is dropped.
  const plays = useRef(0);

  const onAction = useCallback(
    async (action, video, shownDownloaded = false) => {
      const { paths, onDownload, onPlayVideo, afterDelete, afterConvert } = latest.current;
      const id = video.id;
      switch (action) {
        case "play": {
          const play = ++plays.current;
          // Only a card shown downloaded can have a file the grid has not read yet.
          const path = shownDownloaded ? await pathOf(paths, id) : paths.get(id);
          if (play === plays.current) onPlayVideo(video, path || video.link);
          return;
        }
        case "download":
          onDownload(video);
          return;
        case "folder": {
          const path = await pathOf(paths, id);
          if (!path) return;
          try {
            await opener.revealItemInDir(path);
          } catch (e) {
            console.error("Failed to open file location:", e);
          }
          return;
        }
        case "convert": {
          const path = paths.get(id);
          if (!path) {
            console.error("Video path not found");
            return;
          }
          setConverting((prev) => new Set(prev).add(id));
          try {
            await api.convertVideoToMp3(id, path, (line) =>
              console.log("Conversion progress:", line),
            );
            setMp3((prev) => new Set(prev).add(id));
            afterConvert();
          } catch (e) {
            console.error("Failed to convert video to MP3:", e);
          } finally {
            setConverting((prev) => {
              const next = new Set(prev);
              next.delete(id);
              return next;
            });
          }
          return;
        }
        case "mp3": {
          const play = ++plays.current;
          try {
            const path = await api.getMp3Path(id);
            if (path && play === plays.current) onPlayVideo(video, path);
          } catch (e) {
            console.error("Failed to get MP3 path:", e);
          }
          return;
        }
        case "delete": {
          try {
            await api.deleteDownloadedVideo(id);
          } catch (e) {
            console.error("Failed to delete video:", e);
          }
          await afterDelete();
          return;
        }
        default:
      }
    },
    [setMp3],
  );

  if (isLoading) return <LoadingPanel progress={loadProgress} />;

  if (!videos || videos.length === 0) {
    return (
      <div className="flex h-full items-center justify-center bg-black text-zinc-500">
        No videos available.
      </div>
    );
  }

  return (
    <div ref={setScroller} className="h-full overflow-y-auto bg-black">
      <div className="sticky top-0 z-10 border-b border-zinc-900 bg-black px-6 py-4">
        <div className="inline-flex h-10 rounded-lg bg-zinc-900 p-1" role="group">
          {VIDEO_KIND_TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              aria-pressed={tab === t.id}
              onClick={() => setTab(t.id)}
              className={`min-w-40 rounded-md px-4 text-sm font-medium transition-colors duration-150 ${
                tab === t.id ? "bg-zinc-100 text-zinc-950" : "text-zinc-400 hover:text-white"
              }`}
            >
              {t.label}
              <span className="ml-2 text-xs opacity-70">{counts[t.id]}</span>
            </button>
          ))}
        </div>
      </div>
      {cards.length === 0 ? (
        <div
          className="flex items-center justify-center text-zinc-500"
          style={{ height: "calc(100vh - 74px)" }}
        >
          No videos match the current filter.
        </div>
      ) : (
        <CardRows
          cards={cards}
          scroller={scroller}
          screenRef={screenRef}
          downloaded={downloaded}
          statuses={statuses}
          mp3={mp3}
          converting={converting}
          onAction={onAction}
        />
      )}
    </div>
  );
}

// A downloaded file's path. The queue can call a download Completed before the grid has read
// its path, so a path not read yet is asked of the host; undefined when neither knows one.
async function pathOf(paths, id) {
  const known = paths.get(id);
  if (known) return known;
  try {
    return await api.getDownloadPath(id);
  } catch {
    return undefined;
  }
}

// Pixels of a card below its 16:9 thumbnail: the title block (two lines and its padding).
const TITLE_BLOCK = 64;
const GAP = 24;

// The cards in rows of as many as the grid has columns; only the rows near the screen are in
// the page. A card's thumbnail loads once its row has come within 200 px of the visible area.
function CardRows({ cards, scroller, screenRef, onAction, ...state }) {
  const columns = useColumns();
  const listRef = useRef(null);
  const rows = useMemo(() => {
    const out = [];
    for (let i = 0; i < cards.length; i += columns) out.push(cards.slice(i, i + columns));
    return out;
  }, [cards, columns]);

  const estimateSize = useCallback(() => {
    const width = listRef.current?.clientWidth || 0;
    const cardWidth = (width - GAP * (columns - 1)) / columns;
    return Math.max(0, (cardWidth * 9) / 16) + TITLE_BLOCK;
  }, [columns]);
  const getItemKey = useCallback((i) => `${columns}:${rows[i][0].id}`, [rows, columns]);
  const { virtualizer, scrollMargin } = useWindowedList({
    count: rows.length,
    scroller,
    listRef,
    estimateSize,
    getItemKey,
    gap: GAP,
  });

  // A new width changes every row's height: estimates and measurements start again.
  const width = useRef(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      if (list.clientWidth === width.current) return;
      width.current = list.clientWidth;
      virtualizer.measure();
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [virtualizer]);

  // Seen rows: within 200 px of the visible area at some time while the grid lives.
  const seen = useRef(new Set());
  const items = virtualizer.getVirtualItems();
  const top = (virtualizer.scrollOffset ?? 0) - 200;
  const bottom = (virtualizer.scrollOffset ?? 0) + (virtualizer.scrollRect?.height ?? 0) + 200;
  const near = [];
  for (const item of items) {
    const row = rows[item.index];
    const inView = item.end >= top && item.start <= bottom;
    for (const video of row) {
      if (inView) seen.current.add(video.id);
      near.push(video.id);
    }
  }
  screenRef.current = { near, scrolling: virtualizer.isScrolling };

  return (
    <div className="p-6">
      <div
        ref={listRef}
        data-grid-count={cards.length}
        className="relative w-full"
        style={{ height: virtualizer.getTotalSize() }}
      >
        {items.map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className={`absolute left-0 top-0 w-full ${GRID_COLUMNS_CLASS}`}
              style={{ transform: `translateY(${item.start - scrollMargin}px)` }}
            >
              <CardRow
                row={row}
                seen={row.every((v) => seen.current.has(v.id))}
                onAction={onAction}
                {...state}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

const CardRow = memo(function CardRow({
  row,
  seen,
  downloaded,
  statuses,
  mp3,
  converting,
  onAction,
}) {
  return row.map((video) => (
    <VideoCard
      key={video.id}
      video={video}
      visible={seen}
      inDownloaded={downloaded.has(video.id)}
      status={statuses.get(video.id) || null}
      hasMp3={mp3.has(video.id)}
      converting={converting.has(video.id)}
      onAction={onAction}
    />
  ));
});

const VideoCard = memo(function VideoCard({
  video,
  visible,
  inDownloaded,
  status,
  hasMp3,
  converting,
  onAction,
}) {
  const isDownloaded = inDownloaded || status === "Completed";
  const isBusy = status === "Downloading" || status === "Queued";
  const duration = formatDuration(video.duration);
  const act = (action) => () => onAction(action, video);

  // The action layer (its buttons and icons are most of a card's nodes) is built the first time
  // the pointer comes over the card or focus comes to it, so a scroll that brings a screen of new
  // cards builds only their pictures and titles. Until then the card itself takes focus; when it
  // does, focus goes on to the layer's first button, as Tab went before.
  const cardRef = useRef(null);
  const [armed, setArmed] = useState(false);
  const focusLayer = useRef(false);
  const arm = armed
    ? undefined
    : (e) => {
        if (e.type === "focus") focusLayer.current = e.target === e.currentTarget;
        setArmed(true);
      };
  useLayoutEffect(() => {
    if (!armed || !focusLayer.current) return;
    focusLayer.current = false;
    cardRef.current?.querySelector("button")?.focus();
  }, [armed]);

  let mp3Button;
  if (hasMp3) {
    mp3Button = (
      <ActionButton label="Play MP3 Audio" colour="purple" onClick={act("mp3")}>
        <Headphones className="h-5 w-5" />
      </ActionButton>
    );
  } else if (converting) {
    mp3Button = (
      <ActionButton label="Converting to MP3..." colour="purple" disabled>
        <Spinning />
      </ActionButton>
    );
  } else {
    mp3Button = (
      <ActionButton label="Convert to MP3" colour="purple" onClick={act("convert")}>
        <Music className="h-5 w-5" />
      </ActionButton>
    );
  }

  return (
    <div
      ref={cardRef}
      data-video-id={video.id}
      className={CARD_CLASS}
      tabIndex={armed ? undefined : 0}
      onMouseEnter={arm}
      onFocus={arm}
    >
      <Thumbnail video={video} visible={visible}>
        {hasMp3 && (
          <Badge corner="left" colour="purple" label="MP3">
            <Music className="h-4 w-4" />
          </Badge>
        )}
        {isDownloaded ? (
          <Badge corner="right" colour="green" label="Downloaded">
            <CircleCheck className="h-4 w-4" />
          </Badge>
        ) : (
          isBusy && (
            <Badge corner="right" colour="blue" label={status}>
              <Spinning className="h-4 w-4" />
            </Badge>
          )
        )}
        {duration && (
          <span className="absolute bottom-2 right-2 rounded bg-black/80 px-1.5 py-0.5 text-xs font-medium text-white">
            {duration}
          </span>
        )}
        {armed && (
          <ActionLayer fresh>
            <ActionButton
              label="Play Video"
              colour="green"
              onClick={() => onAction("play", video, isDownloaded)}
            >
              <Play className="h-5 w-5" />
            </ActionButton>
            {isDownloaded ? (
              <>
                <ActionButton label="Show in folder" colour="grey" onClick={act("folder")}>
                  <FolderOpen className="h-5 w-5" />
                </ActionButton>
                {mp3Button}
                <ActionButton label="Delete Download" colour="red" onClick={act("delete")}>
                  <Trash2 className="h-5 w-5" />
                </ActionButton>
              </>
            ) : isBusy ? (
              <ActionButton
                label={status === "Downloading" ? "Downloading..." : "Queued"}
                colour="blue"
                disabled
              >
                <Spinning />
              </ActionButton>
            ) : (
              <ActionButton label="Download" colour="red" onClick={act("download")}>
                <Download className="h-5 w-5" />
              </ActionButton>
            )}
          </ActionLayer>
        )}
      </Thumbnail>
      <CardTitle title={video.title} />
    </div>
  );
});

function LoadingPanel({ progress }) {
  const phase = progress?.phase ?? "Loading videos";
  const message = progress?.message ?? "Loading videos...";
  const total = progress?.total ?? 0;
  const current = progress?.current ?? 0;
  const percent = total > 0 ? Math.min(100, Math.max(0, Math.round((current / total) * 100))) : 0;
  return (
    <div className="flex h-full items-center justify-center bg-black p-6">
      <div className="w-full max-w-md rounded-lg border border-zinc-800 bg-zinc-950 p-5 shadow-lg">
        <div className="flex items-start gap-3">
          <LoaderCircle className="h-5 w-5 shrink-0 animate-spin text-red-500" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <p className="text-sm font-medium text-white">{phase}</p>
            <p className="text-sm text-zinc-400">{message}</p>
            {progress?.video_title ? (
              <p
                className="mt-2 truncate rounded bg-zinc-900 px-2 py-1 text-xs text-zinc-300"
                title={progress.video_title}
              >
                {progress.video_title}
              </p>
            ) : null}
            {total > 0 && (
              <div className="mt-3">
                <div className="mb-1 flex justify-between text-xs text-zinc-500">
                  <span>
                    {current} / {total}
                  </span>
                  <span>{percent}%</span>
                </div>
                <div
                  className="h-2 overflow-hidden rounded-full bg-zinc-800"
                  role="progressbar"
                  aria-valuenow={percent}
                  aria-valuemin={0}
                  aria-valuemax={100}
                >
                  <div
                    className="h-full rounded-full bg-red-500 transition-all duration-150"
                    style={{ width: `${percent}%` }}
                  />
                </div>
              </div>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
