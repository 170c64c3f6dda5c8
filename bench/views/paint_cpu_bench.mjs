// What the window's drawing costs where it is drawn in software (under Xvfb, as on virtual
// machines and remote sessions): the CPU time of WebKit's web process, as a share of one core,
// read from /proc/<pid>/stat over a window of seconds, in three states of a library of 5,000
// videos: idle in All, one download running with the Queue view shown, and the same download
// with All shown (its card carries the turning busy badge). The download is the real yt-dlp
// behind a wrapper that first prints a progress line at the given rate for a long time. The
// host process is shown beside it.
//
//   DISPLAY=:N node bench/views/paint_cpu_bench.mjs --binary build/vidlarn [--videos 5000]
//     [--seconds 10] [--settle 10] [--rate 1]
//
// Each state is measured after SETTLE seconds: when a large view goes away, the engine hands its
// memory back to the system for a few seconds, which is no cost of the state that follows.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, parseArgs, sleep, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import {
  makeClip,
  progressYtDlp,
  processCpu,
  processTree,
  seedLibrary,
  serveMedia,
  which,
} from "../../host/tests/e2e/views_fixture.mjs";

const args = parseArgs();
if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set (start Xvfb first)");
  process.exit(77);
}
if (!which("ffmpeg") || !which("yt-dlp")) {
  console.log("SKIP: ffmpeg or yt-dlp is not installed");
  process.exit(77);
}
const binary = path.resolve(args.binary || "build/vidlarn");
const driverPath = args.driver || "/usr/bin/WebKitWebDriver";
const N = Number(args.videos || 5000);
const SECONDS = Number(args.seconds || 10);
const SETTLE = Number(args.settle || 10);
const RATE = Number(args.rate || 1);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-paint-bench-"));
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });
const clip = makeClip(tmp, 2);
const media = await serveMedia({ "/media/thumb.jpg": clip.jpg, "/media/clip.mp4": clip.mp4 });
const videos = Array.from({ length: N }, (_, i) => ({
  id: `paint${String(i).padStart(7, "0")}`,
  title: `Video number ${i} with a title long enough to wrap onto a second line of the card`,
  link: i === 0 ? `${media.origin}/media/clip.mp4` : `${media.origin}/watch?v=paint${i}`,
  description: null,
  pub_date: new Date(Date.UTC(2026, 0, 1) - i * 3600e3).toISOString().replace(".000", ""),
  duration: 60 + (i % 3000),
  metadata_checked: true,
  thumbnail: `${media.origin}/media/thumb.jpg?i=${i}`,
  video_kind: "upload",
}));
const appDir = seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: {
    id: "UCpaint",
    title: "Paint Channel",
    url: `${media.origin}/channel/UCpaint`,
    description: null,
    image: null,
  },
  videos,
});
// A download that stays running for the whole measurement: RATE progress lines a second.
progressYtDlp(appDir, {
  rate: RATE,
  lines: 100000,
  line: () => "[download]   1.0% of 2.00MiB at 1.00KiB/s ETA 30:00",
});

const driver = new Driver({ driverPath, binary, env: windowEnv(tmp, media.origin) });
const watchdog = setTimeout(async () => {
  console.error("bench: time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 600000);

// The share of one core each of the web process and the host used over SECONDS.
async function cpu() {
  const pids = processTree(driver.proc.pid);
  const before = processCpu(pids);
  if (!("web" in before) || !("host" in before)) throw new Error("no web process and host");
  const t0 = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const after = processCpu(pids);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const share = (k) => (((after[k] - before[k]) / 1000 / secs) * 100).toFixed(1);
  return `web process ${share("web")} % of a core (host ${share("host")} %)`;
}

const waitFor = (expr, what, ms = 120000) => driver.waitFor(expr, what, ms);
const clickEntry = (text) =>
  driver.run(
    `const el = [...document.querySelectorAll("aside button")].find(
       (b) => [...b.querySelectorAll("*")].some((e) =>
         [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim() === args[0]));
     if (!el) throw "no entry " + args[0];
     el.click();`,
    [text],
  );
const first = `document.querySelector('[data-video-id="${videos[0].id}"]')`;

try {
  await driver.start();
  await driver.post("/timeouts", { script: 600000 });
  await waitFor(first, "the grid");
  console.log(`a download prints ${RATE} progress line(s) a second; ${SECONDS} s per figure`);
  await sleep(SETTLE * 1000);
  console.log(`idle, All with ${N} videos (goal < 1 %): ${await cpu()}`);

  await driver.run(
    `await __VL_IPC__.invoke("add_to_queue", {
       videoId: args[0].id, videoUrl: args[0].link, videoTitle: args[0].title,
       channelId: "UCpaint", channelName: "Paint Channel", formatId: null });`,
    [videos[0]],
  );
  await clickEntry("Queue");
  await waitFor(
    `[...document.querySelectorAll("main *")].some((e) => e.textContent.startsWith("1.0% of"))`,
    "the running download in the queue view",
  );
  await sleep(SETTLE * 1000);
  console.log(`one download running, Queue view (goal < 10 %): ${await cpu()}`);

  await clickEntry("All");
  await waitFor(`${first}?.querySelector(".animate-spin")`, "the busy badge in All");
  await sleep(SETTLE * 1000);
  console.log(`one download running, All with ${N} videos (goal < 10 %): ${await cpu()}`);
} finally {
  clearTimeout(watchdog);
  await driver.stop().catch(() => {});
  media.server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
