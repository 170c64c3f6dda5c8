// Screenshots of the real window at 1200x800 for checking the look by eye: the main view with a
// followed channel and playlist, and the settings dialog.
//
//   DISPLAY=:N node screenshots.mjs --binary build/vidlarn --driver $(command -v WebKitWebDriver) \
//     --out /tmp/shots
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Driver,
  parseArgs,
  serveNothing,
  windowEnv,
  writeSettings,
} from "./webdriver.mjs";

const args = parseArgs();
const outDir = path.resolve(args.out || "screenshots");
fs.mkdirSync(outDir, { recursive: true });

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-shots-"));
const dataHome = path.join(tmp, "data");
const appDir = path.join(dataHome, "com.olvo.vidlarn");
writeSettings(dataHome, path.join(tmp, "downloads"));
fs.writeFileSync(
  path.join(appDir, "channels.json"),
  JSON.stringify(
    [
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

const { server, origin } = await serveNothing();
const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env: windowEnv(tmp, origin),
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
    while (!document.body.textContent.includes("Mixes") && Date.now() < end)
      await new Promise((r) => setTimeout(r, 50));`);
  await shot("main.png");
  await driver.run(`
    [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings").click();
    const end = Date.now() + 10000;
    while (!document.querySelector('[role="dialog"]') && Date.now() < end)
      await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));`);
  await shot("settings.png");
} finally {
  await driver.stop().catch(() => {});
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
