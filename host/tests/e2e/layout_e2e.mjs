// The window's layout at its usual size and at small sizes, in the real window: the sidebar's
// list keeps its controls clear of its scroll bar and stays in view under the forms' errors, and
// the settings dialog shows its newest error whole and closes on Escape. Screenshots of each
// state go to --out. The window has no lower size limit; the smallest size checked is 640x400.
//
//   node layout_e2e.mjs --binary <vidlarn> --driver <WebKitWebDriver> --out <folder>
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { serviceStandIn } from "./service_standin.mjs";
import { Checks, Driver, parseArgs, writeSettings } from "./webdriver.mjs";

const SKIP = 77;
const args = parseArgs();

if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set, so the window cannot open (scripts/test.sh starts Xvfb)");
  process.exit(SKIP);
}
if (!args.driver || !fs.existsSync(args.driver)) {
  console.error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");
  process.exit(1);
}

// The usual size and the small ones the page is laid out for.
const SIZES = [
  [1200, 800],
  [800, 480],
  [640, 400],
];

// Each driver request may take long on a loaded machine.
const LIMIT = 60000;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-layout-"));
const outDir = args.out || tmp;
fs.mkdirSync(outDir, { recursive: true });
const standIn = await serviceStandIn(tmp);
const { appDir, env } = standIn;
// A download folder with a long path of several parts, so that its hint has to wrap.
const downloads = path.join(tmp, "Videos kept for later", "a-rather-long-folder-name", "media");
writeSettings(path.join(tmp, "data"), downloads);
const channels = Array.from({ length: 12 }, (_, i) => ({
  id: `UC${i}`,
  title: `Channel number ${i + 1}`,
  url: `https://www.youtube.com/@channel${i}`,
  description: null,
  image: null,
}));
fs.writeFileSync(path.join(appDir, "channels.json"), JSON.stringify(channels, null, 2));

const logFile = fs.createWriteStream(path.join(outDir, "layout-driver.log"));
const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env,
  log: (s) => logFile.write(s),
});

const checks = new Checks();
const check = (name, fn) => checks.run(name, fn);

const watchdog = setTimeout(async () => {
  console.error("layout e2e: overall time limit reached");
  for (const line of checks.results) console.error(line);
  await driver.stop().catch(() => {});
  process.exit(1);
}, 200000);

const waitFor = (expr, what, ms = 20000) => driver.waitFor(expr, what, ms);

async function find(css) {
  const el = await driver.post("/element", { using: "css selector", value: css }, LIMIT);
  return Object.values(el)[0];
}
const type = async (css, text) => driver.post(`/element/${await find(css)}/value`, { text }, LIMIT);
const clickText = (text) =>
  driver.run(
    `const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === args[0]);
     if (!b) throw "no button " + args[0];
     b.click();`,
    [text],
  );

async function resize(width, height) {
  await driver.post("/window/rect", { width, height }, LIMIT);
  await waitFor(
    `innerWidth === ${width} && innerHeight === ${height}`,
    `the page at ${width}x${height}`,
  );
}

async function screenshot(name) {
  await driver.run(
    `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );
  const png = Buffer.from(await driver.get("/screenshot", 20000), "base64");
  fs.writeFileSync(path.join(outDir, name), png);
}

// The part of an element's box that lies inside the window and inside every box around it
// that clips its overflow.
const visibleBox = `(el) => {
  const r = el.getBoundingClientRect();
  let top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
  let left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowY === "visible" && s.overflowX === "visible") continue;
    const q = p.getBoundingClientRect();
    top = Math.max(top, q.top + p.clientTop);
    bottom = Math.min(bottom, q.top + p.clientTop + p.clientHeight);
    left = Math.max(left, q.left + p.clientLeft);
    right = Math.min(right, q.left + p.clientLeft + p.clientWidth);
  }
  return { height: Math.max(0, bottom - top), width: Math.max(0, right - left),
           full: r.height, fullWidth: r.width };
}`;

try {
  await driver.start();
  await driver.waitForPage(`document.querySelector("aside nav li")`);
  await waitFor(
    `document.querySelector("aside").textContent.includes("Channel number 12")`,
    "rows",
  );

  await check("the list's scroll bar takes its own 12 px beside the rows' buttons", async () => {
    await resize(1200, 800);
    const m = await driver.run(
      `const nav = document.querySelector("aside nav");
       const remove = nav.querySelector('button[title="Remove channel"]');
       const r = remove.getBoundingClientRect(), n = nav.getBoundingClientRect();
       return { scrolls: nav.scrollHeight > nav.clientHeight, bar: nav.offsetWidth - nav.clientWidth,
                buttonRight: r.right, barLeft: n.left + nav.clientLeft + nav.clientWidth };`,
    );
    assert.ok(m.scrolls, "the list should scroll with 12 channels at 1200x800");
    assert.equal(m.bar, 12, `scroll bar width ${m.bar}`);
    assert.ok(m.buttonRight <= m.barLeft, JSON.stringify(m));
    // A real pointer over the row, then a click at the Remove button's centre: the removal asks.
    const centre = (css) =>
      driver.run(
        `const r = document.querySelector(args[0]).getBoundingClientRect();
         return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
        [css],
      );
    const pointer = (moves) =>
      driver.post(
        "/actions",
        {
          actions: [
            { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: moves },
          ],
        },
        LIMIT,
      );
    const row = await centre("aside nav li:nth-of-type(4)");
    await pointer([{ type: "pointerMove", origin: "viewport", ...row }]);
    const at = await centre('aside nav li:nth-of-type(4) button[title="Remove channel"]');
    await pointer([
      { type: "pointerMove", origin: "viewport", ...at },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]);
    await driver.answerDialog({ response: "cancel" }, "the click did not ask");
    await screenshot("layout-list-1200x800.png");
  });

  await check("the sidebar's form labels are grey 300", async () => {
    const colours = await driver.run(
      `const grey = (shade) => {
         const probe = document.createElement("span");
         probe.className = "text-zinc-" + shade;
         document.body.append(probe);
         const colour = getComputedStyle(probe).color;
         probe.remove();
         return colour;
       };
       const label = (t) => [...document.querySelectorAll("aside p")].find((p) => p.textContent === t);
       return { labels: ["Offline mode", "Download Video"].map((t) => getComputedStyle(label(t)).color),
                grey300: grey(300), grey400: grey(400) };`,
    );
    assert.notEqual(colours.grey300, colours.grey400);
    assert.deepEqual(colours.labels, [colours.grey300, colours.grey300]);
  });

  await check("with errors under both forms the channel list stays in view", async () => {
    await type(
      'input[placeholder="Channel or Playlist URL"]',
      "a-channel-that-nobody-follows-yet-here",
    );
    await driver.run(`document.querySelector('button[aria-label="Add"]').click()`);
    await type('input[placeholder="YouTube URL"]', "not a video address at all");
    await driver.run(`document.querySelector('button[aria-label="Add to queue"]').click()`);
    await waitFor(
      `document.querySelectorAll('aside [role="alert"]').length === 2`,
      "two errors",
      30000,
    );
    for (const [w, h] of SIZES) {
      await resize(w, h);
      const m = await driver.run(
        `const box = ${visibleBox};
         const nav = document.querySelector("aside nav");
         const rows = [...nav.querySelectorAll("li")];
         const aside = document.querySelector("aside");
         aside.scrollTop = 0;
         return { list: box(nav), row: rows[0].getBoundingClientRect().height,
                  columnScrolls: aside.scrollHeight > aside.clientHeight,
                  errors: [...document.querySelectorAll('aside [role="alert"]')].map(box),
                  buttons: ["Queue", "Browser", "Settings"].map((t) =>
                    box([...document.querySelectorAll("aside button")].find((b) => b.textContent.includes(t)))) };`,
      );
      await screenshot(`layout-errors-${w}x${h}.png`);
      // With the column at its top, at least two rows of the list show; where the column fits
      // the window, the errors and the entries at its foot are in view as well.
      assert.ok(m.list.height >= 2 * m.row, `${w}x${h}: ${JSON.stringify(m)}`);
      if (!m.columnScrolls) {
        for (const e of [...m.errors, ...m.buttons])
          assert.ok(e.height >= e.full - 0.5, `${w}x${h}: ${JSON.stringify(m)}`);
      }
      // Brought into view (as its field is when typed in), each error shows whole.
      const shown = await driver.run(
        `const box = ${visibleBox};
         return [...document.querySelectorAll('aside [role="alert"]')].map((e) => {
           e.scrollIntoView({ block: "nearest" });
           return box(e);
         });`,
      );
      for (const e of shown) assert.ok(e.height >= e.full - 0.5, `${w}x${h}: ${JSON.stringify(e)}`);
      await driver.run(`document.querySelector("aside").scrollTop = 0;`);
    }
  });

  await check(
    "the settings dialog shows its newest error whole, and the hint breaks at separators",
    async () => {
      for (const [w, h] of SIZES) {
        await resize(w, h);
        await clickText("Settings");
        await waitFor(`document.querySelector('[role="dialog"]')`, "the dialog");
        await clickText("Update yt-dlp to Latest Version");
        const m = await waitFor(
          `(() => {
           const box = ${visibleBox};
           const err = [...document.querySelectorAll('[role="dialog"] *')].find(
             (e) => !e.children.length && e.textContent.startsWith("Failed to update yt-dlp"));
           const b = err && box(err);
           return b && b.height >= b.full - 0.5 && b.width >= b.fullWidth - 0.5;
         })()`,
          `the update's error, whole and in view, at ${w}x${h}`,
          30000,
        );
        await screenshot(`layout-settings-${w}x${h}.png`);
        // Each line of the hint starts after a separator or a space of the text.
        const breaks = await driver.run(
          `const p = [...document.querySelectorAll('[role="dialog"] p')].find((e) => e.textContent.startsWith("Videos will"));
         const text = p.textContent;
         const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
         const tops = [];
         for (let n; (n = walker.nextNode()); )
           for (let i = 0; i < n.length; i++) {
             const r = document.createRange();
             r.setStart(n, i); r.setEnd(n, i + 1);
             const rect = r.getClientRects()[0];
             tops.push(rect ? rect.top : null);
           }
         const out = [];
         for (let i = 1; i < tops.length; i++)
           if (tops[i] !== null && tops[i - 1] !== null && tops[i] > tops[i - 1] + 2) out.push(text.slice(Math.max(0, i - 12), i) + "|" + text.slice(i, i + 12));
         return { text, out };`,
        );
        for (const b of breaks.out)
          assert.match(b.split("|")[0], /[/ ]$/, `${w}x${h}: a line breaks at ${b}`);
        assert.ok(
          !breaks.out.some(
            (b) => b.includes("[Channel") && !b.startsWith("[Channel", b.indexOf("|") + 1),
          ),
          `${w}x${h}: ${JSON.stringify(breaks.out)}`,
        );
        // Escape, typed on the keyboard, closes it.
        await driver.post(
          "/actions",
          {
            actions: [
              {
                type: "key",
                id: "keyboard",
                actions: [
                  { type: "keyDown", value: "\uE00C" },
                  { type: "keyUp", value: "\uE00C" },
                ],
              },
            ],
          },
          LIMIT,
        );
        await waitFor(`!document.querySelector('[role="dialog"]')`, "Escape to close the dialog");
      }
    },
  );
} catch (e) {
  checks.fail("set-up", e);
} finally {
  await driver.stop().catch(() => {});
  clearTimeout(watchdog);
  standIn.close();
  logFile.end();
  fs.rmSync(tmp, { recursive: true, force: true });
}

checks.finish();
