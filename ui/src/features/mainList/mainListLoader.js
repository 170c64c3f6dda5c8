// What the main area shows: the selection (all, channel, playlist, queue, adhoc or browser, never
// two) and the list of videos it loads. Plain state and functions; useMainList puts them in React.
//
// Every load or refresh takes a token; only the newest may change what is shown. `stale` is set
// while the shown list may not be the one the selection asks for: a view load started and has
// not finished. A refresh that cut such a load short loads the selection again when it ends.
import { api } from "../../lib/api.js";
import { takeEarlyVideos } from "./earlyVideos.js";

export const ALL = Object.freeze({ kind: "all", id: null });

// The views with no list of their own; showing one drops the list.
const dropsList = (s) => s.kind === "queue" || s.kind === "browser";

// A publication date as a time for sorting; a missing or unreadable date counts as 0.
function pubTime(video) {
  if (!video.pub_date) return 0;
  const t = Date.parse(video.pub_date);
  return Number.isNaN(t) ? 0 : t;
}

const underChannel = (list, channelId) => new Map(list.map((v) => [v.id, channelId]));

// Every followed channel's videos and the ad-hoc downloads, newest first (ties keep their order);
// a video found under two channels maps to the later one. `early` holds lists already asked for.
async function fetchAll({ channels }, { advance, early }) {
  const [perChannel, adhoc] = await Promise.all([
    Promise.all(
      channels.map((channel) =>
        (early.lists.get(channel.url) ?? api.getVideos(channel.url)).then(
          (list) => {
            advance();
            return list;
          },
          (e) => {
            advance();
            console.error(`Failed to load videos for channel ${channel.title}:`, e);
            return [];
          },
        ),
      ),
    ),
    (early.adhoc ?? api.getAdhocDownloads()).catch((e) => {
      console.error("Failed to load ad-hoc downloads", e);
      return [];
    }),
  ]);
  const list = [];
  const map = new Map();
  channels.forEach((channel, i) => {
    for (const v of perChannel[i]) {
      list.push(v);
      map.set(v.id, channel.id);
    }
  });
  list.push(...adhoc);
  const sorted = list
    .map((v, i) => [v, pubTime(v), i])
    .sort((a, b) => b[1] - a[1] || a[2] - b[2])
    .map(([v]) => v);
  return { list: sorted, map };
}

// Per kind of view: the first progress record, the failure's log text, and the fetch, which
// resolves with the list and its video -> channel map, or null when there is nothing to show.
const VIEWS = {
  all: {
    start: ({ channels }) => ({
      phase: "Loading all channels",
      message: "Loading videos from saved channels.",
      total: channels.length,
    }),
    failure: "Failed to load all videos",
    fetch: (id, lists, progress) => fetchAll(lists, progress),
  },
  channel: {
    start: () => ({ phase: "Loading", message: "Starting video load.", total: 0 }),
    failure: "Failed to load videos",
    async fetch(id, { channels }, { onProgress }) {
      const channel = channels.find((c) => c.id === id);
      if (!channel) return null;
      const list = await api.getVideos(channel.url, onProgress);
      return { list, map: underChannel(list, channel.id) };
    },
  },
  playlist: {
    start: () => ({ phase: "Loading playlist", message: "Loading playlist videos.", total: 0 }),
    failure: "Failed to load playlist videos",
    async fetch(id, { playlists }) {
      const playlist = playlists.find((p) => p.id === id);
      if (!playlist) return null;
      return { list: await api.getPlaylistVideos(playlist.url), map: new Map() };
    },
  },
  adhoc: {
    start: () => ({ phase: "Loading downloads", message: "Loading ad-hoc downloads.", total: 0 }),
    failure: "Failed to load ad-hoc downloads",
    fetch: async () => ({ list: await api.getAdhocDownloads(), map: new Map() }),
  },
};

// Per kind of followed list: how its refresh is shown and fetched, and which entry it belongs to.
const REFRESHES = {
  channel: {
    start: { phase: "Refreshing channel", message: "Starting channel refresh." },
    failure: "Failed to refresh channel",
    fetch: (address, onProgress) => api.refreshChannelVideos(address, onProgress),
    owner: ({ channels }, address) => channels.find((c) => c.url === address),
    map: underChannel,
    // All shows every channel's videos, so it loads again after one of them changed.
    reloadsAll: true,
  },
  playlist: {
    start: { phase: "Refreshing playlist", message: "Loading playlist videos." },
    failure: "Failed to refresh playlist",
    fetch: (address) => api.refreshPlaylistVideos(address),
    owner: ({ playlists }, address) => playlists.find((p) => p.url === address),
    map: () => new Map(),
    reloadsAll: false,
  },
};

// `lists()` answers the newest { channels, playlists }; the setters put state on screen.
export function createMainListLoader({
  lists,
  setSelection,
  setVideos,
  setIsLoading,
  setLoadProgress,
}) {
  let selection = ALL;
  let token = 0;
  let stale = false;
  let videoChannels = new Map();

  const holds = (t) => token === t;

  function beginLoad(record) {
    const t = ++token;
    setIsLoading(true);
    setLoadProgress({ ...record, current: 0 });
    return t;
  }

  function endLoad(t) {
    if (!holds(t)) return;
    setIsLoading(false);
    setLoadProgress(null);
  }

  const progressFor = (t) => (payload) => {
    if (holds(t)) setLoadProgress(payload);
  };

  function showList(t, list, map) {
    setVideos(list);
    videoChannels = map;
    if (holds(t)) stale = false;
  }

  async function loadView(s) {
    const view = VIEWS[s.kind] ?? VIEWS.all;
    stale = true;
    const now = lists();
    const t = beginLoad(view.start(now));
    const advance = () => {
      if (holds(t)) setLoadProgress((p) => (p ? { ...p, current: p.current + 1 } : p));
    };
    try {
      const shown = await view.fetch(s.id, now, {
        onProgress: progressFor(t),
        advance,
        early: takeEarlyVideos(),
      });
      if (shown && holds(t)) showList(t, shown.list, shown.map);
    } catch (e) {
      console.error(view.failure, e);
    } finally {
      if (holds(t)) stale = false;
      endLoad(t);
    }
  }

  function clear() {
    // Lists asked at start are dropped: All, shown later, reads them afresh.
    takeEarlyVideos();
    token++;
    stale = false;
    setIsLoading(false);
    setLoadProgress(null);
    setVideos([]);
    videoChannels = new Map();
  }

  // The view rule: load (or clear) what the current selection shows.
  function showSelection() {
    if (dropsList(selection)) {
      clear();
      return Promise.resolve();
    }
    return loadView(selection);
  }

  async function refresh(kind, address) {
    const r = REFRESHES[kind];
    const t = beginLoad({ ...r.start, total: 0 });
    try {
      const list = await r.fetch(address, progressFor(t));
      if (!holds(t)) return;
      const owner = r.owner(lists(), address);
      if (!owner) return;
      if (selection.kind === kind && selection.id === owner.id) {
        showList(t, list, r.map(list, owner.id));
      } else if (r.reloadsAll && selection.kind === "all") {
        await loadView(ALL);
      }
    } catch (e) {
      console.error(r.failure, e);
    } finally {
      // When the refresh cut short the load of the shown list, load that again, so the view
      // does not keep an older list.
      if (holds(t) && stale) await showSelection();
      endLoad(t);
    }
  }

  function select(next) {
    if (selection.kind === next.kind && selection.id === next.id) return;
    // Nothing is read for a list the queue or the browser dropped: the grid that comes back
    // is loading from its first render, not empty until its load starts.
    if (dropsList(selection) && !dropsList(next)) setIsLoading(true);
    selection = next;
    setSelection(next);
  }

  return {
    currentSelection: () => selection,
    select,
    // Back to All when `kind` `id` is shown (it is no longer followed).
    leave(kind, id) {
      if (selection.kind === kind && selection.id === id) select(ALL);
    },
    // Loads All again when it is shown.
    reloadAll: () => (selection.kind === "all" ? loadView(ALL) : Promise.resolve()),
    // The followed channel a shown video came from, if any.
    channelOf: (videoId) => videoChannels.get(videoId),
    showSelection,
    refreshChannel: (address) => refresh("channel", address),
    refreshPlaylist: (address) => refresh("playlist", address),
  };
}
