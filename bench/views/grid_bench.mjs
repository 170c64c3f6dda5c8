// The video grid with a channel of 5,000 videos in the real window: the time from the host's
// answer to get_videos to the painted grid; the page's start to its first painted view against
// an empty library; a scroll from top to bottom, jump by jump, against a static page of the same
// cards; and the host calls while a queued download (the real yt-dlp behind a wrapper that first
// prints 20 progress lines a second) makes the host emit "queue-updated" for each line.
// Each figure is printed beside the one measured before the grid was windowed.
//
//   DISPLAY=:N node bench/views/grid_bench.mjs --binary build/vidlarn [--videos 5000]
//     [--rate 20] [--seconds 10] [--runs 3] [--starts 15] [--steps 40]
import os from "node:os";
import path from "node:path";
import { Driver, windowEnv } from "../../host/tests/e2e/webdriver.mjs";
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
  channelVideos,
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
const N = number("videos", 5000);
const RATE = number("rate", 20);
const SECONDS = number("seconds", 10);
const RUNS = number("runs", 3);
// Starts swing by tens of milliseconds from one to the next: a median needs a good number.
const STARTS = number("starts", 15);
const STEPS = number("steps", 40);

const { tmp, downloads, media, remove } = await benchFolder("grid");
const videos = channelVideos(N, media.origin, { prefix: "grid", livestreams: true });
const uploads = videos.filter((v) => v.video_kind === "upload").length;
seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: followedChannel("UCgrid", "Grid Channel", media.origin),
  videos,
});
// yt-dlp as the app runs it, except that a download first prints RATE progress lines a second
// for SECONDS seconds (the host stores each as the item's progress and emits "queue-updated").
const appDir = path.join(tmp, "data", "com.olvo.vidlarn");
progressYtDlp(appDir, {
  rate: RATE,
  lines: RATE * SECONDS,
  line: percentLine(RATE * SECONDS),
});

const { driver, clear } = limitedDriver({
  driverPath,
  binary,
  env: windowEnv(tmp, media.origin),
});

// The figures of the whole grid (every card in the page) on main before it was windowed,
// measured on this machine at a load average of about 28 (8 cores).
const BEFORE = {
  paint: "24620 ms (runs 27314, 24620, 14265)",
  scroll: "per jump median 750 ms, p95 1555 ms, max 1606 ms",
  calls: '521 host calls/s, 20000 is_video_downloaded for 215 "queue-updated"',
};
console.log(`load average at start: ${loadAverage()} (${os.cpus().length} cores)`);

// A page expression: the grid shows all `n` cards (the whole grid), or is the windowed grid of
// `n` cards with its first rows drawn.
const GRID_READY = (n) => `(() => {
  const g = document.querySelector("[data-grid-count]");
  if (g) return g.getAttribute("data-grid-count") === "${n}" && !!document.querySelector("[data-video-id]");
  return document.querySelectorAll("[data-video-id]").length === ${n};
})()`;

// Reloads the page and answers the time from its start to the first frame drawn with `ready`
// holding (WebDriver's refresh returns once the page has loaded, before any host answer).
async function firstPaint(driver, ready) {
  await driver.post("/refresh", {}, 60000);
  return driver.run(
    `while (!(window.__VL_IPC__ && (${ready}))) {
       if (performance.now() > 120000) throw "the page did not come up";
       await new Promise((r) => requestAnimationFrame(r));
     }
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     return performance.now();`,
    [],
    600000,
  );
}

// The same start with an empty library (settings and tools only), in a second window: its starts
// take turns with the large library's, so both see the same load.
const emptyHome = path.join(tmp, "empty");
seedLibrary({ dataHome: path.join(emptyHome, "data"), downloads });
const empty = new Driver({ driverPath, binary, env: windowEnv(emptyHome, media.origin) });
const EMPTY_READY = `[...document.querySelectorAll("div")].some((d) => d.textContent === "No videos available.")`;

try {
  await driver.start();
  await empty.start();
  // Under a loaded machine a measurement can outlast the driver's default script limit.
  await driver.post("/timeouts", { script: 600000 });
  await empty.post("/timeouts", { script: 600000 });
  // 0. The page's start to its first painted view (the grid of All as read, with its first
  // cards), each followed by an empty library's start.
  const starts = [];
  const emptyStarts = [];
  for (let i = 0; i < STARTS; i++) {
    starts.push(await firstPaint(driver, GRID_READY(uploads)));
    emptyStarts.push(await firstPaint(empty, EMPTY_READY));
  }
  await empty.stop();

  await driver.run(`
    const end = Date.now() + 120000;
    while (!${GRID_READY(uploads)}) {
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

  const click = (text) => clickButton(driver, text);

  // 1. From the host's answer to the painted grid: leave for the queue view, then open the
  //    channel, which loads its list (from the cache) and draws a new grid.
  const paints = [];
  const cpu = () => processCpu(processTree(driver.proc.pid));
  const spent = [];
  for (let i = 0; i < RUNS; i++) {
    await click("Queue");
    await driver.run(`
      const end = Date.now() + 20000;
      while (document.querySelector("[data-video-id]")) {
        if (Date.now() > end) throw "the grid stayed";
        await new Promise((r) => setTimeout(r, 20));
      }
      __bench.answered = [];`);
    const before = cpu();
    await click(i % 2 ? "All" : "Grid Channel");
    const paint = await driver.run(
      `
      const end = Date.now() + 120000;
      while (!${GRID_READY(uploads)} || !__bench.answered.length) {
        if (Date.now() > end) throw "the grid did not fill";
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - __bench.answered[__bench.answered.length - 1];`,
      [],
      600000,
    );
    paints.push(paint);
    spent.push(cpuSpent(before, cpu()));
  }
  console.log(
    `answer to painted grid (${uploads} cards of ${N} videos): median ${ms(median(paints))} ` +
      `(runs: ${runs(paints)}; load ${loadAverage()}); before: ${BEFORE.paint}; goal 500 ms`,
  );
  console.log(`  processor time from click to painted, per run: ${spent.join("; ")}`);

  // 2. Scrolling from top to bottom in STEPS jumps, each timed until its frame is drawn; then the
  //    same jumps over a static page that holds, screen by screen, the cards each jump showed.
  const scroll = await driver.run(
    `const steps = args[0];
    const box = document.querySelector("[data-video-id]").closest(".overflow-y-auto");
    const rect = box.getBoundingClientRect();
    const onScreen = () =>
      [...document.querySelectorAll("[data-video-id]")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.bottom > rect.top && r.top < rect.bottom;
        })
        .map((el) => el.outerHTML)
        .join("");
    const twoFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    box.scrollTop = 0;
    await twoFrames();
    const screens = [onScreen()];
    const frames = [];
    // The page's own work in a jump: from the scroll event (a listener that runs before the
    // list's) to the grid's new rows in the page (a mutation observer's call after the commit).
    let scrolled = null;
    let built = null;
    const onScroll = (e) => {
      if (e.target === box && scrolled === null) scrolled = performance.now();
    };
    document.addEventListener("scroll", onScroll, true);
    const mutations = new MutationObserver(() => {
      if (scrolled !== null && built === null) built = performance.now();
    });
    mutations.observe(document.querySelector("[data-grid-count]"), { childList: true, subtree: true });
    const work = [];
    const t0 = performance.now();
    const stride = (box.scrollHeight - box.clientHeight) / steps;
    for (let i = 1; i <= steps; i++) {
      const t = performance.now();
      scrolled = built = null;
      box.scrollTop = Math.round(stride * i);
      await twoFrames();
      frames.push(performance.now() - t);
      if (built !== null) work.push(built - scrolled);
      screens.push(onScreen());
    }
    const total = performance.now() - t0;
    mutations.disconnect();
    document.removeEventListener("scroll", onScroll, true);
    await new Promise((r) => setTimeout(r, 1000));
    const imgs = [...document.querySelectorAll("[data-video-id] img")];
    const height = box.scrollHeight;

    const page = document.createElement("div");
    page.className = "overflow-y-auto bg-black";
    page.style.cssText = "position:fixed;z-index:100;left:" + rect.left + "px;top:" + rect.top +
      "px;width:" + rect.width + "px;height:" + rect.height + "px";
    page.innerHTML = screens
      .map((html) => '<div class="grid grid-cols-1 gap-6 p-6 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4" style="height:' +
        rect.height + 'px;overflow:hidden">' + html + "</div>")
      .join("");
    document.body.appendChild(page);
    await twoFrames();
    await new Promise((r) => setTimeout(r, 1000));
    const still = [];
    for (let i = 1; i <= steps; i++) {
      const t = performance.now();
      page.scrollTop = Math.round(rect.height * i);
      await twoFrames();
      still.push(performance.now() - t);
    }
    page.remove();
    const excess = frames.map((f, i) => f - still[i]);
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
    };
    return { total, steps, height, frames: stats(frames), still: stats(still), excess: stats(excess),
             work: work.length ? stats(work) : null, built: work.length,
             images: imgs.length, inPage: document.querySelectorAll("[data-video-id]").length };`,
    [STEPS],
    600000,
  );
  console.log(
    `scroll top to bottom (${scroll.height} px in ${scroll.steps} jumps): ${ms(scroll.total)}, ` +
      `per jump until drawn: median ${ms(scroll.frames.median)}, p95 ${ms(scroll.frames.p95)}, ` +
      `max ${ms(scroll.frames.max)}; ${scroll.images} of ${uploads} thumbnails requested, ` +
      `${scroll.inPage} cards in the page (load ${loadAverage()}); before: ${BEFORE.scroll}`,
  );
  if (scroll.work)
    console.log(
      `  the page's own work in a jump (its scroll event to the new rows in the page, ` +
        `${scroll.built} jumps): median ${ms(scroll.work.median)}, p95 ${ms(scroll.work.p95)}, ` +
        `max ${ms(scroll.work.max)}`,
    );
  console.log(
    `the same jumps over a static page of the cards each jump showed: median ${ms(scroll.still.median)}, ` +
      `p95 ${ms(scroll.still.p95)}, max ${ms(scroll.still.max)}; the grid's jump beyond the static ` +
      `page's: median ${ms(scroll.excess.median)}, p95 ${ms(scroll.excess.p95)}, ` +
      `max ${ms(scroll.excess.max)} (goal: max 50 ms); the grid's slowest jump beyond the static ` +
      `page's slowest: ${ms(scroll.frames.max - scroll.still.max)}`,
  );

  // 3. Host calls per second while a queued download prints RATE lines a second.
  const first = videos[0].id;
  const run = await driver.run(
    `const [id, seconds] = args;
     let events = 0;
     const ipc = __VL_IPC__;
     const eventId = await ipc.invoke("plugin:event|listen", {
       event: "queue-updated", target: { kind: "Any" }, handler: ipc.transformCallback(() => events++),
     });
     const box = document.querySelector("[data-video-id]").closest(".overflow-y-auto");
     box.scrollTop = 0;
     // The card's actions, built once the pointer has come over it.
     const buttons = () => {
       const c = document.querySelector('[data-video-id="' + id + '"]');
       c?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
       return [...(c?.querySelectorAll("button") || [])];
     };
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
  const rounds = ["is_video_downloaded", "get_download_path", "has_mp3_file"];
  const roundCalls = rounds.reduce((n, k) => n + (run.byCommand[k] || 0), 0);
  console.log(
    `a download printing ${RATE} lines/s for ${SECONDS} s with ${N} videos shown: ` +
      `${run.events} "queue-updated" in ${(run.busy / 1000).toFixed(1)} s from Download to the ` +
      `card's downloaded state; ${(run.calls / (run.busy / 1000)).toFixed(0)} host calls/s ` +
      `(${Object.entries(run.byCommand)
        .map(([k, v]) => `${k} ${v}`)
        .join(", ")}; load ${loadAverage()}); before: ${BEFORE.calls}`,
  );
  console.log(
    `host calls per "queue-updated" outside download-state rounds: ` +
      `${((run.calls - roundCalls) / Math.max(1, run.events)).toFixed(2)}; is_video_downloaded ` +
      `per video: ${((run.byCommand.is_video_downloaded || 0) / N).toFixed(1)} (a round asks ` +
      `about each video once; a round still running when the card showed its state counts so far)`,
  );
  await driver.stop();

  console.log(
    `page start to first painted view: ${ms(median(starts))} with the ${N}-video channel (runs: ` +
      `${runs(starts)}), ${ms(median(emptyStarts))} with an empty library (runs: ` +
      `${runs(emptyStarts)}): ${(median(starts) / median(emptyStarts)).toFixed(2)}x (load ` +
      `${loadAverage()}; goal: 1.3x at most; before: the window stayed blank for 6.0 s at a load ` +
      `average near 0)`,
  );
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  clear();
  await empty.stop().catch(() => {});
  await driver.stop().catch(() => {});
  remove();
}
