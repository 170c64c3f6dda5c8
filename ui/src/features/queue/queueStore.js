// The download queue as the page knows it: one reader of get_queue for every view that shows it
// (the sidebar's count, the grid's badges, the queue view, the page browser). A running download
// emits "queue-updated" for every output line; the reads are coalesced so a burst costs one read
// in flight and one after it, and the newest answer wins.
//
// The store follows "queue-updated" while anything holds it and reads once when the first holder
// comes; holders ask for more reads when what they show needs them. When the last holder goes,
// the subscription goes and the store forgets what it read.
//
// Each holder reads one part of it, and a failed read means something else to each: the queue
// view keeps its list, the sidebar keeps its count, and the grid and the page browser go on with
// no statuses. Each logs its own line, once per failed read however many hold that part.
import { api, followEvent } from "../../lib/api.js";
import { createRefresh } from "../../lib/refresh.js";
import { queueStatusMap } from "../../lib/videos.js";

const isActive = (item) => item?.status === "Queued" || item?.status === "Downloading";

const FAILURE_TEXTS = {
  items: "Failed to load queue",
  count: "Failed to load queue count",
  statuses: "Failed to load queue status:",
};

// What the queue says per video. `statusKey` changes only when the map does, so views that show
// statuses can skip answers that only move a progress line.
const NO_STATUS = Object.freeze({ statuses: new Map(), statusKey: 0 });
const NOTHING_READ = Object.freeze({ items: [], loaded: false, status: NO_STATUS, activeCount: 0 });

function signatureOf(items) {
  return items.map((item) => `${item?.video_id}\u0000${item?.status}`).join("\u0001");
}

export function createQueueStore() {
  let snapshot = NOTHING_READ;
  // The items the status map was made from ("" also stands for the empty map).
  let signature = "";
  let holders = 0;
  let refresh = null;
  let subscription = null;
  const listeners = new Set();
  const updateHandlers = new Set();
  const readers = { items: 0, count: 0, statuses: 0 };

  function publish(next) {
    snapshot = next;
    for (const listener of [...listeners]) listener();
  }

  function statusOf(nextSignature, items) {
    if (nextSignature === signature) return snapshot.status;
    signature = nextSignature;
    return { statuses: queueStatusMap(items), statusKey: snapshot.status.statusKey + 1 };
  }

  function apply(answer) {
    if (answer.failed) {
      publish({ ...snapshot, loaded: true, status: statusOf("", []) });
      return;
    }
    const { items } = answer;
    publish({
      items,
      loaded: true,
      status: statusOf(signatureOf(items), items),
      activeCount: items.filter(isActive).length,
    });
  }

  async function load() {
    try {
      const items = await api.getQueue();
      return { items: Array.isArray(items) ? items : [] };
    } catch (e) {
      for (const [part, text] of Object.entries(FAILURE_TEXTS)) {
        if (readers[part]) console.error(text, e);
      }
      return { failed: true };
    }
  }

  function start() {
    refresh = createRefresh(load, apply);
    refresh.request();
    subscription = followEvent("queue-updated", () => {
      refresh?.request();
      for (const handler of [...updateHandlers]) handler();
    });
  }

  function stop() {
    subscription.stop();
    subscription = null;
    refresh.dispose();
    refresh = null;
    snapshot = NOTHING_READ;
    signature = "";
  }

  // Keeps the store live until the returned release is called (once).
  function hold() {
    if (holders++ === 0) start();
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--holders === 0) stop();
    };
  }

  // Adds `member` to `set` and holds the store until the returned function takes it out.
  function join(set, member) {
    set.add(member);
    const release = hold();
    return () => {
      set.delete(member);
      release();
    };
  }

  // A subscribe function for useSyncExternalStore whose subscribers read `part` ("items",
  // "count" or "statuses"); subscribing holds the store.
  function subscriber(part) {
    return (listener) => {
      readers[part]++;
      const leave = join(listeners, listener);
      let joined = true;
      return () => {
        if (!joined) return;
        joined = false;
        readers[part]--;
        leave();
      };
    };
  }

  return {
    subscriber,
    getSnapshot: () => snapshot,
    getStatus: () => snapshot.status,
    getCount: () => snapshot.activeCount,
    // Calls `handler` on every "queue-updated", after the store has asked for its read.
    onUpdate: (handler) => join(updateHandlers, handler),
    // Asks for a read (coalesced with any in flight); resolves once it has settled.
    refresh: () => (refresh ? refresh.request() : Promise.resolve()),
  };
}

export const queueStore = createQueueStore();
