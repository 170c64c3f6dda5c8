// The interface in the real window, driven through WebKitWebDriver, with the video service and
// yt-dlp as loopback stand-ins: a channel is followed through the sidebar's form, it is there
// again after a restart with the page's stored switch intact, and the download folder is chosen
// through the native folder chooser and saved from the settings dialog.
//
//   node interface_e2e.mjs --binary <vidlarn> --driver <WebKitWebDriver> --out <folder>
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { serviceStandIn } from "./service_standin.mjs";
import { Checks, Driver, parseArgs } from "./webdriver.mjs";

const SKIP = 77;
const args = parseArgs();

if (!process.env.DISPLAY) {
  console.log(
    "SKIP: no DISPLAY is set, so the window cannot open (scripts/test.sh starts Xvfb)",
  );
  process.exit(SKIP);
}
if (!args.driver || !fs.existsSync(args.driver)) {
  console.error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");
  process.exit(1);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-ui-e2e-"));
const outDir = args.out || tmp;
fs.mkdirSync(outDir, { recursive: true });
const chosen = path.join(tmp, "Videos folder");
fs.mkdirSync(chosen);
const standIn = await serviceStandIn(tmp);
const { origin, appDir, env } = standIn;

const logFile = fs.createWriteStream(path.join(outDir, "interface-driver.log"));
const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env,
  log: (s) => logFile.write(s),
});

const checks = new Checks();
const check = (name, fn) => checks.run(name, fn);

const watchdog = setTimeout(async () => {
  console.error("interface e2e: overall time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 170000);

// Page helpers, run inside the window.
const waitFor = (expr, what, ms = 20000) =>
  driver.run(
    `const end = Date.now() + ${ms};
     for (;;) {
       const v = (() => ${expr})();
       if (v) return v;
       if (Date.now() > end) throw "timed out waiting for " + ${JSON.stringify(what)};
       await new Promise((r) => setTimeout(r, 50));
     }`,
  );
const sidebarText = () =>
  driver.run(`return document.querySelector("aside").textContent`);

// A CSS selector, or an XPath expression when it starts with "/".
async function find(where) {
  const using = where.startsWith("/") ? "xpath" : "css selector";
  const el = await driver.post("/element", { using, value: where });
  return Object.values(el)[0];
}
const click = async (css) => driver.post(`/element/${await find(css)}/click`);
const type = async (css, text) =>
  driver.post(`/element/${await find(css)}/value`, { text });

try {
  await driver.start();
  await driver.waitForPage(`document.querySelector("aside")`);

  await check(
    "a channel followed through the form shows in the sidebar",
    async () => {
      await type(
        'input[placeholder="Channel or Playlist URL"]',
        `${origin}/@labbench`,
      );
      await click('button[aria-label="Add"]');
      await waitFor(
        `document.querySelector("aside").textContent.includes("Lab Bench")`,
        "the channel row",
        60000,
      );
      // The form empties once the handler, which also reloads All, has ended.
      await waitFor(
        `document.querySelector('input[placeholder="Channel or Playlist URL"]').value === ""`,
        "the form to empty",
        60000,
      );
      // All now lists the channel's videos.
      await waitFor(
        `document.querySelector("main").textContent.includes('Soldering a "tiny" board')`,
        "the channel's videos in All",
        60000,
      );
      // The avatar the stand-in does not serve gives way to the letter disc.
      await waitFor(
        `![...document.querySelectorAll("aside img")].some((i) => i.alt === "Lab Bench")`,
        "the letter disc in place of the missing avatar",
      );
      const stored = JSON.parse(
        fs.readFileSync(path.join(appDir, "channels.json"), "utf8"),
      );
      assert.deepEqual(
        stored.map((c) => [c.id, c.url, c.title]),
        [[`${origin}/@labbench`, `${origin}/@labbench`, "Lab Bench"]],
      );
      assert.ok(stored[0].image.startsWith(origin), stored[0].image);
    },
  );

  await check("the offline switch is stored by the page", async () => {
    await click('button[role="switch"][aria-label="Offline mode"]');
    assert.equal(
      await driver.run(`return localStorage.getItem("vidlarn-offline-mode")`),
      "true",
    );
  });
  await driver.stop();

  await driver.start();
  await driver.waitForPage(`document.querySelector("aside")`);

  await check(
    "after a restart: the channel and the stored switch are back",
    async () => {
      await waitFor(
        `document.querySelector("aside").textContent.includes("Lab Bench")`,
        "the row",
      );
      const on = await driver.run(
        `return document.querySelector('button[role="switch"][aria-label="Offline mode"]').getAttribute("aria-checked")`,
      );
      assert.equal(on, "true");
      assert.match(await sidebarText(), /Lab Bench/);
    },
  );

  await check(
    "the download folder is chosen through the native chooser and saved",
    async () => {
      await click(`//aside//button[normalize-space()="Settings"]`);
      await waitFor(
        `document.querySelector('[role="dialog"]')`,
        "the settings dialog",
      );
      const hint = () =>
        driver.run(
          `return [...document.querySelectorAll('[role="dialog"] p')].map((p) => p.textContent).find((t) => t.startsWith("Videos will"))`,
        );
      assert.equal(await hint(), "Videos will be downloaded to: Not set");
      await click('button[aria-label="Browse"]');
      // The chooser opens on the host; answer it through the test hook once it is there.
      await driver.answerDialog(
        { path: chosen },
        "the folder chooser did not open",
        15000,
      );
      await waitFor(
        `document.querySelector('[role="dialog"] input').value === ${JSON.stringify(chosen)}`,
        "the chosen folder in the field",
      );
      assert.equal(
        await hint(),
        `Videos will be downloaded to: ${chosen}/[Channel Name]/`,
      );
      await driver.run(
        `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
      );
      fs.writeFileSync(
        path.join(outDir, "interface-settings.png"),
        Buffer.from(await driver.get("/screenshot", 20000), "base64"),
      );
      await click(`//*[@role="dialog"]//button[normalize-space()="Save"]`);
      await waitFor(
        `!document.querySelector('[role="dialog"]')`,
        "the dialog to close",
      );
      const settings = JSON.parse(
        fs.readFileSync(path.join(appDir, "settings.json"), "utf8"),
      );
      assert.deepEqual(settings, {
        download_directory: chosen,
        enable_quality_selection: false,
      });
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
