// Queries of the page browser: what the address field shows and what a submitted text becomes.
import { mentionsService } from "../../lib/service.js";

export const RESULT_COUNTS = [10, 20, 50, 100];
export const HOME_QUERY = "ytsearch10:popular";

export function displayText(query) {
  if (!query.startsWith("ytsearch")) return query;
  const colon = query.indexOf(":");
  return colon < 0 ? "" : query.slice(colon + 1);
}

// The count of a search query ("ytsearch50:dogs" -> 50), or null.
export function searchCount(query) {
  if (!query.startsWith("ytsearch")) return null;
  const m = /ytsearch(\d+):/.exec(query);
  return m ? Number(m[1]) : null;
}

// The query a submitted text goes to, and the result count it selects; null for an empty text.
export function resolveSubmit(input, count) {
  const text = input.trim();
  if (!text) return null;
  if (text.startsWith("http://") || text.startsWith("https://")) return { query: text, count };
  if (mentionsService(text)) return { query: "https://" + text, count };
  if (text.startsWith("ytsearch")) {
    const colon = text.indexOf(":");
    if (colon < 0) return { query: text, count };
    const prefix = text.slice(0, colon);
    const words = text.slice(colon + 1);
    const m = /ytsearch(\d+)/.exec(prefix);
    const n = m ? Number(m[1]) : count;
    return { query: `ytsearch${n}:${words}`, count: n };
  }
  return { query: `ytsearch${count}:${text}`, count };
}
