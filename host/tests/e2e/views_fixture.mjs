// What the view tests and benchmarks of the real window share: a followed channel with its
// video list already cached, the real yt-dlp and ffmpeg in place of downloaded tools, media
// made with ffmpeg at run time, and a loopback server that serves it with byte ranges.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export function which(tool) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, tool);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {
      // not here
    }
  }
  return null;
}

// The host's text hash (SipHash-1-3, zero keys, over the UTF-8 text and one 0xFF byte), which
// names the video cache's files in decimal.
export function textHash(text) {
  const M = (1n << 64n) - 1n;
  const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & M;
  const bytes = Buffer.concat([Buffer.from(text, "utf8"), Buffer.from([0xff])]);
  let v0 = 0x736f6d6570736575n;
  let v1 = 0x646f72616e646f6dn;
  let v2 = 0x6c7967656e657261n;
  let v3 = 0x7465646279746573n;
  const round = () => {
    v0 = (v0 + v1) & M;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 = (v2 + v3) & M;
    v3 = rotl(v3, 16) ^ v2;
    v0 = (v0 + v3) & M;
    v3 = rotl(v3, 21) ^ v0;
    v2 = (v2 + v1) & M;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  };
  const full = bytes.length - (bytes.length % 8);
  for (let i = 0; i < full; i += 8) {
    const m = bytes.readBigUInt64LE(i);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  let b = BigInt(bytes.length & 0xff) << 56n;
  for (let i = full; i < bytes.length; i++) b |= BigInt(bytes[i]) << BigInt(8 * (i - full));
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xffn;
  round();
  round();
  round();
  return (v0 ^ v1 ^ v2 ^ v3) & M;
}

// A data folder with settings, one followed channel whose list is cached (none without
// `channel`), and the system's yt-dlp and ffmpeg standing in for the downloaded tools (the fresh
// marker keeps the daily update check off the network).
export function seedLibrary({ dataHome, downloads, channel = null, videos = [], records = {} }) {
  const dir = path.join(dataHome, "com.olvo.vidlarn");
  fs.mkdirSync(path.join(dir, "video_cache"), { recursive: true });
  const write = (name, value) =>
    fs.writeFileSync(path.join(dir, name), JSON.stringify(value, null, 2));
  write("settings.json", {
    download_directory: downloads,
    enable_quality_selection: false,
  });
  if (channel) {
    write("channels.json", [channel]);
    write(path.join("video_cache", `${textHash(channel.url)}.json`), videos);
  }
  if (Object.keys(records).length) write("downloads.json", records);
  for (const tool of ["yt-dlp", "ffmpeg"]) fs.symlinkSync(which(tool), path.join(dir, tool));
  fs.writeFileSync(path.join(dir, ".ytdlp_version_check"), String(Math.floor(Date.now() / 1000)));
  return dir;
}

// A `seconds` long H.264/AAC mp4 (320x240, with a moving test picture and a tone) and a
// thumbnail, made with ffmpeg in `dir`.
export function makeClip(dir, seconds, { size = "320x240", name = "clip" } = {}) {
  const mp4 = path.join(dir, `${name}.mp4`);
  const jpg = path.join(dir, `${name}.jpg`);
  const ff = (...a) =>
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...a], {
      stdio: ["ignore", "ignore", "inherit"],
    });
  ff(
    "-f",
    "lavfi",
    "-i",
    `testsrc=size=${size}:rate=25`,
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:sample_rate=44100",
    "-t",
    String(seconds),
    "-c:v",
    "libx264",
    "-preset",
    "veryfast",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-movflags",
    "+faststart",
    mp4,
  );
  ff("-f", "lavfi", "-i", "testsrc=size=320x180", "-frames:v", "1", jpg);
  return { mp4: fs.readFileSync(mp4), jpg: fs.readFileSync(jpg), mp4Path: mp4 };
}

// "web", "network" or "host" for the program's processes by their command name, else null.
function processName(comm) {
  if (comm.startsWith("WebKitWebProc")) return "web";
  if (comm.startsWith("WebKitNetwork")) return "network";
  return comm === "vidlarn" ? "host" : null;
}

// The memory of the program's processes (the host and WebKit's web and network processes) in
// KiB: resident now and at its peak.
export function processMemory(pids) {
  const out = {};
  for (const pid of pids) {
    let comm, status;
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    } catch {
      continue;
    }
    const kib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] || 0);
    const name = processName(comm);
    if (name) out[name] = { rss: kib("VmRSS"), peak: kib("VmHWM") };
  }
  return out;
}

// Replaces the app's yt-dlp in `appDir` by one that, when it downloads, first prints `lines`
// progress lines (`line(i)`, i from 1) at `rate` a second, then runs the system's yt-dlp.
export function progressYtDlp(appDir, { rate, lines, line }) {
  fs.rmSync(path.join(appDir, "yt-dlp"), { force: true });
  fs.writeFileSync(
    path.join(appDir, "yt-dlp"),
    `#!/bin/sh
case " $* " in
  *" -o "*)
    i=0
    while [ $i -lt ${lines} ]; do
      i=$((i + 1))
      echo "${line("$i")}"
      sleep ${1 / rate}
    done ;;
esac
exec ${which("yt-dlp")} "$@"
`,
    { mode: 0o755 },
  );
}

// The processor time so far of the program's processes in ms, by the same names (all threads:
// under Xvfb the web process also draws, on its own threads). On a loaded machine it tells
// what a step costs where its wall time mostly tells how long it waited.
export function processCpu(pids) {
  const tick = 1000 / 100; // USER_HZ
  const out = {};
  for (const pid of pids) {
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue;
    }
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const name = processName(comm);
    if (name) out[name] = (Number(f[11]) + Number(f[12])) * tick;
  }
  return out;
}

// What `processCpu` counted between two readings, as "web N ms, host M ms".
export function cpuSpent(before, after) {
  return ["web", "host"]
    .filter((k) => k in after)
    .map((k) => `${k} ${Math.round(after[k] - (before[k] || 0))} ms`)
    .join(", ");
}

const TYPES = { ".mp4": "video/mp4", ".jpg": "image/jpeg" };

// Serves `routes` (path -> Buffer) on 127.0.0.1 with byte ranges and no Last-Modified (an old
// one would make the download look old to the host's output search); everything else is 404.
export async function serveMedia(routes) {
  const log = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    log.push(`${req.method} ${url.pathname} ${req.headers.range || ""}`.trim());
    const body = routes[url.pathname];
    if (!body) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = TYPES[path.extname(url.pathname)] || "application/octet-stream";
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || "");
    if (m && (m[1] || m[2])) {
      let start = m[1] ? Number(m[1]) : body.length - Number(m[2]);
      let end = m[1] && m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
      if (start < 0) start = 0;
      if (start >= body.length || start > end) {
        res.writeHead(416, { "Content-Range": `bytes */${body.length}` });
        res.end();
        return;
      }
      res.writeHead(206, {
        "Content-Type": type,
        "Content-Length": end - start + 1,
        "Content-Range": `bytes ${start}-${end}/${body.length}`,
        "Accept-Ranges": "bytes",
      });
      res.end(req.method === "HEAD" ? undefined : body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, {
      "Content-Type": type,
      "Content-Length": body.length,
      "Accept-Ranges": "bytes",
    });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, log, origin: `http://127.0.0.1:${server.address().port}` };
}

// Every process below `pid`.
export function processTree(pid) {
  let out;
  try {
    out = execFileSync("ps", ["-o", "pid=", "--ppid", String(pid)], {
      encoding: "utf8",
    });
  } catch {
    return [];
  }
  return out
    .split(/\s+/)
    .filter(Boolean)
    .map(Number)
    .flatMap((k) => [k, ...processTree(k)]);
}

// A private session bus with `fakeFileManager` owning org.freedesktop.FileManager1 on it.
// Resolves with the bus address, the file the file manager writes its calls to, and stop().
export async function startFileManagerBus(dir, fakeFileManager) {
  const config = path.join(dir, "bus.conf");
  const socket = path.join(dir, "bus");
  fs.writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const { spawn } = await import("node:child_process");
  const procs = [];
  const stop = () => {
    for (const p of procs.reverse()) if (p.exitCode === null) p.kill("SIGKILL");
  };
  const waitLine = (proc, what) =>
    new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 10000);
      proc.stdout.on("data", (d) => {
        text += d;
        const line = text.split("\n").find((l) => l.trim());
        if (text.includes("\n") && line) {
          clearTimeout(timer);
          resolve(line.trim());
        }
      });
      proc.once("exit", () => reject(new Error(`${what} ended`)));
    });
  try {
    // Its only complaint here (it may not raise its descriptor limit) is noise.
    const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    procs.push(bus);
    const address = await waitLine(bus, "dbus-daemon");
    const calls = path.join(dir, "file-manager.log");
    fs.writeFileSync(calls, "");
    const fm = spawn(fakeFileManager, [calls], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ["ignore", "pipe", "inherit"],
    });
    procs.push(fm);
    await waitLine(fm, "the file manager stand-in");
    return { address, calls, stop };
  } catch (e) {
    stop();
    throw e;
  }
}
