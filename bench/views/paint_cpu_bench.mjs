// What the window's drawing costs where it is drawn in software (under Xvfb, as on virtual
// machines and remote sessions): the CPU time of WebKit's web process, as a share of one core,
// read from /proc/<pid>/stat over a window of seconds, in three states of a library of 5,000
// videos: idle in All, one download running with the Queue view shown, and the same download
// with All shown (its card carries the turning busy badge). The download is the real yt-dlp
// behind a wrapper that first prints a progress line at the given rate for a long time. The
// host process is shown beside it; with --threads 1, the web process's busiest threads too.
//
//   DISPLAY=:N node bench/views/paint_cpu_bench.mjs --binary build/vidlarn [--videos 5000]
//     [--seconds 10] [--settle 10] [--rate 1] [--threads 1]
//
// Each state is measured after SETTLE seconds: when a large view goes away, the engine hands its
// memory back to the system for a few seconds, which is no cost of the state that follows. In
// All, also after the grid's download-state round (5,000 host calls for a new list or a changed
// status) has ended; what the round cost is printed below the figure.
import fs from "node:fs";
import path from "node:path";
import { sleep, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import {
  progressYtDlp,
  processCpu,
  processTree,
  seedLibrary,
} from "../../host/tests/e2e/views_fixture.mjs";
import {
  benchArgs,
  benchFolder,
  channelVideos,
  followedChannel,
  limitedDriver,
  loadAverage,
} from "./views_bench.mjs";

const { binary, driverPath, number } = benchArgs(["ffmpeg", "yt-dlp"]);
const N = number("videos", 5000);
const SECONDS = number("seconds", 10);
const SETTLE = number("settle", 10);
const RATE = number("rate", 1);
const THREADS = number("threads", 0);

const { tmp, downloads, media, remove } = await benchFolder("paint");
const videos = channelVideos(N, media.origin, { prefix: "paint" });
const appDir = seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: followedChannel("UCpaint", "Paint Channel", media.origin),
  videos,
});
// A download that stays running for the whole measurement: RATE progress lines a second.
progressYtDlp(appDir, {
  rate: RATE,
  lines: 100000,
  line: () => "[download]   1.0% of 2.00MiB at 1.00KiB/s ETA 30:00",
});

const { driver, clear } = limitedDriver({
  driverPath,
  binary,
  env: windowEnv(tmp, media.origin),
});

// The processor time of each thread of the web process in ms, by thread name.
function webThreads(pids) {
  const out = {};
  for (const pid of pids) {
    let tasks;
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) continue;
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        out[name] = (out[name] || 0) + (Number(f[11]) + Number(f[12])) * 10;
      } catch {
        // the thread ended
      }
    }
  }
  return out;
}

// "name N %" for the web process's busiest threads between two readings of webThreads.
function busiestThreads(before, after, secs) {
  return Object.keys(after)
    .map((k) => [k, ((after[k] - (before[k] || 0)) / 1000 / secs) * 100])
    .filter(([, share]) => share >= 0.5)
    .sort((a, b) => b[1] - a[1])
    .map(([k, share]) => `${k} ${share.toFixed(1)} %`)
    .join(", ");
}

// The share of one core each of the web process and the host used from `since` ({ cpu, t },
// by default SECONDS from now) until now.
async function cpu(since = null) {
  const pids = processTree(driver.proc.pid);
  const from = since || {
    cpu: processCpu(pids),
    threads: webThreads(pids),
    t: process.hrtime.bigint(),
  };
  if (!("web" in from.cpu) || !("host" in from.cpu)) throw new Error("no web process and host");
  if (!since) await sleep(SECONDS * 1000);
  const after = processCpu(pids);
  const secs = Number(process.hrtime.bigint() - from.t) / 1e9;
  const share = (k) => (((after[k] - from.cpu[k]) / 1000 / secs) * 100).toFixed(1);
  const threads =
    THREADS && !since
      ? `\n  (threads: ${busiestThreads(from.threads, webThreads(pids), secs)})`
      : "";
  return `web process ${share("web")} % of a core (host ${share("host")} %; load ${loadAverage()})${threads}`;
}

// Once a view has shown: SETTLE seconds, and then until the grid's download-state round (which
// a new list or a changed status starts) has asked nothing for two seconds. Says how long that
// took and what it cost.
const ROUND = ["is_video_downloaded", "get_download_path", "has_mp3_file"];
async function settle() {
  const start = {
    cpu: processCpu(processTree(driver.proc.pid)),
    t: process.hrtime.bigint(),
  };
  await sleep(SETTLE * 1000);
  await driver.run(
    `const end = Date.now() + 240000;
     while (performance.now() - __bench.lastRoundCall < 2000) {
       if (Date.now() > end) throw "the download-state round did not end";
       await new Promise((r) => setTimeout(r, 200));
     }`,
    [],
    300000,
  );
  const secs = Number(process.hrtime.bigint() - start.t) / 1e9;
  return `  (${secs.toFixed(0)} s from the view's showing until its download-state round had ended: ${await cpu(start)})`;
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
  // Note when the page last asked the host about a download's state.
  await driver.run(
    `window.__bench = { lastRoundCall: performance.now() };
     const real = window.fetch;
     window.fetch = function (url) {
       const s = String(url);
       if (args[0].some((c) => s.endsWith("/__ipc/" + c))) __bench.lastRoundCall = performance.now();
       return real.apply(this, arguments);
     };`,
    [ROUND],
  );
  // Where the window is drawn in software, the engine reads the whole window back into shared
  // memory for every frame it draws, whatever changed: a frame's cost follows the window's size.
  const { width, height } = await driver.get("/window/rect");
  console.log(
    `a download prints ${RATE} progress line(s) a second; ${SECONDS} s per figure; window ${width}x${height}`,
  );
  const idleRound = await settle();
  console.log(`idle, All with ${N} videos (goal < 1 %): ${await cpu()}`);
  console.log(idleRound);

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
  const allRound = await settle();
  console.log(`one download running, All with ${N} videos (goal < 10 %): ${await cpu()}`);
  console.log(allRound);
} finally {
  clear();
  await driver.stop().catch(() => {});
  remove();
}
