// Screenshots of the real window at 1200x800 for checking the look by eye: the main view with
// followed channels and a playlist, the settings dialog, and a form showing its error.
//
//   DISPLAY=:N node screenshots.mjs --binary build/vidlarn --driver $(command -v WebKitWebDriver) \
//     --out /tmp/shots
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { serviceStandIn } from "./service_standin.mjs";
import { Driver, parseArgs, writeSettings } from "./webdriver.mjs";

const args = parseArgs();
const outDir = path.resolve(args.out || "screenshots");
fs.mkdirSync(outDir, { recursive: true });

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-shots-"));
const standIn = await serviceStandIn(tmp);
const { appDir, channelUrl } = standIn;
writeSettings(path.join(tmp, "data"), path.join(tmp, "downloads"));
fs.writeFileSync(
  path.join(appDir, "channels.json"),
  JSON.stringify(
    [
      {
        id: channelUrl,
        title: "Lab Bench",
        url: channelUrl,
        description: null,
        image: null,
      },
      {
        id: "UC1",
        title: "A channel with a rather long name that needs cutting",
        url: "https://www.youtube.com/@long",
        description: null,
        image: null,
      },
      {
        id: "UC2",
        title: "Beta",
        url: "https://www.youtube.com/@beta",
        description: null,
        image: null,
      },
    ],
    null,
    2,
  ),
);
fs.writeFileSync(
  path.join(appDir, "playlists.json"),
  JSON.stringify(
    [
      {
        id: "PL1",
        title: "Mixes",
        url: "https://www.youtube.com/playlist?list=PL1",
        description: null,
        thumbnail: null,
        video_count: 12,
      },
    ],
    null,
    2,
  ),
);

const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env: standIn.env,
});

async function shot(name) {
  await driver.run(
    `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );
  const png = Buffer.from(await driver.get("/screenshot", 20000), "base64");
  fs.writeFileSync(path.join(outDir, name), png);
  console.log(path.join(outDir, name));
}

try {
  await driver.start();
  await driver.waitForPage(`document.querySelector("aside")`);
  await driver.run(`
    const end = Date.now() + 10000;
    while (!document.querySelector("main").textContent.includes("Oscilloscope") && Date.now() < end)
      await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));`);
  await shot("main.png");
  await driver.run(`
    [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings").click();
    const end = Date.now() + 10000;
    while (!document.querySelector('[role="dialog"]') && Date.now() < end)
      await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));`);
  await shot("settings.png");
  await driver.run(`
    [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Cancel").click();
    const field = document.querySelector('input[placeholder="YouTube URL"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(field, "not an address");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 100));
    field.form.requestSubmit();
    await new Promise((r) => setTimeout(r, 300));`);
  await shot("form-error.png");
} finally {
  await driver.stop().catch(() => {});
  standIn.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
