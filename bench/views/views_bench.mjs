// What the benchmarks of the views share: their start (arguments, the tools they need, a
// temporary folder), a channel of many videos served with media on loopback, a window that a
// time limit stops, and the forms of their figures (medians, the load average beside them).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, parseArgs } from "../../host/tests/e2e/webdriver.mjs";
import { makeClip, serveMedia, which } from "../../host/tests/e2e/views_fixture.mjs";

// The command line as { args, binary, driverPath, number(name, fallback) }; ends the process
// with the skip status when there is no display or a tool in `tools` is missing.
export function benchArgs(tools = ["ffmpeg"]) {
  const args = parseArgs();
  if (!process.env.DISPLAY) {
    console.log("SKIP: no DISPLAY is set (start Xvfb first)");
    process.exit(77);
  }
  const missing = tools.filter((t) => !which(t));
  if (missing.length) {
    console.log(`SKIP: ${missing.join(" and ")} not installed`);
    process.exit(77);
  }
  return {
    args,
    binary: path.resolve(args.binary || "build/vidlarn"),
    driverPath: args.driver || "/usr/bin/WebKitWebDriver",
    number: (name, fallback) => Number(args[name] || fallback),
  };
}

// A temporary folder named after `name` with an empty download folder in it, a two-second clip
// and its thumbnail served on loopback ("/media/clip.mp4", "/media/thumb.jpg"), and remove()
// that closes the server and deletes the folder.
export async function benchFolder(name) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `vl-${name}-bench-`));
  const downloads = path.join(tmp, "downloads");
  fs.mkdirSync(downloads, { recursive: true });
  const clip = makeClip(tmp, 2);
  const media = await serveMedia({ "/media/thumb.jpg": clip.jpg, "/media/clip.mp4": clip.mp4 });
  return {
    tmp,
    downloads,
    media,
    remove() {
      media.server.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// A followed channel's record, its address on `origin`.
export const followedChannel = (id, title, origin) => ({
  id,
  title,
  url: `${origin}/channel/${id}`,
  description: null,
  image: null,
});

// `n` videos of a channel, newest first, hour by hour from 2026-01-01, with ids `prefix` and a
// seven-digit number; the first links to the served clip (so it can be downloaded) and every
// tenth is a past livestream when `livestreams` is set.
export function channelVideos(n, origin, { prefix, livestreams = false }) {
  return Array.from({ length: n }, (_, i) => ({
    id: `${prefix}${String(i).padStart(7, "0")}`,
    title: `Video number ${i} with a title long enough to wrap onto a second line of the card`,
    link: i === 0 ? `${origin}/media/clip.mp4` : `${origin}/watch?v=${prefix}${i}`,
    description: null,
    pub_date: new Date(Date.UTC(2026, 0, 1) - i * 3600e3).toISOString().replace(".000", ""),
    duration: 60 + (i % 3000),
    metadata_checked: true,
    thumbnail: `${origin}/media/thumb.jpg?i=${i}`,
    video_kind: livestreams && i % 10 === 9 ? "livestream" : "upload",
  }));
}

// The progress line `i` of `total` that a download prints, as the shell of progressYtDlp's
// wrapper computes it: the share done so far.
export const percentLine = (total) => (i) =>
  `[download]  $((${i} * 100 / ${total})).0% of 2.00MiB at 1.00MiB/s ETA 00:01`;

// A driver for the window; once `limitMs` has passed the window is stopped and the run fails.
// Call clear() when the run ends.
export function limitedDriver(options, limitMs = 600000) {
  const driver = new Driver(options);
  const watchdog = setTimeout(async () => {
    console.error("bench: time limit reached");
    await driver.stop().catch(() => {});
    process.exit(1);
  }, limitMs);
  return { driver, clear: () => clearTimeout(watchdog) };
}

// Clicks the visible button whose text (or a part's text) is `text`.
export function clickButton(driver, text) {
  return driver.run(
    `const el = [...document.querySelectorAll("button, button *")].find(
       (x) => x.textContent.trim() === args[0] && x.offsetParent !== null);
     if (!el) throw "no button named " + args[0];
     el.closest("button").click();`,
    [text],
  );
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const ms = (x) => `${x.toFixed(0)} ms`;
export const runs = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
export const loadAverage = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
