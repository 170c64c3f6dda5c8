// The queue view with 1,000 items in the real window: the time from the host's answer to
// get_queue to the painted view when the view opens, and, while the newest item downloads (the
// real yt-dlp behind a wrapper that first prints 20 progress lines a second), what each progress
// line costs the page: the time from its answer to the drawn frame and how many rows change.
// Figures are printed beside the ones measured before the view was windowed, with the load.
//
//   DISPLAY=:N node bench/views/queue_bench.mjs --binary build/vidlarn [--items 1000]
//     [--rate 20] [--seconds 10] [--runs 5]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, parseArgs, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import {
  cpuSpent,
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
if (!which("ffmpeg")) {
  console.log("SKIP: ffmpeg is not installed");
  process.exit(77);
}
const binary = path.resolve(args.binary || "build/vidlarn");
const driverPath = args.driver || "/usr/bin/WebKitWebDriver";
const N = Number(args.items || 1000);
const RATE = Number(args.rate || 20);
const SECONDS = Number(args.seconds || 10);
const RUNS = Number(args.runs || 5);

const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
// The whole list (every item in the page) on main before it was windowed, on this machine at a
// load average of about 45 (8 cores).
const BEFORE = {
  paint: "6602 ms (runs 6896, 6602, 3022), click to painted 17591 ms, 999 rows in the page",
  line: "answer to drawn median 1448 ms, max 2761 ms, rows changed 1",
};
console.log(`load average at start: ${load()} (${os.cpus().length} cores)`);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-queue-bench-"));
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });
const clip = makeClip(tmp, 2);
const media = await serveMedia({ "/media/thumb.jpg": clip.jpg, "/media/clip.mp4": clip.mp4 });
const channelUrl = `${media.origin}/channel/UCqueue`;
const appDir = seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: { id: "UCqueue", title: "Queue Channel", url: channelUrl, description: null, image: null },
  videos: [],
});
// Finished items, every tenth failed with an error; the bench queues one more to download.
const title = (i) => `Queued video number ${i} with a title long enough to be cut at the card's edge`;
const items = Array.from({ length: N - 1 }, (_, i) => {
  const failed = i % 10 === 3;
  return {
    video_id: `q${String(i).padStart(6, "0")}`,
    video_url: `${media.origin}/watch?v=q${i}`,
    video_title: title(i),
    channel_id: "UCqueue",
    channel_name: "Queue Channel",
    status: failed ? "Failed" : "Completed",
    progress: failed ? "Failed" : "[download] 100% of 2.00MiB",
    error: failed ? "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found" : null,
    format_id: null,
  };
});
fs.writeFileSync(path.join(appDir, "queue.json"), JSON.stringify(items, null, 2));
progressYtDlp(appDir, {
  rate: RATE,
  lines: RATE * SECONDS,
  line: (i) => `[download]  $((${i} * 100 / ${RATE * SECONDS})).0% of 2.00MiB at 1.00MiB/s ETA 00:01`,
});

const driver = new Driver({ driverPath, binary, env: windowEnv(tmp, media.origin) });
const watchdog = setTimeout(async () => {
  console.error("bench: time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 600000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

try {
  await driver.start();
  await driver.post("/timeouts", { script: 600000 });
  await driver.waitForPage(`document.querySelector("button")`);
  // Note when each get_queue answer has arrived.
  await driver.run(`
    window.__bench = { answered: [] };
    const real = window.fetch;
    window.fetch = function (url) {
      const p = real.apply(this, arguments);
      if (!String(url).endsWith("/__ipc/get_queue")) return p;
      return p.then((res) => res.clone().text().then(() => {
        __bench.answered.push(performance.now());
        return res;
      }));
    };`);
  const click = (text) =>
    driver.run(
      `const el = [...document.querySelectorAll("button, button *")].find(
         (x) => x.textContent.trim() === args[0] && x.offsetParent !== null);
       if (!el) throw "no button named " + args[0];
       el.closest("button").click();`,
      [text],
    );
  // The page holds N rows (the whole list) or is the windowed list of N items with rows drawn.
  const ready = (n) => `(() => {
    const list = document.querySelector("[data-queue-count]");
    if (list) return list.getAttribute("data-queue-count") === "${n}" && !!list.querySelector("li");
    const h = [...document.querySelectorAll("h2")].find((x) => x.textContent === "Download Queue");
    return !!h && h.parentElement.querySelectorAll("li").length === ${n};
  })()`;

  // 1. Opening the view: from the get_queue answer (and from the click) to the painted list.
  const opens = [];
  const cpu = () => processCpu(processTree(driver.proc.pid));
  const spent = [];
  for (let i = 0; i < RUNS; i++) {
    await click("All");
    await driver.run(`
      const end = Date.now() + 20000;
      while ([...document.querySelectorAll("h2")].some((x) => x.textContent === "Download Queue")) {
        if (Date.now() > end) throw "the queue view stayed";
        await new Promise((r) => setTimeout(r, 20));
      }
      await new Promise((r) => setTimeout(r, 300));
      __bench.answered = [];
      __bench.clicked = performance.now();`);
    const before = cpu();
    await click("Queue");
    opens.push(
      await driver.run(
        `const end = Date.now() + 120000;
         while (!${ready(N - 1)} || !__bench.answered.length) {
           if (Date.now() > end) throw "the queue view did not come";
           await new Promise((r) => requestAnimationFrame(r));
         }
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const now = performance.now();
         return { answer: now - __bench.answered[0], click: now - __bench.clicked,
                  rows: document.querySelectorAll("li").length };`,
        [],
        600000,
      ),
    );
    spent.push(cpuSpent(before, cpu()));
  }
  const answer = opens.map((o) => o.answer);
  console.log(
    `queue view of ${N} items, get_queue answer to painted: median ${ms(median(answer))} (runs: ` +
      `${answer.map((x) => x.toFixed(0)).join(", ")}); click to painted: median ` +
      `${ms(median(opens.map((o) => o.click)))}; ${opens[0].rows} rows in the page; before: ` +
      `${BEFORE.paint}; goal 100 ms`,
  );
  console.log(`  processor time from click to painted, per run: ${spent.join("; ")}`);

  // 2. Progress lines while the waiting item downloads: per get_queue answer that changed the
  //    page, the time to its drawn frame and the rows whose content changed.
  const lines = await driver.run(
    `const [seconds, url, title] = args;
     const changes = [];
     let pending = null;
     const observer = new MutationObserver((records) => {
       const rows = new Set();
       for (const r of records) {
         const li = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest("li");
         if (li) rows.add(li);
       }
       if (!rows.size) return;
       const answered = __bench.answered[__bench.answered.length - 1];
       const entry = { rows: rows.size, answered, committed: performance.now() };
       changes.push(entry);
       pending = entry;
       requestAnimationFrame(() => requestAnimationFrame(() => { entry.drawn = performance.now(); }));
     });
     const list = document.querySelector("[data-queue-count]") ||
       [...document.querySelectorAll("h2")].find((x) => x.textContent === "Download Queue").parentElement;
     observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true,
                              attributeFilter: ["class"] });
     await __VL_IPC__.invoke("add_to_queue", { videoId: "qnew", videoUrl: url, videoTitle: title,
       channelId: "UCqueue", channelName: "Queue Channel", formatId: null });
     const begin = Date.now() + 20000;
     while (!${ready(N)}) {
       if (Date.now() > begin) throw "the new item did not show";
       await new Promise((r) => setTimeout(r, 20));
     }
     changes.length = 0;
     const end = Date.now() + (seconds + 120) * 1000;
     const status = () => [...document.querySelectorAll("li")]
       .find((li) => li.textContent.includes(title))?.textContent || "";
     while (!status().includes("Completed")) {
       if (Date.now() > end) throw "the download did not finish";
       await new Promise((r) => setTimeout(r, 100));
     }
     await new Promise((r) => setTimeout(r, 500));
     observer.disconnect();
     return changes.filter((c) => c.drawn).map((c) => ({ rows: c.rows, drawn: c.drawn - c.answered }));`,
    [SECONDS, `${media.origin}/media/clip.mp4`, title(N - 1)],
    600000,
  );
  const drawn = lines.map((l) => l.drawn);
  const rows = lines.map((l) => l.rows);
  console.log(
    `${lines.length} progress updates drawn while one item downloads (${RATE} lines/s for ` +
      `${SECONDS} s): answer to drawn median ${ms(median(drawn))}, max ${ms(Math.max(...drawn))}; ` +
      `rows changed per update: ${Math.min(...rows)} to ${Math.max(...rows)}; before: ${BEFORE.line}`,
  );
  console.log(`load average at the end: ${load()}`);
} finally {
  clearTimeout(watchdog);
  await driver.stop().catch(() => {});
  media.server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
