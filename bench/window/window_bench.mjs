// Bridge throughput in the real window: 1,000 sequential and 1,000 concurrent get_settings calls
// beside a bare echo over the same transport in the same run (the transport's floor), and large
// binary answers: read_file of 64, 256 and 512 MiB files, as time per MiB beside an in-memory
// byte answer of the same size. A cost that grows with the size alone keeps ms/MiB flat. Then the
// memory of the host (the program's own process) while the page reads one large file three times
// at once: how far its resident peak rose above where it stood, beside the file's size.
//
//   DISPLAY=:N node bench/window/window_bench.mjs --binary build/vidlarn [--driver path]
//     [--sizes 64,256,512] [--peak-mib 320] [--cases calls,sizes,peak] [--out dir]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Driver,
  parseArgs,
  serveNothing,
  windowEnv,
  writeSettings,
} from "../../host/tests/e2e/webdriver.mjs";

const args = parseArgs();
if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set (start Xvfb first)");
  process.exit(77);
}
const binary = path.resolve(args.binary || "build/vidlarn");
const driverPath = args.driver || "/usr/bin/WebKitWebDriver";
const N = Number(args.calls || 1000);
const SIZES = String(args.sizes || "64,256,512")
  .split(",")
  .map((m) => Number(m) * 1024 * 1024);
const PEAK_SIZE = Number(args["peak-mib"] || 320) * 1024 * 1024;
const CASES = String(args.cases || "calls,sizes,peak").split(",");

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-bench-"));
const dataHome = path.join(tmp, "data");
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });
writeSettings(dataHome, downloads);
const big = path.join(downloads, "big.bin");

const { server: nothing, origin } = await serveNothing();
const driver = new Driver({ driverPath, binary, env: windowEnv(tmp, origin) });
const watchdog = setTimeout(async () => {
  console.error("bench: time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 600000);

const rows = [];
try {
  await driver.start();
  await driver.waitForPage();
  // Large reads through a slow transport outlast the driver's usual script time limit.
  await driver.post("/timeouts", { script: 280000 });
  const measure = (body, a = []) => driver.run(body, a, 290000);

  const calls = (cmd, mode) =>
    measure(
      `const [cmd, n, mode] = args;
       const call = () => __VL_IPC__.invoke(cmd, {});
       for (let i = 0; i < 20; i++) await call();  // warm-up
       const t0 = performance.now();
       if (mode === "sequential") { for (let i = 0; i < n; i++) await call(); }
       else { await Promise.all(Array.from({ length: n }, call)); }
       return performance.now() - t0;`,
      [cmd, N, mode],
    );
  for (const mode of CASES.includes("calls") ? ["sequential", "concurrent"] : []) {
    const echo = await calls("plugin:automation|echo", mode);
    const settings = await calls("get_settings", mode);
    rows.push({
      what: `${N} ${mode} calls`,
      floor: `${((N / echo) * 1000).toFixed(0)} calls/s (echo)`,
      measured: `${((N / settings) * 1000).toFixed(0)} calls/s (get_settings)`,
      ratio: (echo / settings).toFixed(2),
    });
  }

  const bytes = (cmd, a, expected) =>
    measure(
      `const t0 = performance.now();
       let data = await __VL_IPC__.invoke(args[0], args[1]);
       const ms = performance.now() - t0;
       if (data.byteLength !== args[2]) throw "wrong length " + data.byteLength;
       const last = new Uint8Array(data)[args[2] - 1];
       data = null;
       if (last !== 0x5a) throw "wrong content";
       return ms;`,
      [cmd, a, expected],
    );
  await bytes("plugin:automation|bytes", { size: 1024 }, 1024);
  for (const size of CASES.includes("sizes") ? SIZES : []) {
    fs.writeFileSync(big, Buffer.alloc(size, 0x5a));
    const floorMs = await bytes("plugin:automation|bytes", { size }, size);
    const readMs = await bytes("plugin:fs|read_file", { path: big }, size);
    fs.rmSync(big);
    const mib = size / 1048576;
    rows.push({
      what: `${mib} MiB binary answer`,
      floor: `${(floorMs / mib).toFixed(2)} ms/MiB (bytes from memory)`,
      measured: `${(readMs / mib).toFixed(2)} ms/MiB (read_file, ${(readMs / 1000).toFixed(2)} s)`,
      ratio: (floorMs / readMs).toFixed(2),
    });
  }
  if (CASES.includes("peak")) {
    fs.writeFileSync(big, Buffer.alloc(PEAK_SIZE, 0x5a));
    const pid = driver.programPid();
    const memory = (key) => {
      const text = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      return Number(new RegExp(`${key}:\\s+(\\d+)`).exec(text)[1]) * 1024;
    };
    fs.writeFileSync(`/proc/${pid}/clear_refs`, "5"); // the peak starts again from here
    const rss = memory("VmRSS");
    const ms = await measure(
      `const t0 = performance.now();
       const reads = [0, 1, 2].map(() =>
         __VL_IPC__.invoke("plugin:fs|read_file", { path: args[0] }).then((d) => d.byteLength));
       const lengths = await Promise.all(reads);
       if (lengths.some((n) => n !== args[1])) throw "wrong length " + lengths;
       return performance.now() - t0;`,
      [big, PEAK_SIZE],
    );
    const grew = memory("VmHWM") - rss;
    fs.rmSync(big);
    const mib = PEAK_SIZE / 1048576;
    rows.push({
      what: `3 reads of ${mib} MiB at once`,
      floor: `${mib} MiB (the file)`,
      measured: `host peak +${(grew / 1048576).toFixed(0)} MiB (${(ms / 1000).toFixed(2)} s)`,
      ratio: (grew / PEAK_SIZE).toFixed(2),
    });
  }
} finally {
  await driver.stop().catch(() => {});
  clearTimeout(watchdog);
  nothing.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const out = rows.map(
  (r) => `${r.what.padEnd(26)} ${r.floor.padEnd(36)} ${r.measured.padEnd(44)} ${r.ratio}`,
);
const text = [
  `${"case".padEnd(26)} ${"floor".padEnd(36)} ${"measured".padEnd(44)} ratio`,
  ...out,
].join("\n");
console.log(text);
if (args.out) {
  fs.mkdirSync(args.out, { recursive: true });
  fs.writeFileSync(path.join(args.out, "window_bench.txt"), text + "\n");
}
