// The video grid with a channel of 5,000 videos in the real window: the time from the host's
// answer to get_videos to the painted grid, a scroll from top to bottom, and the host calls per
// second while a queued download (the real yt-dlp behind a wrapper that first prints 20 progress
// lines a second) makes the host emit "queue-updated" for each line.
//
//   DISPLAY=:N node bench/views/grid_bench.mjs --binary build/vidlarn [--videos 5000]
//     [--rate 20] [--seconds 10] [--runs 3] [--steps 40]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, parseArgs, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import { makeClip, seedLibrary, serveMedia, which } from "../../host/tests/e2e/views_fixture.mjs";

const args = parseArgs();
if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set (start Xvfb first)");
  process.exit(77);
}
if (!which("ffmpeg")) {
  console.log("SKIP: ffmpeg is not installed");
  process.exit(77);
}
const binary = path.resolve(args.binary || "build/vidlarn");
const driverPath = args.driver || "/usr/bin/WebKitWebDriver";
const N = Number(args.videos || 5000);
const RATE = Number(args.rate || 20);
const SECONDS = Number(args.seconds || 10);
const RUNS = Number(args.runs || 3);
const STEPS = Number(args.steps || 40);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-grid-bench-"));
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });
const clip = makeClip(tmp, 2);
const media = await serveMedia({ "/media/thumb.jpg": clip.jpg, "/media/clip.mp4": clip.mp4 });
const channelUrl = `${media.origin}/channel/UCgrid`;
const videos = Array.from({ length: N }, (_, i) => ({
  id: `grid${String(i).padStart(7, "0")}`,
  title: `Video number ${i} with a title long enough to wrap onto a second line of the card`,
  link: i === 0 ? `${media.origin}/media/clip.mp4` : `${media.origin}/watch?v=grid${i}`,
  description: null,
  pub_date: new Date(Date.UTC(2026, 0, 1) - i * 3600e3).toISOString().replace(".000", ""),
  duration: 60 + (i % 3000),
  metadata_checked: true,
  thumbnail: `${media.origin}/media/thumb.jpg?i=${i}`,
  video_kind: i % 10 === 9 ? "livestream" : "upload",
}));
const uploads = videos.filter((v) => v.video_kind === "upload").length;
seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: {
    id: "UCgrid",
    title: "Grid Channel",
    url: channelUrl,
    description: null,
    image: null,
  },
  videos,
});
// yt-dlp as the app runs it, except that a download first prints RATE progress lines a second
// for SECONDS seconds (the host stores each as the item's progress and emits "queue-updated").
const appDir = path.join(tmp, "data", "com.olvo.vidlarn");
fs.rmSync(path.join(appDir, "yt-dlp"));
fs.writeFileSync(
  path.join(appDir, "yt-dlp"),
  `#!/bin/sh
case " $* " in
  *" -o "*)
    i=0
    while [ $i -lt ${RATE * SECONDS} ]; do
      i=$((i + 1))
      echo "[download]  $((i * 100 / ${RATE * SECONDS})).0% of 2.00MiB at 1.00MiB/s ETA 00:01"
      sleep ${1 / RATE}
    done ;;
esac
exec ${which("yt-dlp")} "$@"
`,
  { mode: 0o755 },
);

const driver = new Driver({
  driverPath,
  binary,
  env: windowEnv(tmp, media.origin),
});
const watchdog = setTimeout(async () => {
  console.error("bench: time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 600000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  await driver.start();
  // Under a loaded machine a measurement can outlast the driver's default script limit.
  await driver.post("/timeouts", { script: 600000 });
  await driver.run(`
    const end = Date.now() + 120000;
    while (document.querySelectorAll("[data-video-id]").length !== ${uploads}) {
      if (Date.now() > end) throw "the grid did not fill";
      await new Promise((r) => setTimeout(r, 50));
    }
    // Count the bridge's calls (every command is one request to the IPC endpoint) and note
    // when each get_videos answer arrives.
    window.__bench = { calls: 0, byCommand: {}, answered: [] };
    const real = window.fetch;
    window.fetch = function (url, init) {
      const s = String(url);
      const at = s.indexOf("/__ipc/");
      if (at < 0) return real.apply(this, arguments);
      const cmd = decodeURIComponent(s.slice(at + 7));
      if (!cmd.startsWith("plugin:automation")) {
        __bench.calls++;
        __bench.byCommand[cmd] = (__bench.byCommand[cmd] || 0) + 1;
      }
      const p = real.apply(this, arguments);
      if (cmd === "get_videos")
        return p.then((res) => res.clone().text().then(() => { __bench.answered.push(performance.now()); return res; }));
      return p;
    };`);

  const click = (text) =>
    driver.run(
      `const el = [...document.querySelectorAll("button, button *")].find(
       (x) => x.textContent.trim() === args[0] && x.offsetParent !== null);
     if (!el) throw "no button named " + args[0];
     el.closest("button").click();`,
      [text],
    );

  // 1. From the host's answer to the painted grid: leave for the queue view, then open the
  //    channel, which loads its list (from the cache) and draws a new grid.
  const paints = [];
  for (let i = 0; i < RUNS; i++) {
    await click("Queue");
    await driver.run(`
      const end = Date.now() + 20000;
      while (document.querySelector("[data-video-id]")) {
        if (Date.now() > end) throw "the grid stayed";
        await new Promise((r) => setTimeout(r, 20));
      }
      __bench.answered = [];`);
    await click(i % 2 ? "All" : "Grid Channel");
    const ms = await driver.run(
      `
      const end = Date.now() + 120000;
      while (document.querySelectorAll("[data-video-id]").length !== ${uploads} || !__bench.answered.length) {
        if (Date.now() > end) throw "the grid did not fill";
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - __bench.answered[__bench.answered.length - 1];`,
      [],
      600000,
    );
    paints.push(ms);
  }
  console.log(
    `answer to painted grid (${uploads} cards of ${N} videos): median ${median(paints).toFixed(0)} ms ` +
      `(runs: ${paints.map((x) => x.toFixed(0)).join(", ")})`,
  );

  // 2. Scrolling from top to bottom in STEPS jumps, each timed until its frame is drawn.
  const scroll = await driver.run(
    `const steps = args[0];
    const box = document.querySelector("[data-video-id]").closest(".overflow-y-auto");
    box.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const frames = [];
    const t0 = performance.now();
    const stride = (box.scrollHeight - box.clientHeight) / steps;
    for (let i = 1; i <= steps; i++) {
      const t = performance.now();
      box.scrollTop = Math.round(stride * i);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      frames.push(performance.now() - t);
    }
    const total = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 1000));
    const imgs = [...document.querySelectorAll("[data-video-id] img")];
    frames.sort((a, b) => a - b);
    return {
      total, steps, height: box.scrollHeight,
      median: frames[Math.floor(frames.length / 2)], p95: frames[Math.floor(frames.length * 0.95)],
      max: frames[frames.length - 1], images: imgs.length,
    };`,
    [STEPS],
    600000,
  );
  console.log(
    `scroll top to bottom (${scroll.height} px in ${scroll.steps} jumps): ${scroll.total.toFixed(0)} ms, ` +
      `per jump until drawn: median ${scroll.median.toFixed(0)} ms, p95 ${scroll.p95.toFixed(0)} ms, ` +
      `max ${scroll.max.toFixed(0)} ms; ${scroll.images} of ${uploads} thumbnails requested`,
  );

  // 3. Host calls per second while a queued download prints RATE lines a second.
  const first = videos[0].id;
  const load = await driver.run(
    `const [id, seconds] = args;
     let events = 0;
     const ipc = __VL_IPC__;
     const eventId = await ipc.invoke("plugin:event|listen", {
       event: "queue-updated", target: { kind: "Any" }, handler: ipc.transformCallback(() => events++),
     });
     const box = document.querySelector("[data-video-id]").closest(".overflow-y-auto");
     box.scrollTop = 0;
     const buttons = () => [...(document.querySelector('[data-video-id="' + id + '"]')?.querySelectorAll("button") || [])];
     const end = Date.now() + 20000;
     while (!buttons().some((b) => b.title === "Download")) {
       if (Date.now() > end) throw "no Download button";
       await new Promise((r) => setTimeout(r, 50));
     }
     await new Promise((r) => setTimeout(r, 3000));
     __bench.calls = 0;
     __bench.byCommand = {};
     const t0 = performance.now();
     buttons().find((b) => b.title === "Download").click();
     const limit = Date.now() + (seconds + 120) * 1000;
     while (!buttons().some((b) => b.title === "Show in folder")) {
       if (Date.now() > limit) throw "the download did not finish";
       await new Promise((r) => setTimeout(r, 100));
     }
     const busy = performance.now() - t0;
     await ipc.invoke("plugin:event|unlisten", { event: "queue-updated", eventId });
     return { busy, calls: __bench.calls, byCommand: { ...__bench.byCommand }, events };`,
    [first, SECONDS],
    600000,
  );
  console.log(
    `a download printing ${RATE} lines/s for ${SECONDS} s with ${N} videos shown: ` +
      `${load.events} "queue-updated" in ${(load.busy / 1000).toFixed(1)} s from Download to the ` +
      `card's downloaded state; ${(load.calls / (load.busy / 1000)).toFixed(0)} host calls/s ` +
      `(${Object.entries(load.byCommand)
        .map(([k, v]) => `${k} ${v}`)
        .join(", ")})`,
  );
} finally {
  clearTimeout(watchdog);
  await driver.stop().catch(() => {});
  media.server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
