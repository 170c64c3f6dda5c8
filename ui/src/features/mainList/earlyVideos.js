// All's lists asked at start for the channels followed when the page last read them (kept in
// local storage): All can only ask for its lists once the channels are read, which takes a round
// trip behind the page's first render. The start's load takes the answers of the channels still
// followed; any other load finds none, and the rest are dropped.
import { api } from "../../lib/api.js";

export const FOLLOWED_KEY = "vidlarn-followed-channels";

let early = new Map();

export function rememberChannels(channels) {
  try {
    window.localStorage.setItem(FOLLOWED_KEY, JSON.stringify(channels.map((c) => c.url)));
  } catch (e) {
    console.error("Failed to remember the followed channels:", e);
  }
}

function remembered() {
  try {
    const urls = JSON.parse(window.localStorage.getItem(FOLLOWED_KEY));
    return Array.isArray(urls) ? urls.filter((u) => typeof u === "string") : [];
  } catch {
    return [];
  }
}

export function askAllEarly() {
  early = new Map(
    remembered().map((url) => {
      const answer = api.getVideos(url);
      // A failure is reported by the load that takes the answer.
      answer.catch(() => {});
      return [url, answer];
    }),
  );
}

// The answers asked early, by address; the next call finds none.
export function takeEarlyVideos() {
  const taken = early;
  early = new Map();
  return taken;
}
