// The video service and yt-dlp as loopback stand-ins for runs of the real window: one channel,
// "Lab Bench" at <origin>/@labbench, whose uploads and livestreams are the recorded listings of
// the loader fixtures (every outside address in them moved onto the stand-in), and a yt-dlp
// script in the data folder that answers by the address it is given.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { windowEnv } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const CHANNEL_ID = "UCxK3f9Qm2Lp8Rt5Vw1Zy7Ab";
const UPLOADS_ID = "UUxK3f9Qm2Lp8Rt5Vw1Zy7Ab";

// Starts the stand-in for a window run under `tmp`; `close()` when done.
export async function serviceStandIn(tmp) {
  const service = http.createServer((req, res) => {
    if (req.url === "/@labbench") {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(
        `<html><script>var data = {"channelId":"${CHANNEL_ID}"};</script></html>`,
      );
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => service.listen(0, "127.0.0.1", r));
  const port = service.address().port;
  const origin = `http://127.0.0.1:${port}`;
  const appDir = path.join(tmp, "data", "com.olvo.vidlarn");
  fs.mkdirSync(appDir, { recursive: true });

  const fixture = (name) =>
    fs
      .readFileSync(path.join(here, "..", "fixtures", "loaders", name), "utf8")
      .replace(/https:\/\/[a-z0-9.-]+/g, origin);
  fs.writeFileSync(
    path.join(appDir, "fake_ytdlp.json"),
    JSON.stringify({
      [`${origin}/playlist?list=${UPLOADS_ID}`]: fixture("uploads.json"),
      [`${origin}/channel/${CHANNEL_ID}/streams`]: fixture("streams.json"),
    }),
  );
  fs.writeFileSync(
    path.join(appDir, "yt-dlp"),
    `#!${process.execPath}
const fs = require("fs");
const path = require("path");
const argv = process.argv.slice(2);
fs.appendFileSync(path.join(__dirname, "fake_ytdlp.log"), JSON.stringify(argv) + "\\n");
if (argv.includes("--version")) { process.stdout.write("2024.03.10\\n"); process.exit(0); }
const table = JSON.parse(fs.readFileSync(path.join(__dirname, "fake_ytdlp.json"), "utf8"));
const i = argv.indexOf("--");
const address = i >= 0 ? argv[i + 1] : argv[argv.length - 1];
if (address in table) { process.stdout.write(table[address]); process.exit(0); }
process.stderr.write("ERROR: [generic] " + address + ": HTTP Error 404: Not Found\\n");
process.exit(1);
`,
    { mode: 0o755 },
  );
  // A fresh daily-check marker keeps the release check off the network.
  fs.writeFileSync(
    path.join(appDir, ".ytdlp_version_check"),
    String(Math.floor(Date.now() / 1000)),
  );

  return {
    origin,
    appDir,
    channelUrl: `${origin}/@labbench`,
    env: {
      ...windowEnv(tmp, origin),
      VIDLARN_VIDEO_DOMAIN: `127.0.0.1:${port}`,
    },
    close: () => service.close(),
  };
}
