// All's lists asked at start: the ad-hoc downloads, and the lists of the channels followed when
// the page last read them (kept in local storage). All can only ask for its lists once the
// channels are read, which takes a round trip behind the page's first render. The start's load
// takes the answers of the channels still followed; any other load or view finds none, and the
// rest are dropped.
import { api } from "../../lib/api.js";

export const FOLLOWED_KEY = "vidlarn-followed-channels";
// Earlier versions kept All's first screen here for the next start; nothing reads it now.
export const OLD_FIRST_SCREEN_KEY = "vidlarn-first-screen";

const NONE = Object.freeze({ lists: new Map(), adhoc: null });
let early = NONE;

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

// A failure is reported by the load that takes the answer.
export function quiet(answer) {
  answer.catch(() => {});
  return answer;
}

export function askAllEarly() {
  try {
    window.localStorage.removeItem(OLD_FIRST_SCREEN_KEY);
  } catch {
    // Without storage there is nothing to forget.
  }
  early = {
    lists: new Map(remembered().map((url) => [url, quiet(api.getVideos(url))])),
    adhoc: quiet(api.getAdhocDownloads()),
  };
}

// The answers asked early ({ lists: address -> answer, adhoc }); the next call finds none.
export function takeEarlyVideos() {
  const taken = early;
  early = NONE;
  return taken;
}
