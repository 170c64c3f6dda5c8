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
import { windowEnv } from "../../host/tests/e2e/webdriver.mjs";
import {
  cpuSpent,
  progressYtDlp,
  processCpu,
  processTree,
  seedLibrary,
} from "../../host/tests/e2e/views_fixture.mjs";
import {
  benchArgs,
  benchFolder,
  clickButton,
  followedChannel,
  limitedDriver,
  loadAverage,
  median,
  ms,
  percentLine,
  runs,
} from "./views_bench.mjs";

const { binary, driverPath, number } = benchArgs();
const N = number("items", 1000);
const RATE = number("rate", 20);
const SECONDS = number("seconds", 10);
const RUNS = number("runs", 5);

// The whole list (every item in the page) on main before it was windowed, on this machine at a
// load average of about 45 (8 cores).
const BEFORE = {
  paint: "6602 ms (runs 6896, 6602, 3022), click to painted 17591 ms, 999 rows in the page",
  line: "answer to drawn median 1448 ms, max 2761 ms, rows changed 1",
};
console.log(`load average at start: ${loadAverage()} (${os.cpus().length} cores)`);

const { tmp, downloads, media, remove } = await benchFolder("queue");
const appDir = seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: followedChannel("UCqueue", "Queue Channel", media.origin),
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
  line: percentLine(RATE * SECONDS),
});

const { driver, clear } = limitedDriver({ driverPath, binary, env: windowEnv(tmp, media.origin) });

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
  const click = (text) => clickButton(driver, text);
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
      `${runs(answer)}); click to painted: median ${ms(median(opens.map((o) => o.click)))} ` +
      `(runs: ${runs(opens.map((o) => o.click))}); ${opens[0].rows} rows in the page (load ` +
      `${loadAverage()}); before: ${BEFORE.paint}; goal 100 ms`,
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
      `rows changed per update: ${Math.min(...rows)} to ${Math.max(...rows)} (load ` +
      `${loadAverage()}); before: ${BEFORE.line}`,
  );
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  clear();
  await driver.stop().catch(() => {});
  remove();
}
