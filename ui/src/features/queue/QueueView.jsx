// Every item of the download queue, newest first, with its status, progress and error.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { CircleAlert, CircleCheck, LoaderCircle, Trash2 } from "lucide-react";
import { api } from "../../lib/api.js";
import { useWindowedList } from "../../lib/useWindowedList.js";
import { useQueue } from "./useQueue.js";

const STATUS_LOOK = {
  Queued: {
    icon: <LoaderCircle className="h-4 w-4 shrink-0 text-zinc-400" aria-hidden="true" />,
    colour: "text-zinc-400",
  },
  Downloading: {
    icon: (
      <LoaderCircle className="h-4 w-4 shrink-0 animate-spin text-blue-500" aria-hidden="true" />
    ),
    colour: "text-blue-400",
  },
  Completed: {
    icon: <CircleCheck className="h-4 w-4 shrink-0 text-green-500" aria-hidden="true" />,
    colour: "text-green-400",
  },
  Failed: {
    icon: <CircleAlert className="h-4 w-4 shrink-0 text-red-500" aria-hidden="true" />,
    colour: "text-red-400",
  },
};

function statusLine(status, progress) {
  if (status === "Downloading") return progress;
  return status;
}

// Rows are drawn only near the screen; a row's height is measured once drawn.
const estimateRow = () => 110;
const ROW_GAP = 12;

export default function QueueView() {
  const { items, loaded, refresh } = useQueue();

  // Opening the view reads the queue again; later reads follow "queue-updated". The store may
  // already hold a list read for the sidebar, so the view waits for its own read before showing it.
  const [ownReadDone, setOwnReadDone] = useState(false);
  useEffect(() => {
    let mounted = true;
    const done = () => {
      if (mounted) setOwnReadDone(true);
    };
    refresh().then(done, done);
    return () => {
      mounted = false;
    };
  }, [refresh]);

  const remove = useCallback(
    async (videoId) => {
      try {
        await api.removeFromQueue(videoId);
      } catch (e) {
        console.error("Failed to remove from queue", e);
      }
      refresh();
    },
    [refresh],
  );

  const [scroller, setScroller] = useState(null);
  const listRef = useRef(null);
  const getItemKey = useCallback((i) => items[i].video_id, [items]);
  const { virtualizer, scrollMargin } = useWindowedList({
    count: items.length,
    scroller,
    listRef,
    estimateSize: estimateRow,
    getItemKey,
    gap: ROW_GAP,
  });

  if (!loaded || !ownReadDone) {
    return (
      <div className="flex h-full items-center justify-center bg-black">
        <LoaderCircle className="h-8 w-8 animate-spin text-red-500" aria-label="Loading" />
      </div>
    );
  }

  if (items.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center bg-black text-center">
        <p className="text-zinc-500">Queue is empty</p>
        <p className="mt-1 text-sm text-zinc-600">
          Click download on any video to add it to the queue
        </p>
      </div>
    );
  }

  return (
    <div ref={setScroller} className="h-full overflow-y-auto bg-black">
      <div className="mx-auto max-w-4xl p-6">
        <h2 className="mb-6 text-2xl font-bold text-white">Download Queue</h2>
        <ul
          ref={listRef}
          data-queue-count={items.length}
          className="relative"
          style={{ height: virtualizer.getTotalSize() }}
        >
          {virtualizer.getVirtualItems().map((row) => {
            const item = items[row.index];
            return (
              <QueueRow
                key={row.key}
                index={row.index}
                top={row.start - scrollMargin}
                measure={virtualizer.measureElement}
                videoId={item.video_id}
                title={item.video_title}
                channel={item.channel_name}
                status={item.status}
                progress={item.progress}
                error={item.error}
                onRemove={remove}
              />
            );
          })}
        </ul>
      </div>
    </div>
  );
}

// One item; a new answer of the queue redraws only the rows whose own fields changed.
const QueueRow = memo(function QueueRow({
  index,
  top,
  measure,
  videoId,
  title,
  channel,
  status,
  progress,
  error,
  onRemove,
}) {
  const look = STATUS_LOOK[status];
  return (
    <li
      ref={measure}
      data-index={index}
      className="absolute left-0 top-0 flex w-full items-start gap-4 rounded-lg border border-zinc-800 bg-zinc-900 p-4 transition-colors duration-150 hover:border-zinc-700"
      style={{ transform: `translateY(${top}px)` }}
    >
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          {look?.icon}
          <h3 className="truncate font-medium text-white">{title}</h3>
        </div>
        <p className="mt-1 text-sm text-zinc-400">Channel: {channel}</p>
        <p className={`mt-1 break-words text-sm ${look ? look.colour : "text-zinc-400"}`}>
          {statusLine(status, progress)}
        </p>
        {error && <p className="mt-1 break-words text-sm text-red-400">{error}</p>}
      </div>
      <button
        type="button"
        title="Remove from queue"
        aria-label="Remove from queue"
        onClick={() => onRemove(videoId)}
        className="rounded p-2 text-zinc-500 transition-colors duration-150 hover:bg-red-500/10 hover:text-red-400"
      >
        <Trash2 className="h-4 w-4" />
      </button>
    </li>
  );
});
