// The main views in the real window with the real host, yt-dlp and ffmpeg: a followed channel's
// video is queued from the grid, the queue view follows it to Completed, the player streams the
// download from the video server while its time advances, the download becomes an MP3 that
// plays, and is deleted; a second followed channel removed while the queue view is open is not
// shown by the next start. The video service is a loopback server that serves one small mp4.
//
//   node views_e2e.mjs --binary <vidlarn> --driver <WebKitWebDriver> --out <folder>
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Checks, Driver, parseArgs, windowEnv } from "./webdriver.mjs";
import { pathToFileURL } from "node:url";
import {
  makeClip,
  seedLibrary,
  serveMedia,
  startFileManagerBus,
  textHash,
  which,
} from "./views_fixture.mjs";

const SKIP = 77;
const args = parseArgs();

if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set, so the window cannot open (scripts/test.sh starts Xvfb)");
  process.exit(SKIP);
}
for (const tool of ["yt-dlp", "ffmpeg"]) {
  if (!which(tool)) {
    console.log(`SKIP: ${tool} is not installed (scripts/deps.sh installs it)`);
    process.exit(SKIP);
  }
}
if (!args.driver || !fs.existsSync(args.driver)) {
  console.error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");
  process.exit(1);
}

const checks = new Checks({ stopAtFailure: true });
const step = (name, fn) => checks.run(name, fn);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-views-"));
const outDir = args.out || tmp;
fs.mkdirSync(outDir, { recursive: true });
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });

const clip = makeClip(tmp, 12);
const media = await serveMedia({
  "/media/clip.mp4": clip.mp4,
  "/media/thumb.jpg": clip.jpg,
});
const channelUrl = `${media.origin}/channel/UCviews`;
const video = {
  id: "clipview01",
  title: "Loopback clip",
  link: `${media.origin}/media/clip.mp4`,
  description: null,
  pub_date: "2026-12-01T10:00:00Z",
  duration: 12,
  metadata_checked: true,
  thumbnail: `${media.origin}/media/thumb.jpg`,
  video_kind: "upload",
};
const appDir = seedLibrary({
  dataHome: path.join(tmp, "data"),
  downloads,
  channel: {
    id: "UCviews",
    title: "Views Channel",
    url: channelUrl,
    description: null,
    image: null,
  },
  videos: [video],
});
// A second followed channel (its video older than the clip, which stays the first card), removed
// in the last step.
const gone = {
  id: "UCgone",
  title: "Gone Channel",
  url: `${media.origin}/channel/UCgone`,
  description: null,
  image: null,
};
const goneVideo = {
  ...video,
  id: "goneview01",
  title: "Gone clip",
  pub_date: "2026-11-01T10:00:00Z",
};
const channels = JSON.parse(fs.readFileSync(path.join(appDir, "channels.json"), "utf8"));
fs.writeFileSync(path.join(appDir, "channels.json"), JSON.stringify([...channels, gone]));
fs.writeFileSync(
  path.join(appDir, "video_cache", `${textHash(gone.url)}.json`),
  JSON.stringify([goneVideo]),
);

// "Show in folder" asks the desktop's file manager over the session bus: a stand-in on a bus of
// this run's own answers it.
const fileManager =
  args["file-manager"] && which("dbus-daemon")
    ? await startFileManagerBus(tmp, path.resolve(args["file-manager"]))
    : null;
const env = windowEnv(tmp, media.origin);
if (fileManager) env.DBUS_SESSION_BUS_ADDRESS = fileManager.address;

const logFile = fs.createWriteStream(path.join(outDir, "views-driver.log"));
const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env,
  log: (s) => logFile.write(s),
});

const watchdog = setTimeout(async () => {
  console.error("views e2e: overall time limit reached");
  for (const line of checks.results) console.error(line);
  await driver.stop().catch(() => {});
  process.exit(1);
}, 220000);

// Waits in the page until `cond` (an expression) holds; returns its value.
const waitFor = (cond, what, ms = 30000) =>
  driver.run(
    `const end = Date.now() + ${ms};
     for (;;) {
       const v = (() => { ${cond} })();
       if (v) return v;
       if (Date.now() > end) throw "timed out waiting for " + ${JSON.stringify(what)};
       await new Promise((r) => setTimeout(r, 100));
     }`,
    [],
    ms + 10000,
  );

const card = `[data-video-id="${video.id}"]`;

// A real pointer moved from the window's corner onto the card, which builds its actions.
async function hoverCard() {
  const at = await driver.run(
    `const r = document.querySelector(args[0]).getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    [card],
  );
  const moves = [
    { type: "pointerMove", origin: "viewport", x: 1, y: 1 },
    { type: "pointerMove", origin: "viewport", ...at },
  ];
  await driver.post("/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: moves }],
  });
}

const clickIn = async (selector, label) => {
  await hoverCard();
  await driver.run(
    `const b = [...document.querySelectorAll(args[0] + " button")].find((x) => x.title === args[1]);
     if (!b) throw "no button " + args[1];
     if (b.disabled) throw "button " + args[1] + " is disabled";
     b.click();`,
    [selector, label],
  );
};

const clickText = (text) =>
  driver.run(
    `// The element's own text, so that a count beside a label ("Queue" "(1)") does not hide it.
     const own = (x) => [...x.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim();
     const el = [...document.querySelectorAll("button, button *")].find(
       (x) => own(x) === args[0] && x.offsetParent !== null);
     if (!el) throw "no button named " + args[0];
     el.closest("button").click();`,
    [text],
  );

const cardButtons = async () => {
  await hoverCard();
  return driver.run(
    `const c = document.querySelector('[data-video-id="${video.id}"]');
     return c ? [...c.querySelectorAll("button")].map((b) => (b.disabled ? "(" + b.title + ")" : b.title)) : null;`,
  );
};

async function screenshot(name) {
  await driver.run(
    `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );
  const png = Buffer.from(await driver.get("/screenshot", 20000), "base64");
  fs.writeFileSync(path.join(outDir, name), png);
}

let videoFile = null;

try {
  await driver.start();
  await driver.waitForPage(`document.querySelector('${card}')`);

  await step("the grid shows the followed channel's video with its duration", async () => {
    await waitFor(`return document.querySelector('${card} img')?.complete`, "the thumbnail");
    const text = await driver.run(`return document.querySelector('${card}').textContent`);
    assert.match(text, /0:12/);
    assert.match(text, /Loopback clip/);
    // Before the pointer comes, a card is its picture and title alone.
    assert.equal(await driver.run(`return document.querySelectorAll('${card} button').length`), 0);
    assert.deepEqual(await cardButtons(), ["Play Video", "Download"]);
    await screenshot("views-grid.png");
  });

  await step("Download queues it and the queue view reaches Completed", async () => {
    await clickIn(card, "Download");
    await clickText("Queue");
    await waitFor(`return document.body.textContent.includes("Download Queue")`, "the queue view");
    await waitFor(
      `const li = [...document.querySelectorAll("li")].find((l) => l.textContent.includes("Loopback clip"));
       if (li?.textContent.includes("Failed")) throw "the download failed: " + li.textContent;
       return li && /Downloading|Queued|Completed/.test(li.textContent);`,
      "the queued item",
      90000,
    );
    const seen = await waitFor(
      `const li = [...document.querySelectorAll("li")].find((l) => l.textContent.includes("Loopback clip"));
       if (!li) return false;
       if (li.textContent.includes("Failed")) throw "the download failed: " + li.textContent;
       return li.textContent.includes("Completed") && li.textContent;`,
      "Completed",
      90000,
    );
    assert.match(seen, /Channel: Views Channel/);
    await screenshot("views-queue.png");
    const folder = path.join(downloads, "Views Channel");
    const files = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
    const mp4 = files.find((f) => f.endsWith(".mp4"));
    assert.ok(mp4, `no mp4 in ${folder}: ${files.join(", ")}`);
    videoFile = path.join(folder, mp4);
    assert.equal(fs.statSync(videoFile).size, clip.mp4.length);
  });

  await step("the grid shows the download with its actions", async () => {
    await clickText("All");
    await waitFor(`return document.querySelector('${card}')`, "the card");
    await hoverCard();
    await waitFor(
      `const c = document.querySelector('${card}');
       return c && [...c.querySelectorAll("button")].some((b) => b.title === "Show in folder");`,
      "the downloaded card",
    );
    assert.deepEqual(await cardButtons(), [
      "Play Video",
      "Show in folder",
      "Convert to MP3",
      "Delete Download",
    ]);
  });

  if (fileManager) {
    await step("Show in folder asks the file manager to show the file", async () => {
      await clickIn(card, "Show in folder");
      const deadline = Date.now() + 10000;
      let calls = "";
      while (!calls && Date.now() < deadline) {
        calls = fs.readFileSync(fileManager.calls, "utf8");
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(calls, `ShowItems ${pathToFileURL(videoFile).href}\n`);
    });
  }

  await step("the player streams the download from the video server and plays by itself", async () => {
    await clickIn(card, "Play Video");
    const src = await waitFor(
      `return document.querySelector("video")?.getAttribute("src")`,
      "a source",
    );
    assert.match(src, /^http:\/\/(127\.0\.0\.1|localhost):\d+\/video\/[0-9a-f]+$/);
    const t = await driver.run(
      `const v = document.querySelector("video");
       const end = Date.now() + 30000;
       while (v.readyState < 2 && !v.error && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
       if (v.error) throw "media error " + v.error.code;
       // It starts by itself, sound on: nothing here calls play().
       const t0 = v.currentTime;
       await new Promise((r) => setTimeout(r, 1500));
       return { t0, t1: v.currentTime, duration: v.duration, width: v.videoWidth };`,
    );
    assert.ok(t.t1 > t.t0 + 0.5, `time did not advance: ${JSON.stringify(t)}`);
    assert.ok(Math.abs(t.duration - 12) < 0.5, JSON.stringify(t));
    assert.equal(t.width, 320);
    await screenshot("views-player.png");
    await driver.run(`
      const close = [...document.querySelectorAll("button")].find((b) => b.title === "Close");
      close.click();`);
    await waitFor(`return !document.querySelector("video")`, "the player to close");
  });

  await step("Convert to MP3 makes an MP3 that plays by itself", async () => {
    await clickIn(card, "Convert to MP3");
    await waitFor(
      `return [...document.querySelectorAll('${card} button')].some((b) => b.title === "Play MP3 Audio")`,
      "the MP3",
      60000,
    );
    const mp3 = videoFile.replace(/\.mp4$/, ".mp3");
    assert.ok(fs.existsSync(mp3), `${mp3} missing`);
    await clickIn(card, "Play MP3 Audio");
    const r = await driver.run(
      `const end = Date.now() + 20000;
       let v;
       while (!(v = document.querySelector("video"))?.getAttribute("src") && Date.now() < end)
         await new Promise((r) => setTimeout(r, 50));
       // The file is read before it plays, so no click's gesture is left: it plays by itself.
       while (!(v.currentTime > 0) && !v.error && Date.now() < end)
         await new Promise((r) => setTimeout(r, 50));
       return { src: v.getAttribute("src"), duration: v.duration, error: v.error && v.error.code,
                time: v.currentTime, paused: v.paused, muted: v.muted };`,
    );
    assert.match(r.src, /^blob:/);
    assert.equal(r.error, null);
    assert.ok(Math.abs(r.duration - 12) < 0.7, JSON.stringify(r));
    assert.ok(r.time > 0 && !r.paused && !r.muted, `the MP3 did not play: ${JSON.stringify(r)}`);
    await driver.run(
      `[...document.querySelectorAll("button")].find((b) => b.title === "Close").click();`,
    );
  });

  await step("Delete Download removes the file and the card offers Download again", async () => {
    await clickIn(card, "Delete Download");
    await waitFor(
      `const c = document.querySelector('${card}');
       return c && [...c.querySelectorAll("button")].some((b) => b.title === "Download");`,
      "the card to offer Download",
    );
    assert.equal(fs.existsSync(videoFile), false);
    assert.deepEqual(await cardButtons(), ["Play Video", "Download"]);
  });

  await step("a channel removed in the queue view is not shown by the next start", async () => {
    await waitFor(`return document.querySelector('[data-video-id="${goneVideo.id}"]')`, "its card");
    await clickText("Queue");
    await waitFor(
      `return /Download Queue|Queue is empty/.test(document.querySelector("main").textContent)`,
      "the queue view",
    );
    await driver.run(
      `const row = [...document.querySelectorAll("aside li")].find((li) =>
         li.textContent.includes(args[0]));
       row.querySelector('button[title="Remove channel"]').click();`,
      [gone.title],
    );
    await driver.answerDialog({ response: "ok" }, "the removal did not ask");
    await waitFor(
      `return !document.querySelector("aside").textContent.includes(${JSON.stringify(gone.title)})`,
      "its row to go",
    );
    await driver.stop();
    await driver.start();
    // Every card the page puts in, from the first script the driver can run until All is read.
    const seen = await driver.run(
      `const seen = new Set();
       const look = () => {
         for (const c of document.querySelectorAll("[data-video-id]")) seen.add(c.dataset.videoId);
       };
       const observer = new MutationObserver(look);
       observer.observe(document.documentElement, { childList: true, subtree: true });
       look();
       const end = Date.now() + 30000;
       while (!document.querySelector(args[0])) {
         if (Date.now() > end) throw "All was not read";
         await new Promise((r) => setTimeout(r, 20));
       }
       observer.disconnect();
       look();
       return [...seen];`,
      [card],
    );
    assert.deepEqual(seen, [video.id]);
  });
} catch (e) {
  checks.fail("set-up", e);
} finally {
  await driver.stop().catch(() => {});
  clearTimeout(watchdog);
  media.server.close();
  fileManager?.stop();
  logFile.end();
  fs.rmSync(tmp, { recursive: true, force: true });
}

checks.finish();
