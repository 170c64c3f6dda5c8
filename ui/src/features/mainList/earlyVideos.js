// What All needs at start, asked before the page's first render:
// - the ad-hoc downloads and the lists of the channels followed when the page last read them
//   (kept in local storage). All can only ask for its lists once the channels are read, which
//   takes a round trip behind the page's first render. The start's load takes the answers of the
//   channels still followed; any other load finds none, and the rest are dropped.
// - All's first screen as the last load of All left it: its newest videos and how many it held
//   of each kind. The start shows it in place of the loading panel until All is read again, so a
//   large library comes up as fast as a small one. The lists are then asked once it has been
//   drawn: their answers are large, and undoing and parsing them would hold back its first frames.
import { api } from "../../lib/api.js";
import { kindCounts, uniqueVideos, videoKindOf } from "../../lib/videos.js";

export const FOLLOWED_KEY = "vidlarn-followed-channels";
export const FIRST_SCREEN_KEY = "vidlarn-first-screen";

// Videos kept of each kind: more than the first rows of the tallest window show.
const FIRST_SCREEN_SIZE = 48;
// The lists wait for the first screen's frames this long at most.
const DRAW_WAIT_MS = 300;

const NONE = Object.freeze({ lists: new Map(), adhoc: null, firstScreen: null });
let early = NONE;
let drawn = () => {};

function remember(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, JSON.stringify(value));
  } catch (e) {
    console.error(`Failed to remember ${key}:`, e);
  }
}

function recall(key) {
  try {
    return JSON.parse(window.localStorage.getItem(key));
  } catch {
    return null;
  }
}

export function rememberChannels(channels) {
  remember(
    FOLLOWED_KEY,
    channels.map((c) => c.url),
  );
}

function remembered() {
  const urls = recall(FOLLOWED_KEY);
  return Array.isArray(urls) ? urls.filter((u) => typeof u === "string") : [];
}

// Kept after each load of All (`map`: video id -> channel id). The cards show no description, so
// none is kept.
export function rememberFirstScreen(list, map) {
  const unique = uniqueVideos(list);
  const counts = kindCounts(unique);
  const newest = [
    ...unique.filter((v) => videoKindOf(v) === "upload").slice(0, FIRST_SCREEN_SIZE),
    ...unique.filter((v) => videoKindOf(v) === "livestream").slice(0, FIRST_SCREEN_SIZE),
  ];
  remember(
    FIRST_SCREEN_KEY,
    unique.length
      ? {
          videos: newest.map((v) => ({
            video: { ...v, description: null },
            channel: map.get(v.id) ?? null,
          })),
          counts,
        }
      : null,
  );
}

// { list, map, counts } as rememberFirstScreen kept it, or null.
function rememberedFirstScreen() {
  const kept = recall(FIRST_SCREEN_KEY);
  if (!kept || !Array.isArray(kept.videos) || !kept.counts) return null;
  const entries = kept.videos.filter((e) => e && e.video && typeof e.video.id === "string");
  if (!entries.length) return null;
  const count = (n) => (Number.isInteger(n) && n >= 0 ? n : 0);
  return {
    list: entries.map((e) => e.video),
    map: new Map(
      entries.filter((e) => typeof e.channel === "string").map((e) => [e.video.id, e.channel]),
    ),
    counts: { upload: count(kept.counts.upload), livestream: count(kept.counts.livestream) },
  };
}

// A failure is reported by the load that takes the answer.
export function quiet(answer) {
  answer.catch(() => {});
  return answer;
}

export function askAllEarly() {
  const firstScreen = rememberedFirstScreen();
  const ready = firstScreen
    ? new Promise((resolve) => {
        drawn = resolve;
        setTimeout(resolve, DRAW_WAIT_MS);
      })
    : null;
  let wanted = true;
  const ask = (url) => {
    if (!ready) return api.getVideos(url);
    return ready.then(() => (wanted ? api.getVideos(url) : []));
  };
  early = {
    lists: new Map(remembered().map((url) => [url, quiet(ask(url))])),
    adhoc: quiet(api.getAdhocDownloads()),
    firstScreen,
    drop: () => {
      wanted = false;
    },
  };
}

// The remembered first screen has been drawn (or will not be): the lists are asked now.
export function firstScreenDrawn() {
  drawn();
  drawn = () => {};
}

// The first screen remembered at start ({ list, map, counts }), or null; the next call finds none.
export function takeFirstScreen() {
  const { firstScreen } = early;
  early = { ...early, firstScreen: null };
  return firstScreen;
}

// The answers asked early ({ lists: address -> answer, adhoc }); the next call finds none. A
// load that does not use them (`wanted` false) leaves the lists not yet asked unasked.
export function takeEarlyVideos(wanted = true) {
  const taken = early;
  early = NONE;
  if (!wanted) taken.drop?.();
  return taken;
}
