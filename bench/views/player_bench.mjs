// Playing a large downloaded video in the real window: time to the first frame, a seek to the
// middle, and the memory of the host and of WebKit's web process, once as the player does it
// (streamed by the loopback video server with byte ranges) and once by reading the file whole
// through read_file into a blob, as the player did before. Each way runs in a fresh program.
//
//   DISPLAY=:N node bench/views/player_bench.mjs --binary build/vidlarn [--mib 1024]
//     [--modes server,read_file] [--limit-s 300]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Driver, serveNothing, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import { processMemory, processTree, seedLibrary } from "../../host/tests/e2e/views_fixture.mjs";
import { benchArgs, followedChannel } from "./views_bench.mjs";

const { args, binary, driverPath, number } = benchArgs();
const MIB = number("mib", 1024);
const modes = (args.modes || "server,read_file").split(",");
const LIMIT_MS = number("limit-s", 300) * 1000;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-player-bench-"));
const downloads = path.join(tmp, "downloads");
const folder = path.join(downloads, "Bench Channel");
fs.mkdirSync(folder, { recursive: true });
const file = path.join(folder, "Big video.mp4");

// An H.264/AAC mp4 of about MIB mebibytes: a constant 100 Mbit/s (filler data keeps the rate),
// so the length follows from the size.
const seconds = Math.max(2, Math.round((MIB * 8 * 1.048576) / 104));
const made = Date.now();
execFileSync(
  "ffmpeg",
  [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc=size=640x360:rate=25",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:sample_rate=44100",
    "-t",
    String(seconds),
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-pix_fmt",
    "yuv420p",
    "-b:v",
    "100M",
    "-minrate",
    "100M",
    "-maxrate",
    "100M",
    "-bufsize",
    "100M",
    "-x264-params",
    "nal-hrd=cbr:force-cfr=1",
    "-c:a",
    "aac",
    "-movflags",
    "+faststart",
    file,
  ],
  { stdio: ["ignore", "ignore", "inherit"] },
);
const size = fs.statSync(file).size;
console.log(
  `file: ${(size / 1048576).toFixed(0)} MiB, ${seconds} s of 640x360 H.264/AAC (made in ${((Date.now() - made) / 1000).toFixed(1)} s)`,
);

const { server: nothing, origin } = await serveNothing();
const video = {
  id: "bigvideo01",
  title: "Big video",
  link: `${origin}/watch?v=bigvideo01`,
  description: null,
  pub_date: "2026-12-01T10:00:00Z",
  duration: seconds,
  metadata_checked: true,
  thumbnail: null,
  video_kind: "upload",
};
const card = `[data-video-id="${video.id}"]`;

async function runMode(mode) {
  const home = path.join(tmp, `run-${mode}`);
  fs.mkdirSync(home);
  seedLibrary({
    dataHome: path.join(home, "data"),
    downloads,
    channel: followedChannel("UCbench", "Bench Channel", origin),
    videos: [video],
    records: {
      [video.id]: {
        video_id: video.id,
        channel_id: "UCbench",
        file_path: file,
        downloaded_at: "2026-12-01T10:00:00Z",
      },
    },
  });
  const driver = new Driver({
    driverPath,
    binary,
    env: windowEnv(home, origin),
  });
  try {
    await driver.start();
    await driver.post("/timeouts", { script: 600000 });
    await driver.run(`
      const end = Date.now() + 30000;
      // The card's actions are built once the pointer has come over it.
      const hovered = () => {
        const c = document.querySelector('${card}');
        c?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
        return c;
      };
      while (![...(hovered()?.querySelectorAll("button") || [])].some((b) => b.title === "Show in folder")) {
        if (Date.now() > end) throw "the downloaded card did not show";
        await new Promise((r) => setTimeout(r, 50));
      }`);
    const pids = processTree(driver.proc.pid);
    const before = processMemory(pids);
    // Starts playback the way `mode` does, then times the first frame and a seek to the middle.
    const timing = await driver.run(
      `const [mode, path] = args;
       const t0 = performance.now();
       let v;
       if (mode === "server") {
         [...document.querySelector('${card}').querySelectorAll("button")].find((b) => b.title === "Play Video").click();
         const end = Date.now() + 60000;
         while (!(v = document.querySelector("video"))?.getAttribute("src")) {
           if (Date.now() > end) throw "no source";
           await new Promise((r) => setTimeout(r, 5));
         }
       } else {
         const bytes = await __VL_IPC__.invoke("plugin:fs|read_file", { path });
         const url = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
         v = document.createElement("video");
         v.style.cssText = "position:fixed;inset:0;width:100%;height:100%;z-index:60;background:#000";
         v.autoplay = true;
         document.body.appendChild(v);
         v.src = url;
       }
       v.muted = true;
       const tSource = performance.now();
       const firstFrame = () => new Promise((resolve, reject) => {
         const end = Date.now() + 120000;
         const poll = () => {
           if (v.error) return reject("media error " + v.error.code);
           if (v.readyState >= 2) return resolve();
           if (Date.now() > end) return reject("no first frame");
           setTimeout(poll, 2);
         };
         poll();
       });
       await firstFrame();
       const tFrame = performance.now();
       const seekTo = v.duration / 2;
       const tSeek0 = performance.now();
       await new Promise((resolve, reject) => {
         v.addEventListener("seeked", resolve, { once: true });
         setTimeout(() => reject("seek timed out"), 60000);
         v.currentTime = seekTo;
       });
       await firstFrame();
       const tSeek1 = performance.now();
       if (v.paused) await v.play().catch(() => {});
       const c0 = v.currentTime;
       await new Promise((r) => setTimeout(r, 1000));
       return {
         source: Math.round(tSource - t0),
         firstFrame: Math.round(tFrame - t0),
         seek: Math.round(tSeek1 - tSeek0),
         advanced: +(v.currentTime - c0).toFixed(2),
         src: v.currentSrc.slice(0, 40),
       };`,
      [mode, file],
      LIMIT_MS,
    );
    const after = processMemory(processTree(driver.proc.pid));
    return { mode, timing, before, after };
  } finally {
    await driver.stop().catch(() => {});
  }
}

const watchdog = setTimeout(() => {
  console.error("bench: time limit reached");
  process.exit(1);
}, 900000);

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
try {
  for (const mode of modes) {
    let r;
    try {
      r = await runMode(mode);
    } catch (e) {
      const text = String(e.message || e);
      console.log(
        `${mode.padEnd(9)} failed: ${
          /abort/i.test(text) ? `no first frame and seek within ${LIMIT_MS / 1000} s` : text
        }`,
      );
      continue;
    }
    const t = r.timing;
    console.log(
      `${mode.padEnd(9)} first frame ${t.firstFrame} ms (source set at ${t.source} ms), seek to middle ${t.seek} ms, ` +
        `played ${t.advanced} s in 1 s after the seek`,
    );
    for (const p of ["host", "web", "network"]) {
      if (!r.after[p]) continue;
      console.log(
        `          ${p.padEnd(8)} resident ${mib(r.before[p]?.rss || 0)} -> ${mib(r.after[p].rss)}, peak ${mib(r.after[p].peak)}`,
      );
    }
  }
} finally {
  clearTimeout(watchdog);
  nothing.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
