// The queue in views: every hook here reads the one shared store (queueStore.js).
import { useEffect, useRef, useSyncExternalStore } from "react";
import { queueStore } from "./queueStore.js";

const refresh = queueStore.refresh;
const subscribeItems = queueStore.subscriber("items");
const subscribeCount = queueStore.subscriber("count");
const subscribeStatuses = queueStore.subscriber("statuses");

// Every item with its progress: the view re-renders on each answer. `loaded` is false until the
// first read has settled.
export function useQueue() {
  const { items, loaded } = useSyncExternalStore(subscribeItems, queueStore.getSnapshot);
  return { items, loaded, refresh };
}

// The number of items waiting or running.
export function useQueueCount() {
  const count = useSyncExternalStore(subscribeCount, queueStore.getCount);
  return { count, refresh };
}

// Only what changes with an item's status (the id -> status map and `statusKey`): answers that
// only move a progress line re-render nothing.
export function useQueueStatus() {
  const status = useSyncExternalStore(subscribeStatuses, queueStore.getStatus);
  return { ...status, refresh };
}

// Calls the newest `handler` on every "queue-updated", through the store's one subscription.
export function useQueueUpdated(handler) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => queueStore.onUpdate(() => current.current()), []);
}

export { refresh as refreshQueue };
