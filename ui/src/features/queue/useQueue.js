// The queue in views: every hook here reads the one shared store (queueStore.js).
import { useEffect, useRef, useSyncExternalStore } from "react";
import { queueStore } from "./queueStore.js";

const refresh = queueStore.refresh;

// Every item with its progress: the view re-renders on each answer. `loaded` is false until the
// first read has settled.
export function useQueue() {
  const { items, loaded, status } = useSyncExternalStore(
    queueStore.subscribe,
    queueStore.getSnapshot,
  );
  return { items, loaded, ...status, refresh };
}

// Only what changes with an item's status (the id -> status map, the number of items waiting or
// running, and `statusKey`): answers that only move a progress line re-render nothing.
export function useQueueStatus() {
  const status = useSyncExternalStore(queueStore.subscribe, queueStore.getStatus);
  return { ...status, refresh };
}

// Calls the newest `handler` on every "queue-updated", through the store's one subscription.
export function useQueueUpdated(handler) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => queueStore.onUpdate(() => current.current()), []);
}

export { refresh as refreshQueue };
